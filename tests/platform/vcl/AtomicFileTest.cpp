/*
 * Checks that replacing a file is all or nothing: the new content appears under the old name, or
 * the old file stays as it was with nothing left beside it. Most tests call WriteFileReplacing on
 * a path in a fresh temporary folder, then compare content, mode, link text and the number of
 * folder entries. The last one also drives TReplacingFile by hand, writing to its descriptor and
 * then calling Commit, the step that makes the new content visible. Cases that depend on the
 * user's rights are left out where they cannot be set up.
 */
#include "platform/vcl/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/vcl/Streams.h"
#include "tests/platform/vcl/TempDir.h"
#include "tests/platform/vcl/TestFiles.h"

namespace fs = std::filesystem;

namespace {

// Counts the names directly inside the folder, hidden ones included, so a forgotten temporary file
// raises the number.
size_t Entries(const fs::path& folder)
{
    return size_t(std::distance(fs::directory_iterator(folder), {}));
}

// Uses lstat, so a link is described itself and not the file it points to. The record starts
// zeroed, and a missing file therefore shows mode 0.
struct stat StatusOf(const std::string& name)
{
    struct stat info {};
    ::lstat(name.c_str(), &info);
    return info;
}

} // namespace

TEST(FileReplacing, ReplacesContentAndKeepsModeAndOwner)
{
    TempDir dir;
    const std::string name = dir.File("page.bin");
    std::ofstream(name) << "old";
    ::chmod(name.c_str(), 0640);
    // Only root may give a file to another user, so the owner is checked only then.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
    }
    WriteFileReplacing(name, "fresh", 5);
    EXPECT_EQ(ReadFile(name), "fresh");
    EXPECT_EQ(StatusOf(name).st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(StatusOf(name).st_uid, 65534u);
    }
    EXPECT_EQ(Entries(dir.Path()), 1u) << "no temporary left";

    // New files follow the umask: 0666 without 027 is 0640, while the explicit 0600 loses nothing.
    // The umask applies to the whole process and is put back before the checks.
    const mode_t saved = ::umask(027);
    WriteFileReplacing(dir.File("new.bin"), "x", 1);
    WriteFileReplacing(dir.File("private.bin"), "x", 1, 0600);
    ::umask(saved);
    EXPECT_EQ(StatusOf(dir.File("new.bin")).st_mode & 07777, 0640u);
    EXPECT_EQ(StatusOf(dir.File("private.bin")).st_mode & 07777, 0600u);
}

TEST(FileReplacing, ReplacesTheFileALinkNamesAndKeepsTheLink)
{
    struct Case {
        const char* name;
        const char* linkTarget; // relative to the link's own folder unless absolute
        const char* replaced;
    };
    for (const Case& c : {Case{"absolute", "@/files/target.bin", "files/target.bin"},
                          Case{"relative from another folder", "../files/target.bin", "files/target.bin"},
                          Case{"chain of links", "second", "files/target.bin"},
                          Case{"dangling: creates the file it names", "../files/new.bin", "files/new.bin"}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir.Path() / "files");
        fs::create_directories(dir.Path() / "links");
        std::ofstream(dir.File("files/target.bin")) << "old";
        // A leading @ stands for the temporary folder, whose path is known only at run time;
        // adding 2 skips the "@/". Other targets are used as written.
        const std::string target = c.linkTarget[0] == '@' ? dir.File(c.linkTarget + 2) : c.linkTarget;
        // The middle link of the chain case: link.bin points to second, which points to the target
        // file.
        fs::create_symlink("../files/target.bin", dir.Path() / "links/second");
        fs::create_symlink(target, dir.Path() / "links/link.bin");
        const std::string link = dir.File("links/link.bin");
        WriteFileReplacing(link, "new", 3);
        EXPECT_TRUE(fs::is_symlink(link));
        // The link's text must be unchanged too, so a relative link stays relative.
        EXPECT_EQ(fs::read_symlink(link), target);
        EXPECT_EQ(ReadFile(dir.File(c.replaced)), "new");
        EXPECT_EQ(Entries(dir.Path() / "links"), 2u) << "only the two links";
    }
}

TEST(FileReplacing, RefusesWhatIsNotARegularFileAndLeavesItAlone)
{
    struct Case {
        const char* name;
        // Makes the object under the given name. On false the case is skipped, for instance where
        // the user may not create device nodes.
        std::function<bool(const std::string&)> make; // false: cannot be made here
        const char* reason;
    };
    const Case cases[] = {
        {"folder", [](const std::string& n) { return ::mkdir(n.c_str(), 0700) == 0; }, "Is a directory"},
        {"FIFO", [](const std::string& n) { return ::mkfifo(n.c_str(), 0600) == 0; }, "Not a regular file"},
        {"link to a FIFO",
         [](const std::string& n) {
             return ::mkfifo((n + ".fifo").c_str(), 0600) == 0 && ::symlink((n + ".fifo").c_str(), n.c_str()) == 0;
         },
         "Not a regular file"},
        {"device node like /dev/full",
         [](const std::string& n) { return ::mknod(n.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0; },
         "Not a regular file"},
        {"read-only file",
         [](const std::string& n) {
             std::ofstream(n) << "old";
             // Root may write to a file whatever its mode bits say, so for root this case cannot
             // be made.
             return ::geteuid() != 0 && ::chmod(n.c_str(), 0444) == 0;
         },
         "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string name = dir.File("target");
        if (!c.make(name))
            continue;
        // Counted after the object is made, because the link case puts two entries in the folder.
        const size_t entries = Entries(dir.Path());
        const struct stat before = StatusOf(name);
        try {
            WriteFileReplacing(name, "x", 1);
            ADD_FAILURE() << "replaced";
        } catch (const EFCreateError& error) {
            EXPECT_EQ(error.Message(), "Cannot create file \"" + name + "\". " + c.reason);
        }
        const struct stat after = StatusOf(name);
        EXPECT_EQ(after.st_mode, before.st_mode);
        // The same inode number shows that the object was not swapped for a new one of the same
        // kind.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(Entries(dir.Path()), entries) << "nothing created beside it";
    }
}

TEST(FileReplacing, UncommittedOrFailedWritesLeaveTheOldFile)
{
    TempDir dir;
    // A missing parent folder is an error and is not created.
    EXPECT_THROW(WriteFileReplacing(dir.File("no/such"), "x", 1), EFCreateError);
    const std::string name = dir.File("keep.bin");
    std::ofstream(name) << "old";
    {
        // Leaving the block without Commit throws the partial content away, and the temporary file
        // with it.
        TReplacingFile file(name);
        ASSERT_EQ(::write(file.Descriptor(), "partial", 7), 7);
    }
    EXPECT_EQ(ReadFile(name), "old");
    EXPECT_EQ(Entries(dir.Path()), 1u);
    TReplacingFile file(name);
    ASSERT_EQ(::write(file.Descriptor(), "done", 4), 4);
    file.Commit();
    EXPECT_EQ(ReadFile(name), "done");
    // A file object can be committed once; a second call throws, and a further replacement needs a
    // new object.
    EXPECT_THROW(file.Commit(), EWriteError);
}
