#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/text/SearchEngine.h"
#include "engine/text/SearchLineCache.h"

namespace pallux {

class Terminal;

// The remembered query of a search service.
class SearchState {
public:
    // The term of the last non-empty search.
    std::optional<std::string> cachedSearchTerm;
};

// The text search of one terminal: remembers the last term, result and match span, and turns each
// result into the span the caller selects. The render owner drops its cached lines on every feed
// and every resize. Every call is made with the terminal lock held.
class SearchService {
public:
    explicit SearchService(std::shared_ptr<Terminal> terminal, SearchLineCache::Clock clock = {});
    virtual ~SearchService();
    SearchService(const SearchService&) = delete;
    SearchService& operator=(const SearchService&) = delete;

    Terminal& terminal() const { return *terminal_; }
    SearchState& state() { return state_; }
    SearchLineCache& lineCache() { return lineCache_; }
    SearchEngine& engine() { return engine_; }

    // The search continues from here: the last match's span, or the caller's selection stored
    // before the search.
    std::optional<SearchSelection> lastSelection;
    std::optional<SearchResult> lastResult;

    std::optional<SearchResult> findNext(std::string_view term, const SearchOptions& options);
    std::optional<SearchResult> findPrevious(std::string_view term, const SearchOptions& options);
    // Drops the cached lines and the last result and span; the term stays.
    virtual void invalidate();
    // Everything invalidate drops, and the term.
    void reset();

    // The exclusive end of a match of `size` cells from (col, row) on a grid of `cols` columns.
    static Position endOf(const SearchResult& result, int64_t cols);

private:
    std::optional<SearchResult> find(std::string_view term, const SearchOptions& options, bool next);

    std::shared_ptr<Terminal> terminal_;
    SearchState state_;
    SearchLineCache lineCache_;
    SearchEngine engine_;
};

} // namespace pallux
