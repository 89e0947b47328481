#pragma once

#include <cstdint>
#include <span>

#include "engine/emulation/DcsHandler.h"
#include "engine/emulation/TerminalExtensions.h"

namespace pallux {

class Terminal;

// Receives one sixel DCS string (DCS ... q data ST) for its terminal. The image decoder is not part
// of the engine yet: the string is taken and its bytes counted, and nothing
// is shown.
class SixelDcsHandler final : public DcsHandler {
public:
    using Limits = TerminalExtensions::SixelLimits;

    SixelDcsHandler(Terminal& terminal, Limits limits) : terminal_(terminal), limits_(limits) {}

    void hook(std::span<const uint8_t> /*collect*/, const CsiParameters& /*parameters*/, uint8_t /*flag*/) override {
        inputBytes_ = 0;
    }
    void put(std::span<const uint8_t> data) override { inputBytes_ += static_cast<int64_t>(data.size()); }
    void unhook() override {}

    const Limits& limits() const { return limits_; }
    int64_t inputBytes() const { return inputBytes_; }
    Terminal& terminal() const { return terminal_; }

private:
    Terminal& terminal_;
    Limits limits_;
    int64_t inputBytes_ = 0;
};

} // namespace pallux
