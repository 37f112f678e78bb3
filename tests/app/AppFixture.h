#pragma once
// Runs the program's windows offscreen in a temporary folder of their own:
// TEMP, the registry and the scripted message boxes all belong to one test.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QWidget>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/MessageBoxes.h"

// An environment variable set for a while and put back (or unset) after it.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

class AppTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates every form as the main block does and shows the main window.
    void StartProgram();
    // Runs the event loop until the condition holds or the time is up.
    bool WaitFor(const std::function<bool()>& condition, int milliseconds = 5000);
    // Runs the program's timers at this scale until the test ends.
    void UseTimeScale(const char* scale);

    template <class Widget>
    Widget* Find(QWidget* form, const char* name)
    {
        auto* widget = form->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    std::string Path(const std::string& name) const;
    void WriteRegistryValue(const std::string& name, const std::string& value);
    std::string ReadRegistryValue(const std::string& name);
    std::vector<std::string> RegistryValueNames();

    // Message boxes answered in order (IDOK when none is left) and recorded.
    std::deque<int> answers;
    std::vector<MessageBoxRequest> asked;
    QTemporaryDir folder;

private:
    MessagePrompter previousPrompter_;
    std::string timeScale_;
};
