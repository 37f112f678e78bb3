// Settings in the registry: loading into every control, saving in order,
// and the settings window's handlers.
#include "tests/app/AppFixture.h"

#include "app/SystemDialogs.h"
#include "app/Program.h"
#include "app/Unit5.h"
#include "app/Unitscan.h"
#include "app/UnitTwain.h"
#include "acquire/ivmio.h"
#include "acquire/ivwia.h"
#include "platform/wia/VirtualWia.h"
#include "platform/win/Timer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTest>
#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <map>

namespace {

using TState = std::map<std::string, std::string>;

// Every stored option's control, as the registry would hold it.
TState controlState()
{
    // Both lambdas give text in the registry's own form, so a snapshot of the controls can be
    // compared directly with stored values. Booleans come out as "True" or "False", however they
    // were spelt when stored.
    auto check = [](const QCheckBox* box) { return BoolToText(box->isChecked()); };
    // A list without a selection gives "-1", which the loading cases below rely on.
    auto index = [](const QComboBox* list) { return std::to_string(list->currentIndex()); };
    return {
        {"dialog", check(FormScan->CheckBox2)},    {"adf", check(FormScan->CheckBox1)},
        {"dpi", index(FormScan->ComboBox1)},       {"color", index(FormScan->ComboBox2)},
        {"density", index(FormScan->ComboBox3)},   {"negative", check(Form5->CheckBox1)},
        {"convletter", check(Form5->CheckBox3)},   {"convcolor", check(Form5->CheckBox4)},
        {"defsave", check(Form5->CheckBox5)},      {"nativewia", check(Form5->CheckBox6)},
        {"autoclear", check(Form5->CheckBox7)},    {"folderpath", Form5->Edit1->text().toStdString()},
        {"rej", index(Form5->ComboBox1)},          {"autoopen", check(Form5->CheckBox8)},
        {"jpg", index(Form5->ComboBox2)},          {"papersize", index(Form5->ComboBox3)},
        {"smartc", check(Form5->CheckBox2)},       {"keepopen", check(Form5->CheckBox11)},
        {"twain17", check(Form5->CheckBox10)},     {"edialog", check(Form5->CheckBox12)},
        {"wiaconnected", std::to_string(WiaDeviceIndex)},
    };
}

// What the controls hold on a first run, before anything is stored. The other expected states are
// built from it through with().
const TState Defaults = {
    {"dialog", "False"},    {"adf", "True"},        {"dpi", "6"},          {"color", "0"},
    {"density", "5"},       {"negative", "False"},  {"convletter", "True"}, {"convcolor", "False"},
    {"defsave", "False"},   {"nativewia", "False"}, {"autoclear", "True"}, {"folderpath", "C:\\"},
    {"rej", "7"},           {"autoopen", "False"},  {"jpg", "8"},          {"papersize", "3"},
    {"smartc", "False"},    {"keepopen", "False"},  {"twain17", "False"},  {"edialog", "True"},
    {"wiaconnected", "0"},
};

// Takes the state by value, so the shared constants stay as they are. A name already there gets
// the new value and a new one is added; an empty value is kept as an empty text, not removed.
TState with(TState state, const TState& changes)
{
    for (const auto& [name, value] : changes)
        state[name] = value;
    return state;
}

// The values loaded under the marker "rsaved224". Each differs from its entry in Defaults, so a
// value that was skipped shows up in the comparison. "TRUE" and "true" are there to show that
// booleans are read without regard to case.
const TState Group1 = {
    {"dialog", "True"},     {"dpi", "3"},           {"color", "2"},        {"negative", "True"},
    {"convletter", "False"}, {"convcolor", "TRUE"}, {"defsave", "true"},   {"nativewia", "True"},
    {"autoclear", "False"}, {"autoopen", "True"},   {"folderpath", "/srv/My Scans/ä & ;"},
    {"rej", "2"},           {"jpg", "10"},          {"papersize", "0"},    {"wiaconnected", "3"},
};
// Controls report only "True" or "False", so the two odd spellings come back normalized.
const TState Group1Loaded = with(Group1, {{"convcolor", "True"}, {"defsave", "True"}});
// The values under "rsaved229", again all different from Defaults. The three booleans are read
// before "density" and "adf" after it, which decides what survives when "density" is not a number.
const TState Group2 = {
    {"smartc", "True"}, {"twain17", "True"}, {"keepopen", "True"}, {"density", "9"}, {"adf", "False"},
};
// The single value under "rsaved230", read last.
const TState Group3 = {{"edialog", "False"}};

// The values SaveSettings writes, in the order it writes them.
const std::vector<std::string> SavedNames = {
    "dialog",   "adf",       "dpi",       "color",     "density",   "cscanner",  "negative",
    "convletter", "convcolor", "defsave", "nativewia", "autoclear", "folderpath", "rej",
    "autoopen", "jpg",       "papersize", "smartc",    "keepopen",  "twain17",   "edialog",
    "wiaconnected", "rsaved224", "rsaved229", "rsaved230",
};

// Sorts a copy, for comparisons where the registry's own order does not matter. Duplicates are
// kept, so a name listed twice would still fail the comparison.
std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// Stands in for the system dialogs: it answers the folder dialog with a fixed text and logs what
// was asked for. The log belongs to the test and is held by reference, so it must outlive this
// object.
class ScriptedDialogs : public TSystemDialogs {
public:
    explicit ScriptedDialogs(std::vector<TFolderDialogRequest>& log, std::string answer)
        : log_(log), answer_(std::move(answer))
    {
    }
    // Reports that no file was chosen and leaves the caller's path untouched.
    bool RunFileDialog(const TFileDialogRequest&, std::string&) override { return false; }
    std::string RunFolderDialog(const TFolderDialogRequest& request) override
    {
        log_.push_back(request);
        return answer_;
    }

private:
    // Shared by reference, so requests made through two successive instances add up in one list.
    std::vector<TFolderDialogRequest>& log_;
    std::string answer_;
};

} // namespace

