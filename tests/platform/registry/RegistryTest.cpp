/*
 * Checks TRegistry, a registry kept in text hive files, by calling it and then looking at both its
 * answers and the bytes, mode and inode of the file. The fixture points LEAFMINT_REGISTRY_DIR at a
 * temporary folder before a test body runs, so a TRegistry made there works on that test's own
 * hives. Some tests write through one object and read through another, or plant a hive by hand
 * first, so that the file is what carries the data. The later ones cover damaged hives, a folder
 * without write permission, two processes writing at once, and links or FIFOs in the hive's place.
 */
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <QTemporaryDir>

namespace {

const char* const settingsKey = "Software\\Quorbel\\leafmint\\settings";

class RegistryTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        setenv("LEAFMINT_REGISTRY_DIR", Dir().c_str(), 1);
    }
    // The fixture doesn't create this subfolder. Tests that write through TRegistry first rely on
    // it being made for them, and tests that need a special mode or a prepared file make it
    // themselves.
    std::string Dir() const { return folder.path().toStdString() + "/registry"; }
    std::string HivePath(const char* hive = "HKEY_CURRENT_USER") const
    {
        return Dir() + "/" + hive + ".reg";
    }
    // A hive that doesn't exist gives an empty string, since nothing can be copied from a stream
    // that failed to open.
    std::string HiveText(const char* hive = "HKEY_CURRENT_USER") const
    {
        std::ifstream in(HivePath(hive), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The result of mkdir is ignored because the folder already exists from the second call in a
    // test on. The temporary stream closes at the end of its statement, so the text is in the file
    // before a TRegistry looks at it.
    void WriteHive(const std::string& text) const
    {
        mkdir(Dir().c_str(), 0700);
        std::ofstream(HivePath(), std::ios::binary) << text;
    }

    // GoogleTest builds a new fixture for each test, so each gets a new folder, which is removed
    // with its contents when the fixture is destroyed.
    QTemporaryDir folder;
};

}  // namespace

TEST_F(RegistryTest, AwkwardTextsSurviveARoundTripThroughTheFile)
{
    // The text with the NUL passes its length of 10, as it would otherwise end after "nul". The
    // "e" after \x9f is written \x65 because a plain e would be read as one more hex digit of that
    // escape.
    const std::string texts[] = {
        "", "plain", "line one\nline two\r\n", "a=b=c", "\"quoted\" \\back\\slash\\",
        "  blanks kept  ", "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac \xf0\x9f\x93\x84", "tab\there",
        std::string("nul\0byte\x01\x7f", 10), "[not a key]", "@=\"not a value\"",
        "; not a comment", "trailing backslash \\",
    };
    {
        // The writing object is gone before the reading one is made, so the answers can't come
        // from the writer's own state.
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(settingsKey, true));
        // Odd indexes add an equals sign, a quote and a line break to the name, so names must
        // survive escaping as well as texts: index 0 uses v0, index 1 uses v1 followed by those
        // three characters.
        for (std::size_t i = 0; i < std::size(texts); ++i)
            reg.WriteString("v" + std::to_string(i) + (i % 2 ? "=\"\n" : ""), texts[i]);
        reg.WriteString("", "the default");
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(settingsKey, false));
    for (std::size_t i = 0; i < std::size(texts); ++i)
        EXPECT_EQ(reg.ReadString("v" + std::to_string(i) + (i % 2 ? "=\"\n" : "")), texts[i]) << i;
    EXPECT_EQ(reg.ReadString(""), "the default");
    // The unnamed default value counts as a name too: 13 texts and the default give 14.
    EXPECT_EQ(reg.GetValueNames().size(), std::size(texts) + 1);
}

