#pragma once

#include <functional>

namespace velm {

// Runs `handler` on Qt's event loop whenever the process receives `signal` (SIGTERM, SIGUSR1, ...):
// the signal handler itself only writes the signal's number into a socket that the loop watches. A
// second registration for the same signal replaces the first. Needs the Qt application object.
void onProcessSignal(int signal, std::function<void()> handler);

} // namespace velm