TEST_F(AppTest, LoadingFillsTheControlsGroupByGroup)
{
    // One registry content and the complete control state it must lead to.
    struct Case {
        const char* name;
        TState stored;
        TState expected;
    };
    const TState allMarkers = {{"rsaved224", "True"}, {"rsaved229", "True"}, {"rsaved230", "True"}};
    const TState everything = with(with(with(allMarkers, Group1), Group2), Group3);
    const TState everythingLoaded = with(with(with(Defaults, Group1Loaded), Group2), Group3);
    // Two rules explain the results. A group is loaded only if its marker reads exactly "True",
    // independently of the other groups. An unreadable integer ends the whole loading at that
    // point: with "dpi" empty, only "dialog" has been taken over, and groups 2 and 3 stay at their
    // defaults too. With "density" at "5x", group 1 and three booleans of group 2 are in, but
    // "adf" and "edialog" are not.
    const Case cases[] = {
        {"first run", {}, Defaults},
        {"all groups", everything, everythingLoaded},
        {"markers must read exactly True",
         with(everything, {{"rsaved224", "true"}, {"rsaved229", "TRUE"}, {"rsaved230", "yes"}}),
         Defaults},
        {"group 1 marker missing", with(everything, {{"rsaved224", ""}}),
         with(with(Defaults, Group2), Group3)},
        {"missing index ends the loading after dialog", with(everything, {{"dpi", ""}}),
         with(Defaults, {{"dialog", "True"}})},
        {"bad integer in group 2 stops before group 3", with(everything, {{"density", "5x"}}),
         with(with(Defaults, Group1Loaded),
              {{"smartc", "True"}, {"twain17", "True"}, {"keepopen", "True"}})},
        {"missing boolean reads false", with(everything, {{"autoclear", ""}}),
         with(everythingLoaded, {{"autoclear", "False"}})},
        {"index outside a list leaves no selection", with(everything, {{"dpi", "7"}, {"rej", "-2"}}),
         with(everythingLoaded, {{"dpi", "-1"}, {"rej", "-1"}})},
        {"quality outside the list falls back to 80", with(everything, {{"jpg", "11"}}),
         with(everythingLoaded, {{"jpg", "8"}})},
        {"folder with quotes, backslashes and a newline",
         with(everything, {{"folderpath", "C:\\My \"PDF\"\nfiles\\"}}),
         with(everythingLoaded, {{"folderpath", "C:\\My \"PDF\"\nfiles\\"}})},
        {"quality without selection falls back to 80", with(everything, {{"jpg", "-1"}}),
         with(everythingLoaded, {{"jpg", "8"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A registry folder for each case, so that values stored by an earlier case cannot leak
        // into a later one.
        setenv("LEAFMINT_REGISTRY_DIR", Path(std::string("registry-") + c.name).c_str(), 1);
        for (const auto& [name, value] : c.stored)
            WriteRegistryValue(name, value);
        // Loaded as the first activation loads them, before any timer runs:
        // the discovery tick opens the first WIA device when the stored one
        // is not there, and so changes "wiaconnected".
        Application.CreateForms();
        // Called directly instead of showing the window, so the loading runs without the event
        // loop.
        FormScan->FormActivate();
        EXPECT_EQ(controlState(), c.expected);
        // Settings are loaded only on a form's first activation, so the next case needs newly made
        // forms.
        Application.FreeForms();
    }
}

// Loading must not just set the controls but also cause the effects a user's change would have,
// down to opening the stored WIA device.
TEST_F(AppTest, LoadingRunsTheControlsHandlers)
{
    WriteRegistryValue("rsaved224", "True");
    // Group1 stores device 3, but only two devices are set up here, so the index is replaced by 1,
    // the second one.
    for (const auto& [name, value] : with(Group1, {{"wiaconnected", "1"}}))
        WriteRegistryValue(name, value);
    TVirtualWiaDevice second;
    second.Name = "Second Scanner";
    second.Id = "{6C7E1A20-5A1B-4C0D-9E5F-2B7A9D3C4E10}\\0001";
    // The default device takes index 0 and the second one index 1. They must be in place before
    // the program starts, because the start opens the device.
    VirtualWia::SetDevices({TVirtualWiaDevice{}, second});
    StartProgram();
    VirtualWia::SetDevices({TVirtualWiaDevice{}});

    EXPECT_EQ(FormScan->IO1->WiaClient()->CurrentDeviceIndex, 1);
    // "dialog" hid the scan options, "defsave" enabled the folder field,
    // the page size filled the inch fields.
    EXPECT_TRUE(FormScan->ComboBox1->isHidden());
    EXPECT_TRUE(FormScan->CheckBox1->isHidden());
    EXPECT_TRUE(Form5->Edit1->isEnabled());
    // "papersize" is 0 in Group1, which stands for 8.3 by 11.7 inches; the default index 3 would
    // have given 8.5 by 11.
    EXPECT_EQ(Form5->Edit2->text(), "8.3");
    EXPECT_EQ(Form5->Edit3->text(), "11.7");
}

TEST_F(AppTest, SavingWritesEveryValueInOrderAndRoundTrips)
{
    StartProgram();
    std::vector<std::string> written;
    // The observer sees each name as it is written, which gives the order; the registry listing
    // below can only prove the set of names. It refers to a local list and is therefore removed
    // right after the save.
    SetSettingWriteObserver([&](const std::string& name, const std::string&) { written.push_back(name); });
    SaveSettings();
    SetSettingWriteObserver(nullptr);
    EXPECT_EQ(written, SavedNames);
    EXPECT_EQ(sorted(RegistryValueNames()), sorted(SavedNames));
    for (const auto& [name, value] : Defaults)
        EXPECT_EQ(ReadRegistryValue(name), value) << name;
    // The marker must be written as exactly "True", or the next start would skip its group.
    EXPECT_EQ(ReadRegistryValue("rsaved230"), "True");

    FormScan->CheckBox2->setChecked(true);
    FormScan->ComboBox3->setCurrentIndex(0);
    // Blanks at both ends are trimmed when saving, while the one inside the path stays.
    Form5->Edit1->setText("  /home/someone/PDF files  ");
    Form5->ComboBox3->setCurrentIndex(6);
    Form5->CheckBox11->setChecked(true);
    WiaDeviceIndex = 2;
    // Taken before the save, so it still holds the untrimmed folder; the last comparison replaces
    // just that entry.
    const TState changed = controlState();
    SaveSettings();
    EXPECT_EQ(ReadRegistryValue("folderpath"), "/home/someone/PDF files");

    // New forms start from their defaults, so the changed values can only come back through the
    // registry.
    Application.FreeForms();
    StartProgram();
    EXPECT_EQ(controlState(), with(changed, {{"folderpath", "/home/someone/PDF files"}}));
}

// Two processes save 25 times each into the same registry. They differ only in the device index,
// so whichever writes last, the result must hold every name once and one of the two indexes.
TEST_F(AppTest, TwoInstancesSavingAtOnceLeaveACompleteRegistry)
{
    StartProgram();
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            WiaDeviceIndex = child;
            for (int round = 0; round < 25; ++round)
                SaveSettings();
            // Leaves the child at once. Returning would let it run the rest of the parent's test
            // and its clean-up.
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        // Checks for a normal exit first, because the exit code means nothing if the child was
        // ended by a signal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(sorted(RegistryValueNames()), sorted(SavedNames));
    const std::string device = ReadRegistryValue("wiaconnected");
    EXPECT_TRUE(device == "0" || device == "1") << device;
    EXPECT_EQ(ReadRegistryValue("edialog"), "True");
}

TEST_F(AppTest, SettingsButtonShowsTheWindowModallyAndSavesWhenItCloses)
{
    StartProgram();
    bool wasModal = false;
    // The click below does not return until the modal window closes, so the checks and the closing
    // are queued first and run inside the window's own event loop.
    QTimer::singleShot(0, [&] {
        wasModal = Form5->isVisible() && Form5->isModal();
        QTest::keyClick(Form5->ComboBox3, Qt::Key_F9);
        Form5->close();
    });
    FormScan->SpeedButton10->click();
    EXPECT_TRUE(wasModal);
    EXPECT_EQ(sorted(RegistryValueNames()), sorted(SavedNames));
}

TEST_F(AppTest, F9ShowsSmartCompressionAndKeepsTheWindowOpen)
{
    StartProgram();
    bool visibleAfterF9 = false;
    QTimer::singleShot(0, [&] {
        QTest::keyClick(Form5->Edit1, Qt::Key_F9);
        // A second F9, sent to another control, must neither hide the box again nor close the
        // window.
        QTest::keyClick(Form5->ComboBox2, Qt::Key_F9);
        visibleAfterF9 = Form5->isVisible() && Form5->CheckBox2->isVisible();
        Form5->Button1->click();
    });
    EXPECT_TRUE(Form5->CheckBox2->isHidden());
    Form5->exec();
    EXPECT_TRUE(visibleAfterF9);
    // After closing, isVisible() would be false for any child of the window; isHidden() still
    // tells whether the box itself was shown.
    EXPECT_FALSE(Form5->CheckBox2->isHidden());
}

TEST_F(AppTest, OkAppliesTheScanOptionsAndCloses)
{
    StartProgram();
    Form5->CheckBox6->setChecked(true);
    QTimer::singleShot(0, [] { Form5->Button1->click(); });
    Form5->exec();
    EXPECT_FALSE(Form5->isVisible());
    EXPECT_FALSE(FormScan->ComboBox1->isHidden());
    // The native WIA box hides only this option when OK is clicked; the resolution list stays.
    EXPECT_TRUE(FormScan->CheckBox1->isHidden());
}

TEST_F(AppTest, ResetAsksThenRestoresDefaultsAndThePaperInches)
{
    StartProgram();
    Form5->ComboBox3->setCurrentIndex(0);
    // Fills the inch fields with 8.3 and 11.7, so that 8.5 and 11 at the end can only come from
    // the reset.
    Form5->ComboBox3Change();
    Form5->ComboBox2->setCurrentIndex(2);
    Form5->CheckBox5->setChecked(true);
    Form5->Edit1->setText("/data");
    const TState before = controlState();

    // Refusing must leave every control as it was, so the full state is compared with the
    // snapshot.
    answers = {IDNO};
    Form5->Button3->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "Reset all options to default");
    EXPECT_EQ(asked[0].caption, "");
    EXPECT_EQ(asked[0].flags, MB_YESNO | MB_ICONWARNING);
    EXPECT_EQ(asked[0].owner, Form5);
    EXPECT_EQ(controlState(), before);

    answers = {IDYES};
    Form5->Button3->click();
    // The reset differs from a first run in three entries: the folder text is kept, and "keepopen"
    // and "twain17" end up ticked.
    EXPECT_EQ(controlState(),
              with(Defaults, {{"folderpath", "/data"}, {"keepopen", "True"}, {"twain17", "True"}}));
    // The folder text survives, but its field is disabled because "defsave" is cleared.
    EXPECT_FALSE(Form5->Edit1->isEnabled());
    EXPECT_EQ(Form5->Edit2->text(), "8.5");
    EXPECT_EQ(Form5->Edit3->text(), "11");
}

TEST_F(AppTest, BrowseReplacesTheFolderOnlyWhenOneIsChosen)
{
    StartProgram();
    std::vector<TFolderDialogRequest> requests;
    Form5->Edit1->setText("/kept");
    // An empty answer means that no folder was chosen, so the old text must stay.
    SetSystemDialogs(std::make_unique<ScriptedDialogs>(requests, ""));
    Form5->Button2Click();
    EXPECT_EQ(Form5->Edit1->text(), "/kept");

    SetSystemDialogs(std::make_unique<ScriptedDialogs>(requests, "/chosen/folder"));
    Form5->Button2Click();
    EXPECT_EQ(Form5->Edit1->text(), "/chosen/folder");
    // The scripted dialogs refer to the local request list, so they are taken out before it goes
    // away.
    SetSystemDialogs(nullptr);

    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].title, "Select Folder");
    // The dialog is opened without a starting folder, even though the field holds "/kept".
    EXPECT_EQ(requests[0].initialFolder, "");
    EXPECT_TRUE(requests[0].allowNewFolder);
}

TEST_F(AppTest, NativeWiaBoxActsOnlyWhileTheWindowIsShown)
{
    StartProgram();
    int bestDeviceCalls = 0;
    FormScan->GetBestWiaDevice = [&] { ++bestDeviceCalls; };
    // Stopped by hand, so that finding it running later proves that the box's handler started it.
    FormScan->Timer1->SetEnabled(false);
    Form5->CheckBox6->setChecked(true);
    Form5->CheckBox6->setChecked(false);
    EXPECT_EQ(bestDeviceCalls, 0);
    EXPECT_FALSE(FormScan->Timer1->Enabled());

    Form5->show();
    // With the window shown, ticking looks for the best WIA device once, and unticking starts the
    // timer again.
    Form5->CheckBox6->setChecked(true);
    EXPECT_EQ(bestDeviceCalls, 1);
    Form5->CheckBox6->setChecked(false);
    EXPECT_TRUE(FormScan->Timer1->Enabled());
    Form5->hide();
}

TEST_F(AppTest, PageSizeFillsTheInchFieldsReadInTheCLocale)
{
    StartProgram();
    struct Case {
        int index;
        double width;
        double height;
    };
    const Case cases[] = {{0, 8.3, 11.7}, {1, 5.8, 8.3}, {2, 11.7, 16.5},
                          {3, 8.5, 11},   {4, 8.5, 14},  {5, 11, 17}};
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because the next setlocale call may overwrite the text behind the pointer.
    const std::string restore = previous ? previous : "C";
    // German uses a decimal comma, so a conversion that follows the locale would read "8.3" as 8.
    // Where this locale is not installed, the call changes nothing and only the table is tested.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    for (const Case& c : cases) {
        Form5->ComboBox3->setCurrentIndex(c.index);
        Form5->ComboBox3Change();
        EXPECT_DOUBLE_EQ(Form5->PaperWidthInches(), c.width) << c.index;
        EXPECT_DOUBLE_EQ(Form5->PaperHeightInches(), c.height) << c.index;
    }
    // Index 6 has no fixed size and leaves the fields alone, so the width is still the 11 from
    // index 5.
    Form5->ComboBox3->setCurrentIndex(6);
    Form5->ComboBox3Change();
    EXPECT_DOUBLE_EQ(Form5->PaperWidthInches(), 11);
    std::setlocale(LC_NUMERIC, restore.c_str());
}
