/*
 * Copies a terminal's rows, cursor, input modes and colours out of the live buffers, and turns
 * cells into plain text or encoded bytes. The two public snapshot calls take the terminal lock and
 * hand over to their `Locked` counterparts, which check that the calling thread owns it. A content
 * snapshot picks a buffer, reduces the requested region to a span of ring indices, copies that
 * span cell by cell and attaches the input state read under the same lock, so both describe one
 * moment. Text from copied cells and from packed cells follows the same trimming rules.
 */
#include "engine/emulation/TerminalContentSnapshot.h"

#include <algorithm>
#include <utility>

#include "platform/log/Fatal.h"
#include "platform/unicode/Utf8.h"

namespace pallux {

namespace {

// A written space counts as text here, so trailing spaces survive trimming while cells without a
// character do not.
bool isEmptyCellText(const std::string& text) {
    return text.empty() || text.front() == '\0';
}

// A packed cell holding a character: a non-zero scalar, or a cluster whose first scalar is not 0.
// Background-only blanks hold none.
bool holdsCharacter(PackedCell cell, const CellArena& arena) {
    if (cell.kind() == PackedCell::scalar) return cell.content() != 0;
    if (cell.kind() == PackedCell::grapheme) {
        // A cluster the arena has no scalars for counts as no character, so the pointer is checked
        // before it is read.
        const auto* scalars = arena.grapheme(cell.content());
        return scalars && !scalars->empty() && scalars->front() != 0;
    }
    return false;
}

// Replacing byte by byte is sound in UTF-8, where a zero byte occurs only as U+0000 and not inside
// a longer sequence.
void replaceNulsWithSpaces(std::string& text) {
    std::replace(text.begin(), text.end(), '\0', ' ');
}

} // namespace

// The row range, live top and cursor are stored as given, so the caller must pass all of them as
// absolute rows.
TerminalContentSnapshot::TerminalContentSnapshot(
    TerminalInputStateSnapshot inputState, Terminal::BufferKind bufferKind,
    std::optional<TerminalDimensions> dimensions, TerminalAbsoluteRowRange capturedRange, int64_t liveTopRow,
    std::vector<TerminalContentRowSnapshot> rows, int64_t cursorRow, int64_t cursorColumn,
    std::vector<Color> palette, std::optional<Color> foregroundColor, std::optional<Color> backgroundColor)
    : inputState(inputState),
      bufferKind(bufferKind == Terminal::BufferKind::alt ? Terminal::BufferKind::alt
                                                         : Terminal::BufferKind::normal),
      dimensions(dimensions.value_or(inputState.dimensions)), capturedRange(capturedRange),
      liveTopRow(liveTopRow), rows(std::move(rows)), cursorRow(cursorRow), cursorColumn(cursorColumn),
      palette(std::move(palette)), foregroundColor(foregroundColor), backgroundColor(backgroundColor) {}

// The cells `a`, NUL, `b`, NUL, NUL give `last` 2 and `end` 3, so the result is "a b": the inner
// blank becomes a space and the trailing two are dropped.
std::string terminalContentSnapshotText(const std::vector<TerminalCellSnapshot>& cells) {
    const int64_t count = static_cast<int64_t>(cells.size());
    int64_t last = count - 1;
    while (last >= 0 && isEmptyCellText(cells[static_cast<size_t>(last)].text))
        --last;
    if (last < 0) return {};
    // The clamp keeps a wide last cell from reaching past the row: with 5 cells and a width of 2
    // at index 4, `end` is 5, not 6.
    const int64_t width = std::clamp<int64_t>(cells[static_cast<size_t>(last)].width, 0, count - last);
    const int64_t end = std::min(count, last + width);
    std::string out;
    for (int64_t i = 0; i < end; ++i) {
        const TerminalCellSnapshot& cell = cells[static_cast<size_t>(i)];
        const bool empty = isEmptyCellText(cell.text);
        if (i > 0 && empty && cells[static_cast<size_t>(i - 1)].width == 2) continue;
        if (empty)
            out.push_back('\0');
        else
            out += cell.text;
        // Steps over the right half. A following cell that has text of its own is not skipped and
        // is still written.
        if (cell.width == 2 && i + 1 < end && isEmptyCellText(cells[static_cast<size_t>(i + 1)].text)) ++i;
    }
    replaceNulsWithSpaces(out);
    return out;
}

// Malformed UTF-8 is refused for every encoding, even when the output would be UTF-8 again.
std::optional<std::vector<uint8_t>> encodeTerminalText(std::string_view utf8Text,
                                                       TerminalTextEncoding encoding) {
    if (!platform::Utf8::isValid(utf8Text)) return std::nullopt;
    std::vector<uint8_t> out;
    if (encoding == TerminalTextEncoding::utf8) {
        out.assign(utf8Text.begin(), utf8Text.end());
        return out;
    }
    // ASCII and Latin-1 number their characters as Unicode does, so a scalar below the limit is
    // its own byte. U+00E9 becomes 0xE9 in Latin-1 and fails in ASCII.
    const char32_t limit = encoding == TerminalTextEncoding::ascii ? 0x80 : 0x100;
    const std::u32string scalars = platform::Utf8::decode(utf8Text);
    out.reserve(scalars.size());
    for (char32_t c : scalars) {
        if (c >= limit) return std::nullopt;
        out.push_back(static_cast<uint8_t>(c));
    }
    return out;
}

// Takes the lock itself; code that already holds it calls inputStateSnapshotLocked, as
// contentSnapshotLocked does.
TerminalInputStateSnapshot Terminal::inputStateSnapshot() {
    return terminalLock_.withLock([&] { return inputStateSnapshotLocked(); });
}

TerminalInputStateSnapshot Terminal::inputStateSnapshotLocked() {
    PLATFORM_PRECONDITION(terminalLock_.isOwnedByCurrentThread(),
                          "inputStateSnapshotLocked needs the terminal lock held by the calling thread");
    TerminalInputStateSnapshot s;
    s.dimensions = {cols_, rows_};
    s.isAlternateBuffer = isCurrentBufferAlternate();
    s.applicationCursor = applicationCursor_;
    s.applicationKeypad = applicationKeypad_;
    s.bracketedPasteMode = bracketedPasteMode_;
    s.mouseMode = mouseMode_;
    s.keyboardEnhancementFlags =
        kittyKeyboardFlagsFromRawValue(static_cast<uint32_t>(keyboardEnhancementFlags()));
    s.focusReportingEnabled = sendFocus_;
    return s;
}

TerminalContentSnapshot Terminal::contentSnapshot(const TerminalContentRegion& region, BufferKind buffer) {
    return terminalLock_.withLock([&] { return contentSnapshotLocked(region, buffer); });
}

// `active` falls to the default case and gives the current buffer. The reference is to live state,
// so it is used while the terminal lock is held.
Buffer& Terminal::bufferOf(BufferKind kind) {
    switch (kind) {
    case BufferKind::normal: return *normalBuffer_;
    case BufferKind::alt: return *altBuffer_;
    default: return *buffer_;
    }
}

// With 100 lines, 24 rows, linesTop 50 and History of 10, `history` is 76 and `first` is 66. The
// captured range is then 116 to 150 and the live top row 126.
TerminalContentSnapshot Terminal::contentSnapshotLocked(const TerminalContentRegion& region,
                                                        BufferKind buffer) {
    PLATFORM_PRECONDITION(terminalLock_.isOwnedByCurrentThread(),
                          "contentSnapshotLocked needs the terminal lock held by the calling thread");
    Buffer& b = bufferOf(buffer);
    CircularBufferLineList& lines = b.lines();
    const int64_t count = lines.count();
    const int64_t visible = std::clamp<int64_t>(b.rows(), 0, count);
    const int64_t history = count - visible;
    const int64_t top = b.linesTop();

    int64_t first = 0;
    // The whole ring is the starting span, which is what All keeps; History moves just its start.
    int64_t end = count;
    if (const auto* h = std::get_if<TerminalContentRegion::History>(&region.value)) {
        first = history - std::clamp<int64_t>(h->maximumScrollbackRows, 0, history);
    } else if (const auto* r = std::get_if<TerminalContentRegion::Rows>(&region.value)) {
        // Bounds are raised to `top` before it is subtracted, so a very low bound cannot overflow.
        // With `top` 50 and 100 lines, rows 40 to 60 become indices 0 to 10. A reversed range ends
        // up empty because `end` is held at or above `first`.
        first = std::min(count, std::max(r->range.lowerBound, top) - top);
        end = std::max(first, std::min(count, std::max(r->range.upperBound, top) - top));
    } else if (std::holds_alternative<TerminalContentRegion::Viewport>(region.value)) {
        first = std::clamp<int64_t>(b.yDisp(), 0, count);
        end = first + std::min(visible, count - first);
    }

    std::vector<TerminalContentRowSnapshot> rows;
    rows.reserve(static_cast<size_t>(end - first));
    for (int64_t i = first; i < end; ++i) {
        const BufferLine& line = *lines[i];
        // A line's length may differ from the buffer's width, so a captured row can have fewer
        // cells than there are columns.
        const int64_t n = std::min(line.count(), b.cols());
        std::vector<TerminalCellSnapshot> cells;
        cells.reserve(static_cast<size_t>(std::max<int64_t>(n, 0)));
        for (int64_t c = 0; c < n; ++c) {
            CharData data = line[c];
            // Braced initialisation runs left to right, so text and width are read before the
            // attribute is moved out of the copy.
            cells.push_back(TerminalCellSnapshot{data.getText(), data.width, std::move(data.attribute)});
        }
        rows.emplace_back(i + top, std::move(cells), line.isWrapped());
    }

    // Comparing identity resolves `active` to the buffer it stood for.
    const bool isAlt = &b == altBuffer_.get();
    return TerminalContentSnapshot(inputStateSnapshotLocked(), isAlt ? BufferKind::alt : BufferKind::normal,
                                   TerminalDimensions{b.cols(), b.rows()}, {first + top, end + top},
                                   top + history, std::move(rows), top + b.yBase() + b.y(), b.x(),
                                   ansiColors_, foregroundColor_, backgroundColor_);
}

// `line` is a ring index, not an absolute row; one outside the ring gives an empty string, as does
// a negative column count.
std::string Terminal::displayText(Buffer& buffer, int64_t line, int64_t columns) {
    if (line < 0 || line >= buffer.lines().count()) return {};
    const BufferLine& l = *buffer.lines()[line];
    const CellArena& arena = *l.arena();
    const int64_t limit = std::min(std::max<int64_t>(columns, 0), l.count());
    int64_t last = limit - 1;
    while (last >= 0 && !holdsCharacter(l.packedCell(last), arena))
        --last;
    if (last < 0) return {};
    const int64_t end = std::min(limit, last + l.packedCell(last).width());
    std::string out;
    for (int64_t i = 0; i < end; ++i) {
        const PackedCell c = l.packedCell(i);
        const bool empty = !holdsCharacter(c, arena);
        if (i > 0 && empty && l.packedCell(i - 1).widthStateCode() == 1) continue;
        out += arena.unpack(c).getText();
        if (c.widthStateCode() == 1 && i + 1 < end && !holdsCharacter(l.packedCell(i + 1), arena)) ++i;
    }
    replaceNulsWithSpaces(out);
    return out;
}

// Walks the whole ring from its oldest line, scrollback included.
std::vector<uint8_t> Terminal::getBufferAsData(BufferKind kind, TerminalTextEncoding encoding) {
    PLATFORM_PRECONDITION(terminalLock_.isOwnedByCurrentThread(),
                          "getBufferAsData needs the terminal lock held by the calling thread");
    Buffer& b = bufferOf(kind);
    CircularBufferLineList& lines = b.lines();
    const BufferLine::TextProvider cellText = [this](const CharData& cell) { return getText(cell); };
    std::vector<uint8_t> out;
    for (int64_t i = 0; i < lines.count(); ++i) {
        std::string text = lines[i]->translateToString(true, 0, -1, true, nullptr, cellText);
        // Done before encoding, so no NUL from a blank cell reaches the output bytes.
        replaceNulsWithSpaces(text);
        auto bytes = encodeTerminalText(text, encoding);
        // A line with a character the encoding lacks is left out whole, its line feed included, so
        // output lines need not match buffer lines in number.
        if (!bytes) continue;
        out.insert(out.end(), bytes->begin(), bytes->end());
        out.push_back(0x0A);
    }
    return out;
}

std::string Terminal::getText(const CharData& cell) const {
    return cell.getText();
}

} // namespace pallux
