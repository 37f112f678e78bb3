/*
 * Checks what ShellOpen hands to the opener program named by LEAFMINT_OPEN. SetUp writes a shell
 * script that records its arguments and points the variable at it; a test then calls ShellOpen and
 * compares the record that Opened waits for.
 */
#include "platform/win/Shell.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// A stand-in opener that records its arguments, one per line.
class ShellOpenTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        const std::string script = Path("opener.sh");
        // The script writes under another name and renames the file at the end, so Opened cannot
        // read a half-written record.
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                              << Path("opened.tmp") << "\nmv " << Path("opened.tmp") << " "
                              << Path("opened") << "\n";
        chmod(script.c_str(), 0700);
        setenv("LEAFMINT_OPEN", script.c_str(), 1);
    }
    std::string Path(const char* name) const { return folder.path().toStdString() + "/" + name; }

    // The opener runs detached, so wait for its record.
    std::string Opened() const
    {
        QElapsedTimer clock;
        clock.start();
        // After 20 seconds the loop gives up and the missing file reads as empty text, so the
        // comparison fails instead of hanging.
        while (!QFile::exists(QString::fromStdString(Path("opened"))) && clock.elapsed() < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(Path("opened"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    QTemporaryDir folder;
};

}  // namespace

TEST_F(ShellOpenTest, PathWithSpacesQuotesAndShellSyntaxIsOneArgument)
{
    const std::string path = "/tmp/my scans/it's \"done\" $(touch x) `id`; a & b.pdf";
    ASSERT_TRUE(ShellOpen(path));
    // A path split at its blanks would show up as several lines.
    EXPECT_EQ(Opened(), path + "\n");
}

TEST_F(ShellOpenTest, NameThatLooksLikeAnOptionIsMadeAPath)
{
    ASSERT_TRUE(ShellOpen("--help.pdf"));
    // The "./" prefix names the same file but keeps the opener from reading the leading dashes as
    // an option.
    EXPECT_EQ(Opened(), "./--help.pdf\n");
}

TEST_F(ShellOpenTest, MissingOpenerReportsFailure)
{
    setenv("LEAFMINT_OPEN", Path("no such program").c_str(), 1);
    EXPECT_FALSE(ShellOpen("/tmp/x.pdf"));
}
