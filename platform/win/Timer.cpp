/*
 * Drives a notify handler from an owned QTimer. The setters store their value and call
 * UpdateTimer, which alone decides whether the QTimer runs; each timeout goes through Tick to the
 * handler.
 */
#include "platform/win/Timer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <QTimer>

#include "platform/win/EventGuard.h"
#include "platform/win/Rounding.h"

TTimer::TTimer() : timer_(std::make_unique<QTimer>())
{
    // Coarse timers may shift a tick by 5 %, which a scaled test interval
    // cannot afford.
    timer_->setTimerType(Qt::PreciseTimer);
    // Capturing this is sound because the QTimer is owned here and its connections end with it.
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { Tick(); });
}

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    UpdateTimer();
}

void TTimer::SetInterval(UINT milliseconds)
{
    if (milliseconds == interval_)
        return;
    interval_ = milliseconds;
    UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent handler)
{
    onTimer_ = std::move(handler);
    UpdateTimer();
}

bool TTimer::Running() const
{
    return timer_->isActive();
}

int TTimer::RemainingTime() const
{
    return timer_->isActive() ? timer_->remainingTime() : -1;
}

double TTimer::TimeScale()
{
    const char* text = std::getenv("LEAFMINT_TIME_SCALE");
    if (!text)
        return 1.0;
    double scale = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, scale);
    // The whole text must be a number: "0.5" counts, while "0.5x", "0" and "-1" fall back to 1.
    if (error != std::errc() || stop != end || !std::isfinite(scale) || scale <= 0)
        return 1.0;
    return scale;
}

int TTimer::ScaledInterval(UINT milliseconds)
{
    const long double scaled = static_cast<long double>(milliseconds) * TimeScale();
    // Tested before the conversion to int, since a UINT interval can reach 4294967295 while QTimer
    // takes at most 2147483647.
    if (scaled >= std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    // With a scale of 0.1, 3 ms becomes 0.3, rounds to 0 and is raised to 1.
    return std::max<int>(1, static_cast<int>(Round(scaled)));
}

void TTimer::UpdateTimer()
{
    timer_->stop();
    if (enabled_ && interval_ != 0 && onTimer_)
        timer_->start(ScaledInterval(interval_));
}

void TTimer::Tick()
{
    // A copy, so a handler that replaces itself finishes safely.
    const TNotifyEvent handler = onTimer_;
    RunGuarded([&] {
        if (handler)
            handler();
    });
}
