/*
 * Gives each test surroundings of its own and drives the program's forms inside them. SetUp points
 * TEMP and the registry into the temporary folder, makes sure that the process has one
 * QApplication, and installs a prompter that records requests and takes its answers from a queue.
 * StartProgram must come after it, because widgets need the application. TearDown frees the forms
 * while the prompter is still in place, then puts back the previous prompter and the time scale.
 * The registry helpers all work on one settings key.
 */
#include "tests/app/AppFixture.h"

#include "app/Program.h"
#include "app/Unitscan.h"
#include "platform/registry/Registry.h"

#include <QApplication>
#include <QTest>

#include <cstdlib>

// Sanitized builds: font configuration caches live until the process ends,
// and so does the session bus connection of the X platform.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libdbus-1\n";
}

namespace {

// Timers run at a twentieth of their intervals.
const char* const TimeScale = "0.05";
const char* const SettingsKey = "\\Software\\Quorbel\\leafmint\\settings";

void ensureApplication()
{
    // QApplication keeps references to argc and argv, so they must live as long as it does. It is
    // created once and shared by all tests of the process.
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    if (!qApp)
        new QApplication(argc, argv);
}

} // namespace

ScopedVariable::ScopedVariable(const char* name, const std::string& value) : name_(name)
{
    // Copied at once, because the setenv below may invalidate the pointer. An empty old_ means the
    // variable was not set, which differs from being set to empty text.
    if (const char* old = std::getenv(name))
        old_ = old;
    setenv(name, value.c_str(), 1);
}

ScopedVariable::~ScopedVariable()
{
    if (old_)
        setenv(name_, old_->c_str(), 1);
    else
        unsetenv(name_);
}

void AppTest::SetUp()
{
    ASSERT_TRUE(folder.isValid());
    setenv("TEMP", Path("temp").c_str(), 1);
    setenv("LEAFMINT_REGISTRY_DIR", Path("registry").c_str(), 1);
    // The final 0 keeps a scale already set from outside; whichever value holds is remembered, so
    // TearDown can undo UseTimeScale.
    setenv("LEAFMINT_TIME_SCALE", TimeScale, 0);
    timeScale_ = std::getenv("LEAFMINT_TIME_SCALE");
    ensureApplication();
    previousPrompter_ = SetMessagePrompter([this](const MessageBoxRequest& request) {
        asked.push_back(request);
        if (answers.empty())
            return IDOK;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    });
}

void AppTest::TearDown()
{
    Application.FreeForms();
    SetMessagePrompter(previousPrompter_);
    setenv("LEAFMINT_TIME_SCALE", timeScale_.c_str(), 1);
}

void AppTest::StartProgram()
{
    Application.SetTitle("Quorbel Leafmint");
    Application.CreateForms();
    FormScan->show();
    ASSERT_TRUE(WaitFor([] { return SettingsLoaded == 1; }));
}

void AppTest::UseTimeScale(const char* scale)
{
    setenv("LEAFMINT_TIME_SCALE", scale, 1);
}

bool AppTest::WaitFor(const std::function<bool()>& condition, int milliseconds)
{
    return QTest::qWaitFor(condition, milliseconds);
}

std::string AppTest::Path(const std::string& name) const
{
    return folder.filePath(QString::fromStdString(name)).toStdString();
}

void AppTest::WriteRegistryValue(const std::string& name, const std::string& value)
{
    TRegistry registry(HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
    registry.WriteString(name, value);
}

std::string AppTest::ReadRegistryValue(const std::string& name)
{
    TRegistry registry(HKEY_CURRENT_USER);
    // Opens without creating the key, so reading leaves no trace; a missing key reads as empty
    // text.
    if (!registry.OpenKey(SettingsKey, false))
        return {};
    return registry.ReadString(name);
}

std::vector<std::string> AppTest::RegistryValueNames()
{
    TRegistry registry(HKEY_CURRENT_USER);
    if (!registry.OpenKey(SettingsKey, false))
        return {};
    return registry.GetValueNames();
}
