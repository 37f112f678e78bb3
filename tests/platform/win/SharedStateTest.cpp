/*
 * Loads a shared library at run time and checks that it works on the same memory handles and
 * message queue as the program. A block allocated in the library is counted, read and freed here,
 * and a message posted by the library reaches a window procedure defined here.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "platform/win/GlobalMemory.h"
#include "platform/win/MessageWindows.h"

namespace {

UINT received = WM_NULL;

LRESULT Receiver(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Messages below WM_USER, such as those sent while the window is created, leave the recorded
    // value alone.
    if (message >= WM_USER)
        received = message;
    return DefWindowProc(window, message, wParam, lParam);
}

}  // namespace

TEST(SharedState, ALoadedLibraryUsesTheProgramsHandlesAndWindows)
{
    void* library = dlopen(FIXTURE_SOURCE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto allocate = reinterpret_cast<HGLOBAL (*)(unsigned char)>(dlsym(library, "FixtureAllocate"));
    auto post = reinterpret_cast<BOOL (*)(HWND, UINT)>(dlsym(library, "FixturePost"));
    ASSERT_TRUE(allocate && post);

    // The count is compared with its earlier value, so handles already alive do not matter.
    const std::size_t before = GlobalLiveHandleCount();
    HGLOBAL handle = allocate(0x5A);
    EXPECT_EQ(GlobalLiveHandleCount(), before + 1);
    ASSERT_NE(GlobalLock(handle), nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(GlobalLock(handle))[3], 0x5A);
    EXPECT_EQ(GlobalFree(handle), nullptr);

    WNDCLASS windowClass;
    windowClass.lpfnWndProc = Receiver;
    windowClass.lpszClassName = "Receiver";
    ASSERT_NE(RegisterClass(&windowClass), 0);
    HWND window = CreateWindow("Receiver", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(post(window, WM_USER + 7));
    // The posted message waits in the queue until it is pumped here.
    ProcessMessages();
    EXPECT_EQ(received, WM_USER + 7);
    DestroyWindow(window);
    dlclose(library);
}
