/*
 * Works out what a double click selects. The clicked position is clamped into the buffer, then the
 * logical line around it, joined from wrapped rows, is searched for a URL, a path and quoted text,
 * in that order. If none covers the click, the clicked character's class decides: a run on that
 * row, a bracketed expression that may span rows, or an empty selection. The smart searches work
 * on indexes into a list of characters, which are mapped back to cells at the end. End columns and
 * upper bounds are exclusive throughout.
 */
#include <algorithm>
#include <cstdint>

#include "engine/emulation/Terminal.h"
#include "engine/screen/Buffer.h"
#include "engine/text/SelectionService.h"
#include "platform/unicode/WordClassData.h"

namespace pallux {
namespace {

// Only the first scalar decides, so "e" followed by a combining accent still counts as a letter.
bool isLetter(const std::u32string& c) {
    return !c.empty() && platform::WordClassData::isAlphabetic(c.front());
}

bool isNumber(const std::u32string& c) {
    return !c.empty() && platform::WordClassData::isNumeric(c.front());
}

bool isLetterOrNumber(const std::u32string& c) {
    return isLetter(c) || isNumber(c);
}

// Needs exactly one scalar: a bracket or space that carries a combining mark does not match.
bool is(const std::u32string& c, char32_t scalar) {
    return c.size() == 1 && c.front() == scalar;
}

// One scalar below U+0080; CR LF counts as LF.
std::optional<char32_t> asciiValue(const std::u32string& c) {
    if (c.size() == 1 && c.front() < 0x80) return c.front();
    if (c == U"\r\n") return U'\n';
    return std::nullopt;
}

bool isOneOf(const std::u32string& c, std::u32string_view set) {
    return c.size() == 1 && set.find(c.front()) != std::u32string_view::npos;
}

bool isAsciiDigit(const std::u32string& c) {
    return c.size() == 1 && c.front() >= U'0' && c.front() <= U'9';
}

bool isAsciiLetter(const std::u32string& c) {
    return c.size() == 1 &&
           ((c.front() >= U'a' && c.front() <= U'z') || (c.front() >= U'A' && c.front() <= U'Z'));
}

bool isNull(const std::u32string& c) {
    return is(c, U'\0');
}
bool isSpace(const std::u32string& c) {
    return is(c, U' ');
}
bool isWordCharacter(const std::u32string& c) {
    return isLetterOrNumber(c) || isOneOf(c, U"._-");
}

bool isURLCharacter(const std::u32string& c) {
    // ASCII is judged by the printable range minus the excluded marks. A character with no ASCII
    // value, including a letter with a combining accent, must be a letter or number, so "€" ends a
    // URL and "é" does not.
    if (auto v = asciiValue(c))
        return *v >= 0x21 && *v <= 0x7E &&
               std::u32string_view(U"<>\"'`{}|\\^").find(*v) == std::u32string_view::npos;
    return isLetterOrNumber(c);
}

bool isSchemeCharacter(const std::u32string& c) {
    return isAsciiLetter(c) || isAsciiDigit(c) || isOneOf(c, U"+.-");
}
bool isPathCharacter(const std::u32string& c) {
    return isLetterOrNumber(c) || isOneOf(c, U":/._-~+@");
}

// One zero scalar, not an empty string: isNull needs a size of one to match it.
const std::u32string nullCharacter(1, U'\0');

// The character the rules see at a position. The right half of a wide character reads as that
// character, so a run of wide letters scans as one word and its ends fall on whole characters;
// columns past the stored cells read as never-written.
std::u32string characterAt(Buffer& buffer, Position p) {
    // Out-of-range reads give the null character, so a scan for nulls would never end by itself.
    // Callers must bound the column.
    if (p.row < 0 || p.row >= buffer.lines().count() || p.col < 0) return nullCharacter;
    const BufferLine& line = *buffer.lines()[p.row];
    if (p.col >= line.count()) return nullCharacter;
    int64_t col = p.col;
    // Steps left only when state 2 has a state 1 cell directly before it. A right half without its
    // left half is read as it stands.
    if (line.packedCell(col).widthStateCode() == 2 && col > 0 &&
        line.packedCell(col - 1).widthStateCode() == 1)
        --col;
    return line[col].getCharacter();
}

std::optional<char32_t> closerFor(const std::u32string& c) {
    if (is(c, U'(')) return U')';
    if (is(c, U'[')) return U']';
    if (is(c, U'{')) return U'}';
    return std::nullopt;
}

std::optional<char32_t> openerFor(const std::u32string& c) {
    if (is(c, U')')) return U'(';
    if (is(c, U']')) return U'[';
    if (is(c, U'}')) return U'{';
    return std::nullopt;
}

// A signed length, so it compares with the int64_t indexes without conversion.
int64_t size(const std::vector<std::u32string>& chars) {
    return static_cast<int64_t>(chars.size());
}

} // namespace

// ---- Plain selection by character class

void SelectionService::selectWordOrExpression(Position at, Buffer& in) {
    setIsBlock(false);
    // Kept at zero or more because std::clamp requires its upper limit not to be below the lower
    // one, even for an empty buffer.
    const int64_t highestCol = std::max<int64_t>(terminal().cols() - 1, 0);
    const int64_t lastRow = std::max<int64_t>(in.lines().count() - 1, 0);
    const Position p{std::clamp<int64_t>(at.col, 0, highestCol), std::clamp<int64_t>(at.row, 0, lastRow)};
    if (auto range = smartWordRange(p, in)) {
        setStart(range->start);
        setEnd(range->end);
    } else {
        selectPlainWordOrExpression(p, in);
    }
    setSelectionMode(SelectionMode::word);
    // Must follow the range search, since it reads back the start and end that the search has just
    // set.
    setWordSelectionAnchor(WordAnchor{start(), end()});
    setRowSelectionAnchor(std::nullopt);
    setSelectingRows(false);
    setActiveAndNotify();
}

void SelectionService::selectPlainWordOrExpression(Position at, Buffer& in) {
    const std::u32string c = characterAt(in, at);
    if (isNull(c)) return simpleScanSelection(at, in, isNull);
    if (isSpace(c)) return simpleScanSelection(at, in, isSpace);
    // The click must be on a letter or number, but the scan then also takes ".", "_" and "-".
    // Clicking "b" in "foo.bar-baz" selects all of it, while clicking the "." falls through to the
    // empty selection below.
    if (isLetterOrNumber(c)) return simpleScanSelection(at, in, isWordCharacter);
    // closerFor has an answer only for an opening bracket, so its partner lies ahead; openerFor
    // covers the reverse case.
    if (closerFor(c)) return balancedSearchForward(at, in);
    if (openerFor(c)) return balancedSearchBackward(at, in);
    setStart(at);
    setEnd(at);
}

// Stays on one row and ignores wrapping. The right scan starts on the clicked cell itself, so it
// stops one past the run: in "ab   cd", a click on column 3 gives 2 to 5. If the clicked cell
// fails the test, both ends stay on it and the selection is empty.
void SelectionService::simpleScanSelection(Position from, Buffer& in, const CharacterTest& includeFunc) {
    int64_t first = from.col;
    if (includeFunc(characterAt(in, from)))
        while (first > 0 && includeFunc(characterAt(in, {first - 1, from.row})))
            --first;
    int64_t last = from.col;
    while (last < terminal().cols() && includeFunc(characterAt(in, {last, from.row})))
        ++last;
    setStart({first, from.row});
    setEnd({last, from.row});
}

// Moves to one edge of the run without changing the selection. In "ab.cd  ef", column 3 goes
// forward to 5, just past the word, and backward to 0, its first column. Brackets and other
// punctuation return the position unchanged.
Position SelectionService::extendToWordBoundary(Position position, Buffer& in, int64_t direction) {
    const std::u32string c = characterAt(in, position);
    bool (*inClass)(const std::u32string&) = nullptr;
    if (isNull(c))
        inClass = isNull;
    else if (isSpace(c))
        inClass = isSpace;
    else if (isLetterOrNumber(c))
        inClass = isWordCharacter;
    else
        return position;
    int64_t col = position.col;
    if (direction >= 0) {
        while (col < terminal().cols() && inClass(characterAt(in, {col, position.row})))
            ++col;
    } else {
        while (col > 0 && inClass(characterAt(in, {col - 1, position.row})))
            --col;
    }
    return {col, position.row};
}

std::optional<SelectionService::Word> SelectionService::word(Position at, Buffer& in) {
    const int64_t cols = terminal().cols();
    // A position outside the screen width or the buffer yields no word here; it is not clamped as
    // a double click is.
    if (at.col < 0 || at.col >= cols || at.row < 0 || at.row >= in.lines().count()) return std::nullopt;
    // Tests the wider word class, so the "-" in "abc-def" finds the word although a double click
    // there selects nothing.
    if (!isWordCharacter(characterAt(in, at))) return std::nullopt;
    int64_t first = at.col;
    while (first > 0 && isWordCharacter(characterAt(in, {first - 1, at.row})))
        --first;
    int64_t last = at.col + 1;
    while (last < cols && isWordCharacter(characterAt(in, {last, at.row})))
        ++last;
    std::string text;
    for (const Line& line : terminal().getSelectedLines({first, at.row}, {last, at.row}, in))
        for (const LineFragment& fragment : line.fragments())
            if (fragment.text) text += *fragment.text;
    if (text.empty()) return std::nullopt;
    return Word{std::move(text), {first, at.row}};
}

// ---- Bracketed expressions

void SelectionService::balancedSearchForward(Position from, Buffer& in) {
    setStart(from);
    const int64_t cols = terminal().cols();
    // The forward search ends at the last row of the current view or of the buffer, whichever
    // comes first, so scrolling back can hide a match. The backward search has no such limit and
    // runs to row 0.
    const int64_t bottom = std::min(in.yDisp() + in.rows(), in.lines().count());
    // A stack of the closers still awaited, innermost last. A closer that is not on top is
    // skipped: in "x ( [ ) ] )", a click on column 2 passes the first ")", pops "]" at 8 and ")"
    // at 10, and ends at 11.
    std::vector<char32_t> expected;
    for (int64_t row = std::max<int64_t>(from.row, 0); row < bottom; ++row) {
        for (int64_t col = row == from.row ? std::max<int64_t>(from.col, 0) : 0; col < cols; ++col) {
            const std::u32string c = characterAt(in, {col, row});
            if (auto closer = closerFor(c)) {
                expected.push_back(*closer);
            } else if (!expected.empty() && is(c, expected.back())) {
                expected.pop_back();
                if (expected.empty()) return setEnd({col + 1, row});
            }
        }
    }
    setStart(from);
    setEnd(from);
}

// The mirror search: each closer met going left pushes its opener, starting with the clicked one.
// In "( ] )" the "]" puts "[" on top, so the "(" no longer matches and the selection is empty.
void SelectionService::balancedSearchBackward(Position from, Buffer& in) {
    setEnd(from);
    const int64_t cols = terminal().cols();
    // Rows past the buffer hold no brackets: start from its last row.
    const int64_t firstRow = std::min(from.row, in.lines().count() - 1);
    std::vector<char32_t> expected;
    for (int64_t row = firstRow; row >= 0; --row) {
        // Only the clicked row starts at the click; rows above are read from their last column.
        for (int64_t col = row == from.row ? std::min(from.col, cols - 1) : cols - 1; col >= 0; --col) {
            const std::u32string c = characterAt(in, {col, row});
            if (auto opener = openerFor(c)) {
                expected.push_back(*opener);
            } else if (!expected.empty() && is(c, expected.back())) {
                expected.pop_back();
                if (expected.empty()) {
                    setStart({col, row});
                    return setEnd({from.col + 1, from.row});
                }
            }
        }
    }
    setStart(from);
    setEnd(from);
}

// ---- Smart ranges: URLs, paths and quoted text on one logical line

std::vector<SelectionService::LineCell> SelectionService::logicalLineCells(int64_t through, Buffer& in) {
    std::vector<LineCell> cells;
    const int64_t count = in.lines().count();
    if (through < 0 || through >= count) return cells;
    // The wrapped flag marks a row that continues the one above, so going up tests the current row
    // and going down tests the next. Each direction stops after 100 rows, which bounds the work:
    // row 120 of a 250-row line yields rows 20 to 220.
    int64_t first = through;
    while (first > 0 && through - first <= 99 && in.lines()[first]->isWrapped())
        --first;
    int64_t last = through;
    while (last + 1 < count && last - through <= 99 && in.lines()[last + 1]->isWrapped())
        ++last;
    const int64_t cols = terminal().cols();
    cells.reserve(static_cast<size_t>((last - first + 1) * std::max<int64_t>(cols, 0)));
    for (int64_t row = first; row <= last; ++row) {
        const BufferLine& line = *in.lines()[row];
        const int64_t limit = std::min(line.count(), cols);
        for (int64_t k = 0; k < limit; ++k) {
            const CharData cell = line[k];
            // Zero-width cells get no entry of their own. The right half of a wide character is
            // covered by the width of 2 stored with its left half.
            if (cell.width == 0) continue;
            std::u32string character = cell.getCharacter();
            // A wide character that did not fit at the end of a row left this gap before wrapping.
            if (row != last && k == limit - 1 && isNull(character)) continue;
            cells.push_back({std::move(character), row, k, cell.width});
        }
    }
    return cells;
}

std::optional<SelectionService::WordAnchor> SelectionService::smartWordRange(Position at, Buffer& in) {
    const std::vector<LineCell> cells = logicalLineCells(at.row, in);
    // Compares against the cell's full width, so a click on either half of a wide character finds
    // it. A click on a skipped gap or past the stored cells finds nothing and falls back to the
    // plain rules.
    auto hit = std::find_if(cells.begin(), cells.end(), [&](const LineCell& cell) {
        return cell.row == at.row && cell.col <= at.col && at.col < cell.col + cell.width;
    });
    if (hit == cells.end()) return std::nullopt;
    const int64_t i = hit - cells.begin();
    std::vector<std::u32string> chars;
    chars.reserve(cells.size());
    for (const LineCell& cell : cells)
        chars.push_back(cell.character);
    std::optional<IndexRange> range = urlRange(chars, i);
    if (!range) range = pathRange(chars, i);
    if (!range) range = quotedRange(chars, i);
    if (!range) return std::nullopt;
    const LineCell& first = cells[static_cast<size_t>(range->lowerBound)];
    // Each range found covers at least one character, so upperBound - 1 is a valid index. Adding
    // the width puts the end past both halves of a wide character.
    const LineCell& last = cells[static_cast<size_t>(range->upperBound - 1)];
    return WordAnchor{{first.col, first.row}, {last.col + last.width, last.row}};
}

std::optional<SelectionService::IndexRange>
SelectionService::urlRange(const std::vector<std::u32string>& chars, int64_t containing) {
    const int64_t i = containing;
    if (i < 0 || i >= size(chars) || !isURLCharacter(chars[i])) return std::nullopt;
    int64_t n = i;
    while (n > 0 && isURLCharacter(chars[n - 1]))
        --n;
    int64_t m = i + 1;
    while (m < size(chars) && isURLCharacter(chars[m]))
        ++m;

    struct Candidate {
        int64_t start;
        int64_t body;
    };
    std::vector<Candidate> candidates;
    for (int64_t j = n; j < m;) {
        if (is(chars[j], U':') && j + 2 < m && is(chars[j + 1], U'/') && is(chars[j + 2], U'/')) {
            if (j > n) {
                int64_t k = j;
                while (k > n && isSchemeCharacter(chars[k - 1]))
                    --k;
                // Digits run into a scheme ("123ftp://") are not part of it.
                while (k < j && !isLetter(chars[k]))
                    ++k;
                // With no letter before the "://" there is no scheme and no candidate.
                if (k < j) candidates.push_back({k, j + 3});
            }
            j += 3;
        } else if (j + 4 <= m && (is(chars[j], U'w') || is(chars[j], U'W')) && chars[j + 1] == chars[j] &&
                   chars[j + 2] == chars[j] && is(chars[j + 3], U'.')) {
            if (j > n && (isAsciiLetter(chars[j - 1]) || isAsciiDigit(chars[j - 1]) ||
                          isOneOf(chars[j - 1], U"+.-/@"))) {
                j += 1;
            } else {
                candidates.push_back({j, j + 4});
                j += 4;
            }
        } else {
            j += 1;
        }
    }
    for (const Candidate& candidate : candidates) {
        const int64_t end = trimURLEnd(chars, candidate.start, m);
        if (candidate.start <= i && i < end && candidate.body < end) return IndexRange{candidate.start, end};
    }
    return std::nullopt;
}

int64_t SelectionService::trimURLEnd(const std::vector<std::u32string>& chars, int64_t from, int64_t to) {
    int64_t a = std::max<int64_t>(from, 0);
    int64_t b = std::min(to, size(chars));
    while (a < b) {
        const std::u32string& last = chars[b - 1];
        if (isOneOf(last, U".,;:!?")) {
            --b;
            continue;
        }
        const char32_t closer = is(last, U')') ? U')' : is(last, U']') ? U']' : 0;
        if (!closer) break;
        const char32_t opener = closer == U')' ? U'(' : U'[';
        // Counts closers minus openers from the URL's own start, so an opener before the URL does
        // not save a closer. "Foo_(bar)" balances to 0 and keeps its bracket.
        int64_t balance = 0;
        for (int64_t k = a; k < b; ++k)
            balance += is(chars[k], closer) ? 1 : is(chars[k], opener) ? -1 : 0;
        if (balance <= 0) break;
        --b;
    }
    return b;
}

// Splits the run of path characters at its colons and looks for a piece with both a slash and
// something else, which rules out "///" and "plain.txt". Up to two number pieces are then added:
// "src/a.c:1:2:3" gives "src/a.c:1:2".
std::optional<SelectionService::IndexRange>
SelectionService::pathRange(const std::vector<std::u32string>& chars, int64_t containing) {
    const int64_t i = containing;
    if (i < 0 || i >= size(chars) || !isPathCharacter(chars[i])) return std::nullopt;
    int64_t n = i;
    while (n > 0 && isPathCharacter(chars[n - 1]))
        --n;
    int64_t m = i + 1;
    while (m < size(chars) && isPathCharacter(chars[m]))
        ++m;
    // A full stop that ends a sentence is not part of the name.
    while (m - n >= 2 && is(chars[m - 1], U'.') && isLetterOrNumber(chars[m - 2]))
        --m;

    std::vector<IndexRange> segments;
    int64_t segmentStart = n;
    for (int64_t k = n; k <= m; ++k) {
        // The end test must come first, because m may equal the list's size. It also closes the
        // final segment.
        if (k == m || is(chars[k], U':')) {
            segments.push_back({segmentStart, k});
            segmentStart = k + 1;
        }
    }
    auto isNumberSegment = [&](const IndexRange& s) {
        // An empty segment is not a number, so "/tmp/x::12" stops at "/tmp/x".
        if (s.upperBound <= s.lowerBound) return false;
        for (int64_t k = s.lowerBound; k < s.upperBound; ++k)
            if (!isAsciiDigit(chars[k])) return false;
        return true;
    };
    for (size_t index = 0; index < segments.size(); ++index) {
        const IndexRange& segment = segments[index];
        bool hasSlash = false;
        bool hasOther = false;
        for (int64_t k = segment.lowerBound; k < segment.upperBound; ++k)
            (is(chars[k], U'/') ? hasSlash : hasOther) = true;
        if (!hasSlash || !hasOther) continue;
        // A line and a column number may follow the name.
        int64_t end = segment.upperBound;
        for (size_t next = index + 1; next < segments.size() && next <= index + 2; ++next) {
            if (!isNumberSegment(segments[next])) break;
            end = segments[next].upperBound;
        }
        // The click may also be on the added numbers: clicking "42" in "/usr/lib/x.so:42" selects
        // the whole path.
        if (segment.lowerBound <= i && i < end) return IndexRange{segment.lowerBound, end};
    }
    return std::nullopt;
}

bool SelectionService::isDelimitingQuote(const std::vector<std::u32string>& chars, int64_t k, char32_t q) {
    if (k < 0 || k >= size(chars) || !is(chars[k], q)) return false;
    // An odd count of backslashes escapes the quote. With two, the first escapes the second and
    // the quote still delimits.
    int64_t backslashes = 0;
    while (k - backslashes > 0 && is(chars[k - backslashes - 1], U'\\'))
        ++backslashes;
    if (backslashes % 2 != 0) return false;
    // An apostrophe between letters belongs to the word ("don't").
    if (q == U'\'' && k > 0 && k + 1 < size(chars) && isLetter(chars[k - 1]) && isLetter(chars[k + 1]))
        return false;
    return true;
}

// Answers only when the click is on a quote mark. Delimiting marks of the same kind before it,
// counted from the start of the logical line, tell its role: an even count means it opens, an odd
// count that it closes. In "a" "b" with the quotes included, index 4 has two before it, so it
// opens and pairs with index 6, giving 4 to 7.
std::optional<SelectionService::IndexRange>
SelectionService::quotedRange(const std::vector<std::u32string>& chars, int64_t at) {
    if (at < 0 || at >= size(chars)) return std::nullopt;
    char32_t q = 0;
    for (char32_t quote : {U'"', U'\'', U'`'})
        if (is(chars[at], quote)) {
            q = quote;
            break;
        }
    if (!q || !isDelimitingQuote(chars, at, q)) return std::nullopt;
    int64_t before = 0;
    int64_t nearest = -1;
    for (int64_t k = 0; k < at; ++k)
        if (isDelimitingQuote(chars, k, q)) {
            ++before;
            nearest = k;
        }
    // An odd count means at least one earlier mark was seen, so nearest is no longer -1.
    if (before % 2 != 0) return IndexRange{nearest, at + 1};
    for (int64_t j = at + 1; j < size(chars); ++j)
        if (isDelimitingQuote(chars, j, q)) return IndexRange{at, j + 1};
    return std::nullopt;
}

} // namespace pallux
