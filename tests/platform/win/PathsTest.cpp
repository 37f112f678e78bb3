/*
 * Exercises path joining, the choice of temporary directory, blank trimming and the creation of
 * private folder chains. The string and environment checks call the functions directly, mostly
 * from tables of cases. The folder tests each get a fresh temporary directory as their base and
 * look at the outcome with POSIX calls rather than through the code under test. TempDirectory
 * depends on process-wide variables, so both are set or removed before each case.
 */
#include "platform/win/Paths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>

namespace {

// A null value removes the variable, so a table row can tell an unset variable from an empty one.
void SetOrUnset(const char* name, const char* value)
{
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

}  // namespace

TEST(Paths, JoinPutsExactlyOneSlash)
{
    const struct {
        const char* base;
        const char* name;
        const char* joined;
    } cases[] = {
        {"/tmp", "a.pdf", "/tmp/a.pdf"}, {"/tmp/", "a.pdf", "/tmp/a.pdf"},
        {"/tmp", "/a.pdf", "/tmp/a.pdf"}, {"/tmp/", "/a.pdf", "/tmp/a.pdf"},
        {"", "a.pdf", "a.pdf"}, {"/tmp", "", "/tmp"}, {"/", "x", "/x"},
        {"dir with space", "Quorbel/LMDOC1", "dir with space/Quorbel/LMDOC1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JoinPath(c.base, c.name), c.joined) << c.base << " + " << c.name;
}

TEST(Paths, TempDirectoryRule)
{
    const struct {
        const char* temp;
        const char* tmpdir;
        const char* directory;
        const char* rawTemp;
    } cases[] = {
        {"/t/a", "/t/b", "/t/a", "/t/a"},
        {"  /t/a  ", nullptr, "/t/a", "  /t/a  "},
        {"/t/a \t", "/t/b", "/t/a", "/t/a \t"},
        {"", "/t/b", "/t/b", ""},
        {"   ", " /t/b ", "/t/b", "   "},
        {nullptr, "/t/b", "/t/b", ""},
        {nullptr, " ", "/tmp", ""},
        {"", "", "/tmp", ""},
        {nullptr, nullptr, "/tmp", ""},
    };
    // A trimmed TEMP wins, then a trimmed TMPDIR, then /tmp. With TEMP "   " and TMPDIR " /t/b "
    // the directory is "/t/b", while the raw TEMP value still comes back as three blanks.
    for (const auto& c : cases) {
        SetOrUnset("TEMP", c.temp);
        SetOrUnset("TMPDIR", c.tmpdir);
        EXPECT_EQ(TempDirectory(), c.directory) << (c.temp ? c.temp : "(unset)");
        EXPECT_EQ(TempEnvironmentValue(), c.rawTemp);
    }
}

TEST(Paths, TrimDropsControlCharactersAndBlanksOnly)
{
    EXPECT_EQ(TrimBlanks("\t\r\n a b \x01"), "a b");
    // The two bytes of this UTF-8 letter are above 0x7F and negative where char is signed, so a
    // signed comparison with the blank would strip them.
    EXPECT_EQ(TrimBlanks(" \xc3\xa9 "), "\xc3\xa9");
    EXPECT_EQ(TrimBlanks("   "), "");
}

class PrivateFolders : public testing::Test {
protected:
    QTemporaryDir base;
    std::string Base() const { return base.path().toStdString(); }
};

TEST_F(PrivateFolders, CreatesEveryLevelWithOwnerOnlyMode)
{
    ASSERT_TRUE(CreatePrivateFolders(Base(), "Quorbel/LMDOC1"));
    for (const char* level : {"/Quorbel", "/Quorbel/LMDOC1"}) {
        struct stat info {};
        ASSERT_EQ(stat((Base() + level).c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // The mask leaves just the permission bits. Checking both levels shows that the parent is
        // as closed as the last folder.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << level;
    }
    EXPECT_TRUE(CreatePrivateFolders(Base(), "Quorbel/LMDOC1")) << "existing own folder is fine";
}

TEST_F(PrivateFolders, RefusesALinkOrAFilePlantedInThePath)
{
    ASSERT_EQ(mkdir((Base() + "/elsewhere").c_str(), 0700), 0);
    // The link leads to a real folder of the same user, so a check that followed links would
    // accept it.
    ASSERT_EQ(symlink((Base() + "/elsewhere").c_str(), (Base() + "/Quorbel").c_str()), 0);
    std::string error;
    EXPECT_FALSE(CreatePrivateFolders(Base(), "Quorbel/LMDOC1", &error));
    EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
    // Refusal alone is not enough: nothing may have been created on the far side of the link.
    EXPECT_NE(access((Base() + "/elsewhere/LMDOC1").c_str(), F_OK), 0);

    ASSERT_EQ(close(creat((Base() + "/file").c_str(), 0600)), 0);
    EXPECT_FALSE(CreatePrivateFolders(Base(), "file/LMDOC1"));
    EXPECT_FALSE(CreatePrivateFolders(Base(), "../escape"));
}

TEST_F(PrivateFolders, RefusesAFolderOwnedByAnotherUser)
{
    // Only a privileged process can hand a folder to another user id, so the test is skipped for
    // ordinary users.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder away";
    const std::string planted = Base() + "/Quorbel";
    ASSERT_EQ(mkdir(planted.c_str(), 0777), 0);
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
    std::string error;
    EXPECT_FALSE(CreatePrivateFolders(Base(), "Quorbel/LMDOC1", &error));
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
}
