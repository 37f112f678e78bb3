/*
 * Keeps the classes, the windows and one first-in first-out message queue under a single mutex,
 * which is released before a window procedure is called. PostMessage queues a message, wakes
 * threads blocked in BlockUntilPosted and, where an application exists, sends it one event, which
 * either ends the innermost WaitForMessages or dispatches the next message. Waits on the
 * application's thread stack up in Waiters(), and the loop level tells whether the top one is the
 * loop now running. A separate quit flag stays set until ForgetQuitMessage clears it.
 */
#include "platform/win/MessageWindows.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/win/EventGuard.h"
#include "platform/win/Text.h"

namespace {

struct Window {
    std::string classKey;
    WNDPROC procedure;
    LONG_PTR userData = 0;
};

struct Posted {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

struct State {
    std::mutex mutex;
    bool quitPosted = false;
    std::condition_variable posted;
    std::map<std::string, WNDPROC> classes;
    std::map<HWND, Window> windows;
    std::deque<Posted> queue;
    std::uintptr_t nextWindow = 0x10000;
    ATOM nextAtom = 0xC000;
};

State& TheState()
{
    static State state;
    return state;
}

std::string ClassKey(const char* name)
{
    return LowerCase(name ? name : "");
}

// Doubles as the test for a live window: RegisterClass refuses a null procedure, so null means the
// handle is unknown. The procedure is handed out and called without the lock, because it may
// itself post, create or destroy windows, which take the same mutex.
WNDPROC ProcedureOf(HWND window)
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    const auto found = state.windows.find(window);
    return found == state.windows.end() ? nullptr : found->second.procedure;
}

std::optional<Posted> TakeNext()
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    if (state.queue.empty())
        return std::nullopt;
    Posted next = state.queue.front();
    state.queue.pop_front();
    return next;
}

// False when the queue was empty.
bool DispatchNext()
{
    const std::optional<Posted> next = TakeNext();
    if (!next)
        return false;
    // A message for no window finds no procedure and is dropped here, yet counts as handled, so
    // ProcessMessages goes on to the next. The message has left the queue before the call, so one
    // whose procedure throws is not delivered again.
    if (WNDPROC procedure = ProcedureOf(next->window))
        procedure(next->window, next->message, next->wParam, next->lParam);
    return true;
}

std::size_t QueueLength()
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    return state.queue.size();
}

// A WaitForMessages blocked in an event loop of the application's thread.
struct Waiter {
    QEventLoop* loop;
    int level;  // the thread's loop level while it blocks
    bool woken = false;
};

// Innermost last; touched on the application's thread only.
std::vector<Waiter*>& Waiters()
{
    static std::vector<Waiter*> waiters;
    return waiters;
}

// A message arrived while a wait blocks in the innermost event loop: the
// wait dispatches it itself. In a loop started above the wait (a modal
// dialog) messages are dispatched as usual.
bool WakeWaiter()
{
    std::vector<Waiter*>& waiters = Waiters();
    // Say a wait started from the main loop runs at level 2: a message arriving there matches and
    // wakes it. Under a dialog opened during that wait the level is 3, so the answer is false and
    // the caller dispatches.
    if (waiters.empty() || waiters.back()->level != QThread::currentThread()->loopLevel())
        return false;
    waiters.back()->woken = true;
    waiters.back()->loop->quit();
    return true;
}

// False when the loop ended for the application's exit, or did not start
// because the application is ending (exec answers -1 then).
bool BlockInEventLoop()
{
    QEventLoop loop;
    // exec() raises the level by one, so the value noted here is the one the thread will have
    // while this wait blocks.
    Waiter waiter{&loop, QThread::currentThread()->loopLevel() + 1};
    std::vector<Waiter*>& waiters = Waiters();
    waiters.push_back(&waiter);
    struct Leave {
        std::vector<Waiter*>& waiters;
        ~Leave() { waiters.pop_back(); }
    } leave{waiters};
    // Messages queued earlier may have no event left to wake this wait. A quit() before exec()
    // would be lost, so it is queued and takes effect once the loop runs.
    if (QueueLength() > 0) {
        waiter.woken = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    }
    return loop.exec() != -1 && waiter.woken;
}

void BlockUntilPosted()
{
    State& state = TheState();
    std::unique_lock lock(state.mutex);
    // The predicate is checked under the lock before sleeping, so a message posted earlier is not
    // missed and a spurious wakeup goes back to sleep.
    state.posted.wait(lock, [&state] { return !state.queue.empty(); });
}

}  // namespace

