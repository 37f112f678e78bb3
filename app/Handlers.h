#pragma once
// How the program's handlers are bound to Qt signals: each runs guarded, so
// an escaping exception reaches the application's exception event.
#include <QObject>

#include <utility>

#include "platform/win/EventGuard.h"

// Connects a signal to a handler of no arguments (the signal's are dropped).
template <class Sender, class Signal, class Handler>
QMetaObject::Connection BindSignal(Sender* sender, Signal signal, Handler handler)
{
    return QObject::connect(sender, signal, sender,
                            [handler = std::move(handler)] { RunGuarded(handler); });
}
