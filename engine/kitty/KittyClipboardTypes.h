#pragma once

#include <cstdint>

#include "platform/util/BitFlags.h"
namespace pallux {

// The clipboard directions a host lets programs use over OSC 5522; empty refuses every request.
enum class KittyClipboardPolicy : uint8_t {
    none = 0,
    read = 1,
    write = 2,
};

PLATFORM_BIT_FLAGS(KittyClipboardPolicy)

// What the host's clipboards can do right now, as the delegate reports it.
enum class KittyClipboardCapabilities : uint8_t {
    none = 0,
    standardRead = 1,
    standardWrite = 2,
    primaryRead = 4,
    primaryWrite = 8,
};

PLATFORM_BIT_FLAGS(KittyClipboardCapabilities)

} // namespace pallux
