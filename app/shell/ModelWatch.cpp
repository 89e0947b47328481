/*
 * Collects change notices from the model, its workspaces, their tabs and the active panes into one
 * callback. A notice goes to schedule(), which posts a single flush(); that rebuilds the observer
 * lists and then reports. Three changes in one turn thus give one report.
 */
#include "app/shell/ModelWatch.h"

#include <QTimer>

namespace velm {

namespace {

template <class Object, class Field>
void unwatch(std::vector<std::pair<std::weak_ptr<Object>, typename ObserverList<Field>::Token>>& list) {
    for (const auto& [weak, token] : list)
        if (const auto object = weak.lock()) object->observers().remove(token);
    list.clear();
}

} // namespace

ModelWatch::ModelWatch(std::shared_ptr<VelmModel> model, QObject* context, std::function<void()> changed)
    : model_(std::move(model)), context_(context), changed_(std::move(changed)) {
    std::weak_ptr<ModelWatch*> weak = self_;
    modelToken_ = model_->observers().add([weak](VelmModelField) {
        if (const auto self = weak.lock()) (*self)->schedule();
    });
    watchAll();
}

ModelWatch::~ModelWatch() {
    model_->observers().remove(modelToken_);
    unwatchAll();
}

void ModelWatch::unwatchAll() {
    unwatch<Workspace, WorkspaceField>(workspaces_);
    unwatch<SessionTab, SessionTabField>(tabs_);
    unwatch<Pane, PaneField>(panes_);
}

void ModelWatch::watchAll() {
    // Dropping the old observers first keeps an object that is still there from being observed
    // twice.
    unwatchAll();
    std::weak_ptr<ModelWatch*> weak = self_;
    const auto poke = [weak](auto) {
        if (const auto self = weak.lock()) (*self)->schedule();
    };
    for (const auto& workspace : model_->workspaces()) {
        workspaces_.emplace_back(workspace, workspace->observers().add(poke));
        for (const auto& tab : workspace->tabs()) {
            tabs_.emplace_back(tab, tab->observers().add(poke));
            if (const auto& pane = tab->active()) panes_.emplace_back(pane, pane->observers().add(poke));
        }
    }
}

void ModelWatch::schedule() {
    if (pending_) return;
    pending_ = true;
    std::weak_ptr<ModelWatch*> weak = self_;
    // The timer is tied to context_, so it does not fire once that object is destroyed.
    QTimer::singleShot(0, context_, [weak] {
        if (const auto self = weak.lock()) (*self)->flush();
    });
}

void ModelWatch::flush() {
    if (!pending_) return;
    // Cleared before the callback, because MainWindow::refresh() calls flush() again from inside
    // it; left set, the two would call each other without end.
    pending_ = false;
    // The set of workspaces, tabs and active panes may have changed with it.
    watchAll();
    changed_();
}

} // namespace velm
