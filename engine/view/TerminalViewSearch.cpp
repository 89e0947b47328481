// The view's side of search: find next and previous through the search service with the match
// shown as the selection, the find commands and the find bar, and click to move on a marked command
// line.

#include "engine/text/SearchService.h"
#include "engine/text/SelectionService.h"
#include "engine/view/FindPasteboard.h"
#include "engine/view/TerminalFindActions.h"
#include "engine/view/TerminalFindBarView.h"
#include "engine/view/TerminalProgressBarView.h"
#include "engine/view/TerminalView.h"
#include "platform/log/Fatal.h"
#include "platform/log/Profiling.h"

namespace pallux {

TerminalFindBarView* TerminalView::findBar() const {
    return findBar_;
}

std::optional<SearchSelection> TerminalView::currentSearchSelection(SelectionService& selection) {
    PLATFORM_PRECONDITION(terminal_->terminalLock().isOwnedByCurrentThread(),
                          "the selection is read with the terminal lock held");
    if (!selection.active()) return std::nullopt;
    Position first = selection.start();
    Position last = selection.end();
    if (Position::compare(last, first) == Position::compareResult::before) std::swap(first, last);
    return SearchSelection{first, last};
}

bool TerminalView::find(std::string_view term, const SearchOptions& options, bool scrollToResult, bool next) {
    platform::ProfilingLockCallers::record(next ? "findNext(_:options:scrollToResult:)"
                                                : "findPrevious(_:options:scrollToResult:)");
    PLATFORM_PRECONDITION(terminal_ != nullptr, "a view searches its terminal");
    std::optional<int64_t> matchRow;
    terminal_->terminalLock().withLock([&] {
        if (!search_ || !selection_) return;
        // The search starts from what is selected now: the last match, or the user's own selection.
        search_->lastSelection = currentSearchSelection(*selection_);
        const auto result = next ? search_->findNext(term, options) : search_->findPrevious(term, options);
        if (!result) {
            if (selection_->active()) selection_->selectNone();
            return;
        }
        selection_->setSelection({result->col, result->row},
                                 SearchService::endOf(*result, terminal_->cols()));
        matchRow = result->row;
    });
    if (matchRow && scrollToResult) scrollToReveal(*matchRow);
    return matchRow.has_value();
}

bool TerminalView::findNext(std::string_view term, const SearchOptions& options, bool scrollToResult) {
    return find(term, options, scrollToResult, true);
}

bool TerminalView::findPrevious(std::string_view term, const SearchOptions& options, bool scrollToResult) {
    return find(term, options, scrollToResult, false);
}

void TerminalView::clearSearch() {
    platform::ProfilingLockCallers::record("clearSearch()");
    terminal_->terminalLock().withLock([&] {
        if (search_) search_->reset();
        if (selection_ && selection_->active()) selection_->selectNone();
    });
}

void TerminalView::scrollToReveal(int64_t row) {
    platform::ProfilingLockCallers::record("scrollToReveal(row:)");
    const auto target = terminal_->terminalLock().withLock([&]() -> std::optional<int64_t> {
        Buffer& buffer = terminal_->buffer();
        const int64_t rows = terminal_->rows();
        if (rows == 0 || terminal_->isCurrentBufferAlternate()) return std::nullopt;
        if (row >= buffer.yDisp() && row <= buffer.yDisp() + rows - 1) return std::nullopt;
        // The match in the middle of the view, as far as the scrollback allows.
        const int64_t top = std::max<int64_t>(0, row - rows / 2);
        return std::min(top, std::max<int64_t>(0, buffer.lines().count() - rows));
    });
    if (!target) return;
    terminal_->scrollViewport(*target, true);
    requestScrollerUpdate();
    requestRedraw();
}

TerminalView::SearchMatchSummary
TerminalView::searchMatchSummary(std::string_view term, const SearchOptions& options, int64_t limit) {
    platform::ProfilingLockCallers::record("searchMatchSummary(_:options:limit:)");
    return terminal_->terminalLock().withLock([&] {
        SearchMatchSummary summary;
        if (!search_) return summary;
        const auto matches = search_->engine().findAll(term, options, limit);
        summary.total = static_cast<int64_t>(matches.size());
        if (const auto& last = search_->lastResult) {
            for (size_t i = 0; i < matches.size(); ++i) {
                if (matches[i].col == last->col && matches[i].row == last->row) {
                    summary.index = static_cast<int64_t>(i) + 1;
                    break;
                }
            }
        }
        return summary;
    });
}

// ---- Find commands

bool TerminalView::findActionEnabled(int tag) { return validateUserInterfaceItem("performTextFinderAction:", tag); }

void TerminalView::performFindPanelAction(int tag) {
    switch (tag) {
    case TerminalFindActions::showFindInterface:
        showFindBar(true);
        break;
    case TerminalFindActions::nextMatch:
        performFind(true);
        break;
    case TerminalFindActions::previousMatch:
        performFind(false);
        break;
    case TerminalFindActions::setSearchString:
        setFindPasteboardFromSelection();
        showFindBar(true);
        break;
    default:
        break;
    }
}

void TerminalView::performTextFinderAction(int tag) {
    if (tag != TerminalFindActions::hideFindInterface) return performFindPanelAction(tag);
    if (findBar_) findBar_->hide();
    setFocus(Qt::OtherFocusReason);
}

void TerminalView::performFind(bool next) {
    std::optional<std::string> term;
    if (findBar_ && !findBar_->isHidden()) {
        term = findBar_->term();
    } else {
        term = FindPasteboard::string();
    }
    if (!term || term->empty()) return;
    FindPasteboard::setString(*term);
    // The bar's toggles apply once it exists, shown or not.
    const SearchOptions options = findBar_ ? findBar_->options() : SearchOptions{};
    find(*term, options, true, next);
}

void TerminalView::setFindPasteboardFromSelection() {
    const std::string text = getSelection().value_or(std::string());
    if (!text.empty()) FindPasteboard::setString(text);
}

TerminalFindBarView* TerminalView::ensureFindBar() {
    if (findBar_) return findBar_;
    auto* bar = new TerminalFindBarView(this);
    bar->setCursor(Qt::ArrowCursor);
    bar->hide();
    QPointer<TerminalView> self(this);
    bar->onSearchChanged = [self](const std::string& text) {
        if (self) self->handleFindBarSearchChanged(text);
    };
    bar->onFindNext = [self] {
        if (self) self->performFind(true);
    };
    bar->onFindPrevious = [self] {
        if (self) self->performFind(false);
    };
    bar->onClose = [self] {
        if (self) self->performTextFinderAction(TerminalFindActions::hideFindInterface);
    };
    bar->onOptionsChanged = [self](const SearchOptions& options) {
        if (!self) return;
        self->findBarOptions_ = options;
        if (!self->findBarTerm_.empty()) self->findNext(self->findBarTerm_, options, true);
    };
    findBar_ = bar;
    layoutOverlays();
    return bar;
}

void TerminalView::showFindBar(bool prefillSelection) {
    TerminalFindBarView* bar = ensureFindBar();
    bar->show();
    bar->raise();
    std::string term;
    if (prefillSelection) term = getSelection().value_or(std::string());
    if (term.empty()) term = FindPasteboard::string().value_or(std::string());
    if (!term.empty()) {
        bar->searchField()->setText(QString::fromStdString(term));
        handleFindBarSearchChanged(term);
    }
    if (window()) bar->searchField()->setFocus(Qt::OtherFocusReason);
}

void TerminalView::handleFindBarSearchChanged(const std::string& term) {
    findBarTerm_ = term;
    if (term.empty()) return clearSearch();
    FindPasteboard::setString(term);
    findNext(term, findBarOptions_, true);
}

void TerminalView::layoutOverlays() {
    if (findBar_) {
        const int barWidth =
            std::clamp(findBar_->sizeHint().width(), 0, std::min(520, std::max(0, width() - 16)));
        findBar_->setGeometry(width() - 8 - barWidth, 8, barWidth, findBar_->sizeHint().height());
    }
    if (progressBarView_) progressBarView_->setGeometry(0, 0, width(), TerminalProgressBarView::barHeight);
    if (visualBellOverlay_) visualBellOverlay_->setGeometry(rect());
}

// ---- Click to move

SemanticPromptClickBehavior TerminalView::semanticPromptClickBehavior() {
    return terminal_->terminalLock().withLock([&] { return terminal_->semanticPromptClickBehavior(); });
}

void TerminalView::setSemanticPromptClickBehavior(SemanticPromptClickBehavior behavior) {
    terminal_->terminalLock().withLock([&] { terminal_->setSemanticPromptClickBehavior(behavior); });
}

SemanticPromptPointerSnapshot TerminalView::pointerPressSnapshot() const {
    return SemanticPromptPointerSnapshot(pointer_.selectionWasActive, pointer_.didSelectionDrag,
                                         pointer_.clickCount, pointer_.pressWasSemanticEligible);
}

bool TerminalView::routeSemanticPromptClick(Position at, SemanticPromptClickModifiers modifiers) {
    // There is no force click here, so no press is taken by one.
    const SemanticPromptPointerSnapshot press = pointerPressSnapshot();
    if (press.clickCount != 1) return false;
    platform::ProfilingLockCallers::record("routeSemanticPromptClick(at:modifiers:)");
    const bool handled = terminal_->terminalLock().withLock([&] {
        const bool selectionActive = selection_ && selection_->active();
        const SemanticPromptPointerSnapshot release(press.selectionWasActive, press.didDrag, 1,
                                                    press.pressWasSemanticEligible, selectionActive);
        if (!terminal_->mightRouteSemanticPromptClick(modifiers, release) ||
            !release.pressWasSemanticEligible || release.didDrag || selectionActive)
            return false;
        return terminal_->handleSemanticPromptClick(at, modifiers);
    });
    if (handled) update();
    return handled;
}

} // namespace pallux
