/*
 * Runs forward and backward searches through the engine and stores the term, result and span of
 * each, which the next search receives as its starting point. The line cache is shared with the
 * engine, and invalidate drops it together with the last match.
 */
#include "engine/text/SearchService.h"

#include <algorithm>
#include <utility>

#include "engine/emulation/Terminal.h"

namespace pallux {

// The cache and the engine are built from *terminal_, so the pointer must not be null and must be
// declared before them.
SearchService::SearchService(std::shared_ptr<Terminal> terminal, SearchLineCache::Clock clock)
    : terminal_(std::move(terminal)), lineCache_(*terminal_, std::move(clock)),
      engine_(*terminal_, lineCache_) {}

SearchService::~SearchService() = default;

Position SearchService::endOf(const SearchResult& result, int64_t cols) {
    const int64_t w = std::max<int64_t>(cols, 1);
    if (result.size <= 0) return {result.col, result.row};
    // Counts cells from the grid's origin: with 80 columns, row 2, column 78 and size 4 give 242,
    // thus column 2 of row 3.
    const int64_t p = result.row * w + result.col + result.size;
    return {p % w, p / w};
}

std::optional<SearchResult> SearchService::find(std::string_view term, const SearchOptions& options,
                                                bool next) {
    if (term.empty()) {
        lastResult.reset();
        lastSelection.reset();
        state_.cachedSearchTerm.reset();
        return std::nullopt;
    }
    auto result =
        next ? engine_.findNextWithSelection(term, options, state_.cachedSearchTerm, lastSelection)
             : engine_.findPreviousWithSelection(term, options, state_.cachedSearchTerm, lastSelection);
    // Stored after the engine call, which needs the previous term.
    state_.cachedSearchTerm = std::string(term);
    lastResult = result;
    if (result) {
        lastSelection = SearchSelection{{result->col, result->row}, endOf(*result, terminal_->cols())};
    } else {
        lastSelection.reset();
    }
    return result;
}

std::optional<SearchResult> SearchService::findNext(std::string_view term, const SearchOptions& options) {
    return find(term, options, true);
}

std::optional<SearchResult> SearchService::findPrevious(std::string_view term, const SearchOptions& options) {
    return find(term, options, false);
}

void SearchService::invalidate() {
    lineCache_.drop();
    lastResult.reset();
    lastSelection.reset();
}

void SearchService::reset() {
    invalidate();
    state_.cachedSearchTerm.reset();
}

} // namespace pallux
