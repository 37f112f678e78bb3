/*
 * Checks windows that exist only to receive messages: class registration, creation, stored
 * pointers, posting and destruction. The recording procedure appends what it receives to one
 * shared list, which the tests read and clear between steps. Creating and destroying a window
 * calls the procedure at once, while posted messages wait until ProcessMessages or the Qt event
 * loop delivers them. An exception from the procedure leaves ProcessMessages, but under the Qt
 * loop it goes to the application handler.
 */
#include "platform/win/MessageWindows.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <thread>
#include <vector>

#include "platform/win/EventGuard.h"
#include "platform/win/Exception.h"

namespace {

struct Seen {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Global because a window procedure is a plain function and can't carry a fixture pointer. It
// keeps entries from all windows in order of arrival.
std::vector<Seen> seen;

LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCT*>(lParam);
        // The creation parameter is available only during WM_CREATE, so it is stored with the
        // window for later reads.
        SetWindowLongPtr(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    // Recorded before the throw below, so the message that throws is counted as well.
    seen.push_back({window, message, wParam, lParam});
    if (message == WM_USER + 9)
        throw Exception("from the window procedure");
    return DefWindowProc(window, message, wParam, lParam);
}

LRESULT RefusingProc(HWND, UINT message, WPARAM, LPARAM)
{
    // Answering WM_CREATE with -1 makes the creation fail.
    return message == WM_CREATE ? -1 : 0;
}

class MessageWindows : public testing::Test {
protected:
    void SetUp() override
    {
        seen.clear();
        WNDCLASS windowClass;
        windowClass.lpfnWndProc = RecordingProc;
        windowClass.lpszClassName = "Test Window Class";
        ASSERT_NE(RegisterClass(&windowClass), 0);
    }
    // The result is ignored, since a test may already have unregistered the class.
    void TearDown() override { UnregisterClass("Test Window Class", nullptr); }

