/*
 * Keeps the process's one device listing in the background. Start, or the first
 * LatestStartingFirst, starts a thread; Run has List ask a new worker, stores the result, then
 * wakes Wait and posts the callbacks. lock_ guards the shared members but is not held during the
 * worker's call, so readers are not held up by a slow backend. The functions at the end pass on to
 * a single static Discovery, whose destructor ends the thread.
 */
#include "platform/sane/SaneDiscovery.h"

#include "platform/sane/SaneWorker.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace SaneProtocol;

// One listing at a time, run by a thread of its own; the process ends it
// (killing its worker) rather than waiting for it.
class Discovery {
public:
    // quitting_ is set and pid_ read under one lock, so a List that has not yet made its call sees
    // quitting_ and gives up, and one in the middle of it has its worker killed. The join comes
    // after the lock is let go, since Run needs it to finish.
    ~Discovery() {
        std::thread running;
        {
            std::lock_guard<std::mutex> guard(lock_);
            quitting_ = true;
            // A negative number signals the whole process group. The test matters: pid_ is -1
            // while no call runs, and its negation would name process 1.
            if (pid_ > 0) kill(-pid_, SIGKILL);
            running = std::move(thread_);
        }
        if (running.joinable()) running.join();
    }

    void Start() {
        std::lock_guard<std::mutex> guard(lock_);
        StartLocked();
    }

    std::optional<Listing> Latest(bool startFirst) {
        std::lock_guard<std::mutex> guard(lock_);
        // started_ stays set after a failed listing, so readers do not retry it; Start does.
        if (startFirst && !started_) StartLocked();
        return latest_;
    }

    bool Running() {
        std::lock_guard<std::mutex> guard(lock_);
        return running_;
    }

    bool Wait(std::chrono::milliseconds most) {
        std::unique_lock<std::mutex> lock(lock_);
        return done_.wait_for(lock, most, [this] { return !running_; });
    }

    void WhenListed(std::function<void()> callback) {
        {
            // Test and push share one lock, or Run could empty waiting_ in between and the
            // callback would sit there until the next listing.
            std::lock_guard<std::mutex> guard(lock_);
            if (running_) {
                waiting_.push_back(std::move(callback));
                return;
            }
        }
        Post(std::move(callback));
    }

private:
    void StartLocked() {
        if (running_ || quitting_) return;
        started_ = running_ = true;
        // Cannot deadlock although lock_ is held: running_ was false, so the old thread is past
        // its last use of the lock.
        if (thread_.joinable()) thread_.join();  // finished: its result is in
        thread_ = std::thread([this] { Run(); });
    }

    static void Post(std::function<void()> callback) {
        // Without an application object the callback is dropped.
        if (QCoreApplication* application = QCoreApplication::instance())
            QMetaObject::invokeMethod(application, std::move(callback), Qt::QueuedConnection);
    }

    void Run() {
        std::optional<Listing> listing = List();
        std::vector<std::function<void()>> callbacks;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // A listing that failed keeps the last one; the first one then
            // stands for no devices, so readers no longer wait for it.
            if (listing)
                latest_ = std::move(listing);
            else if (!latest_)
                latest_ = Listing{};
            running_ = false;
            callbacks.swap(waiting_);
        }
        done_.notify_all();
        for (auto& callback : callbacks) Post(std::move(callback));
    }

    std::optional<Listing> List() {
        SaneWorker worker;
        if (!worker.Start()) return std::nullopt;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (quitting_) return std::nullopt;
            pid_ = worker.Pid();
        }
        Writer request(Kind::List);
        std::optional<std::vector<uint8_t>> body = worker.Call(request.Frame(), CurrentSaneDeadlines().list);
        {
            // Before the worker is reaped, so its number is never killed again.
            std::lock_guard<std::mutex> guard(lock_);
            pid_ = -1;
        }
        worker.Stop();
        if (!body) return std::nullopt;
        Reader answer(body->data(), body->size());
        Listing listing;
        if (answer.Int() != SANE_STATUS_GOOD || !Get(answer, listing)) return std::nullopt;
        return listing;
    }

    std::mutex lock_;
    std::condition_variable done_;
    std::thread thread_;
    pid_t pid_ = -1;
    bool started_ = false, running_ = false, quitting_ = false;
    std::optional<Listing> latest_;
    std::vector<std::function<void()>> waiting_;
};

Discovery& TheDiscovery() {
    static Discovery discovery;
    return discovery;
}

}  // namespace

namespace SaneDiscovery {

void Start() { TheDiscovery().Start(); }
std::optional<Listing> Latest() { return TheDiscovery().Latest(false); }
std::optional<Listing> LatestStartingFirst() { return TheDiscovery().Latest(true); }
bool Running() { return TheDiscovery().Running(); }
bool Wait(std::chrono::milliseconds most) { return TheDiscovery().Wait(most); }
void WhenListed(std::function<void()> done) { TheDiscovery().WhenListed(std::move(done)); }

}  // namespace SaneDiscovery
