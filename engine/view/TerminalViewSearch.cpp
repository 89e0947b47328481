// The view's edge of find: what find borrows of the view, the find bar and where the overlays sit,
// and click to move on a marked command line.

#include "engine/text/SearchService.h"
#include "engine/text/SelectionService.h"
#include "engine/view/TerminalFindActions.h"
#include "engine/view/TerminalFindBarView.h"
#include "engine/view/TerminalProgressBarView.h"
#include "engine/view/TerminalView.h"
#include "platform/log/Fatal.h"
#include "platform/log/Profiling.h"

namespace pallux {

// What find needs of the view: its terminal and services, the selection's text and the find bar.
class TerminalViewFindHost final : public TerminalViewFind::Host {
public:
    // Keeps a plain reference, which holds because the view owns this host through findHost_.
    explicit TerminalViewFindHost(TerminalView& view) : view_(view) {}

    Terminal& terminal() override {
        PLATFORM_PRECONDITION(view_.terminal() != nullptr, "a view searches its terminal");
        return *view_.terminal();
    }
    SearchService* search() override { return view_.search().get(); }
    SelectionService* selection() override { return view_.selection().get(); }
    std::optional<std::string> selectedText() override { return view_.getSelection(); }
    void viewportMovedToMatch() override {
        view_.requestScrollerUpdate();
        view_.requestRedraw();
    }
    // A hidden bar still gives its options, so they outlast closing it; there are none only until
    // the bar is first made. shownFindBarTerm() is stricter and also wants the bar to be showing.
    std::optional<SearchOptions> findBarOptions() override {
        if (TerminalFindBarView* bar = view_.findBar()) return bar->options();
        return std::nullopt;
    }
    std::optional<std::string> shownFindBarTerm() override {
        TerminalFindBarView* bar = view_.findBar();
        if (!bar || bar->isHidden()) return std::nullopt;
        return bar->term();
    }
    // Makes the bar on first use. Without a term the field keeps the text it had, so reopening
    // shows the last search. Focus is asked for only when the view sits in a window.
    void showFindBar(const std::optional<std::string>& term) override {
        TerminalFindBarView* bar = view_.ensureFindBar();
        bar->show();
        bar->raise();
        if (term) bar->searchField()->setText(QString::fromStdString(*term));
        if (view_.window()) bar->searchField()->setFocus(Qt::OtherFocusReason);
    }
    void hideFindBar() override {
        if (TerminalFindBarView* bar = view_.findBar()) bar->hide();
        // Focus goes back to the terminal even if no bar was ever made, so typing reaches the
        // shell again.
        view_.setFocus(Qt::OtherFocusReason);
    }

private:
    TerminalView& view_;
};

// The order matters: the find object is built on a reference to the host, so the host has to exist
// first.
void TerminalView::setupFind() {
    findHost_ = std::make_unique<TerminalViewFindHost>(*this);
    find_ = std::make_unique<TerminalViewFind>(*findHost_);
}

TerminalFindBarView* TerminalView::findBar() const {
    return findBar_;
}

bool TerminalView::findActionEnabled(int tag) { return validateUserInterfaceItem("performTextFinderAction:", tag); }

// Later calls return the same bar, with its text and options intact. It starts hidden, and showing
// it is left to the caller. The callbacks go through find_, so setupFind() must have run before
// one of them fires.
TerminalFindBarView* TerminalView::ensureFindBar() {
    if (findBar_) return findBar_;
    auto* bar = new TerminalFindBarView(this);
    bar->setCursor(Qt::ArrowCursor);
    bar->hide();
    QPointer<TerminalView> self(this);
    bar->onSearchChanged = [self](const std::string& text) {
        if (self) self->find_->findBarSearchChanged(text);
    };
    bar->onFindNext = [self] {
        if (self) self->find_->performFind(true);
    };
    bar->onFindPrevious = [self] {
        if (self) self->find_->performFind(false);
    };
    bar->onClose = [self] {
        if (self) self->find_->performTextFinderAction(TerminalFindActions::hideFindInterface);
    };
    bar->onOptionsChanged = [self](const SearchOptions& options) {
        if (self) self->find_->findBarOptionsChanged(options);
    };
    findBar_ = bar;
    // layoutOverlays() looks at findBar_, so the field is set before this call; otherwise the new
    // bar would have no place until the next layout.
    layoutOverlays();
    return bar;
}

void TerminalView::layoutOverlays() {
    if (findBar_) {
        // The bar wants its hinted width, but at most 520 and with 8 pixels free on either side.
        // In a view 400 wide a hint of 450 is cut to 384 and the bar starts at x = 8. Below a
        // width of 16 the inner max gives 0, which keeps the upper bound of the clamp from falling
        // under its lower one.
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
    return pointer_->pressSnapshot();
}

// Gives a click to the terminal as a cursor move on a marked command line and returns true only if
// the terminal took it. The click count is tested before the lock is taken, so the second click of
// a double click never waits for it.
bool TerminalView::routeSemanticPromptClick(Position at, SemanticPromptClickModifiers modifiers) {
    // There is no force click here, so no press is taken by one.
    const SemanticPromptPointerSnapshot press = pointerPressSnapshot();
    if (press.clickCount != 1) return false;
    platform::ProfilingLockCallers::record("routeSemanticPromptClick(at:modifiers:)");
    const bool handled = terminal_->terminalLock().withLock([&] {
        const bool selectionActive = selection_ && selection_->active();
        // Joins what was true at the press with whether a selection exists now, at the release.
        // The count can be written as 1 because other counts have already returned.
        const SemanticPromptPointerSnapshot release(press.selectionWasActive, press.didDrag, 1,
                                                    press.pressWasSemanticEligible, selectionActive);
        if (!terminal_->mightRouteSemanticPromptClick(modifiers, release) ||
            !release.pressWasSemanticEligible || release.didDrag || selectionActive)
            return false;
        return terminal_->handleSemanticPromptClick(at, modifiers);
    });
    // The repaint is asked for after the lock has been released.
    if (handled) update();
    return handled;
}

} // namespace pallux
