#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/emulation/CsiParameters.h"
#include "engine/emulation/DcsHandler.h"
#include "engine/emulation/ParserHandler.h"

namespace pallux {

enum class ParserState : uint8_t {
    ground = 0,
    escape = 1,
    escapeIntermediate = 2,
    csiEntry = 3,
    csiParam = 4,
    csiIntermediate = 5,
    csiIgnore = 6,
    sosPmApcString = 7,
    oscString = 8,
    apcString = 9,
    dcsEntry = 10,
    dcsParam = 11,
    dcsIgnore = 12,
    dcsIntermediate = 13,
    dcsPassthrough = 14,
    // Entered only after an ESC that may end an OSC 7501 string.
    programStatusEscape = 15,
};

enum class ParserAction : uint8_t {
    ignore = 0,
    error = 1,
    print = 2,
    execute = 3,
    stringStart = 4,
    stringPut = 5,
    stringEnd = 6,
    csiDispatch = 7,
    param = 8,
    collect = 9,
    escDispatch = 10,
    clear = 11,
    dcsHook = 12,
    dcsPut = 13,
    dcsUnhook = 14,
};

// The shared state machine: entry = action << 4 | next state, at state * 256 + min(byte, 0xA0).
class TransitionTable {
public:
    static constexpr size_t size = 4095;

    std::array<uint8_t, size> table{};

    void add(uint8_t byte, ParserState state, ParserAction action, ParserState next);
    void addMany(std::span<const uint8_t> bytes, ParserState state, ParserAction action, ParserState next);
    void addRange(uint8_t low, uint8_t high, ParserState state, ParserAction action, ParserState next);

    static size_t index(ParserState state, uint8_t byte) {
        return static_cast<size_t>(state) * 256 + (byte < 0xA0 ? byte : 0xA0);
    }
    uint8_t entry(ParserState state, uint8_t byte) const { return table[index(state, byte)]; }
};

// The record a parse error stands for. Only its text form, its type's name, reaches the log, so the
// parser writes that line without making one.
struct ParsingState {
    size_t position = 0;
    uint8_t code = 0;
    ParserState currentState = ParserState::ground;
    std::optional<size_t> print;
    std::optional<size_t> dcs;
    std::vector<uint8_t> osc;
    std::vector<uint8_t> apc;
    std::vector<uint8_t> collect;
    std::vector<int64_t> parameters;
    bool abort = false;

    static constexpr const char* description() { return "Pallux.ParsingState"; }
};

// Turns the bytes a child writes into calls on a ParserHandler: print runs, controls and complete
// ESC, CSI, OSC, DCS and APC sequences, whatever the chunking. Takes no lock: callers hold the
// terminal lock for the whole call.
class EscapeSequenceParser {
public:
    // The most intermediate bytes an ESC, CSI or DCS sequence may collect; a longer run makes the
    // parser ignore the sequence up to its final byte.
    static constexpr size_t maximumIntermediates = 32;
    static constexpr size_t maximumApcBytes = 0x4100000;
    static constexpr size_t maximumProgramStatusOscBytes = 4092;
    static constexpr size_t reusableBufferCapacity = 0x100000;

    explicit EscapeSequenceParser(int64_t maximumOscBytes = 0x4100000);
    EscapeSequenceParser(const EscapeSequenceParser&) = delete;
    EscapeSequenceParser& operator=(const EscapeSequenceParser&) = delete;

    // Parses one chunk; the bytes are borrowed for the call only. A handler that feeds more bytes
    // while a call runs has them queued and parsed, in order, by the running call. Answers how many
    // bytes of `data` it took: all of them, unless a handler asked for a pause, in which case the
    // caller passes the rest in a later call (bytes fed from inside the handlers wait behind it).
    size_t parseBorrowed(std::span<const uint8_t> data, ParserHandler& handler);
    // Asked from a handler's dispatch: the running call stops after the sequence being dispatched,
    // at the next byte of the ground state, and leaves the rest of the caller's chunk unparsed.
    void requestPause() { pauseRequested_ = true; }
    // Back to ground with empty buffers and no DCS handler. During a parse call the rest of the chunk
    // is still interpreted, but the reset state wins at the end of the call.
    void reset(ParserHandler& handler);

    static const TransitionTable& sharedVt500Table();
    static TransitionTable buildVt500TransitionTable();
    static bool stringExpectsUTF8Continuation(std::span<const uint8_t> bytes);
    static bool isProgramStatusOsc(std::span<const uint8_t> bytes);

    // Host OSC handlers by code, consulted by the OSC dispatcher.
    using OscHandler = std::function<void(std::span<const uint8_t>)>;
    std::unordered_map<int64_t, OscHandler>& oscHandlers() { return oscHandlers_; }
    using DcsHandlerFactory =
        std::function<std::shared_ptr<DcsHandler>(std::span<const uint8_t>, uint8_t, const CsiParameters&)>;
    const DcsHandlerFactory& dcsHandlerFactory() const { return dcsHandlerFactory_; }
    void setDcsHandlerFactory(DcsHandlerFactory f) { dcsHandlerFactory_ = std::move(f); }

    // Bit i set: parameter i of the CSI being dispatched was followed by ":" (read by SGR).
    uint64_t parsColonMask() const { return parsColonMask_; }
    ParserState currentState() const { return currentState_; }
    int64_t maximumOscBytes() const { return maximumOscBytes_; }
    int64_t resetSerial() const { return resetSerial_; }
    const std::shared_ptr<DcsHandler>& activeDcsHandler() const { return activeDcsHandler_; }

private:
    struct Work;
    // Answers how many bytes it took; only a chunk that `mayPause` stops early for a pause.
    size_t runChunk(std::span<const uint8_t> data, Work& w, ParserHandler& handler, bool mayPause);
    void writeBack(Work& w);

    std::unordered_map<int64_t, OscHandler> oscHandlers_;
    std::shared_ptr<DcsHandler> activeDcsHandler_;
    DcsHandlerFactory dcsHandlerFactory_;
    ParserState initialState_ = ParserState::ground;
    ParserState currentState_ = ParserState::ground;
    std::vector<uint8_t> osc_;
    bool oscLimitExceeded_ = false;
    bool oscIgnoredPrefixBytes_ = false;
    std::vector<uint8_t> apc_;
    bool apcLimitExceeded_ = false;
    CsiParameterStorage pars_;
    uint64_t parsColonMask_ = 0;
    std::vector<uint8_t> collect_;
    bool parameterLimitExceeded_ = false;
    bool collectLimitExceeded_ = false;
    bool printHeld_ = false;
    const int64_t maximumOscBytes_;
    bool didResetDuringParse_ = false;
    int64_t resetSerial_ = 0;
    int64_t parseDepth_ = 0;
    std::vector<std::vector<uint8_t>> queuedInput_;
    bool pauseRequested_ = false;
    const TransitionTable& table_;
};

} // namespace pallux
