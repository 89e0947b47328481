/*
 * Turns a range of terminal cells into text. getText() orders and clamps the two positions,
 * getSelectedLines() splits the range into lines made of fragments, and the fragments are then
 * joined as they stand. Line feeds are fragments of their own, so a row that wraps from the one
 * above joins it without a break. Blank rows wait in a pending list until a written row follows,
 * which is how those at the end of the range drop out.
 */
#include <algorithm>
#include <utility>

#include "engine/emulation/Terminal.h"
#include "platform/unicode/Graphemes.h"
#include "platform/unicode/Utf8.h"

namespace pallux {
namespace {

// Boundaries include both ends of the text, so n clusters give n + 1 of them; an empty list counts
// as zero.
int64_t characterCount(const std::string& text) {
    const std::vector<size_t> boundaries =
        platform::Graphemes::clusterBoundaries(platform::Utf8::decode(text));
    return boundaries.empty() ? 0 : static_cast<int64_t>(boundaries.size()) - 1;
}

LineFragment textFragment(std::string text, int64_t line, int64_t location) {
    // Counted before the text is moved into the fragment.
    const int64_t length = characterCount(text);
    return {std::move(text), line, location, length};
}

// The line feed that ends row `line`.
LineFragment lineEnd(int64_t line) {
    // The line feed occupies no cell, hence column -1, but it counts as one character of the
    // line's length.
    return {std::string("\n"), line, -1, 1};
}

void append(Line& line, LineFragment fragment) {
    line.setLength(line.length() + fragment.length);
    line.fragments().push_back(std::move(fragment));
}

// Blank rows seen before a written one: each row's fragments start a Line of their own.
void flush(std::vector<Line>& lines, std::vector<LineFragment>& pending) {
    // The first fragment goes onto the line already open. For blank rows 3 and 4, the feed ending
    // row 2 closes that line, row 3 and its feed form the next, and row 4 starts another.
    for (size_t k = 0; k < pending.size(); ++k) {
        if (k > 0 && pending[k].line != pending[k - 1].line) lines.emplace_back();
        append(lines.back(), std::move(pending[k]));
    }
    pending.clear();
}

} // namespace

std::string Terminal::translateBufferLineToString(Buffer& buffer, int64_t line, int64_t start, int64_t end) {
    if (line < 0 || line >= buffer.lines().count()) return {};
    const BufferLine& row = *buffer.lines()[line];
    // Columns from a pointer may lie outside the row; the line reads only its own cells.
    start = std::clamp<int64_t>(start, 0, row.count());
    // A negative end means up to the end of the row and must survive the clamping.
    end = end < 0 ? -1 : std::min(end, row.count());
    std::string text = row.translateToString(true, start, end, true, nullptr,
                                             [](const CharData& cell) { return cell.getText(); });
    // NUL characters in the row's text become spaces, so that later columns keep their place.
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

std::vector<Line> Terminal::getSelectedLines(Position start, Position end, Buffer& buffer) {
    // There is one line even for an empty or out-of-range request, so lines.back() is valid
    // throughout.
    std::vector<Line> lines(1);
    const int64_t count = buffer.lines().count();
    if (start.row < 0 || start.row >= count) return lines;
    end.row = std::min(end.row, count - 1);
    if (end.row < start.row) return lines;
    auto hasContent = [&](int64_t row) { return buffer.lines()[row]->hasAnyContent(); };
    auto isWrapped = [&](int64_t row) { return buffer.lines()[row]->isWrapped(); };
    const int64_t endCol = std::max<int64_t>(end.col, 0);

    if (hasContent(start.row)) {
        // If the range goes on to later rows, the first one is read to its end.
        const int64_t to = end.row > start.row ? -1 : endCol;
        append(lines.back(), textFragment(translateBufferLineToString(buffer, start.row, start.col, to),
                                          start.row, start.col));
    }
    std::vector<LineFragment> pending;
    for (int64_t row = start.row + 1; row < end.row; ++row) {
        std::string text = translateBufferLineToString(buffer, row, 0, -1);
        if (!hasContent(row)) {
            // A wrapped blank row continues the row above, so no line feed is queued for it.
            if (!isWrapped(row)) pending.push_back(lineEnd(row - 1));
            pending.push_back(textFragment(std::move(text), row, 0));
            continue;
        }
        flush(lines, pending);
        if (!isWrapped(row)) {
            // The feed belongs to the line it ends, so it is added before the new line is opened.
            append(lines.back(), lineEnd(row - 1));
            lines.emplace_back();
        }
        append(lines.back(), textFragment(std::move(text), row, 0));
    }
    if (end.row > start.row) {
        // Blank rows at the end of the range give nothing.
        if (!hasContent(end.row)) return lines;
        flush(lines, pending);
        if (!isWrapped(end.row)) {
            append(lines.back(), lineEnd(end.row - 1));
            lines.emplace_back();
        }
        append(lines.back(),
               textFragment(translateBufferLineToString(buffer, end.row, 0, endCol), end.row, 0));
    }
    return lines;
}

std::string Terminal::getText(Position start, Position end) {
    Position first = start;
    Position last = end;
    // The positions may come in either order; the result reads from the earlier one.
    if (Position::compare(first, last) != Position::compareResult::before) std::swap(first, last);
    if (first == last) return {};
    Buffer& active = buffer();
    if (first.row < 0 || first.row >= active.lines().count()) return {};
    // The last row is clamped, while a first row outside the buffer gives empty text.
    last.row = std::min(last.row, active.lines().count() - 1);
    std::string text;
    for (const Line& line : getSelectedLines(first, last, active))
        for (const LineFragment& fragment : line.fragments())
            if (fragment.text) text += *fragment.text;
    return text;
}

} // namespace pallux
