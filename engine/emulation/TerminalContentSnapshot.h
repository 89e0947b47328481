#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/emulation/KittyKeyboardEncoder.h"
#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalValueTypes.h"
#include "engine/screen/Attribute.h"
#include "engine/screen/Color.h"

namespace pallux {

// Plain values a host reads out of a terminal: copies that share nothing with the live buffers, so
// any thread may keep them after the lock is released.

struct TerminalDimensions {
    int64_t cols = 0;
    int64_t rows = 0;
    bool operator==(const TerminalDimensions&) const = default;
};

// The modes that decide how keys, mouse events and pastes must be encoded for the program.
struct TerminalInputStateSnapshot {
    TerminalDimensions dimensions;
    bool isAlternateBuffer = false;
    bool applicationCursor = false;
    bool applicationKeypad = false;
    bool bracketedPasteMode = false;
    MouseMode mouseMode = MouseMode::off;
    // The active screen's flags: the normal and the alternate screen keep separate sets.
    KittyKeyboardFlags keyboardEnhancementFlags = KittyKeyboardFlags::none;
    bool focusReportingEnabled = false;
    bool operator==(const TerminalInputStateSnapshot&) const = default;
};

// Half-open range of absolute rows (ring index + the buffer's linesTop), which keep naming the same
// line while older lines are trimmed.
struct TerminalAbsoluteRowRange {
    int64_t lowerBound = 0;
    int64_t upperBound = 0;
    int64_t count() const { return upperBound > lowerBound ? upperBound - lowerBound : 0; }
    bool isEmpty() const { return count() == 0; }
    bool operator==(const TerminalAbsoluteRowRange&) const = default;
};

// Which rows of a buffer a content snapshot captures.
struct TerminalContentRegion {
    // The last `maximumScrollbackRows` scrollback lines and the whole screen.
    struct History {
        int64_t maximumScrollbackRows = 0;
        bool operator==(const History&) const = default;
    };
    // Absolute rows; those already trimmed away or past the end are dropped.
    struct Rows {
        TerminalAbsoluteRowRange range;
        bool operator==(const Rows&) const = default;
    };
    // Every line of the ring.
    struct All {
        bool operator==(const All&) const = default;
    };
    // The rows the view shows, following the display offset.
    struct Viewport {
        bool operator==(const Viewport&) const = default;
    };
    using Value = std::variant<History, Rows, All, Viewport>;

    Value value = All{};

    static TerminalContentRegion history(int64_t maximumScrollbackRows) {
        return {History{maximumScrollbackRows}};
    }
    static TerminalContentRegion rows(TerminalAbsoluteRowRange range) { return {Rows{range}}; }
    static TerminalContentRegion rows(int64_t lowerBound, int64_t upperBound) {
        return {Rows{{lowerBound, upperBound}}};
    }
    static TerminalContentRegion all() { return {All{}}; }
    static TerminalContentRegion viewport() { return {Viewport{}}; }
    bool operator==(const TerminalContentRegion&) const = default;
};

struct TerminalCellSnapshot {
    // The character or grapheme cluster in UTF-8; "\0" for a cell that never held a character.
    std::string text;
    // 1 normal, 2 first half of a wide character, 0 its right half.
    int width = 1;
    Attribute attribute;

    bool isBlank() const { return text.empty() || text.front() == '\0'; }
    bool operator==(const TerminalCellSnapshot&) const = default;
};

// Plain text of a row of cells: trailing cells without a character dropped, right halves of wide
// characters skipped, NUL shown as a space.
std::string terminalContentSnapshotText(const std::vector<TerminalCellSnapshot>& cells);

struct TerminalContentRowSnapshot {
    int64_t absoluteRow = 0;
    // This row continues the row above (it was soft-wrapped into).
    bool isWrapped = false;
    std::vector<TerminalCellSnapshot> cells;

