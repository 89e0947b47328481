#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "engine/emulation/CsiParameters.h"
#include "engine/emulation/DcsHandler.h"
#include "engine/emulation/ParserHandler.h"
#include "engine/screen/SemanticContent.h"

namespace pallux {

class Terminal;

// What the parser drives: the print entries and the dispatchers that look each sequence up in the
// sequence table and carry it out on the terminal. The terminal owns one and hands it to its parser;
// hosts never call it, they feed bytes to the terminal. Every call runs on the parse path with the
// terminal's lock held.
class TerminalPerformer final : public ParserHandler {
public:
    explicit TerminalPerformer(Terminal& terminal) : terminal_(terminal) {}
    TerminalPerformer(const TerminalPerformer&) = delete;
    TerminalPerformer& operator=(const TerminalPerformer&) = delete;

    Terminal& terminal() const { return terminal_; }

    // Print entries (TerminalPerformer.cpp)
    bool print(std::span<const uint8_t> run) override;
    bool printScanned(std::span<const uint8_t> run, size_t asciiPrefix) override;
    void lineFeed() override;
    size_t printLines(std::span<const uint8_t> data) override;
    void clearPutbackBuffer() override;
    void flushPutbackBuffer() override;
    bool silentLog() const override;

    // Dispatchers (TerminalDispatch.cpp, beside the table they read)
    void dispatchExecute(uint8_t code) override;
    void dispatchEsc(std::span<const uint8_t> collect, uint8_t code) override;
    void dispatchCsi(uint8_t code, const CsiParameters& pars, std::span<const uint8_t> collect) override;
    std::shared_ptr<DcsHandler> dispatchDcs(std::span<const uint8_t> collect, uint8_t code,
                                            const CsiParameters& pars) override;
    void dispatchAccumulatedOsc(std::span<const uint8_t> osc, bool limitExceeded, bool ignoredPrefixBytes,
                                uint8_t terminator) override;
    void dispatchApc(uint8_t command, std::span<const uint8_t> content) override;
    // One OSC by its number: a host's handler for the number, else the table's entry.
    void dispatchOsc(int64_t code, std::span<const uint8_t> data, uint8_t terminator);

    // Window operations and title modes (TerminalWindowOps.cpp)
    // CSI t: XTWINOPS without intermediates, XTSMTITLE with ">".
    void csit(const CsiParameters& pars, std::span<const uint8_t> collect);
    // XTWINOPS: window changes go to the host, reports are answered by it or computed here.
    void cmdWindowOptions(const CsiParameters& pars);
    void cmdXtermTitleModeSet(const CsiParameters& pars);
    void cmdXtermTitleModeReset(const CsiParameters& pars);

    // Prompt marks (TerminalSemanticPrompts.cpp)
    // OSC 133: prompt, input and output marks into the active buffer.
    void oscSemanticPrompt(std::span<const uint8_t> data);
    // A prompt mark of `kind` at the cursor; nothing for `continuation`.
    void markCurrentSemanticPrompt(SemanticPromptKind kind);
    // A carriage return and line feed unless the cursor already stands at the start of its line.
    void freshSemanticPromptLine();

    // Program status reports (TerminalProgramStatusReports.cpp)
    // OSC 7501: a record to keep, a clear, or the "?" probe.
    void oscProgramStatus(std::span<const uint8_t> data, uint8_t terminator);

private:
    // A run the single-row fast way of printScanned does not take.
    bool printScannedRun(std::span<const uint8_t> run, size_t asciiPrefix);

    Terminal& terminal_;
};

} // namespace pallux
