#pragma once

#include <cstdint>
#include <span>

#include "engine/emulation/CsiParameters.h"

namespace pallux {

// Receives one DCS string: the introducer, the data in runs, and the end. A string that is abandoned
// (CAN, SUB, an 8-bit control, a reset, the next DCS) gets no unhook().
class DcsHandler {
public:
    virtual ~DcsHandler() = default;
    // The introducer is complete: intermediates, parameters (valid during the call only), final byte.
    virtual void hook(std::span<const uint8_t> collect, const CsiParameters& parameters, uint8_t flag) = 0;
    // The next run of data bytes, borrowed for the call: copy what must be kept.
    virtual void put(std::span<const uint8_t> data) = 0;
    // The string ended with ST.
    virtual void unhook() = 0;
};

} // namespace pallux