    TerminalContentRowSnapshot() = default;
    TerminalContentRowSnapshot(int64_t absoluteRow, std::vector<TerminalCellSnapshot> cells, bool isWrapped)
        : absoluteRow(absoluteRow), isWrapped(isWrapped), cells(std::move(cells)) {}

    std::string text() const { return terminalContentSnapshotText(cells); }
    bool operator==(const TerminalContentRowSnapshot&) const = default;
};

// One stretch of a row as the escape-sequence export writes it (TerminalContentSnapshotExport.cpp,
// with the snapshot's export members below).
struct TerminalExportPiece {
    // How the piece reaches its column.
    enum class Placement : uint8_t {
        inPlace,            // written at the cursor, left to right
        fromLastColumn,     // written in the last column with autowrap off, then pulled left
        fromPreviousColumn, // written one column before the last, then pushed right
    };

    int64_t column = 0;
    int64_t width = 0;
    Attribute attribute;
    // Cell text, spaces, or an erase-and-move pair.
    std::string text;
    // The text of the last cell the piece leaves, for the joining test; none for erase runs.
    std::optional<std::string> lastCell;
    Placement placement = Placement::inPlace;
    bool operator==(const TerminalExportPiece&) const = default;

    // Whether a later scalar of the cell's text may draw it wider than its base character.
    static bool widens(std::string_view text);
    // Whether `next` written after `text` would join the text's last grapheme cluster.
    static bool joins(std::string_view text, char32_t next);
};

struct TerminalContentSnapshot {
    TerminalInputStateSnapshot inputState;
    // Never `active`: the constructor resolves it.
    Terminal::BufferKind bufferKind = Terminal::BufferKind::normal;
    // The captured buffer's size.
    TerminalDimensions dimensions;
    TerminalAbsoluteRowRange capturedRange;
    // Absolute row of the top of the live screen.
    int64_t liveTopRow = 0;
    std::vector<TerminalContentRowSnapshot> rows;
    // Absolute row of the cursor.
    int64_t cursorRow = 0;
    int64_t cursorColumn = 0;
    std::vector<Color> palette;
    std::optional<Color> foregroundColor;
    std::optional<Color> backgroundColor;

    TerminalContentSnapshot() = default;
    // `active` is stored as `normal` (a snapshot names the buffer it holds); absent dimensions are
    // taken from the input state.
    TerminalContentSnapshot(TerminalInputStateSnapshot inputState, Terminal::BufferKind bufferKind,
                            std::optional<TerminalDimensions> dimensions,
                            TerminalAbsoluteRowRange capturedRange, int64_t liveTopRow,
                            std::vector<TerminalContentRowSnapshot> rows, int64_t cursorRow,
                            int64_t cursorColumn, std::vector<Color> palette,
                            std::optional<Color> foregroundColor, std::optional<Color> backgroundColor);

    bool operator==(const TerminalContentSnapshot&) const = default;

    // ---- The export as escape sequences (TerminalContentSnapshotExport.cpp)
    // Escape sequences that redraw the captured rows on a terminal of the snapshot's width with the
    // cursor at a line start: colours, attributes, gaps, wide characters and soft wraps.
    std::string ansiRepresentation() const;
    // The default colours and, for a 256-entry palette, every palette entry, as OSC sequences.
    std::string colorSequences() const;
    // The pieces of one row for an export `width`; `continues`: the next row continues this one.
    static std::vector<TerminalExportPiece> exportPieces(const TerminalContentRowSnapshot& row, int64_t width,
                                                         bool continues);
};

// The byte encodings getBufferAsData writes; raw values as the platform's string encodings number
// them. Each is byte-oriented, so the line feed after each line is the single byte 0x0A.
enum class TerminalTextEncoding : uint8_t {
    ascii = 1,
    utf8 = 4,
    isoLatin1 = 5,
};

// The text in the encoding; none when some character has no code in it (nothing is substituted).
std::optional<std::vector<uint8_t>> encodeTerminalText(std::string_view utf8Text,
                                                       TerminalTextEncoding encoding);

} // namespace pallux
