/*
 * Checks the global memory functions on fixed and moveable blocks: addresses, lock counts, sizes,
 * refusal of bad handles and use from several threads. The tests that watch for leaks note the
 * live handle count first and compare with it at the end, so blocks held elsewhere don't disturb
 * them.
 */
#include "platform/win/GlobalMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

TEST(GlobalMemory, FixedBlockIsItsOwnAddressAndZeroInitWorks)
{
    const std::size_t before = GlobalLiveHandleCount();
    HGLOBAL fixed = GlobalAlloc(GPTR, 6);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(GlobalLock(fixed), fixed);
    EXPECT_EQ(std::memcmp(fixed, "\0\0\0\0\0\0", 6), 0);
    EXPECT_EQ(GlobalSize(fixed), 6u);
    EXPECT_EQ(GlobalLiveHandleCount(), before + 1);
    // A fixed block has no lock count, so unlocking it reports FALSE even straight after a lock.
    EXPECT_EQ(GlobalUnlock(fixed), FALSE);
    EXPECT_EQ(GlobalFree(fixed), nullptr);
    EXPECT_EQ(GlobalLiveHandleCount(), before);
}

TEST(GlobalMemory, MoveableBlockCountsLocksAndKeepsData)
{
    HGLOBAL handle = GlobalAlloc(GHND, 1000);
    ASSERT_NE(handle, nullptr);
    auto* bytes = static_cast<unsigned char*>(GlobalLock(handle));
    ASSERT_NE(bytes, nullptr);
    // A moveable handle is not the data address; the bytes may be reached only through GlobalLock.
    EXPECT_NE(static_cast<void*>(bytes), handle);
    bytes[999] = 0xAB;
    EXPECT_EQ(GlobalLock(handle), bytes) << "second lock, same address";
    EXPECT_EQ(GlobalUnlock(handle), TRUE) << "one lock left";
    EXPECT_EQ(GlobalUnlock(handle), FALSE) << "now unlocked";
    EXPECT_EQ(GlobalUnlock(handle), FALSE) << "not locked at all";
    // The lock count had dropped to zero, and the last byte must survive that. This lock is left
    // open on purpose for the free below.
    EXPECT_EQ(static_cast<unsigned char*>(GlobalLock(handle))[999], 0xAB);
    EXPECT_EQ(GlobalSize(handle), 1000u);
    EXPECT_EQ(GlobalFree(handle), nullptr) << "a locked block is still freed";
}

TEST(GlobalMemory, BadAndFreedHandlesAreRefused)
{
    const std::size_t before = GlobalLiveHandleCount();
    HGLOBAL moveable = GlobalAlloc(GMEM_MOVEABLE, 16);
    HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 0);
    ASSERT_NE(fixed, nullptr) << "an empty fixed block still has a handle";
    EXPECT_EQ(GlobalSize(fixed), 0u);
    ASSERT_EQ(GlobalFree(moveable), nullptr);
    ASSERT_EQ(GlobalFree(fixed), nullptr);
    int local = 0;
    // One handle was valid but has been freed, the other is a stack address that was never
    // allocated. No block is allocated after the frees, since a new one might get the old address
    // and make the stale handle valid again.
    for (HGLOBAL bad : {moveable, static_cast<HGLOBAL>(&local)}) {
        EXPECT_EQ(GlobalLock(bad), nullptr);
        EXPECT_EQ(GlobalUnlock(bad), FALSE);
        EXPECT_EQ(GlobalSize(bad), 0u);
        // GlobalFree returns null on success and the handle itself on failure.
        EXPECT_EQ(GlobalFree(bad), bad) << "double free refused";
    }
    EXPECT_EQ(GlobalFree(nullptr), nullptr);
    EXPECT_EQ(GlobalLock(nullptr), nullptr);
    EXPECT_EQ(GlobalLiveHandleCount(), before);
}

TEST(GlobalMemory, ThreadsShareOneTable)
{
    const std::size_t before = GlobalLiveHandleCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i) {
                // Odd rounds take a moveable block and even rounds a fixed one, so both kinds are
                // added and removed while the threads compete: 2000 blocks in all.
                HGLOBAL handle = GlobalAlloc(i % 2 ? GHND : GPTR, 64);
                static_cast<char*>(GlobalLock(handle))[63] = 1;
                GlobalUnlock(handle);
                GlobalFree(handle);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // The count is read only after all threads have been joined, when every block has been freed.
    EXPECT_EQ(GlobalLiveHandleCount(), before);
}