    HWND Create(void* parameter = nullptr)
    {
        // The class name differs in case from the registered one, so each window made here also
        // shows that the lookup ignores case.
        return CreateWindow("test window class", "Test", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                            parameter);
    }
    std::vector<UINT> MessagesOf(HWND window) const
    {
        std::vector<UINT> messages;
        for (const Seen& s : seen)
            if (s.window == window)
                messages.push_back(s.message);
        return messages;
    }
};

}  // namespace

TEST_F(MessageWindows, CreationDeliversTheParameterBeforeReturning)
{
    int client = 0;
    HWND window = Create(&client);
    ASSERT_NE(window, nullptr);
    // WM_CREATE is the only message of a creation, and it has arrived before CreateWindow returns.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, WM_CREATE);
    EXPECT_EQ(GetWindowLongPtr(window, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&client));
    // Setting a value returns the one it replaces, here still the creation parameter.
    EXPECT_EQ(SetWindowLongPtr(window, GWLP_USERDATA, 5), reinterpret_cast<LONG_PTR>(&client));
    EXPECT_EQ(GetWindowLongPtr(window, -4), 0);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_FALSE(IsWindow(window));
    // A destroyed window's stored value reads as 0, though it was 5 a moment ago, and a second
    // destroy is refused.
    EXPECT_EQ(GetWindowLongPtr(window, GWLP_USERDATA), 0);
    EXPECT_FALSE(DestroyWindow(window));
}

TEST_F(MessageWindows, ClassesAreRegisteredOnceAndKeptWhileWindowsExist)
{
    WNDCLASS again;
    again.lpfnWndProc = RecordingProc;
    // Only the case differs, so this counts as the same class.
    again.lpszClassName = "TEST WINDOW CLASS";
    EXPECT_EQ(RegisterClass(&again), 0) << "second registration fails";
    EXPECT_EQ(CreateWindow("No Such Class", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
              nullptr);

    HWND first = Create();
    HWND second = Create();
    ASSERT_NE(first, second);
    // Refused while the two windows exist. Once both are destroyed it succeeds, and a further try
    // fails because the class is gone.
    EXPECT_FALSE(UnregisterClass("Test Window Class", nullptr));
    DestroyWindow(first);
    DestroyWindow(second);
    EXPECT_TRUE(UnregisterClass("Test Window Class", nullptr));
    EXPECT_FALSE(UnregisterClass("Test Window Class", nullptr));

    WNDCLASS refusing;
    refusing.lpfnWndProc = RefusingProc;
    refusing.lpszClassName = "Refusing";
    ASSERT_NE(RegisterClass(&refusing), 0);
    EXPECT_EQ(CreateWindow("Refusing", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_TRUE(UnregisterClass("Refusing", nullptr)) << "no window left behind";
}

TEST_F(MessageWindows, PostedMessagesArriveInOrderAndDestroyDropsPending)
{
    HWND kept = Create();
    HWND doomed = Create();
    // Drops the two WM_CREATE entries, so the positions checked below start from here.
    seen.clear();
    EXPECT_TRUE(PostMessage(kept, WM_USER + 1, 10, -1));
    EXPECT_TRUE(PostMessage(doomed, WM_USER + 2, 0, 0));
    EXPECT_TRUE(PostMessage(kept, WM_USER + 3, 30, 3));
    EXPECT_TRUE(seen.empty()) << "posting never dispatches";
    // WM_DESTROY reaches the procedure at once, ahead of the messages still queued, and the
    // pending post to this window is discarded.
    DestroyWindow(doomed);
    EXPECT_FALSE(PostMessage(doomed, WM_USER, 0, 0));
    ProcessMessages();
    EXPECT_EQ(MessagesOf(doomed), (std::vector<UINT>{WM_DESTROY}));
    EXPECT_EQ(MessagesOf(kept), (std::vector<UINT>{WM_USER + 1, WM_USER + 3}));
    // The destroy entry comes first, then the two posts to the kept window, so index 1 is the
    // first post.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].wParam, 10u);
    // A negative lParam must come through the queue with its sign.
    EXPECT_EQ(seen[1].lParam, -1);
    DestroyWindow(kept);
}

TEST_F(MessageWindows, ProcessMessagesLetsAProcedureExceptionReachTheWaitLoop)
{
    HWND window = Create();
    PostMessage(window, WM_USER + 9, 0, 0);
    PostMessage(window, WM_USER + 1, 0, 0);
    // The exception stops the loop at the first message. That message is already off the queue, so
    // the next call goes on with the one after it and doesn't throw again.
    EXPECT_THROW(ProcessMessages(), Exception);
    seen.clear();
    ProcessMessages();
    EXPECT_EQ(MessagesOf(window), (std::vector<UINT>{WM_USER + 1})) << "the rest stays queued";
    DestroyWindow(window);
}

TEST_F(MessageWindows, QtEventLoopDispatchesPostsFromOtherThreadsInsideTheGuard)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name};
    QCoreApplication application(argc, argv);
    std::vector<std::string> escaped;
    const ApplicationExceptionHandler previous = SetApplicationExceptionHandler(
        [&](const std::exception& e) { escaped.push_back(e.what()); });

    // The window belongs to this thread, so posts from the other threads are delivered here by the
    // event loop.
    HWND window = Create();
    seen.clear();
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t)
        posters.emplace_back([window, t] {
            for (int i = 0; i < 50; ++i)
                PostMessage(window, WM_USER + 100 + t, static_cast<WPARAM>(i), 0);
        });
    // Joining before the loop starts means all 150 posts are queued ahead of the throwing message
    // and the quit.
    for (std::thread& poster : posters)
        poster.join();
    PostMessage(window, WM_USER + 9, 0, 0);
    // quit has no effect before exec is running, so it is queued as an event. It comes behind the
    // posts, which are delivered first.
    QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection);
    application.exec();
    // The handler refers to the local list escaped, so it is replaced before the test ends.
    SetApplicationExceptionHandler(previous);

    // Three threads with 50 posts each, plus the message that throws, make 151.
    ASSERT_EQ(seen.size(), 151u);
    for (int t = 0; t < 3; ++t) {
        // Each thread numbers its posts from 0. Posts of different threads may mix freely, so the
        // order is checked for one thread at a time.
        WPARAM expected = 0;
        for (const Seen& s : seen) {
            if (s.message == WM_USER + 100 + static_cast<UINT>(t)) {
                EXPECT_EQ(s.wParam, expected++) << "order of thread " << t;
            }
        }
        EXPECT_EQ(expected, 50u);
    }
    // The loop survived the exception: the guard passed it to the handler once, and exec went on
    // to the queued quit.
    EXPECT_EQ(escaped, (std::vector<std::string>{"from the window procedure"}));
    DestroyWindow(window);
}
