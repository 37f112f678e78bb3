/*
 * Sets up an OCR run without a real engine: it fills the page list with images of known width,
 * writes a shell script as the engine and drives the dialog from timers while the click that
 * opened it is still waiting. A test adds its pages and sets the engine before it calls RunOcr,
 * then reads the recorded progress and the global texts.
 */
#include "tests/app/ocr/OcrFixture.h"

#include "app/Globals.h"
#include "app/Unit2.h"
#include "app/Unitscan.h"
#include "platform/imvane/Imvane.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QToolButton>

#include <chrono>
#include <cstdio>
#include <cstdlib>

void OcrTest::SetUp()
{
    AppTest::SetUp();
    OcrDone = 0;
    OcrTexts.clear();
    StartProgram();
}

void OcrTest::TearDown()
{
    unsetenv("LEAFMINT_OCR");
    AppTest::TearDown();
}

// The thumbnail is half as wide as the page file's image, so a test can tell which of the two was
// read.
void OcrTest::AddPage(int width)
{
    const int index = FormScan->EN1->AppendEntry();
    if (width > 0) {
        TImvane page;
        page.Bitmap() = TIVBitmap(width, 20, iv24RGB);
        const std::string file = WorkPath("scan" + std::to_string(index + 1));
        page.IO().SaveBmpFile(file);
        FormScan->EN1->SetEntryFileName(index, file);
        FormScan->EN1->SetEntryBitmap(index, TIVBitmap(width / 2, 10, iv24RGB));
    }
    FormScan->ShowPageCount();
}

// A failed ASSERT in here leaves only this helper, not the test that called it.
void OcrTest::UseEngine(const std::string& body)
{
    const std::string script = Path("engine.sh");
    QFile file(QString::fromStdString(script));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(("#!/bin/sh\n" + body).c_str());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setenv("LEAFMINT_OCR", script.c_str(), 1);
}

std::string OcrTest::WorkPath(const std::string& name) const
{
    return OcrFolder + "/" + name;
}

// A file that cannot be opened reads as empty, the same as an empty file.
std::string OcrTest::ReadText(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

void OcrTest::RunOcr(const std::string& keywords, const std::function<void()>& watch)
{
    Watchdog watchdog(std::chrono::seconds(60));
    QTimer sampler;
    sampler.setInterval(2);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (!Form2->isVisible())
            return;
        const std::string line = Form2->Label7->text().toStdString();
        if (Form2->Label7->isVisible() && (progressLines.empty() || progressLines.back() != line)) {
            progressLines.push_back(line);
            progressValues.push_back(Form2->ProgressBar1->value());
        }
        if (watch)
            watch();
    });
    // Queued first, because the click on SpeedButton8 blocks until the dialog closes.
    QTimer::singleShot(0, Form2, [&] {
        sampler.start();
        Form2->Edit1->setText(QString::fromStdString(keywords));
        Form2->SpeedButton1->click();
    });
    FormScan->SpeedButton8->click();
    sampler.stop();
}
