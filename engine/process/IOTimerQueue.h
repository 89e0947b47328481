#pragma once

#include "platform/dispatch/SerialQueue.h"

namespace pallux {

// The serial queue the process host's timers run on.
namespace IOTimerQueue {

// Labelled "pallux-io-timers", utility class. Made on first use and never destroyed, so timers
// still work while static objects are torn down at exit.
platform::SerialQueue& shared();

} // namespace IOTimerQueue

} // namespace pallux
