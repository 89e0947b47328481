/*
 * Searches the terminal and turns each match into the selection, which is also where the next
 * search begins. Searches from find commands and from find bar edits both go through `find`, which
 * searches and selects under one hold of the terminal lock and scrolls only after letting it go.
 * The term passes between panes through the find pasteboard. The last term and options the bar
 * reported are kept here too, so that a changed toggle can repeat the search.
 */
#include "engine/view/TerminalViewFind.h"

#include <algorithm>

#include "engine/emulation/Terminal.h"
#include "engine/text/SearchService.h"
#include "engine/text/SelectionService.h"
#include "engine/view/FindPasteboard.h"
#include "platform/log/Fatal.h"
#include "platform/log/Profiling.h"

namespace pallux {

namespace {

// What is selected now, first end first; none while nothing is.
std::optional<SearchSelection> currentSearchSelection(Terminal& terminal, SelectionService& selection) {
    PLATFORM_PRECONDITION(terminal.terminalLock().isOwnedByCurrentThread(),
                          "the selection is read with the terminal lock held");
    if (!selection.active()) return std::nullopt;
    Position first = selection.start();
    Position last = selection.end();
    // The two ends are put in buffer order: a start on row 5 with an end on row 2 comes out as
    // first on row 2 and last on row 5.
    if (Position::compare(last, first) == Position::compareResult::before) std::swap(first, last);
    return SearchSelection{first, last};
}

} // namespace

bool TerminalViewFind::find(std::string_view term, const SearchOptions& options, bool scrollToResult, bool next) {
    platform::ProfilingLockCallers::record(next ? "findNext(_:options:scrollToResult:)"
                                                : "findPrevious(_:options:scrollToResult:)");
    Terminal& terminal = host_.terminal();
    SearchService* search = host_.search();
    SelectionService* selection = host_.selection();
    // Set only on a match, so it carries both the row to reveal and the return value out of the
    // locked block.
    std::optional<int64_t> matchRow;
    terminal.terminalLock().withLock([&] {
        // With either service absent the call counts as a miss, and the selection is left as it
        // was.
        if (!search || !selection) return;
        // The search starts from what is selected now: the last match, or the user's own selection.
        search->lastSelection = currentSearchSelection(terminal, *selection);
        const auto result = next ? search->findNext(term, options) : search->findPrevious(term, options);
        if (!result) {
            if (selection->active()) selection->selectNone();
            return;
        }
        selection->setSelection({result->col, result->row}, SearchService::endOf(*result, terminal.cols()));
        matchRow = result->row;
    });
    // `scrollToReveal` takes the terminal lock itself and then calls the host, so it runs after
    // the hold above has ended.
    if (matchRow && scrollToResult) scrollToReveal(*matchRow);
    return matchRow.has_value();
}

bool TerminalViewFind::findNext(std::string_view term, const SearchOptions& options, bool scrollToResult) {
    return find(term, options, scrollToResult, true);
}

bool TerminalViewFind::findPrevious(std::string_view term, const SearchOptions& options, bool scrollToResult) {
    return find(term, options, scrollToResult, false);
}

void TerminalViewFind::clearSearch() {
    platform::ProfilingLockCallers::record("clearSearch()");
    SearchService* search = host_.search();
    SelectionService* selection = host_.selection();
    // Both resets share one hold, so no other holder of the lock sees the search forgotten while
    // its match is still selected.
    host_.terminal().terminalLock().withLock([&] {
        if (search) search->reset();
        if (selection && selection->active()) selection->selectNone();
    });
}

void TerminalViewFind::scrollToReveal(int64_t row) {
    platform::ProfilingLockCallers::record("scrollToReveal(row:)");
    Terminal& terminal = host_.terminal();
    const auto target = terminal.terminalLock().withLock([&]() -> std::optional<int64_t> {
        Buffer& buffer = terminal.buffer();
        const int64_t rows = terminal.rows();
        if (rows == 0 || terminal.isCurrentBufferAlternate()) return std::nullopt;
        // The last visible row is inclusive: with the top at 38 and 4 rows, rows 38 to 41 count as
        // showing.
        if (row >= buffer.yDisp() && row <= buffer.yDisp() + rows - 1) return std::nullopt;
        // Half a screen goes above the match: row 40 with 4 rows gives top 38, and row 1 gives -1,
        // raised to 0.
        const int64_t top = std::max<int64_t>(0, row - rows / 2);
        // The top may not pass the last full screen: with 101 lines and 4 rows, a match on row 100
        // asks for 98 and gets 97. The inner maximum keeps this bound at 0 when the lines do not
        // fill the screen.
        return std::min(top, std::max<int64_t>(0, buffer.lines().count() - rows));
    });
    if (!target) return;
    terminal.scrollViewport(*target, true);
    host_.viewportMovedToMatch();
}

TerminalViewFind::MatchSummary TerminalViewFind::matchSummary(std::string_view term, const SearchOptions& options,
                                                              int64_t limit) {
    platform::ProfilingLockCallers::record("searchMatchSummary(_:options:limit:)");
    SearchService* search = host_.search();
    return host_.terminal().terminalLock().withLock([&] {
        MatchSummary summary;
        if (!search) return summary;
        // The matches are collected afresh, so a current match that lies past `limit` is not among
        // them and leaves the index at 0.
        const auto matches = search->engine().findAll(term, options, limit);
        summary.total = static_cast<int64_t>(matches.size());
        if (const auto& last = search->lastResult) {
            for (size_t i = 0; i < matches.size(); ++i) {
                // Only the starting cell is compared, so a last result of another length still
                // counts when it begins at the same place.
                if (matches[i].col == last->col && matches[i].row == last->row) {
                    summary.index = static_cast<int64_t>(i) + 1;
                    break;
                }
            }
        }
        return summary;
    });
}

void TerminalViewFind::performFindPanelAction(int tag) {
    switch (tag) {
    case TerminalViewFind::showFindInterface:
        showFindBar(true);
        break;
    case TerminalViewFind::nextMatch:
        performFind(true);
        break;
    case TerminalViewFind::previousMatch:
        performFind(false);
        break;
    case TerminalViewFind::setSearchString:
        // Without selected text the pasteboard keeps its term, and the bar then opens with that
        // one.
        setFindPasteboardFromSelection();
        showFindBar(true);
        break;
    default:
        break;
    }
}

void TerminalViewFind::performTextFinderAction(int tag) {
    if (tag != TerminalViewFind::hideFindInterface) return performFindPanelAction(tag);
    host_.hideFindBar();
}

void TerminalViewFind::performFind(bool next) {
    std::optional<std::string> term = host_.shownFindBarTerm();
    // Only a bar that is not showing falls back to the pasteboard. A shown bar with an empty field
    // yields an empty term, and nothing is searched.
    if (!term) term = FindPasteboard::string();
    if (!term || term->empty()) return;
    FindPasteboard::setString(*term);
    // The toggles are read from the host's bar, not from `findBarOptions_`; until a bar exists the
    // defaults apply.
    find(*term, host_.findBarOptions().value_or(SearchOptions{}), true, next);
}

void TerminalViewFind::setFindPasteboardFromSelection() {
    const std::string text = host_.selectedText().value_or(std::string());
    if (!text.empty()) FindPasteboard::setString(text);
}

void TerminalViewFind::showFindBar(bool prefillSelection) {
    std::string term;
    if (prefillSelection) term = host_.selectedText().value_or(std::string());
    if (term.empty()) term = FindPasteboard::string().value_or(std::string());
    if (term.empty()) return host_.showFindBar(std::nullopt);
    host_.showFindBar(term);
    // The term is searched from the selection it may have come from, so that same text can be
    // found again and stay selected.
    findBarSearchChanged(term);
}

void TerminalViewFind::findBarSearchChanged(const std::string& term) {
    // Stored before the empty check, so that a toggle after the field was emptied does not search
    // for the old term.
    findBarTerm_ = term;
    if (term.empty()) return clearSearch();
    FindPasteboard::setString(term);
    findNext(term, findBarOptions_, true);
}

void TerminalViewFind::findBarOptionsChanged(const SearchOptions& options) {
    findBarOptions_ = options;
    if (!findBarTerm_.empty()) findNext(findBarTerm_, options, true);
}

} // namespace pallux
