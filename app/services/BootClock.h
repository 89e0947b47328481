#pragma once

#include <memory>

#include "app/model/ModelClock.h"

namespace velm {

// The services' clock: dates from the system clock, and delays measured on CLOCK_BOOTTIME, which
// keeps counting while the computer sleeps, so an hourly step after a night's suspend runs at once
// on waking instead of an hour later. The work runs on the Qt event loop.
std::shared_ptr<ModelClock> bootClock();

} // namespace velm
