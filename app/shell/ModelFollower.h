#pragma once

#include <functional>
#include <memory>

#include "app/model/VelmModel.h"

namespace velm {

// Keeps observers on the model, its current workspace, that workspace's selected tab and the tab's
// active pane, moving them as the selection moves, and calls `changed` after every change of any of
// them. Main thread only; the views that read the active pane's state and the counts use it.
class ModelFollower final {
public:
    ModelFollower(std::shared_ptr<VelmModel> model, std::function<void()> changed);
    ~ModelFollower();
    ModelFollower(const ModelFollower&) = delete;
    ModelFollower& operator=(const ModelFollower&) = delete;

    const std::shared_ptr<VelmModel>& model() const { return model_; }

private:
    void follow();
    void changed();

    std::shared_ptr<VelmModel> model_;
    std::function<void()> changed_;
    ObserverList<VelmModelField>::Token modelToken_ = 0;
    std::weak_ptr<Workspace> workspace_;
    ObserverList<WorkspaceField>::Token workspaceToken_ = 0;
    std::weak_ptr<SessionTab> tab_;
    ObserverList<SessionTabField>::Token tabToken_ = 0;
    std::weak_ptr<Pane> pane_;
    ObserverList<PaneField>::Token paneToken_ = 0;
};

} // namespace velm
