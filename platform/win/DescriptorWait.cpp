/*
 * Waits for file descriptors in one of two ways: with a plain poll() off the application's thread,
 * with a nested QEventLoop on it. A wait in a loop puts a record on the stack behind Waits(), and
 * a notifier, the deadline timer or InterruptWaits ends it by giving that record a reason. The
 * first reason stands; a loop that ends without one counts as a quit.
 */
#include "platform/win/DescriptorWait.h"

#include "platform/win/MessageWindows.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <poll.h>

#include <cerrno>
#include <memory>

namespace {

// One wait blocked in an event loop of the application's thread.
struct Waiting {
    QEventLoop* loop;
    TWaitResult result = TWaitResult::Quit;  // a loop that ends unasked ends for the quit
    bool ended = false;

    void End(TWaitResult why)
    {
        // Several sources can fire before the loop returns, say a notifier and then the deadline;
        // a later one must not replace the first result.
        if (ended)
            return;
        ended = true;
        result = why;
        loop->quit();
    }
};

std::vector<Waiting*>& Waits()
{
    // No lock guards the list: the waits and InterruptWaits reach it only after
    // OnApplicationThread() has said yes.
    static std::vector<Waiting*> waits;
    return waits;
}

bool OnApplicationThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && application->thread() == QThread::currentThread();
}

// poll() on the descriptors; timeoutMs 0 only looks.
TWaitResult Poll(const std::vector<TWaitFor>& descriptors, int timeoutMs)
{
    std::vector<pollfd> polled;
    for (const TWaitFor& wanted : descriptors)
        polled.push_back(pollfd{wanted.fd, short(wanted.write ? POLLOUT : POLLIN), 0});
    int ready;
    while ((ready = poll(polled.data(), polled.size(), timeoutMs)) < 0 && errno == EINTR) {
    }
    // A failed poll reports the descriptors ready, so their reads see why.
    return ready == 0 ? TWaitResult::TimedOut : TWaitResult::Ready;
}

TWaitResult WaitInEventLoop(const std::vector<TWaitFor>& descriptors, int timeoutMs)
{
    QEventLoop loop;
    Waiting waiting{&loop};
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    for (const TWaitFor& wanted : descriptors) {
        auto notifier = std::make_unique<QSocketNotifier>(
            wanted.fd, wanted.write ? QSocketNotifier::Write : QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &loop,
                         [&waiting] { waiting.End(TWaitResult::Ready); });
        notifiers.push_back(std::move(notifier));
    }
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&waiting] { waiting.End(TWaitResult::TimedOut); });
    // With -1 the timer stays stopped, which leaves a descriptor, an interrupt or a quit to end
    // the loop.
    if (timeoutMs >= 0)
        deadline.start(timeoutMs);
    std::vector<Waiting*>& waits = Waits();
    // A handler run by the loop may start another wait, whose record goes on top. Inner waits
    // return first, so the pop_back in Leave removes this wait's own entry.
    waits.push_back(&waiting);
    struct Leave {
        std::vector<Waiting*>& waits;
        ~Leave() { waits.pop_back(); }
    } leave{waits};
    if (loop.exec() == -1)
        return TWaitResult::Quit;
    return waiting.result;
}

} // namespace

TWaitResult WaitForDescriptors(const std::vector<TWaitFor>& descriptors, int timeoutMs)
{
    if (!OnApplicationThread())
        return Poll(descriptors, timeoutMs);
    if (QuitPosted())
        return TWaitResult::Quit;
    // What is ready already costs no event loop.
    const TWaitResult now = Poll(descriptors, 0);
    if (now == TWaitResult::Ready || timeoutMs == 0)
        return now;
    return WaitInEventLoop(descriptors, timeoutMs);
}

void InterruptWaits()
{
    if (!OnApplicationThread())
        return;
    for (Waiting* waiting : Waits())
        waiting->End(TWaitResult::Interrupted);
}
