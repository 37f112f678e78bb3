#pragma once
// The SANE devices of this process, listed in a worker in the background:
// every reader takes the last finished listing at once, and nothing waits
// for a listing on the window's thread. The first reader starts the first
// listing; Start lists again.
#include "platform/sane/SaneProtocol.h"

#include <chrono>
#include <functional>
#include <optional>

namespace SaneDiscovery {

// Starts a listing unless one runs.
void Start();
// The last finished listing; none before the first is in.
std::optional<SaneProtocol::Listing> Latest();
// The last finished listing, starting the first one when none was started.
std::optional<SaneProtocol::Listing> LatestStartingFirst();
// A listing runs now.
bool Running();
// Waits until no listing runs, at most the time given; true when none runs.
bool Wait(std::chrono::milliseconds most);
// Calls done on the window's thread (the widget toolkit's main thread) once
// no listing runs: soon when none runs now.
void WhenListed(std::function<void()> done);

}  // namespace SaneDiscovery
