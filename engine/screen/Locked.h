#pragma once

// The engine's lock-protected holders are the platform's: one implementation serves both layers.
#include "platform/sync/Locked.h"
#include "platform/sync/LockedCount.h"
#include "platform/sync/LockedVoidCallback.h"

namespace pallux {
using platform::Locked;
using platform::LockedCount;
using platform::LockedVoidCallback;
} // namespace pallux
