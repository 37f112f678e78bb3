/*
 * Checks the stream contract on memory and on files. Read may return less than asked while
 * ReadBuffer throws, writing moves the position that the next call uses, and file errors arrive as
 * separate create and open exceptions.
 */
#include "platform/vcl/Streams.h"

#include <gtest/gtest.h>

#include "tests/platform/vcl/TempDir.h"

TEST(MemoryStream, WritesSeeksAndReadsBack)
{
    TMemoryStream stream;
    stream.WriteBuffer(std::string("abcdef"));
    EXPECT_EQ(stream.Size(), 6);
    EXPECT_EQ(stream.Position(), 6);
    stream.SetPosition(2);
    char buffer[3] = {};
    stream.ReadBuffer(buffer, 3);
    EXPECT_EQ(std::string(buffer, 3), "cde");
    EXPECT_EQ(stream.Read(buffer, 3), 1) << "a read at the end is short, not an error";
    EXPECT_THROW(stream.ReadBuffer(buffer, 1), EReadError);
}

TEST(MemoryStream, WritingPastTheEndFillsTheGapWithZeros)
{
    TMemoryStream stream;
    // Moving past the end is allowed and stores nothing yet; the later write is what extends the
    // stream.
    stream.SetPosition(3);
    stream.WriteBuffer(std::string("x"));
    ASSERT_EQ(stream.Size(), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stream.Memory()), 4), std::string("\0\0\0x", 4));
}

TEST(MemoryStream, SetSizeTruncatesAndClampsThePosition)
{
    TMemoryStream stream;
    stream.WriteBuffer(std::string("abcdef"));
    stream.SetSize(2);
    EXPECT_EQ(stream.Position(), 2);
    // Growing again must show zeros, not the old c, d and e that were cut off.
    stream.SetSize(5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stream.Memory()), 5), std::string("ab\0\0\0", 5));
}

TEST(MemoryStream, CopyFromZeroTakesTheWholeSource)
{
    TMemoryStream source;
    source.WriteBuffer(std::string("hello"));
    TMemoryStream target;
    // The source stands at its end after the write, so a count of 0 has to start over from its
    // beginning.
    EXPECT_EQ(target.CopyFrom(source, 0), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(target.Memory()), 5), "hello");
    source.SetPosition(4);
    // From position 4 of 5 a single byte is left, and a stated count must be met in full.
    EXPECT_THROW(target.CopyFrom(source, 2), EReadError);
}

TEST(FileStream, CreateFailureNamesTheFullPathAndTheSystemError)
{
    TempDir dir;
    const std::string name = dir.File("missing/out.bin");
    try {
        TFileStream stream(name, fmCreate);
        FAIL() << "no exception";
    } catch (const EFCreateError& error) {
        EXPECT_EQ(error.Message(), "Cannot create file \"" + name + "\". No such file or directory");
    }
}

TEST(FileStream, OpenFailuresRaiseOpenError)
{
    TempDir dir;
    EXPECT_THROW(TFileStream(dir.File("none"), fmOpenRead), EFOpenError);
    // On Linux a plain read-only open of a folder succeeds, so this refusal needs a check of its
    // own.
    EXPECT_THROW(TFileStream(dir.Path().string(), fmOpenRead), EFOpenError);
}

TEST(FileStream, CreateTruncatesAndReadsBack)
{
    TempDir dir;
    const std::string name = dir.File("data.bin");
    {
        TFileStream out(name, fmCreate);
        out.WriteBuffer(std::string("long old content"));
    }
    {
        // Without truncation the file would keep its 16 bytes and the size below would not be 3.
        TFileStream out(name, fmCreate);
        out.WriteBuffer(std::string("new"));
    }
    TFileStream in(name, fmOpenRead);
    EXPECT_EQ(in.Size(), 3);
    TMemoryStream memory;
    memory.LoadFromStream(in);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(memory.Memory()), 3), "new");
}