ATOM RegisterClass(const WNDCLASS* windowClass)
{
    if (!windowClass || !windowClass->lpfnWndProc || !windowClass->lpszClassName)
        return 0;
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    const std::string key = ClassKey(windowClass->lpszClassName);
    // emplace keeps an existing entry, so a taken name leaves the first procedure in place and
    // uses up no atom.
    if (!state.classes.emplace(key, windowClass->lpfnWndProc).second)
        return 0;
    return state.nextAtom++;
}

BOOL UnregisterClass(const char* className, HINSTANCE)
{
    const std::string key = ClassKey(className);
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    for (const auto& [handle, window] : state.windows)
        if (window.classKey == key)
            return FALSE;
    return state.classes.erase(key) > 0 ? TRUE : FALSE;
}

HWND CreateWindow(const char* className, const char* windowName, DWORD style, int x, int y,
                  int width, int height, HWND parent, HANDLE menu, HINSTANCE instance,
                  void* parameter)
{
    const std::string key = ClassKey(className);
    HWND window = nullptr;
    WNDPROC procedure = nullptr;
    {
        State& state = TheState();
        std::lock_guard lock(state.mutex);
        const auto found = state.classes.find(key);
        if (found == state.classes.end())
            return nullptr;
        procedure = found->second;
        window = reinterpret_cast<HWND>(state.nextWindow);
        state.nextWindow += 0x10;
        // The window is in the table before WM_CREATE is sent, so the procedure can already store
        // user data for the handle or post to it.
        state.windows.emplace(window, Window{key, procedure});
    }
    // Filled by position in the struct's order: height comes before width and y before x.
    CREATESTRUCT create{parameter, instance, menu,     parent,     height, width,
                        y,         x,        static_cast<LONG>(style), windowName, className, 0};
    if (procedure(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(window);
        return nullptr;
    }
    return window;
}

BOOL DestroyWindow(HWND window)
{
    WNDPROC procedure = ProcedureOf(window);
    if (!procedure)
        return FALSE;
    procedure(window, WM_DESTROY, 0, 0);
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    // Runs after WM_DESTROY, so messages the procedure posts while handling it go too. Clearing
    // the queue and erasing the window under one lock keeps a post from another thread from
    // slipping in between.
    std::erase_if(state.queue, [window](const Posted& posted) { return posted.window == window; });
    state.windows.erase(window);
    return TRUE;
}

BOOL IsWindow(HWND window)
{
    return ProcedureOf(window) ? TRUE : FALSE;
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM)
{
    return 0;
}

LONG_PTR SetWindowLongPtr(HWND window, int index, LONG_PTR value)
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    const auto found = state.windows.find(window);
    if (found == state.windows.end() || index != GWLP_USERDATA)
        return 0;
    std::swap(found->second.userData, value);
    return value;
}

LONG_PTR GetWindowLongPtr(HWND window, int index)
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    const auto found = state.windows.find(window);
    if (found == state.windows.end() || index != GWLP_USERDATA)
        return 0;
    return found->second.userData;
}

BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    {
        State& state = TheState();
        std::lock_guard lock(state.mutex);
        if (window && !state.windows.count(window))
            return FALSE;
        state.queue.push_back(Posted{window, message, wParam, lParam});
    }
    TheState().posted.notify_all();
    // One dispatch event per message keeps the posting order; an event that
    // finds the queue already drained by ProcessMessages does nothing.
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            application, [] {
                if (!WakeWaiter())
                    RunGuarded(DispatchNext);
            },
            Qt::QueuedConnection);
    return TRUE;
}

void ProcessMessages()
{
    // Only what was queued on entry, so a procedure that posts again cannot
    // keep this call from returning.
    for (std::size_t pending = QueueLength(); pending > 0 && DispatchNext(); --pending) {
    }
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

bool WaitForMessages()
{
    const QCoreApplication* application = QCoreApplication::instance();
    if (!application || application->thread() != QThread::currentThread())
        BlockUntilPosted();
    else if (!BlockInEventLoop())
        return false;
    ProcessMessages();
    return true;
}

void PostQuitMessage(int exitCode)
{
    {
        State& state = TheState();
        std::lock_guard lock(state.mutex);
        // Set before the loops are told to exit, so code that resumes as they leave already sees
        // QuitPosted().
        state.quitPosted = true;
    }
    QCoreApplication::exit(exitCode);
}

bool QuitPosted()
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    return state.quitPosted;
}

void ForgetQuitMessage()
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.quitPosted = false;
}