TEST_F(RegistryTest, FileIsReadableByAPerson)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Quorbel", true));
    reg.WriteString("dpi", "300");
    reg.WriteString("", "x");
    reg.WriteInteger("Count", 10);
    reg.WriteString("note", "two\nlines");
    // The hive is read while reg still has the key open, so each write must have reached the file
    // by the time its call returns. Values come out in name order with the default first as @, not
    // in the order written, and each parent key gets its own section. The integer 10 becomes eight
    // hex digits, 0000000a.
    EXPECT_EQ(HiveText(),
              "; Leafmint registry hive\n\n[HKEY_CURRENT_USER]\n\n[HKEY_CURRENT_USER\\Software]\n\n"
              "[HKEY_CURRENT_USER\\Software\\Quorbel]\n@=\"x\"\n\"Count\"=dword:0000000a\n"
              "\"dpi\"=\"300\"\n\"note\"=\"two\\nlines\"\n");
    struct stat info {};
    ASSERT_EQ(stat(HivePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, NamesIgnoreLetterCaseAndKeepTheirFirstSpelling)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Quorbel\\Leafmint", true));
    reg.WriteString("AutoOpen", "True");
    reg.WriteString("AUTOOPEN", "False");
    reg.WriteString("\xc3\x84nderung", "umlaut");
    reg.CloseKey();

    // The leading backslash makes the path start at the root key rather than at the current key.
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\quorbel\\LEAFMINT", false));
    EXPECT_EQ(reg.ReadString("autoopen"), "False");
    // Written with a capital Ä and read with a small ä, so folding letter case has to go beyond
    // ASCII.
    EXPECT_EQ(reg.ReadString("\xc3\xa4nderung"), "umlaut");
    EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"AutoOpen", "\xc3\x84nderung"}));
    EXPECT_TRUE(reg.KeyExists("\\software\\QUORBEL"));
    ASSERT_TRUE(reg.OpenKey("\\software", false));
    EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"Quorbel"}));
}

// Several values land in one change of the hive; a write of what is stored
// already leaves the file alone (no rewrite, no flush to disk).
TEST_F(RegistryTest, WritingWhatIsStoredLeavesTheFileAlone)
{
    // The inode number tells whether the hive was replaced: a save that puts a new file in place
    // of the old one changes it, while a skipped save keeps it.
    const auto inode = [&] {
        struct stat info {};
        EXPECT_EQ(stat(HivePath().c_str(), &info), 0);
        return info.st_ino;
    };
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(settingsKey, true));
    reg.WriteStrings({{"dpi", "6"}, {"Color", "0"}});
    const ino_t written = inode();
    reg.WriteStrings({{"dpi", "6"}, {"color", "0"}});
    reg.WriteString("DPI", "6");
    EXPECT_EQ(inode(), written);

    // One changed value and one new value are enough for a save. Color isn't in this list and must
    // stay as it was.
    reg.WriteStrings({{"dpi", "300"}, {"jpg", "8"}});
    EXPECT_NE(inode(), written);
    EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"Color", "dpi", "jpg"}));
    EXPECT_EQ(reg.ReadString("dpi"), "300");
    EXPECT_EQ(reg.ReadString("color"), "0");
    reg.WriteInteger("dpi", 300);
    EXPECT_EQ(reg.GetDataType("dpi"), rdInteger) << "a DWORD is no string of the same digits";
}

TEST_F(RegistryTest, KeysOpenCreateDeleteAndResolveRelativeNames)
{
    TRegistry reg;
    // Opening without the create flag must leave nothing behind, neither the parent key Software
    // nor a current key.
    EXPECT_FALSE(reg.OpenKey("Software\\Missing", false));
    EXPECT_FALSE(reg.KeyExists("Software"));
    EXPECT_FALSE(reg.HasCurrentKey());

    ASSERT_TRUE(reg.OpenKey("Software", true));
    ASSERT_TRUE(reg.OpenKey("Quorbel\\leafmint", true));  // relative to Software
    EXPECT_EQ(reg.CurrentPath(), "Software\\Quorbel\\leafmint");
    reg.WriteString("x", "1");
    ASSERT_TRUE(reg.CreateKey("deep\\er"));
    EXPECT_TRUE(reg.KeyExists("\\Software\\Quorbel\\leafmint\\deep\\er"));
    // A line break is refused in a key name, with false and not an exception, although value names
    // may contain one.
    EXPECT_FALSE(reg.CreateKey("bad\nname"));

    // Deleting takes the whole subtree, including the key that reg has open. The write further
    // down must then throw instead of bringing the key back.
    EXPECT_TRUE(reg.DeleteKey("\\Software\\Quorbel"));
    EXPECT_FALSE(reg.DeleteKey("\\Software\\Quorbel"));
    EXPECT_FALSE(reg.KeyExists("\\Software\\Quorbel\\leafmint\\deep"));
    EXPECT_TRUE(reg.KeyExists("\\Software"));
    EXPECT_THROW(reg.WriteString("x", "2"), ERegistryException) << "open key was deleted";
}

