#pragma once
// The platform's MsgWaitForMultipleObjects for file descriptors: a wait for
// a device (a socket, a process) that keeps the thread's windows alive. On
// the application's thread the thread's events and window messages are
// handled while it waits, as in a modal loop: windows repaint, timers fire,
// clicks arrive. On any other thread, or without an application, it only
// waits.
#include <vector>

enum class TWaitResult {
    Ready,        // a descriptor is ready
    TimedOut,
    Interrupted,  // InterruptWaits ran meanwhile (a Cancel clicked, say)
    Quit,         // the application quits: every wait of its thread ends at once
};

struct TWaitFor {
    int fd = -1;
    bool write = false;  // ready for writing; else readable or hung up
};

// Waits until one descriptor is ready or timeoutMs passes (-1: no limit).
TWaitResult WaitForDescriptors(const std::vector<TWaitFor>& descriptors, int timeoutMs);

// Ends the waits of the application's thread with Interrupted; their
// callers look at what changed and wait again or give up.
void InterruptWaits();
