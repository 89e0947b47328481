#pragma once

#include <memory>
#include <string>

#include "app/model/ObserverList.h"
#include "app/model/PaneNode.h"
#include "app/model/ProfileID.h"

namespace velm {

class Pane;
class Workspace;

enum class SessionTabField { name, customName, profile, root, active, revision };

// One tab of a workspace: a split tree of panes, its name and the active pane. Main thread only.
class SessionTab {
public:
    SessionTab(std::string id, std::string name, bool customName, ProfileID profile, PaneNode root)
        : id_(std::move(id)), name_(std::move(name)), customName_(customName), profile_(profile),
          root_(std::move(root)) {}

    ObserverList<SessionTabField>& observers() { return observers_; }

    const std::string& id() const { return id_; }
    const std::string& name() const { return name_; }
    void setName(std::string v) { observers_.assign(name_, std::move(v), SessionTabField::name); }
    bool customName() const { return customName_; }
    void setCustomName(bool v) { observers_.assign(customName_, v, SessionTabField::customName); }
    ProfileID profile() const { return profile_; }
    void setProfile(ProfileID v) { observers_.assign(profile_, v, SessionTabField::profile); }
    const PaneNode& root() const { return root_; }
    // Every assignment raises the revision, also of the same tree, so the window rebuilds its
    // split views.
    void setRoot(PaneNode root);
    const std::shared_ptr<Pane>& active() const { return active_; }
    void setActive(std::shared_ptr<Pane> v) {
        observers_.assignAlways(active_, std::move(v), SessionTabField::active);
    }
    int64_t revision() const { return revision_; }
    std::shared_ptr<Workspace> workspace() const { return workspace_.lock(); }
    void setWorkspace(const std::shared_ptr<Workspace>& workspace) { workspace_ = workspace; }

    // Names the tab after its active pane unless the user named it.
    void updateName();
    // Where the active pane works: its remote folder, else its folder with the home folder as "~".
    std::string path() const;

private:
    ObserverList<SessionTabField> observers_;
    const std::string id_;
    std::string name_;
    bool customName_ = false;
    ProfileID profile_;
    PaneNode root_;
    std::shared_ptr<Pane> active_;
    int64_t revision_ = 0;
    std::weak_ptr<Workspace> workspace_;
};

} // namespace velm
