/*
 * Tracks the selection down the chain from model to workspace, tab and active pane, with one
 * observer on each. A notification enters changed(), which first lets follow() move the observers
 * and then runs the callback. Construction only attaches; it does not call back.
 */
#include "app/shell/ModelFollower.h"

namespace velm {

namespace {

// Moves one observer from the object it was on to `now`, when that is another object.
template <class Object, class Token, class Observer>
void move(std::weak_ptr<Object>& followed, Token& token, const std::shared_ptr<Object>& now,
          Observer observer) {
    if (followed.lock() == now) return;
    // An object already gone needs no removal; its weak pointer locks to null.
    if (const auto old = followed.lock()) old->observers().remove(token);
    followed = now;
    token = now ? now->observers().add(std::move(observer)) : 0;
}

} // namespace

ModelFollower::ModelFollower(std::shared_ptr<VelmModel> model, std::function<void()> changed)
    : model_(std::move(model)), changed_(std::move(changed)) {
    // Here the bare name would mean the constructor's parameter, so this-> picks the member
    // function.
    modelToken_ = model_->observers().add([this](VelmModelField) { this->changed(); });
    follow();
}

ModelFollower::~ModelFollower() {
    model_->observers().remove(modelToken_);
    if (const auto w = workspace_.lock()) w->observers().remove(workspaceToken_);
    if (const auto t = tab_.lock()) t->observers().remove(tabToken_);
    if (const auto p = pane_.lock()) p->observers().remove(paneToken_);
}

void ModelFollower::follow() {
    const auto workspace = model_->current();
    move(workspace_, workspaceToken_, workspace, [this](WorkspaceField) { changed(); });
    const auto tab = workspace ? workspace->selected() : nullptr;
    move(tab_, tabToken_, tab, [this](SessionTabField) { changed(); });
    const auto pane = tab ? tab->active() : nullptr;
    // Other pane fields are dropped here, so they do not reach the callback.
    move(pane_, paneToken_, pane, [this](PaneField field) {
        if (field == PaneField::state) changed();
    });
}

void ModelFollower::changed() {
    // Observers move first, so the callback runs with the new selection already followed.
    follow();
    if (changed_) changed_();
}

} // namespace velm
