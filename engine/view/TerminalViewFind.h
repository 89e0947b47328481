#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/text/SearchEngine.h"

namespace pallux {

class SearchService;
class SelectionService;
class Terminal;

// The terminal view's find: find next and previous through the search service with the match shown
// as the selection and scrolled into view, the count of matches, the find commands by tag, and
// what the find bar's edits and toggles set off. The search term is shared with every other pane
// through the find pasteboard. The view owns one and lends it the terminal, its services and its
// find bar through `Host`. Main thread only.
class TerminalViewFind {
public:
    class Host {
    public:
        virtual ~Host() = default;
        // The terminal searched; find takes its lock for each search.
        virtual Terminal& terminal() = 0;
        virtual SearchService* search() = 0;
        virtual SelectionService* selection() = 0;
        // The selected text while a selection is active; takes the terminal lock.
        virtual std::optional<std::string> selectedText() = 0;
        // The viewport moved to show a match: the scroller and the screen are to follow.
        virtual void viewportMovedToMatch() = 0;

        // ---- The find bar, made on first use.
        // The bar's toggles once a bar exists, shown or not.
        virtual std::optional<SearchOptions> findBarOptions() = 0;
        // The bar's term while it shows.
        virtual std::optional<std::string> shownFindBarTerm() = 0;
        // Makes the bar if needed, shows it above the cells, puts `term` in its field unless none,
        // and gives the field the focus.
        virtual void showFindBar(const std::optional<std::string>& term) = 0;
        // Hides the bar (if any) and gives the focus back to the cells.
        virtual void hideFindBar() = 0;
    };

    // The find commands' tags.
    enum Tag : int {
        showFindInterface = 1,
        nextMatch = 2,
        previousMatch = 3,
        setSearchString = 7,
        hideFindInterface = 11
    };

    struct MatchSummary {
        int64_t index = 0; // 1-based position of the current match; 0 for none
        int64_t total = 0;
        bool operator==(const MatchSummary&) const = default;
    };

    explicit TerminalViewFind(Host& host) : host_(host) {}

    // Searches from the selection (the last match or the user's own); a match becomes the
    // selection, no match ends it. True when something matched.
    bool findNext(std::string_view term, const SearchOptions& options, bool scrollToResult);
    bool findPrevious(std::string_view term, const SearchOptions& options, bool scrollToResult);
    // Forgets the search and ends the selection.
    void clearSearch();
    // The matches of `term` (at most `limit`), and which one is the last found.
    MatchSummary matchSummary(std::string_view term, const SearchOptions& options, int64_t limit);

    // ---- The find commands by tag.
    void performFindPanelAction(int tag);
    void performTextFinderAction(int tag);
    // Find next or previous of the bar's term while the bar shows, else of the find pasteboard's.
    void performFind(bool next);
    void setFindPasteboardFromSelection();
    // Shows the bar with the selection (when `prefillSelection`) or the find pasteboard's term in it.
    void showFindBar(bool prefillSelection);

    // ---- What the find bar reports.
    void findBarSearchChanged(const std::string& term);
    void findBarOptionsChanged(const SearchOptions& options);
    const std::string& findBarTerm() const { return findBarTerm_; }
    const SearchOptions& findBarOptions() const { return findBarOptions_; }

private:
    bool find(std::string_view term, const SearchOptions& options, bool scrollToResult, bool next);
    // Scrolls the normal screen so that `row` shows in the middle, as far as the scrollback allows;
    // nothing when it shows already.
    void scrollToReveal(int64_t row);

    Host& host_;
    std::string findBarTerm_;
    SearchOptions findBarOptions_;
};

} // namespace pallux
