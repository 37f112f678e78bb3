#pragma once
// The program started offscreen with pages in its list and a fake engine:
// a shell script that LEAFMINT_OCR names, run in the work folder.
#include "tests/app/AppFixture.h"
#include "tests/Watchdog.h"

#include <QTimer>

#include <string>
#include <vector>


class OcrTest : public AppTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Appends a page whose page file holds a width x 20 image, shown by a
    // thumbnail of another size (no page file and no image when width is 0).
    void AddPage(int width);
    // Writes the engine script (after "#!/bin/sh") and points LEAFMINT_OCR at it.
    void UseEngine(const std::string& body);
    // A file in the work folder.
    std::string WorkPath(const std::string& name) const;
    static std::string ReadText(const std::string& path);

    // Shows the OCR dialog, presses Ok with the keywords given and returns
    // once the dialog has closed. Every few milliseconds meanwhile the
    // progress line is recorded (each new text once) and watch runs.
    void RunOcr(const std::string& keywords, const std::function<void()>& watch = {});

    std::vector<std::string> progressLines;
    std::vector<int> progressValues;
};
