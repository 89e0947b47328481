/*
 * Finds terms in the terminal's buffer by matching against the joined text of a logical line
 * rather than against screen rows. A search turns a buffer position into a character offset, runs
 * a plain or ICU regex match on the cached line text, and turns the matched range back into a
 * column, row and cell count. The next and previous searches walk the rows around a selection and
 * wrap at the buffer's ends, while findAll sweeps from the top; all three call initLinesCache
 * before they read line entries. The last compiled regex and the last keyed term are kept between
 * calls, so a search changes the engine's state.
 */
#include "engine/text/SearchEngine.h"

#include <algorithm>
#include <string_view>

#include <unicode/uregex.h>

#include "engine/emulation/Terminal.h"

namespace pallux {

// Owns one ICU handle together with the pattern and case flag it was compiled for, which regexFor
// compares as the key. A null handle stands for a pattern that failed to compile.
struct SearchEngine::CompiledRegex {
    std::string pattern;
    bool caseSensitive = false;
    URegularExpression* regex = nullptr;

    ~CompiledRegex() {
        if (regex) uregex_close(regex);
    }
};

SearchEngine::SearchEngine(Terminal& terminal, SearchLineCache& lineCache)
    : terminal_(terminal), lineCache_(lineCache) {}

// Defined here because the unique_ptr member needs CompiledRegex to be a complete type when it is
// destroyed.
SearchEngine::~SearchEngine() = default;

bool SearchEngine::isNonWordCharacter(std::u16string_view c) {
    static constexpr std::u16string_view set = u" ~!@#$%^&*()+`-=[]{}|\\;:\"',./<>?";
    // A character of more than one UTF-16 unit, such as punctuation with a combining accent,
    // counts as part of a word, and so does an empty view.
    return c.size() == 1 && set.find(c[0]) != std::u16string_view::npos;
}

namespace {

int64_t cellCharacterCount(const BufferLine& line, PackedCell cell, GraphemeSegmenter& segmenter) {
    if (cell.kind() != PackedCell::grapheme) return 1;
    // The floor of 1 makes a grapheme cell advance the character count like any other cell, even
    // if its text segments to nothing.
    return std::max<int64_t>(1, segmenter.characterCount(line.arena()->text(cell)));
}

int64_t cellStep(PackedCell cell) {
    return cell.widthState() == RenderSnapshotWidthState::wide ? 2 : 1;
}

} // namespace

// Walks the wrapped rows while columns remain, taking one terminal width off per row. With 10
// columns and cols = 17, it counts the cells in the first 10 columns of the start row and the
// first 7 of the next. A wide cell that begins before the limit is counted whole.
int64_t SearchEngine::bufferColsToStringOffset(int64_t startRow, int64_t cols) {
    Buffer& buffer = terminal_.buffer();
    const int64_t count = buffer.lines().count();
    const int64_t width = terminal_.cols();
    int64_t result = 0;
    for (int64_t row = startRow; cols > 0 && row >= 0 && row < count;) {
        const BufferLine& line = *buffer.lines()[row];
        const int64_t limit = std::min(width, cols);
        if (line.count() == 0) {
            result += 1;
        } else {
            for (int64_t c = 0; c < limit && c < line.count();) {
                const PackedCell cell = line.packedCell(c);
                result += cellCharacterCount(line, cell, lineCache_.segmenter());
                c += cellStep(cell);
            }
        }
        ++row;
        // The logical line ends at the first row that is not a continuation, so a column beyond it
        // adds nothing more. The previous search relies on this when it passes a column larger
        // than the line.
        if (row >= count || !buffer.lines()[row]->isWrapped()) break;
        cols -= width;
    }
    return result;
}

// Walks the row's cells, adding up their characters until the offset is reached. An offset that
// falls inside a cell holding several characters gives that cell's own column, or with roundUp the
// column after it.
int64_t SearchEngine::stringLengthToBufferSize(int64_t row, int64_t offset, bool roundUp) {
    Buffer& buffer = terminal_.buffer();
    if (row < 0 || row >= buffer.lines().count() || offset == 0) return 0;
    const BufferLine& line = *buffer.lines()[row];
    int64_t seen = 0;
    for (int64_t c = 0;;) {
        // An offset beyond the row's cells yields the column where the cells stop.
        if (c >= line.count()) return c;
        const PackedCell cell = line.packedCell(c);
        const int64_t next = c + cellStep(cell);
        const int64_t end = seen + cellCharacterCount(line, cell, lineCache_.segmenter());
        if (offset < end) return roundUp ? next : c;
        // An offset on a cell boundary gives the next cell whatever the rounding: after one wide
        // character, offset 1 is column 2.
        if (offset == end) return next;
        c = next;
        seen = end;
    }
}

// Looks at just the two neighbours of the range. The edges of the logical line count as
// boundaries, but a soft wrap inside it does not.
bool SearchEngine::isWholeWord(SearchCharacterRange range, const SearchText& line) const {
    const bool before = range.start == 0 || isNonWordCharacter(line.character(range.start - 1));
    const bool after = range.end >= line.characterCount() || isNonWordCharacter(line.character(range.end));
    return before && after;
}

// Keeps a single compiled pattern. The returned handle stays owned by compiledRegex_ and is closed
// once a call with another pattern or case flag replaces it, so callers must not close or store
// it.
URegularExpression* SearchEngine::regexFor(std::string_view pattern, bool caseSensitive) {
    if (compiledRegex_ && compiledRegex_->pattern == pattern &&
        compiledRegex_->caseSensitive == caseSensitive)
        return compiledRegex_->regex;
    auto compiled = std::make_unique<CompiledRegex>();
    compiled->pattern = std::string(pattern);
    compiled->caseSensitive = caseSensitive;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    const std::u16string source = utf16Of(pattern);
    URegularExpression* regex =
        uregex_open(source.data(), static_cast<int32_t>(source.size()),
                    caseSensitive ? 0 : UREGEX_CASE_INSENSITIVE, &parseError, &status);
    if (U_FAILURE(status)) {
        if (regex) uregex_close(regex);
        regex = nullptr;
    }
    // A pattern that does not compile is remembered as such and not compiled again.
    compiled->regex = regex;
    compiledRegex_ = std::move(compiled);
    return regex;
}

std::optional<SearchCharacterRange> SearchEngine::match(std::string_view term, const SearchText& line,
                                                        int64_t from, const SearchOptions& options,
                                                        bool isReverseSearch) {
    // The result is used as an index into starts(), so it has to stay between 0 and the character
    // count.
    from = std::clamp<int64_t>(from, 0, line.characterCount());
    const auto accept = [&](SearchCharacterRange r) {
        // Empty ranges are refused because findAll continues from the end of the previous match
        // and would otherwise loop forever at the same place.
        return r.length() > 0 && (!options.wholeWord || isWholeWord(r, line));
    };
    if (options.regex) {
        URegularExpression* regex = regexFor(term, options.caseSensitive);
        if (!regex) return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        const auto& text = line.text();
        // ICU refers to this text instead of copying it, so a reused expression has to be given
        // the current line on each call.
        uregex_setText(regex, text.data(), static_cast<int32_t>(text.size()), &status);
        const int32_t at = line.starts()[from];
        // A forward search covers the text from the starting character on; a reverse search covers
        // the text before it, so a match has to end there at the latest.
        const int32_t regionStart = isReverseSearch ? 0 : at;
        const int32_t regionEnd = isReverseSearch ? at : static_cast<int32_t>(text.size());
        uregex_setRegion(regex, regionStart, regionEnd, &status);
        // Look-behind may see the text before the region, as a match at a line's start would.
        uregex_useTransparentBounds(regex, true, &status);
        // With anchoring bounds off, ^ and $ refer to the whole line and not to the region.
        // Otherwise a later step of findAll would let ^ match in mid-line.
        uregex_useAnchoringBounds(regex, false, &status);
        // ICU functions return at once when status already holds a failure, so this one check
        // covers the four calls above.
        if (U_FAILURE(status)) return std::nullopt;
        std::optional<SearchCharacterRange> last;
        while (uregex_findNext(regex, &status) && U_SUCCESS(status)) {
            const int32_t s = uregex_start(regex, 0, &status);
            const int32_t e = uregex_end(regex, 0, &status);
            // Patterns such as x* also match nothing: on \"xxx\" from character 3 the sole match
            // is empty, and skipping it ends the search without a result.
            if (U_FAILURE(status) || e <= s) continue;
            // ICU reports UTF-16 indices. The range is widened to whole characters, so a match
            // that covers part of a cluster takes in all of it.
            const SearchCharacterRange r{line.characterAtOrBefore(s), line.characterAtOrAfter(e)};
            if (!accept(r)) continue;
            if (!isReverseSearch) return r;
            // A reverse search sweeps left to right and keeps the last accepted match. For aa in
            // \"aaa\" that is characters 0 to 2, not 1 to 3.
            last = r;
        }
        return last;
    }

    // Keying the term is repeated only when the term or case flag changes. The emptiness test
    // covers the first use, when the stored source and flag still have their defaults.
    if (keyedTermSource_ != term || keyedTermCaseSensitive_ != options.caseSensitive || keyedTerm_.empty()) {
        keyedTermSource_ = std::string(term);
        keyedTermCaseSensitive_ = options.caseSensitive;
        keyedTerm_ = SearchText::keyedTerm(term, options.caseSensitive);
    }
    auto found = line.find(keyedTerm_, options.caseSensitive, from, isReverseSearch);
    // A candidate rejected by the whole-word rule moves the search by one character, not by the
    // term's length, so overlapping candidates are still tried. For cat in \"cats my_cat\", the
    // candidate at 0 is refused and the search resumes at 1.
    while (found && !accept(*found)) {
        if (!isReverseSearch) {
            const int64_t next = found->start + 1;
            if (next >= line.characterCount()) return std::nullopt;
            found = line.find(keyedTerm_, options.caseSensitive, next, false);
        } else {
            const int64_t end = found->end - 1;
            if (end <= 0) return std::nullopt;
            found = line.find(keyedTerm_, options.caseSensitive, end, true);
        }
    }
    return found;
}

// Maps a character range of the logical line back to buffer cells. With 10 columns, \"hello\" in
// \"1234567hello\" covers characters 7 to 12: it starts in row 0 at column 7 and ends in row 1 at
// column 2, so the size is 2 - 7 + 10 = 5.
SearchResult SearchEngine::resultFor(std::string_view term, const SearchLineCache::Entry& entry,
                                     int64_t firstRow, SearchCharacterRange m, const SearchOptions& options) {
    const auto& offsets = entry.lineOffsets;
    const size_t k = offsets.size();
    const int64_t len = m.length();
    // The rows of the logical line where the match starts and ends; an end exactly at a row's end
    // lands at column 0 of the next row.
    const auto rowOf = [&](size_t from, int64_t offset) {
        // Takes the first row whose successor starts beyond the offset; with no such successor the
        // last row holds it.
        for (size_t idx = from; idx + 1 < k; ++idx)
            if (offsets[idx + 1] > offset) return idx;
        return k - 1;
    };
    const size_t i = rowOf(0, m.start);
    const size_t j = rowOf(i, m.start + len);
    const int64_t col =
        stringLengthToBufferSize(firstRow + static_cast<int64_t>(i), m.start - offsets[i], false);
    const int64_t endCol =
        stringLengthToBufferSize(firstRow + static_cast<int64_t>(j), m.start + len - offsets[j], true);
    SearchResult result;
    result.term = options.regex ? entry.line.utf8(m) : std::string(term);
    result.col = col;
    result.row = firstRow + static_cast<int64_t>(i);
    result.size = endCol - col + terminal_.cols() * static_cast<int64_t>(j - i);
    return result;
}

std::optional<SearchResult> SearchEngine::findInLine(std::string_view term, Position& searchPosition,
                                                     const SearchOptions& options, bool isReverseSearch) {
    Buffer& buffer = terminal_.buffer();
    const int64_t count = buffer.lines().count();
    if (searchPosition.row < 0 || searchPosition.row >= count) return std::nullopt;
    if (buffer.lines()[searchPosition.row]->isWrapped()) {
        // The caller must go on to the row above with the same position object. With 10 columns,
        // column 3 of a continuation row becomes column 13 of the row above it.
        if (isReverseSearch) {
            // The row above carries the column on into its logical line.
            searchPosition.col += terminal_.cols();
            return std::nullopt;
        }
        int64_t row = searchPosition.row;
        int64_t col = searchPosition.col;
        // Climbs to the first row of the logical line, since that is the row its entry is looked
        // up by. With 10 columns, {2, 1} becomes {12, 0}.
        while (buffer.lines()[row]->isWrapped()) {
            if (row == 0) {
                // The line's first row has scrolled away: it is never searched.
                searchPosition = {col, -1};
                return std::nullopt;
            }
            --row;
            col += terminal_.cols();
        }
        searchPosition = {col, row};
    }
    const SearchLineCache::Entry& entry = lineCache_.entry(searchPosition.row);
    // The column count includes cells that were not written and are not part of the text, so the
    // offset is capped at the text's length.
    const int64_t start = std::min(entry.line.characterCount(),
                                   bufferColsToStringOffset(searchPosition.row, searchPosition.col));
    if (isReverseSearch && !options.regex && start < lineCache_.segmenter().characterCount(term))
        return std::nullopt;
    const auto m = match(term, entry.line, start, options, isReverseSearch);
    if (!m) return std::nullopt;
    return resultFor(term, entry, searchPosition.row, *m, options);
}

// Searches the rest of the starting line, then the lines below, then those above from the top, and
// last the selection's own line from its row's first column. That final step can return the
// current match again when there is no other.
std::optional<SearchResult>
SearchEngine::findNextWithSelection(std::string_view term, const SearchOptions& options,
                                    const std::optional<std::string>& cachedSearchTerm,
                                    const std::optional<SearchSelection>& previousSelection) {
    if (term.empty()) return std::nullopt;
    lineCache_.initLinesCache();
    Buffer& buffer = terminal_.buffer();
    const int64_t count = buffer.lines().count();
    // The same term again continues after the current match; a new one may match right at it.
    const Position start = !previousSelection                              ? Position{0, 0}
                           : cachedSearchTerm && *cachedSearchTerm == term ? previousSelection->end
                                                                           : previousSelection->start;
    // findInLine may rewrite its position, so it gets a copy and the row ranges below still use
    // the original start.
    Position position = start;
    if (auto r = findInLine(term, position, options, false)) return r;
    const auto searchRows = [&](int64_t from, int64_t to) -> std::optional<SearchResult> {
        for (int64_t row = from; row < to; ++row) {
            // Continuation rows are skipped because their text is searched with the first row of
            // their line.
            if (buffer.lines()[row]->isWrapped()) continue;
            Position p{0, row};
            if (auto r = findInLine(term, p, options, false)) return r;
        }
        return std::nullopt;
    };
    if (auto r = searchRows(start.row + 1, count)) return r;
    if (auto r = searchRows(0, std::min(start.row, count))) return r;
    if (previousSelection) {
        Position p{0, previousSelection->start.row};
        return findInLine(term, p, options, false);
    }
    return std::nullopt;
}

std::optional<SearchResult>
SearchEngine::findPreviousWithSelection(std::string_view term, const SearchOptions& options,
                                        const std::optional<std::string>& cachedSearchTerm,
                                        const std::optional<SearchSelection>& previousSelection) {
    if (term.empty()) return std::nullopt;
    lineCache_.initLinesCache();
    const int64_t last = terminal_.buffer().lines().count() - 1;
    const int64_t cols = terminal_.cols();
    // The column after the last one puts the whole bottom row before the starting point.
    Position position{cols, last};
    int64_t origin = last;
    if (previousSelection) {
        // For the same term the match has to end at or before the selection's start, which
        // excludes the current match.
        position = previousSelection->start;
        origin = position.row;
        if (!cachedSearchTerm || *cachedSearchTerm != term) {
            // A new term first selects the match under the current selection.
            Position p = previousSelection->start;
            // Uses its own copy, because a forward search may move the position to another row.
            if (auto r = findInLine(term, p, options, false)) return r;
            position = previousSelection->end;
            origin = position.row;
        }
    }
    if (auto r = findInLine(term, position, options, true)) return r;
    // Rows above the origin are searched in full. The column keeps growing over continuation rows
    // and is not reset, which does no harm because the offset stops at the end of the logical
    // line.
    position.col = std::max(position.col, cols);
    for (int64_t row = origin - 1; row >= 0; --row) {
        position.row = row;
        if (auto r = findInLine(term, position, options, true)) return r;
    }
    if (origin != last) {
        // The second pass includes the origin row, this time at full width, so a match behind the
        // starting column can be found there.
        for (int64_t row = last; row >= origin; --row) {
            position.row = row;
            if (auto r = findInLine(term, position, options, true)) return r;
        }
    }
    return std::nullopt;
}

std::vector<SearchResult> SearchEngine::findAll(std::string_view term, const SearchOptions& options,
                                                int64_t limit) {
    std::vector<SearchResult> results;
    if (term.empty() || limit <= 0) return results;
    lineCache_.initLinesCache();
    Buffer& buffer = terminal_.buffer();
    const int64_t count = buffer.lines().count();
    for (int64_t row = 0; row < count; ++row) {
        // This also passes over a continuation row at the very top, whose first row is no longer
        // in the buffer.
        if (buffer.lines()[row]->isWrapped()) continue;
        const SearchLineCache::Entry& entry = lineCache_.entry(row);
        for (int64_t from = 0;;) {
            const auto m = match(term, entry.line, from, options, false);
            if (!m) break;
            results.push_back(resultFor(term, entry, row, *m, options));
            if (static_cast<int64_t>(results.size()) >= limit) return results;
            // Continuing at the end keeps matches apart: aa in \"aaaa\" is found at 0 and 2, not
            // at 1.
            from = m->end;
        }
    }
    return results;
}

} // namespace pallux
