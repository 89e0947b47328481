#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

namespace pallux {

class Buffer;
class Terminal;

// ANSI modes (SM, RM) and DEC private modes (DECSET, DECRST) are numbered apart.
enum class TerminalModeKind : uint8_t { ansi, dec };

struct TerminalModeKey {
    TerminalModeKind kind = TerminalModeKind::ansi;
    int64_t number = 0;
    bool operator==(const TerminalModeKey&) const = default;
};
constexpr TerminalModeKey ansiMode(int64_t number) {
    return {TerminalModeKind::ansi, number};
}
constexpr TerminalModeKey decMode(int64_t number) {
    return {TerminalModeKind::dec, number};
}

// What DECRQM answers for a mode: one of its fixed states, or the mode's value.
enum class ModeReport : uint8_t {
    notRecognised = 0,
    set = 1,
    reset = 2,
    permanentlySet = 3,
    permanentlyReset = 4,
    // 1 or 2 from the value.
    value,
    // From the value, and only while the options and the host both grant reading and writing the
    // clipboard; 0 otherwise.
    clipboardGranted,
};

// How XTSAVE and XTRESTORE treat a DEC mode.
enum class ModeSaving : uint8_t {
    // Neither saves nor restores it (and `applyDECPrivateMode` declines it).
    none,
    // Accepted with the saved modes, but it holds no value to save.
    stateless,
    // XTSAVE keeps the value; XTRESTORE brings it back, or the default when none was kept.
    saved,
};

// Where a mode's default comes from: the value a new terminal has, that a full reset brings back
// (for the modes it resets) and that XTRESTORE falls back to.
enum class ModeDefault : uint8_t {
    // The mode holds no value of its own.
    none,
    off,
    on,
    convertEol,
    initialBidiSupport,
    initialBidiBoxMirroring,
    initialBidiAutodetectDirection,
    initialBidiArrowKeySwap,
};

// What SM/DECSET (set) or RM/DECRST (reset) does.
enum class ModeAction : uint8_t {
    // Stores the value, nothing more.
    store,
    // Runs the entry's own effect.
    effect,
    ignore,
    logUnhandled,
};

// One mode: its number, how it reports, saves and defaults, what setting and resetting it does,
// and where its value lives. `read` is null for a mode without a value; `store` is null where the
// value cannot be written, only follow from what the mode does (columns, alternate screen).
struct TerminalModeEntry {
    TerminalModeKind kind = TerminalModeKind::ansi;
    int32_t number = 0;
    ModeReport report = ModeReport::notRecognised;
    ModeSaving saving = ModeSaving::none;
    ModeDefault defaultValue = ModeDefault::none;
    ModeAction onSet = ModeAction::logUnhandled;
    ModeAction onReset = ModeAction::logUnhandled;
    bool (*read)(const Terminal&) = nullptr;
    void (*store)(Terminal&, bool) = nullptr;
    void (*effect)(Terminal&, bool) = nullptr;

    TerminalModeKey key() const { return {kind, number}; }
};

// The ANSI and DEC private modes the terminal knows. Setting, resetting, saving, restoring and
// reporting a mode all read its entry, and the entries' stores are the only code that writes a
// mode value: the terminal's field and, for wraparound, margin mode and insert mode, the copies
// both buffers keep for the print path.
class TerminalModeTable {
public:
    // Every entry, ordered by kind (ANSI first) and number.
    static std::span<const TerminalModeEntry> entries();
    // None for a number the terminal does not know.
    static const TerminalModeEntry* find(TerminalModeKey key);

    static bool defaultValue(const Terminal& terminal, const TerminalModeEntry& entry);
    // Stores a value: the one setter of every mode value.
    static void store(Terminal& terminal, TerminalModeKey key, bool value);
    // Stores each mode's default.
    static void storeDefaults(Terminal& terminal, std::initializer_list<TerminalModeKey> keys);
    // SM/DECSET (value true) or RM/DECRST (false) of one mode, with everything it drives; unknown
    // modes are logged as the sequences log them.
    static void perform(Terminal& terminal, TerminalModeKey key, bool value);
    // The DECRQM state: 0 not recognised, 1 set, 2 reset, 3 permanently set, 4 permanently reset.
    static int reportState(Terminal& terminal, TerminalModeKey key);
    // A buffer that joins the terminal takes the terminal's values into its mode copies.
    static void adoptBuffer(const Terminal& terminal, Buffer& buffer);

private:
    // The functions the entries point at; they reach into the terminal.
    struct Drivers;
};

} // namespace pallux
