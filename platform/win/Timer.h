#pragma once
// The class library's TTimer on a QTimer of the creating thread. As there:
// Enabled starts true and Interval 1000 ms; the timer runs only while it is
// enabled, has a handler and a nonzero interval; setting Enabled to the value
// it has changes nothing (a running timer is not restarted), while a new
// Interval or handler restarts a running timer. Intervals are multiplied by
// LEAFMINT_TIME_SCALE (a positive number, 1 when unset) so tests run fast.
// The handler runs inside the exception guard.
#include <functional>
#include <memory>

#include "platform/win/WinTypes.h"

class QTimer;

class TTimer {
public:
    using TNotifyEvent = std::function<void()>;

    TTimer();
    ~TTimer();
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    UINT Interval() const { return interval_; }
    void SetInterval(UINT milliseconds);
    const TNotifyEvent& OnTimer() const { return onTimer_; }
    void SetOnTimer(TNotifyEvent handler);

    // Whether ticks are coming (enabled, with handler and interval), and the
    // milliseconds to the next one (-1 when none is coming).
    bool Running() const;
    int RemainingTime() const;

    // The factor from LEAFMINT_TIME_SCALE.
    static double TimeScale();
    // An interval as the timer waits it: scaled, at least 1 ms.
    static int ScaledInterval(UINT milliseconds);

private:
    void UpdateTimer();
    void Tick();

    std::unique_ptr<QTimer> timer_;
    bool enabled_ = true;
    UINT interval_ = 1000;
    TNotifyEvent onTimer_;
};
