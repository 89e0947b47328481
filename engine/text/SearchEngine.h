#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/screen/Position.h"
#include "engine/text/SearchLineCache.h"

struct URegularExpression;

namespace pallux {

class Terminal;

struct SearchOptions {
    bool caseSensitive = false;
    bool regex = false;
    bool wholeWord = false;
    bool operator==(const SearchOptions&) const = default;
};

// A match in buffer coordinates: start column, ring row, and the cells up to the cell after it.
struct SearchResult {
    // The term, or for a regular expression the matched text.
    std::string term;
    int64_t col = 0;
    int64_t row = 0;
    int64_t size = 0;
    bool operator==(const SearchResult&) const = default;
};

// A match's span; `end` is the cell after its last cell.
struct SearchSelection {
    Position start;
    Position end;
    bool operator==(const SearchSelection&) const = default;
};

// Finds plain text or ICU regular expressions in the active buffer, over logical lines (rows joined
// across soft wraps), with or without case and optionally whole words only. Offsets into a line's
// text count characters (grapheme clusters). The caller holds the terminal lock.
class SearchEngine {
public:
    SearchEngine(Terminal& terminal, SearchLineCache& lineCache);
    ~SearchEngine();
    SearchEngine(const SearchEngine&) = delete;
    SearchEngine& operator=(const SearchEngine&) = delete;

    // The characters that may stand next to a whole-word match: space and ASCII punctuation except
    // the underscore.
    static bool isNonWordCharacter(std::u16string_view character);

    // Characters before a column of the logical line that starts at `startRow` (earlier rows count
    // as the terminal's full width).
    int64_t bufferColsToStringOffset(int64_t startRow, int64_t cols);
    // The column where `offset` characters of one row end; a start rounds down, an end up.
    int64_t stringLengthToBufferSize(int64_t row, int64_t offset, bool roundUp);
    bool isWholeWord(SearchCharacterRange range, const SearchText& line) const;
    // One match in a line's text from character `from`: after it, or for a reverse search before it.
    std::optional<SearchCharacterRange> match(std::string_view term, const SearchText& line, int64_t from,
                                              const SearchOptions& options, bool isReverseSearch);
    // One match in the logical line that holds `searchPosition` (col, row), which it may rewrite.
    std::optional<SearchResult> findInLine(std::string_view term, Position& searchPosition,
                                           const SearchOptions& options, bool isReverseSearch);
    std::optional<SearchResult>
    findNextWithSelection(std::string_view term, const SearchOptions& options,
                          const std::optional<std::string>& cachedSearchTerm,
                          const std::optional<SearchSelection>& previousSelection);
    std::optional<SearchResult>
    findPreviousWithSelection(std::string_view term, const SearchOptions& options,
                              const std::optional<std::string>& cachedSearchTerm,
                              const std::optional<SearchSelection>& previousSelection);
    // Every match in buffer order, at most `limit`; matches do not overlap.
    std::vector<SearchResult> findAll(std::string_view term, const SearchOptions& options, int64_t limit);

private:
    struct CompiledRegex;
    // The compiled pattern for these settings: reused while they stay, none when it did not compile.
    URegularExpression* regexFor(std::string_view pattern, bool caseSensitive);
    SearchResult resultFor(std::string_view term, const SearchLineCache::Entry& entry, int64_t firstRow,
                           SearchCharacterRange match, const SearchOptions& options);

    Terminal& terminal_;
    SearchLineCache& lineCache_;
    std::unique_ptr<CompiledRegex> compiledRegex_;
    // The plain term in comparison form, for the term and case flag it was made for.
    std::string keyedTermSource_;
    bool keyedTermCaseSensitive_ = false;
    std::u16string keyedTerm_;
};

} // namespace pallux
