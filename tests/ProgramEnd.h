#pragma once
// A test process runs one program after another. Once one has posted its
// quit, Qt ends every event loop of the thread at once until the
// application's own loop has run again: running it for one pass lets the
// next program's loops, and its waits, run as they should.
#include "platform/win/MessageWindows.h"

#include <QCoreApplication>
#include <QTimer>

inline void ForgetProgramEnd()
{
    ForgetQuitMessage();
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}
