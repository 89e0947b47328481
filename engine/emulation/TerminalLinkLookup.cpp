// Link lookups and the kitty image state as the drawing side and the view ask for them: OSC 8 runs
// of one payload code, and URLs and paths found in the text.
#include <unicode/uchar.h>
#include <unicode/uregex.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>

#include "platform/unicode/Utf8.h"

#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalExtensions.h"

namespace pallux {

namespace {

// No character: a never-written or background-only cell, or a missing or NUL-led cluster.
bool isContentLessCell(const BufferLine& line, PackedCell cell) {
    // A scalar cell holds its character directly, with 0 for none. A grapheme cell's content is
    // instead a key into the line's arena, so it has to be looked up before its first scalar can
    // be tested.
    if (cell.kind() == PackedCell::scalar) return cell.content() == 0;
    if (cell.kind() != PackedCell::grapheme) return true;
    const auto* scalars = line.arena()->grapheme(cell.content());
    return !scalars || scalars->empty() || (*scalars)[0] == 0;
}

// The payload code of a cell; the right half of a wide character has its left half's.
std::optional<uint16_t> payloadCodeAt(const BufferLine& line, int64_t col) {
    const PackedCell cell = line.packedCell(col);
    // Code 0 means no payload, and a cell's own code wins over its neighbour's. The left neighbour
    // is asked only when this cell is empty and that neighbour is two columns wide, so a blank
    // cell after a narrow linked character does not count as part of the link.
    if (cell.payloadCode() != 0) return cell.payloadCode();
    if (col > 0 && isContentLessCell(line, cell) && line.packedCell(col - 1).width() == 2) {
        const uint16_t left = line.packedCell(col - 1).payloadCode();
        if (left != 0) return left;
    }
    return std::nullopt;
}

} // namespace

// Turns a view or buffer position into a buffer row and column. Screen rows are shifted by the
// scroll offset, then both coordinates are clamped to the nearest cell: with 500 lines and yDisp
// 476, screen row 3 becomes 479 and screen row 30 becomes 499.
std::optional<Position> Terminal::resolveLinkLocation(const LinkLookupLocation& location,
                                                      const Buffer& buffer) const {
    const int64_t lineCount = buffer.lines().count();
    // An empty buffer must leave here, because the row clamp below would otherwise have an upper
    // bound of -1, under its lower bound of 0.
    if (lineCount <= 0) return std::nullopt;
    Position p = location.position;
    if (location.kind == LinkLookupLocation::Kind::screen) p.row += buffer.yDisp();
    p.col = std::clamp<int64_t>(p.col, 0, std::max<int64_t>(cols_ - 1, 0));
    p.row = std::clamp<int64_t>(p.row, 0, lineCount - 1);
    return p;
}

// Finds the OSC 8 link under a cell by its payload code, then widens to the neighbouring cells on
// the row with that code. The payload string is fetched and parsed only once a code is found; a
// payload that is missing or does not parse gives no match.
std::optional<Terminal::LinkMatch> Terminal::explicitLinkMatch(Position at, Buffer& buffer) {
    if (!options_.enableOsc8Hyperlinks) return std::nullopt;
    if (at.row < 0 || at.row >= buffer.lines().count()) return std::nullopt;
    const BufferLine& line = *buffer.lines()[at.row];
    // A stored line may be longer or shorter than the terminal is wide, so the smaller of the two
    // bounds every cell access below.
    const int64_t width = std::min(line.count(), cols_);
    if (width <= 0) return std::nullopt;
    const int64_t col = std::clamp<int64_t>(at.col, 0, width - 1);
    const auto code = payloadCodeAt(line, col);
    if (!code) return std::nullopt;
    // The run of cells with the same code; a link that wraps is matched on this row only.
    int64_t start = col;
    // The range is half open. With codes 0 7 7 7 9 and col 2, start stops at 1 and end at 4, so an
    // adjacent link with another code stays separate.
    while (start > 0 && line.packedCell(start - 1).payloadCode() == *code)
        --start;
    int64_t end = col;
    while (end < width && line.packedCell(end).payloadCode() == *code)
        ++end;
    if (end <= start) end = start + 1;
    auto payload = stringPayload(line.packedCell(col));
    // The right half of a wide character may carry no payload of its own; its code then came from
    // the left half, and so must the string.
    if (!payload && col > 0) payload = stringPayload(line.packedCell(col - 1));
    if (!payload) return std::nullopt;
    auto uri = parseHyperlinkPayload(*payload);
    if (!uri) return std::nullopt;
    LinkMatch match;
    match.text = std::move(*uri);
    match.row = at.row;
    match.range = {start, end};
    match.isExplicit = true;
    match.rowRanges = {{at.row, {start, end}}};
    return match;
}

namespace {

// URLs of 14 schemes, and paths: relative, home, variable-based, dot-folder and absolute ones.
constexpr const char* implicitLinkPattern =
    "(?:https?://|mailto:|ftp://|file:|ssh:|git://|ssh://|tel:|magnet:|ipfs://|ipns://|gemini://|gopher://"
    "|news:)"
    "(?:(?:\\[[:0-9a-fA-F]+\\](?::[0-9]+)?)|[\\w\\-.~:/?#@!$&*+,;=%](?:(?:[\\(\\[]\\w*[\\)\\]]))?)+(?<![,.])"
    "|(?:\\.\\.\\/|\\.\\/|(?<!\\w)~\\/|(?:[\\w][\\w\\-.]*\\/)*(?<!\\w)\\$[A-Za-z_]\\w*\\/"
    "|\\.[\\w][\\w\\-.]*\\/"
    "|(?<![\\w~\\/])\\/(?!\\/))(?:(?=[\\w\\-.~:\\/?#@!$&*+;=%]*\\.)[\\w\\-.~:\\/?#@!$&*+;=%]+(?:(?<!:) "
    "(?!\\w+:\\/\\/)(?!\\.{0,2}\\/)(?!~\\/)[\\w\\-.~:\\/?#@!$&*+;=%]*[\\/.])*(?<!:)(?: +(?= *$))?"
    "|(?![\\w\\-.~:\\/?#@!$&*+;=%]*\\.)[\\w\\-.~:\\/?#@!$&*+;=%]+(?:(?<!:) (?!\\w+:\\/\\/)(?!\\.{0,2}\\/)"
    "(?!~\\/)[\\w\\-.~:\\/?#@!$&*+;=%]+)*(?<!:)(?: +(?= *$))?)|(?=[\\w\\-.~:\\/?#@!$&*+;=%]*\\.)(?<!\\w)"
    "[\\w][\\w\\-.]*\\/[\\w\\-.~:\\/?#@!$&*+;=%]+(?:(?<!:) (?!\\w+:\\/\\/)(?!\\.{0,2}\\/)(?!~\\/)"
    "[\\w\\-.~:\\/?#@!$&*+;=%]*[\\/.])*(?<!:)(?: +(?= *$))?";

// Characters that may continue a link across a hard line end.
constexpr std::u32string_view continuationCharacters =
    U"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~:/?#[]@!$&*+,;=%()";

// The expression is compiled once; each thread matches with its own clone, as matching changes
// the object.
URegularExpression* implicitLinkRegex() {
    // A failed compile leaves this null for the life of the process, and implicit lookups then
    // find nothing instead of failing.
    static URegularExpression* const shared = [] {
        UErrorCode status = U_ZERO_ERROR;
        URegularExpression* re = uregex_openC(implicitLinkPattern, 0, nullptr, &status);
        return U_SUCCESS(status) ? re : nullptr;
    }();
    if (!shared) return nullptr;
    thread_local URegularExpression* const clone = [] {
        UErrorCode status = U_ZERO_ERROR;
        URegularExpression* copy = uregex_clone(shared, &status);
        return U_SUCCESS(status) ? copy : nullptr;
    }();
    return clone;
}

// A match of the expression in UTF-16 units.
struct RegexMatch {
    int64_t start = 0;
    int64_t end = 0;
};

// Collects the expression's matches from left to right as half-open UTF-16 ranges. An empty text,
// or an expression that could not be compiled or cloned, gives an empty list.
std::vector<RegexMatch> allMatches(const std::u16string& text) {
    std::vector<RegexMatch> matches;
    URegularExpression* re = implicitLinkRegex();
    if (!re || text.empty()) return matches;
    UErrorCode status = U_ZERO_ERROR;
    // ICU keeps a pointer to the text instead of copying it, so the string has to outlive the
    // matching loop. Setting it also starts the search from the beginning, which lets the thread's
    // clone be reused from call to call.
    uregex_setText(re, text.data(), int32_t(text.size()), &status);
    while (U_SUCCESS(status) && uregex_findNext(re, &status)) {
        const int32_t start = uregex_start(re, 0, &status);
        const int32_t end = uregex_end(re, 0, &status);
        if (U_FAILURE(status)) break;
        matches.push_back({start, end});
    }
    uregex_reset(re, 0, &status);
    return matches;
}

void appendUtf16(std::u16string& out, std::u32string_view scalars) {
    for (const char32_t c : scalars) {
        // Scalars above the basic plane become a surrogate pair: U+1F600 leaves 0xF600 after the
        // subtraction, which gives 0xD83D and 0xDE00.
        if (c >= 0x10000) {
            out += char16_t(0xD800 + ((c - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
}

// The joined text of a logical line: one character per visible cell, its UTF-16 start, the cell.
struct ImplicitLineMap {
    std::u16string text;
    // Runs parallel to cells: index k in both describes the same character. The starts are in
    // ascending order, which the binary searches below depend on.
    std::vector<int64_t> utf16Starts;
    struct CellRef {
        int64_t row = 0;
        int64_t col = 0;
        int64_t width = 1;
    };
    std::vector<CellRef> cells;
    int64_t targetRow = 0;
    int64_t targetCol = 0;

    // The index of the character that holds a UTF-16 offset.
    int64_t characterAt(int64_t offset) const {
        // With starts 0, 1 and 3, offset 2 lies in the pair that begins at 1, so the result is 1;
        // offset 3 gives 2. The first start is 0, so an offset of 0 or more never yields -1 on a
        // map that has text.
        return int64_t(std::upper_bound(utf16Starts.begin(), utf16Starts.end(), offset) -
                       utf16Starts.begin()) -
               1;
    }
    // The number of characters that start before a UTF-16 offset.
    int64_t charactersBefore(int64_t offset) const {
        // Serves as the exclusive character end of a match: with starts 0, 1 and 3, a match ending
        // at 3 covers characters 0 and 1, so the result is 2.
        return int64_t(std::lower_bound(utf16Starts.begin(), utf16Starts.end(), offset) -
                       utf16Starts.begin());
    }
};

// The first and last characters of a row that are not white space, with their columns. These are
// the two places where a link could continue from or into a neighbouring row.
struct RowEdges {
    int64_t firstCol = 0;
    std::u32string firstCharacter;
    int64_t lastCol = 0;
    std::u32string lastCharacter;
};

// The Unicode White_Space property of a character's first scalar.
bool isWhiteSpaceCharacter(const std::u32string& c) {
    return c.empty() || u_isUWhiteSpace(UChar32(c.front()));
}

// Gathers the rows that belong to one logical line and flattens them into text that can be
// matched. lineMap is the way in; the other methods decide whether rows separated by a hard line
// end should be read as one. It keeps a reference to the buffer, so it must not outlive it.
class ImplicitLinks {
public:
    ImplicitLinks(Buffer& buffer, int64_t cols) : buffer_(buffer), cols_(cols) {}

    int64_t rowWidth(const BufferLine& line) const { return std::min(line.count(), cols_); }
    bool inBuffer(int64_t row) const { return row >= 0 && row < buffer_.lines().count(); }
    const BufferLine& line(int64_t row) { return *buffer_.lines()[row]; }

    std::optional<RowEdges> edges(int64_t row) {
        if (!inBuffer(row)) return std::nullopt;
        const BufferLine& l = line(row);
        const int64_t width = rowWidth(l);
        const int64_t trimmed = l.getTrimmedLength();
        if (width <= 0 || trimmed <= 0) return std::nullopt;
        const int64_t n = std::min(trimmed, width);
        RowEdges result;
        int64_t first = -1;
        for (int64_t col = 0; col < n && first < 0; ++col) {
            const auto c = Terminal::linkCharacterAt(l, col);
            if (c && !isWhiteSpaceCharacter(*c)) {
                first = col;
                result.firstCol = col;
                result.firstCharacter = *c;
            }
        }
        if (first < 0) return std::nullopt;
        // The scan stops at the first character found from the left, so a row with a single
        // visible character reports it as both edges.
        for (int64_t col = n - 1; col >= first; --col) {
            const auto c = Terminal::linkCharacterAt(l, col);
            if (c && !isWhiteSpaceCharacter(*c)) {
                result.lastCol = col;
                result.lastCharacter = *c;
                break;
            }
        }
        return result;
    }

    // Tests whether a link really runs across the boundary between two rows, by joining the text
    // on either side and looking for a match that spans the join. At most 96 columns are taken
    // from each row, which bounds the matching cost on wide terminals.
    bool seamContainsLink(int64_t upper, int64_t lower, int64_t upperLastCol, int64_t lowerFirstCol) {
        if (!implicitLinkRegex() || !inBuffer(upper) || !inBuffer(lower)) return false;
        const BufferLine& top = line(upper);
        const int64_t e = std::min(upperLastCol + 1, rowWidth(top));
        if (e < 1) return false;
        const std::string upperText = Terminal::implicitLineSegmentText(top, e < 96 ? 0 : e - 96, e);
        if (upperText.empty()) return false;
        const BufferLine& bottom = line(lower);
        const int64_t t = std::min(bottom.getTrimmedLength(), rowWidth(bottom));
        if (lowerFirstCol >= t) return false;
        const std::string lowerText =
            Terminal::implicitLineSegmentText(bottom, lowerFirstCol, std::min(lowerFirstCol + 96, t));
        if (lowerText.empty()) return false;
        std::u16string joined;
        appendUtf16(joined, platform::Utf8::decode(upperText));
        const int64_t seam = int64_t(joined.size());
        appendUtf16(joined, platform::Utf8::decode(lowerText));
        for (const RegexMatch& m : allMatches(joined))
            if (m.start < seam && seam < m.end && (m.start == 0 || joined[size_t(m.start - 1)] != u'$'))
                return true;
        return false;
    }

    // Decides whether two rows with a hard line end between them are one broken link. The cheap
    // tests on the edges come first, and the expression runs only for rows that pass them.
    bool canJoin(int64_t upper, int64_t lower) {
        const auto top = edges(upper);
        const auto bottom = edges(lower);
        if (!top || !bottom) return false;
        // The upper row must reach into roughly the last fifth of the width, as text that stops
        // earlier was probably not broken for lack of room. At 80 columns d is 16, so its last
        // character must be at column 64 or beyond.
        const int64_t d = cols_ > 9 ? cols_ / 5 : 2;
        if (top->lastCol < cols_ - d) return false;
        const auto continues = [](const std::u32string& c) {
            return !c.empty() && std::all_of(c.begin(), c.end(), [](char32_t s) {
                return continuationCharacters.find(s) != std::u32string_view::npos;
            });
        };
        if (!continues(top->lastCharacter) || !continues(bottom->firstCharacter)) return false;
        return seamContainsLink(upper, lower, top->lastCol, bottom->firstCol);
    }

    // Tells whether a row's leading white space is to be skipped when the rows are joined. The
    // first row of the group is never a continuation, so its indentation is kept.
    bool isContinuationRow(int64_t row, int64_t startRow) {
        if (row <= startRow) return false;
        if (line(row).isWrapped()) return true;
        return canJoin(row - 1, row);
    }

    // Grows a group up and down from the row for as long as each neighbouring pair can join. A row
    // that joins with neither side gives no group, and the caller keeps the single row.
    std::optional<std::pair<int64_t, int64_t>> heuristicGroup(int64_t row) {
        int64_t start = row;
        int64_t end = row;
        while (start > 0 && canJoin(start - 1, start))
            --start;
        while (end + 1 < buffer_.lines().count() && canJoin(end, end + 1))
            ++end;
        if (start == row && end == row) return std::nullopt;
        return std::pair{start, end};
    }

    std::optional<ImplicitLineMap> lineMap(Position at) {
        if (!inBuffer(at.row)) return std::nullopt;
        const BufferLine& target = line(at.row);
        const int64_t width = rowWidth(target);
        if (width < 1) return std::nullopt;
        int64_t targetCol = std::clamp<int64_t>(at.col, 0, width - 1);
        // A position on the right half of a wide character moves to its left half, since only the
        // left half gets an entry in the map.
        if (targetCol > 0 && isContentLessCell(target, target.packedCell(targetCol)) &&
            target.packedCell(targetCol - 1).width() == 2)
            --targetCol;
        int64_t start = at.row;
        // The wrapped flag sits on the lower row of a soft wrap, so going up tests the current row
        // while going down tests the next one.
        while (start > 0 && line(start).isWrapped())
            --start;
        int64_t end = at.row;
        while (end + 1 < buffer_.lines().count() && line(end + 1).isWrapped())
            ++end;
        // Hard line ends are guessed at only when the row has no soft wrap on either side; a real
        // wrapped line is taken as it stands.
        if (start == at.row && end == at.row)
            if (const auto group = heuristicGroup(at.row)) std::tie(start, end) = *group;
        ImplicitLineMap map;
        map.targetRow = at.row;
        map.targetCol = targetCol;
        map.cells.reserve(size_t((end - start + 1) * cols_));
        bool targetInside = false;
        for (int64_t u = start; u <= end; ++u) {
            const BufferLine& l = line(u);
            const int64_t w = rowWidth(l);
            int64_t n = 0;
            // Finds the exclusive end of the row's content from the right. The cell's width is
            // added so that a wide last character keeps both columns: one at column 78 of 80 gives
            // n = 80.
            for (int64_t col = w - 1; col >= 0; --col) {
                const PackedCell cell = l.packedCell(col);
                if (!isContentLessCell(l, cell)) {
                    n = std::min(w, col + cell.width());
                    break;
                }
            }
            if (n < 1) continue;
            int64_t first = 0;
            // Indentation is left out of continuation rows, so that a link broken by a program
            // that indents its output reads as unbroken text. A target within that skipped space
            // is not inside the line and leaves targetInside false.
            if (isContinuationRow(u, start)) {
                first = Terminal::firstNonWhitespaceColumn(l, n);
                if (first >= n) continue;
                if (u == at.row && first <= targetCol && targetCol < n) targetInside = true;
            } else if (u == at.row && targetCol < n) {
                targetInside = true;
            }
            for (int64_t col = first; col < n; ++col) {
                const PackedCell cell = l.packedCell(col);
                // The right half of a wide character adds nothing; a space here would split the
                // text between every two wide characters.
                if (col > 0 && isContentLessCell(l, cell) && l.packedCell(col - 1).width() == 2) continue;
                const auto character = Terminal::linkCharacterAt(l, col);
                // The start is recorded before the text grows, so it is the offset of this
                // character's first unit. A cell without a character becomes a space, which keeps
                // words on either side of a gap apart.
                map.utf16Starts.push_back(int64_t(map.text.size()));
                appendUtf16(map.text,
                            character ? std::u32string_view(*character) : std::u32string_view(U" "));
                map.cells.push_back({u, col, cell.width() == 2 ? 2 : 1});
            }
        }
        if (map.text.empty() || map.cells.empty() || !targetInside) return std::nullopt;
        return map;
    }

private:
    Buffer& buffer_;
    int64_t cols_;
};

} // namespace

// Finds a URL or path under a cell by matching the joined text of its logical line and mapping the
// match back to cells. The first match that covers the target and is not preceded by a dollar sign
// wins.
std::optional<Terminal::LinkMatch> Terminal::implicitLinkMatch(Position at, Buffer& buffer) {
    ImplicitLinks links(buffer, cols_);
    const auto map = links.lineMap(at);
    if (!map || !implicitLinkRegex()) return std::nullopt;
    const auto covers = [&](const ImplicitLineMap::CellRef& cell) {
        return cell.row == map->targetRow && cell.col <= map->targetCol &&
               map->targetCol < cell.col + cell.width;
    };
    const auto firstTarget = std::find_if(map->cells.begin(), map->cells.end(), covers);
    if (firstTarget == map->cells.end()) return std::nullopt;
    const int64_t firstIndex = firstTarget - map->cells.begin();
    // The distance from a reverse iterator to rend is one more than the forward index, hence the
    // subtraction: a hit at index 6 gives 7 - 1.
    const int64_t lastIndex =
        int64_t(map->cells.rend() - std::find_if(map->cells.rbegin(), map->cells.rend(), covers)) - 1;
    const int64_t count = int64_t(map->cells.size());
    for (const RegexMatch& m : allMatches(map->text)) {
        if (m.end <= m.start) continue;
        const int64_t startOffset = map->characterAt(m.start);
        const int64_t endOffset = map->charactersBefore(m.end);
        // Matches arrive in text order, so once one starts past the target no later one can cover
        // it.
        if (startOffset > lastIndex) break;
        if (endOffset <= firstIndex) continue;
        if (m.start > 0 && map->text[size_t(m.start - 1)] == u'$') continue;
        if (startOffset >= count || endOffset <= startOffset) continue;
        // Collects one column range for each row the match touches. Cells 70 to 79 of row 10 and 4
        // to 9 of row 11 become 70 to 80 and 4 to 10, with exclusive ends. The map is ordered by
        // row, so rowRanges comes out from top to bottom.
        std::map<int64_t, ColumnRange> rows;
        bool onTarget = false;
        for (int64_t k = startOffset; k < std::min(endOffset, count); ++k) {
            const auto& cell = map->cells[size_t(k)];
            auto [it, added] = rows.try_emplace(cell.row, ColumnRange{cell.col, cell.col + cell.width});
            if (!added) {
                it->second.lowerBound = std::min(it->second.lowerBound, cell.col);
                it->second.upperBound = std::max(it->second.upperBound, cell.col + cell.width);
            }
            if (covers(cell)) onTarget = true;
        }
        const auto target = rows.find(map->targetRow);
        if (!onTarget || target == rows.end()) continue;
        LinkMatch match;
        std::u16string matched = map->text.substr(size_t(m.start), size_t(m.end - m.start));
        std::string text;
        for (size_t i = 0; i < matched.size(); ++i) {
            char32_t c = matched[i];
            // Surrogate pairs are put back together before encoding, as each half on its own is
            // not a character that UTF-8 can represent.
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < matched.size())
                c = 0x10000 + ((c - 0xD800) << 10) + (matched[++i] - 0xDC00);
            text += platform::Utf8::encode(std::u32string(1, c));
        }
        match.text = std::move(text);
        match.row = map->targetRow;
        // range covers the target row alone, while rowRanges and text describe the whole link.
        match.range = target->second;
        match.isExplicit = false;
        for (const auto& [row, range] : rows)
            if (range.lowerBound < range.upperBound) match.rowRanges.push_back({row, range});
        return match;
    }
    return std::nullopt;
}

// Reads the handler without creating one, unlike ensureKittyGraphics, so asking for a snapshot
// leaves the terminal unchanged.
KittyGraphicsRenderSnapshot Terminal::kittyGraphicsRenderSnapshot() const {
    // A terminal that never received a graphics command has no images: an empty snapshot.
    if (!kittyGraphics_) return {};
    return kittyGraphics_->renderSnapshot();
}

} // namespace pallux
