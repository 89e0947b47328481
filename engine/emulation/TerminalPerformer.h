#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "engine/emulation/CsiParameters.h"
#include "engine/emulation/DcsHandler.h"
#include "engine/emulation/ParserHandler.h"
#include "engine/emulation/TerminalValueTypes.h"
#include "engine/screen/BufferLine.h"
#include "engine/screen/SemanticContent.h"

namespace pallux {

class Terminal;

// What the parser drives: the print entries, the dispatchers that look each sequence up in the
// sequence table, and the handlers the table's rows name, which carry the sequences out on the
// terminal's state (the terminal makes its performer a friend). The terminal owns one and hands it
// to its parser; hosts never call it, they feed bytes to the terminal. Every call runs on the parse
// path with the terminal's lock held.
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

    // ---- Sequence handlers, by the file that defines them
    using Pars = const CsiParameters&;
    using Collect = std::span<const uint8_t>;

    // Printing and line controls (TerminalPrint.cpp)
    void cmdBackspace();

    // Cursor movement, tab stops and margins (TerminalCursor.cpp)
    void cmdCursorUp(Pars pars, Collect collect);
    void cmdCursorDown(Pars pars, Collect collect);
    void cursorForward(int64_t count);
    void cursorBackward(int64_t count);
    void reverseWrapBackward(int64_t count);
    void cmdCursorCharAbsolute(Pars pars, Collect collect);
    void cmdCursorPosition(Pars pars, Collect collect);
    void cmdCharPosAbsolute(Pars pars, Collect collect);
    void cmdHPositionRelative(Pars pars, Collect collect);
    void cmdLinePosAbsolute(Pars pars, Collect collect);
    void cmdVPositionRelative(Pars pars, Collect collect);
    void cmdHVPosition(Pars pars, Collect collect);
    void cmdTabSet();
    void cmdTabClear(Pars pars, Collect collect);
    void cmdSetScrollRegion(Pars pars, Collect collect);
    void cmdSetMargins(Pars pars, Collect collect);
    void cmdSelectPresentationDirection(Pars pars, Collect collect);
    void cmdSetConformanceLevel(Pars pars, Collect collect);

    // Erase, insert and delete (TerminalEditing.cpp)
    void cmdInsertChars(Pars pars, Collect collect);
    void cmdEraseInDisplay(Pars pars, Collect collect);
    void cmdEraseInLine(Pars pars, Collect collect);
    void cmdInsertLines(Pars pars, Collect collect);
    void cmdDeleteLines(Pars pars, Collect collect);
    void cmdDeleteChars(Pars pars, Collect collect);
    void cmdEraseChars(Pars pars, Collect collect);
    void cmdRepeatPrecedingCharacter(Pars pars, Collect collect);
    void csiCloseBrace(Pars pars, Collect collect);
    void cmdDeleteColumns(Pars pars, Collect collect);
    void columnScroll(bool back, int64_t at);
    void columnIndex(bool back);

    // Scrolling (TerminalScrolling.cpp)
    void cmdIndex();
    void reverseIndex();
    void cmdScrollUp(Pars pars, Collect collect);
    void cmdScrollDown(Pars pars);

    // Character attributes, character sets and line size (TerminalAttributes.cpp)
    void cmdCsiM(Pars pars, Collect collect);
    void setgLevel(uint8_t level);
    void selectCharset(std::span<const uint8_t> designation);
    void setLineRenderMode(BufferLine::RenderLineMode mode);
    void cmdScreenAlignmentPattern();
    void cmdSelectCharacterPath(Pars pars, Collect collect);
    void csiOpenBrace(Pars pars, Collect collect);

    // Rectangular areas (TerminalRectangles.cpp)
    // Zero-based, inclusive screen coordinates.
    struct CellRectangle {
        int64_t top = 0;
        int64_t left = 0;
        int64_t bottom = 0;
        int64_t right = 0;
        bool operator==(const CellRectangle&) const = default;
    };
    // Pt, Pl, Pb, Pr from parameter `start` on, relative to the region in origin mode; none when empty.
    std::optional<CellRectangle> getRectangleFromRequest(Pars pars, int64_t start) const;
    void csiCopyRectangularArea(Pars pars, Collect collect);
    void csiX(Pars pars, Collect collect);
    void cmdDECRQCRA(Pars pars, Collect collect);
    void csiZ(Pars pars, Collect collect);
    void cmdDECERA(Pars pars);
    void cmdSelectiveEraseRectangularArea(Pars pars);

    // Modes (TerminalModes.cpp)
    void cmdSetMode(Pars pars, Collect collect);
    void cmdResetMode(Pars pars, Collect collect);
    void setMode(int64_t mode, Collect collect);
    void resetMode(int64_t mode, Collect collect);
    void csiPHandler(Pars pars, Collect collect);
    void cmdSavePrivateModes(Pars pars);
    void cmdRestorePrivateModes(Pars pars);
    void cmdDecRqm(Pars pars, bool decMode);
    // The state DECRQM answers: 0 not recognised, 1 set, 2 reset, 3 always set, 4 always reset.
    int decModeState(int64_t mode);
    int ansiModeState(int64_t mode);

    // Reports and replies (TerminalReports.cpp)
    void cmdSendDeviceAttributes(Pars pars, Collect collect);
    void cmdDeviceStatus(Pars pars, Collect collect);
    void cmdXTVERSION(Pars pars, Collect collect);

    // Keyboard flags and cursor style (TerminalWindowOps.cpp)
    // True when the sequence was a kitty keyboard request.
    bool handleKittyKeyboardProtocol(Pars pars, Collect collect);
    void cmdSetCursorStyle(Pars pars, Collect collect);

    // OSC handlers (TerminalOscHandlers.cpp)
    void oscChangeOrQueryColorIndex(std::span<const uint8_t> data);
    void oscSetCurrentDocument(std::span<const uint8_t> data);
    void oscSetCurrentDirectory(std::span<const uint8_t> data);
    std::optional<ProgressReport> parseProgressReport(std::span<const uint8_t> data);
    void oscSetColors(std::span<const uint8_t> data, int64_t startAt);
    void oscClipboard(std::span<const uint8_t> data);
    void oscResetColor(std::span<const uint8_t> data);
    void oscNotification(std::span<const uint8_t> data);
    void osciTerm2(std::span<const uint8_t> data);
    void oscKittyClipboard(std::span<const uint8_t> data);

    // Kitty graphics (TerminalKittyGraphics.cpp)
    void handleKittyGraphics(std::span<const uint8_t> content);

    // ---- Hyperlinks (TerminalHyperlinks.cpp)
    // OSC 8: opens the link printed cells carry ("params;URI"), or closes it (";").
    void oscHyperlink(std::span<const uint8_t> data);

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
