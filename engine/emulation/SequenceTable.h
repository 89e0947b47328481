#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "engine/emulation/CsiParameters.h"
#include "engine/emulation/DcsHandler.h"

namespace pallux {

class TerminalPerformer;

// What opens a sequence. A control is one byte; ESC, CSI and DCS sequences end in a final byte, an
// APC string starts with its command byte and an OSC string with its number.
enum class SequenceIntroducer : uint8_t { control, esc, csi, dcs, osc, apc };

// The bytes collected between the introducer and the final byte (a private marker first, then the
// intermediates), as a table entry asks for them: exactly these bytes, or anything, in which case
// the handler reads them itself.
struct SequenceSelector {
    static constexpr uint8_t maximumLength = 2;
    static constexpr uint8_t anyLength = 0xFF;

    // 0 for none, anyLength for anything.
    uint8_t length = 0;
    std::array<uint8_t, maximumLength> bytes{};

    constexpr bool isAny() const { return length == anyLength; }
    constexpr bool matches(std::span<const uint8_t> collect) const {
        if (length == anyLength) return true;
        if (collect.size() != length) return false;
        return length == 0 || (collect[0] == bytes[0] && (length == 1 || collect[1] == bytes[1]));
    }
    constexpr bool operator==(const SequenceSelector&) const = default;
};

// One sequence the terminal understands and the handler that carries it out. Handlers run on the
// terminal's performer and get the arguments they take already decoded by the table (a count, the
// parameters, the payload).
struct SequenceEntry {
    using Control = void (*)(TerminalPerformer&);
    using Esc = void (*)(TerminalPerformer&, std::span<const uint8_t> collect, uint8_t final);
    using Csi = void (*)(TerminalPerformer&, const CsiParameters& pars, std::span<const uint8_t> collect);
    using Dcs = std::shared_ptr<DcsHandler> (*)(TerminalPerformer&);
    using Osc = void (*)(TerminalPerformer&, int64_t code, std::span<const uint8_t> data, uint8_t terminator);
    using Apc = void (*)(TerminalPerformer&, std::span<const uint8_t> content);
    // The one member that `introducer` names is set.
    union Handler {
        Control control;
        Esc esc;
        Csi csi;
        Dcs dcs;
        Osc osc;
        Apc apc;
    };
    // `final` of an entry that takes every final byte `acceptsFinal` accepts.
    static constexpr int32_t finalClass = -1;

    SequenceIntroducer introducer = SequenceIntroducer::control;
    SequenceSelector selector;
    // The final byte, the control byte, the APC command or the OSC number; or finalClass.
    int32_t final = 0;
    bool (*acceptsFinal)(uint8_t) = nullptr;
    // The command's mnemonic or a short description.
    std::string_view name;
    Handler handler{};
};

// Where a sequence goes: the entry that takes it, or none. `finalKnown` tells, for none, whether
// the table names the final byte (or number) with other bytes before it.
struct SequenceRoute {
    const SequenceEntry* entry = nullptr;
    bool finalKnown = false;
};

// The table every sequence is looked up in (TerminalDispatch.cpp holds it).
namespace SequenceTable {
// Every entry, in the order the table lists them.
std::span<const SequenceEntry> entries();
SequenceRoute control(uint8_t byte);
SequenceRoute esc(std::span<const uint8_t> collect, uint8_t final);
SequenceRoute csi(std::span<const uint8_t> collect, uint8_t final);
SequenceRoute dcs(std::span<const uint8_t> collect, uint8_t final);
SequenceRoute osc(int64_t code);
SequenceRoute apc(uint8_t command);
} // namespace SequenceTable

} // namespace pallux