TEST_F(RegistryTest, ValueTypesAndMissingValues)
{
    TRegistry reg(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(reg.OpenKey("CLSID\\{1}\\MiscStatus\\1", true));
    // 131473 is 0x20191, which is the dword:00020191 expected in the file below.
    reg.WriteInteger("", 131473);
    reg.WriteInteger("negative", -2);
    reg.WriteString("text", "42");

    EXPECT_EQ(reg.ReadInteger(""), 131473);
    EXPECT_EQ(reg.ReadInteger("negative"), -2);
    EXPECT_EQ(reg.GetDataType("text"), rdString);
    EXPECT_EQ(reg.GetDataType(""), rdInteger);
    EXPECT_EQ(reg.GetDataType("missing"), rdUnknown);
    // A missing value reads as an empty string but throws when read as an integer. Reading a value
    // as the wrong type throws both ways, even for "42", whose text is a number.
    EXPECT_EQ(reg.ReadString("missing"), "");
    EXPECT_FALSE(reg.ValueExists("missing"));
    EXPECT_THROW(reg.ReadString(""), ERegistryException);
    EXPECT_THROW(reg.ReadInteger("text"), ERegistryException);
    EXPECT_THROW(reg.ReadInteger("missing"), ERegistryException);

    EXPECT_TRUE(reg.DeleteValue("TEXT"));
    EXPECT_FALSE(reg.DeleteValue("text"));
    EXPECT_FALSE(reg.ValueExists("text"));
    EXPECT_NE(HiveText("HKEY_CLASSES_ROOT").find("[HKEY_CLASSES_ROOT\\CLSID\\{1}\\MiscStatus\\1]\n"
                                                 "@=dword:00020191\n"),
              std::string::npos);
    EXPECT_EQ(HiveText("HKEY_CURRENT_USER"), "") << "hives are separate files";
}

TEST_F(RegistryTest, WritesNeedAWritableOpenKey)
{
    TRegistry reg;
    EXPECT_THROW(reg.WriteString("x", "1"), ERegistryException);
    ASSERT_TRUE(reg.OpenKey("Software", true));
    reg.WriteString("x", "1");
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software"));
    EXPECT_EQ(reg.ReadString("x"), "1");
    EXPECT_THROW(reg.WriteInteger("x", 1), ERegistryException);
    // On a key opened read-only, deleting reports false where writing throws.
    EXPECT_FALSE(reg.DeleteValue("x"));
}

TEST_F(RegistryTest, DamagedHiveIsRefusedAndKept)
{
    // In order: an unclosed quote, a last line without its line break, a value before any key, a
    // key of another root, a dword with two digits instead of eight, an unknown escape, an empty
    // part in a key path, and plain text that fits no rule.
    const std::string damaged[] = {
        "; Leafmint registry hive\n[HKEY_CURRENT_USER\\Software]\n\"dpi\"=\"300\n",
        "; Leafmint registry hive\n[HKEY_CURRENT_USER\\Software]\n\"dpi\"=\"300\"",
        "; Leafmint registry hive\n\"dpi\"=\"300\"\n",
        "; Leafmint registry hive\n[HKEY_CLASSES_ROOT\\CLSID]\n",
        "; Leafmint registry hive\n[HKEY_CURRENT_USER\\Software]\n\"n\"=dword:12\n",
        "; Leafmint registry hive\n[HKEY_CURRENT_USER\\Software]\n\"bad\\q\"=\"x\"\n",
        "; Leafmint registry hive\n[HKEY_CURRENT_USER\\\\Software]\n",
        "garbage\n",
    };
    for (const std::string& text : damaged) {
        WriteHive(text);
        TRegistry reg;
        try {
            reg.OpenKey("Software", true);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const ERegistryException& e) {
            EXPECT_NE(std::string(e.what()).find(HivePath()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("damaged (line "), std::string::npos) << e.what();
        }
        // A query must throw as well, since answering false would pass a damaged hive off as one
        // without the key. The file must keep its exact bytes even though OpenKey was asked to
        // create.
        EXPECT_THROW(reg.KeyExists("Software"), ERegistryException);
        EXPECT_EQ(HiveText(), text);
    }
}

TEST_F(RegistryTest, HandEditedFileWithWindowsLineEndsAndCommentsIsRead)
{
    // The section for the root key itself is absent, and the hex digits are capitals, unlike in a
    // saved hive. FFFFFFFF reads back as -1 because the 32 bits are taken as a signed number.
    WriteHive("; Leafmint registry hive\r\n\r\n; edited\r\n[HKEY_CURRENT_USER\\Software]\r\n"
              "\"dpi\"=\"300\"\r\n\"n\"=dword:FFFFFFFF\r\n");
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software", false));
    EXPECT_EQ(reg.ReadString("DPI"), "300");
    EXPECT_EQ(reg.ReadInteger("n"), -1);
}

TEST_F(RegistryTest, UnwritableFolderFailsWithAnErrorAndReadsGiveDefaults)
{
    // Root isn't held back by the 0500 mode set below, so the expected failure wouldn't occur.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes anywhere";
    ASSERT_EQ(mkdir(Dir().c_str(), 0500), 0);
    TRegistry reg;
    EXPECT_THROW(reg.OpenKey("Software", true), ERegistryException);
    EXPECT_FALSE(reg.OpenKey("Software", false));
}

TEST_F(RegistryTest, DirectoryFollowsTheEnvironment)
{
    setenv("XDG_CONFIG_HOME", "/x/config", 1);
    setenv("HOME", "/x/home", 1);
    // All three variables are set here, and the steps below take away the strongest in turn:
    // LEAFMINT_REGISTRY_DIR, then XDG_CONFIG_HOME, then HOME. An empty XDG_CONFIG_HOME counts as
    // unset.
    EXPECT_EQ(RegistryDirectory(), Dir());
    unsetenv("LEAFMINT_REGISTRY_DIR");
    EXPECT_EQ(RegistryDirectory(), "/x/config/leafmint/registry");
    setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(RegistryDirectory(), "/x/home/.config/leafmint/registry");
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing)
{
    constexpr int writers = 2;
    constexpr int valuesEach = 60;
    pid_t children[writers];
    for (int w = 0; w < writers; ++w) {
        children[w] = fork();
        ASSERT_GE(children[w], 0);
        if (children[w] == 0) {
            int failures = 0;
            for (int i = 0; i < valuesEach; ++i) {
                try {
                    // A new object for each value makes the two processes open and save the hive
                    // in turns, so a save based on an outdated reading would drop the other's
                    // values.
                    TRegistry reg;
                    reg.OpenKey(settingsKey, true);
                    reg.WriteString("w" + std::to_string(w) + "_" + std::to_string(i), "line\n" +
                                                                                        std::to_string(i));
                    if (i % 10 == 0)
                        reg.CreateKey("sub" + std::to_string(w) + std::to_string(i));
                } catch (...) {
                    ++failures;
                }
            }
            // _exit skips destructors and the rest of the test run in the child. A normal exit
            // from the test would let the child's copy of the fixture delete the folder the others
            // still use. The count is at most 60, so it fits in an exit status.
            _exit(failures);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(settingsKey, false));
    EXPECT_EQ(reg.GetValueNames().size(), static_cast<std::size_t>(writers * valuesEach));
    // Each writer makes a key at 0, 10, 20, 30, 40 and 50, so 2 * 60 / 10 = 12.
    EXPECT_EQ(reg.GetKeyNames().size(), static_cast<std::size_t>(writers * valuesEach / 10));
    for (int w = 0; w < writers; ++w)
        for (int i = 0; i < valuesEach; ++i)
            EXPECT_EQ(reg.ReadString("w" + std::to_string(w) + "_" + std::to_string(i)),
                      "line\n" + std::to_string(i));
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Dir()))
        entries += entry.path().filename() != "HKEY_CURRENT_USER.reg.lock";
    EXPECT_EQ(entries, 1u) << "no temporary file left";
}

TEST_F(RegistryTest, SavingFollowsALinkKeepsTheModeAndRefusesWhatIsNoFile)
{
    mkdir(Dir().c_str(), 0700);
    const std::string elsewhere = folder.path().toStdString() + "/dotfiles.reg";
    std::ofstream(elsewhere) << "; Leafmint registry hive\n";
    // 0640 differs from the 0600 a new hive gets, so a save that doesn't carry the mode over
    // shows.
    chmod(elsewhere.c_str(), 0640);
    ASSERT_EQ(symlink(elsewhere.c_str(), HivePath().c_str()), 0);
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(settingsKey, true));
        reg.WriteString("dpi", "300");
    }
    struct stat info {};
    // lstat looks at the link itself and stat at its target. Replacing the link with a regular
    // file would fail the first check.
    ASSERT_EQ(lstat(HivePath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays";
    ASSERT_EQ(stat(elsewhere.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_NE(HiveText().find("\"dpi\"=\"300\""), std::string::npos);

    ASSERT_EQ(unlink(HivePath().c_str()), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, so the file's kind has to
    // be found out without waiting on it. The FIFO must also still be there afterwards.
    ASSERT_EQ(mkfifo(HivePath().c_str(), 0600), 0);
    TRegistry reg;
    try {
        reg.OpenKey(settingsKey, true);
        ADD_FAILURE() << "a FIFO was taken for the hive";
    } catch (const ERegistryException& e) {
        EXPECT_NE(std::string(e.what()).find(HivePath() + " is not a regular file"), std::string::npos) << e.what();
    }
    ASSERT_EQ(lstat(HivePath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}
