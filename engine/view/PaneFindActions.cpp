// The find actions of the application's menus over the view's own, aimed at a pane's terminal.

#include <QPointer>

#include "engine/face/TerminalPaneFindActions.h"
#include "engine/view/LocalProcessTerminalPane.h"
#include "engine/view/TerminalFindActions.h"

namespace pallux {

namespace {

// Adapts find actions that work on a view to an interface that works on panes, by unwrapping the
// pane's view.
class PaneFindActions final : public TerminalPaneFindActions {
public:
    explicit PaneFindActions(QObject* parent) : actions_(new TerminalFindActions(parent)) {}
    // The QPointer is null if the parent has already destroyed the actions, and deleting null does
    // nothing.
    ~PaneFindActions() override { delete actions_.data(); }

    void setTarget(TerminalPane* pane) override {
        target_ = pane;
        // A null pane or one of another kind leaves the actions without a view.
        auto* ours = dynamic_cast<LocalProcessTerminalPane*>(pane);
        actions_->setTarget(ours ? &ours->view() : nullptr);
    }
    // The pane is reported only while the actions still have a view, so a pane of another kind
    // reads back as null.
    TerminalPane* target() const override { return actions_->target() ? target_ : nullptr; }
    void updateEnabled() override { actions_->updateEnabled(); }
    std::vector<QAction*> actions() const override {
        const QList<QAction*> list = actions_->actions();
        return {list.begin(), list.end()};
    }

private:
    QPointer<TerminalFindActions> actions_;
    TerminalPane* target_ = nullptr;
};

} // namespace

std::unique_ptr<TerminalPaneFindActions> TerminalPaneFindActions::make(QObject* parent) {
    return std::make_unique<PaneFindActions>(parent);
}

} // namespace pallux
