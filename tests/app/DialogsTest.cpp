// The file and folder dialogs: what reaches the dialog, what comes back.
#include "tests/app/AppFixture.h"

#include "app/BrowseForFolderU.h"
#include "app/FileDialogU.h"
#include "app/SystemDialogs.h"
#include "app/Unit5.h"
#include "app/Unitscan.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QToolButton>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>

namespace {

// Takes the place of the real dialogs: it records each request in the order of the calls and
// returns the same answer until a test changes it. An empty answer acts as a cancel, which for
// files also empties the chosen name.
class ScriptedFileDialogs : public TSystemDialogs {
public:
    std::vector<TFileDialogRequest> files;
    std::vector<TFolderDialogRequest> folders;
    std::string answer; // empty: cancel

    bool RunFileDialog(const TFileDialogRequest& request, std::string& chosen) override
    {
        files.push_back(request);
        chosen = answer;
        return !answer.empty();
    }
    std::string RunFolderDialog(const TFolderDialogRequest& request) override
    {
        folders.push_back(request);
        return answer;
    }
};

class DialogsTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        auto dialogs = std::make_unique<ScriptedFileDialogs>();
        // The raw pointer has to be taken before the move hands over ownership. It stays usable
        // until TearDown installs nullptr in place of this object.
        scripted = dialogs.get();
        SetSystemDialogs(std::move(dialogs));
    }
    void TearDown() override
    {
        SetSystemDialogs(nullptr);
        AppTest::TearDown();
    }

    ScriptedFileDialogs* scripted = nullptr;
};

// Answers Yes to a question box of Qt's own that a dialog raises, and counts it.
void answerQuestionsOf(QFileDialog* dialog, int& questions)
{
    // The dialog is the timer's context, so the call is dropped if the dialog is gone first. The
    // count is captured by reference and must outlive the dialog.
    QTimer::singleShot(0, dialog, [&questions] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) {
                ++questions;
                box->button(QMessageBox::Yes)->click();
            }
        }
    });
}

// Answers the next dialog that Qt shows, with a typed name when one is given;
// questions counts the boxes the dialog asks before it closes.
void acceptNextFileDialog(const QString& name = QString(), int* questions = nullptr)
{
    // Must be called before the dialog is opened: the dialog blocks its caller, and this timer
    // fires from the event loop that the dialog runs meanwhile. Name and pointer are captured by
    // value because this function has returned by then.
    QTimer::singleShot(0, [name, questions] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QFileDialog*>(window); dialog && dialog->isVisible()) {
                if (!name.isEmpty())
                    dialog->selectFile(name);
                // Queued before accept, because accept may itself block in a question box, and
                // only a timer that is already waiting can answer that box.
                if (questions)
                    answerQuestionsOf(dialog, *questions);
                // Called by name, since accept is a protected slot of QFileDialog.
                QMetaObject::invokeMethod(dialog, "accept");
            }
        }
    });
}

} // namespace

TEST_F(DialogsTest, SaveDialogGetsTheCallersChoicesAndReturnsThePath)
{
    scripted->answer = "/out/scan.pdf";
    std::string fileName;
    ASSERT_TRUE(ExecuteFileDialog(nullptr, "pdf", "Adobe PDF|*.pdf|All files|*.*", "/srv",
                                  "Save PDF Document", fileName, false));
    EXPECT_EQ(fileName, "/out/scan.pdf");
    const TFileDialogRequest& request = scripted->files.at(0);
    EXPECT_FALSE(request.openMode);
    // ExecuteFileDialog leaves the overwrite question out of its request; the TSaveDialog test
    // below covers the component that passes it on.
    EXPECT_FALSE(request.overwritePrompt);
    EXPECT_EQ(request.defaultExt, "pdf");
    EXPECT_EQ(request.initialFolder, "/srv");
    EXPECT_EQ(request.title, "Save PDF Document");
    using Filter = std::vector<std::pair<std::string, std::string>>;
    // The filter text is split at the bars into pairs of description and pattern, so four parts
    // make two filters.
    EXPECT_EQ(request.filter, (Filter{{"Adobe PDF", "*.pdf"}, {"All files", "*.*"}}));
}

TEST_F(DialogsTest, CancelLeavesTheFileNameAndLongStartNamesAreCut)
{
    // The two-byte character fills bytes 260 and 261, so a cut at 260 bytes would split it. The
    // whole character has to go, which leaves 259 bytes.
    std::string fileName = std::string(259, 'a') + "\xc3\xa9" + "tail";
    const std::string given = fileName;
    EXPECT_FALSE(ExecuteFileDialog(nullptr, "", "", "", "", fileName, true));
    // The scripted dialog has emptied its own result by now, so the caller's name survives only
    // because a cancelled result is not copied back.
    EXPECT_EQ(fileName, given);
    // 260 bytes at most, never half a character.
    EXPECT_EQ(scripted->files.at(0).fileName, std::string(259, 'a'));
    EXPECT_TRUE(scripted->files.at(0).openMode);
}

