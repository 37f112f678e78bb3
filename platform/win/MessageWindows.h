#pragma once
// Windows as message targets, without anything on screen: a registered
// class supplies the window procedure, CreateWindow delivers WM_CREATE with
// the creation parameter before it returns, PostMessage queues a message from
// any thread. Queued messages are dispatched in posting order by the Qt event
// loop of the thread that owns the application object (inside the exception
// guard) or by ProcessMessages (which lets a procedure's exception reach its
// caller, as a wait loop expects). One table per process, shared by every
// library that posts.
#include <string>

#include "platform/win/WinTypes.h"

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr int GWLP_USERDATA = -21;

using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

struct POINT {
    LONG x;
    LONG y;
};

// The message record a TWAIN event points at.
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

struct WNDCLASS {
    UINT style = 0;
    WNDPROC lpfnWndProc = nullptr;
    int cbClsExtra = 0;
    int cbWndExtra = 0;
    HINSTANCE hInstance = nullptr;
    HANDLE hIcon = nullptr;
    HANDLE hCursor = nullptr;
    HANDLE hbrBackground = nullptr;
    const char* lpszMenuName = nullptr;
    const char* lpszClassName = nullptr;
};

// What WM_CREATE's lParam points at.
struct CREATESTRUCT {
    void* lpCreateParams;
    HINSTANCE hInstance;
    HANDLE hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    const char* lpszName;
    const char* lpszClass;
    DWORD dwExStyle;
};

// 0 when the class name (letter case ignored) is taken or no procedure is given.
ATOM RegisterClass(const WNDCLASS* windowClass);
// FALSE for an unknown class or while windows of it exist.
BOOL UnregisterClass(const char* className, HINSTANCE instance);

// Null for an unknown class, or when the procedure answers WM_CREATE with -1.
HWND CreateWindow(const char* className, const char* windowName, DWORD style, int x, int y,
                  int width, int height, HWND parent, HANDLE menu, HINSTANCE instance,
                  void* parameter);
// Sends WM_DESTROY, then drops the window's pending messages.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Only GWLP_USERDATA is kept; other indexes read and write nothing.
LONG_PTR SetWindowLongPtr(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtr(HWND window, int index);

// Thread safe. FALSE when the window does not exist. Without a window the
// message is for the thread: it wakes WaitForMessages and reaches no
// procedure.
BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The class library's Application.ProcessMessages: dispatches the window
// messages queued so far, then the pending Qt events of this thread.
void ProcessMessages();

// A wait loop's step: handles the thread's pending events and, when no
// message is queued, blocks until one is posted; then dispatches the queued
// messages as ProcessMessages does, so a procedure's exception reaches the
// wait loop. False, without dispatching, when the application quits
// (QCoreApplication::exit), and at once on every call until its own loop
// has returned. Without an application object it blocks until a message is
// posted from another thread.
bool WaitForMessages();

// The thread's WM_QUIT: asks the application to quit, so every event loop
// leaves. From then until ForgetQuitMessage (the program starts again) the
// program is ending: waits on devices end at once and nothing asks the user
// anything, since nobody is there to answer.
void PostQuitMessage(int exitCode);
bool QuitPosted();
void ForgetQuitMessage();
