#pragma once

#include "platform/dispatch/SerialQueue.h"

namespace pallux {

// The serial queue the engine's IO-side timers run on: the terminal's synchronized-output time-out
// and the process host's timers.
namespace IOTimerQueue {

// Labelled "pallux-io-timers", utility class. Made on first use and never destroyed, so timers
// still work while static objects are torn down at exit.
platform::SerialQueue& shared();

} // namespace IOTimerQueue

} // namespace pallux