TEST_F(DialogsTest, SaveDialogComponentAsksBeforeOverwriting)
{
    scripted->answer = "/out/a.pdf";
    TSaveDialog save(nullptr);
    save.DefaultExt = "pdf";
    save.Filter = "Adobe PDF|*.pdf|All Files|*.*";
    save.OverwritePrompt = true;
    save.InitialDir = "/home";
    ASSERT_TRUE(save.Execute());
    EXPECT_EQ(save.FileName, "/out/a.pdf");
    EXPECT_TRUE(scripted->files.at(0).overwritePrompt);
    EXPECT_EQ(scripted->files.at(0).initialFolder, "/home");
}

TEST_F(DialogsTest, FolderPickerPassesItsChoicesAndCancelGivesNothing)
{
    // Starts with a value to show that a cancel clears it, unlike ExecuteFileDialog, which leaves
    // the caller's name alone.
    std::string folder = "old";
    BrowseForFolder("Pick", "/start", false, folder);
    EXPECT_EQ(folder, "");
    EXPECT_EQ(scripted->folders.at(0).title, "Pick");
    EXPECT_EQ(scripted->folders.at(0).initialFolder, "/start");
    EXPECT_FALSE(scripted->folders.at(0).allowNewFolder);

    scripted->answer = "/chosen";
    BrowseForFolder("Pick", "", true, folder);
    EXPECT_EQ(folder, "/chosen");
}

TEST_F(DialogsTest, TheWindowsDefaultSaveFolderOpensTheDialogsAtHome)
{
    const std::string home = Path("home");
    // Set before the program starts and put back when the test body ends.
    const ScopedVariable homeVariable("HOME", home);
    StartProgram();
    FormScan->EN1->AppendEntry();
    Form5->CheckBox5->setChecked(true);
    struct Case {
        const char* folder;
        std::string expected;
    };
    // The drive root is recognised in either case and with a trailing space, and is replaced by
    // the home folder. Another folder is passed on as it is.
    const Case cases[] = {{"C:\\", home}, {"c:\\ ", home}, {"/srv/scans", "/srv/scans"}};
    for (const Case& c : cases) {
        Form5->Edit1->setText(c.folder);
        // Both ways of saving must start in the same folder with an empty name, so each folder is
        // tried with the check box off and on.
        for (const bool systemDialog : {false, true}) {
            SCOPED_TRACE(std::string(c.folder) + (systemDialog ? ", system dialog" : ", save1"));
            Form5->CheckBox12->setChecked(systemDialog);
            // Emptied for each round, so that exactly one request and its index 0 belong to this
            // click.
            scripted->files.clear();
            FormScan->SpeedButton2->click();
            ASSERT_EQ(scripted->files.size(), 1u);
            EXPECT_EQ(scripted->files[0].initialFolder, c.expected);
            EXPECT_EQ(scripted->files[0].fileName, "");
        }
    }
}

// Built on AppTest instead of DialogsTest, so no scripted dialogs are installed and a real Qt
// dialog is shown.
TEST_F(AppTest, QtSaveDialogAddsTheExtensionAndNeverAsksAboutExistingFiles)
{
    const QString dir = QString::fromStdString(Path(""));
    QFile existing(dir + "/taken.pdf");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();

    std::string fileName;
    // Typed without an extension; the default "pdf" must turn it into fresh.pdf.
    acceptNextFileDialog("fresh");
    ASSERT_TRUE(ExecuteFileDialog(nullptr, "pdf", "Adobe PDF|*.pdf|All files|*.*",
                                  dir.toStdString(), "Save PDF Document", fileName, false));
    // Both sides are cleaned, so a doubled slash from joining folder and name does not count as a
    // difference.
    EXPECT_EQ(QDir::cleanPath(QString::fromStdString(fileName)), QDir::cleanPath(dir + "/fresh.pdf"));

    int questions = 0;
    acceptNextFileDialog("taken.pdf", &questions);
    ASSERT_TRUE(ExecuteFileDialog(nullptr, "pdf", "Adobe PDF|*.pdf|All files|*.*",
                                  dir.toStdString(), "Save PDF Document", fileName, false));
    EXPECT_EQ(QDir::cleanPath(QString::fromStdString(fileName)), QDir::cleanPath(dir + "/taken.pdf"));
    // The file exists, yet no box may have appeared. The counter is then used again for the
    // component below, where the total of 1 is that component's single question.
    EXPECT_EQ(questions, 0);

    // The save-file component asks, in the same way.
    TSaveDialog save(nullptr);
    save.InitialDir = dir.toStdString();
    save.OverwritePrompt = true;
    acceptNextFileDialog("taken.pdf", &questions);
    ASSERT_TRUE(save.Execute());
    EXPECT_EQ(questions, 1);
}

TEST_F(AppTest, QtFolderPickerOpensWithTheInitialFolderSelected)
{
    const std::string initial = Path("start here");
    // The folder has to exist before the picker can open in it; the space in its name is part of
    // the test.
    QDir().mkpath(QString::fromStdString(initial));
    std::string folder;
    // No name is typed, so accepting at once returns whatever the picker had selected when it
    // opened.
    acceptNextFileDialog();
    BrowseForFolder("Select Folder", initial, true, folder);
    EXPECT_EQ(QDir::cleanPath(QString::fromStdString(folder)).toStdString(), initial);
}
