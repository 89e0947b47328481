#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

#include "app/model/VelmModel.h"

namespace velm {

// Follows everything a view of the workspace list shows: the model, every workspace, every tab
// and each tab's active pane. Changes are gathered and reported once, on the next turn of the event
// loop, after the model has finished the operation that made them; `flush()` reports at once.
class ModelWatch final {
public:
    ModelWatch(std::shared_ptr<VelmModel> model, QObject* context, std::function<void()> changed);
    ~ModelWatch();
    ModelWatch(const ModelWatch&) = delete;
    ModelWatch& operator=(const ModelWatch&) = delete;

    // Reports a pending change now.
    void flush();
    bool pending() const { return pending_; }

private:
    void schedule();
    void watchAll();
    void unwatchAll();

    std::shared_ptr<VelmModel> model_;
    QObject* context_;
    std::function<void()> changed_;
    // Observers hold this weakly, so a notification already under way finds the watch gone.
    std::shared_ptr<ModelWatch*> self_ = std::make_shared<ModelWatch*>(this);
    ObserverList<VelmModelField>::Token modelToken_ = 0;
    std::vector<std::pair<std::weak_ptr<Workspace>, ObserverList<WorkspaceField>::Token>> workspaces_;
    std::vector<std::pair<std::weak_ptr<SessionTab>, ObserverList<SessionTabField>::Token>> tabs_;
    std::vector<std::pair<std::weak_ptr<Pane>, ObserverList<PaneField>::Token>> panes_;
    bool pending_ = false;
};

} // namespace velm
