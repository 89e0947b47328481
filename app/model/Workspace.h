/*
 * Holds a group's identity, name, tabs and selected tab. The setters pass the member, the new
 * value and the matching field tag to the observer list, so writing a member directly would bypass
 * the observers. The id is fixed at construction.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/model/ObserverList.h"

namespace velm {

class SessionTab;

enum class WorkspaceField { name, tabs, selected };

// A named group of tabs. Main thread only.
class Workspace {
public:
    Workspace(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name)) {}

    ObserverList<WorkspaceField>& observers() { return observers_; }

    const std::string& id() const { return id_; }
    const std::string& name() const { return name_; }
    void setName(std::string v) { observers_.assign(name_, std::move(v), WorkspaceField::name); }
    const std::vector<std::shared_ptr<SessionTab>>& tabs() const { return tabs_; }
    void setTabs(std::vector<std::shared_ptr<SessionTab>> v) {
        observers_.assignAlways(tabs_, std::move(v), WorkspaceField::tabs);
    }
    const std::shared_ptr<SessionTab>& selected() const { return selected_; }
    // Independent of setTabs: neither setter checks or adjusts the other's value, so a caller that
    // drops the selected tab also has to set a new selection, or null.
    void setSelected(std::shared_ptr<SessionTab> v) {
        observers_.assignAlways(selected_, std::move(v), WorkspaceField::selected);
    }

private:
    ObserverList<WorkspaceField> observers_;
    const std::string id_;
    std::string name_;
    std::vector<std::shared_ptr<SessionTab>> tabs_;
    std::shared_ptr<SessionTab> selected_;
};

} // namespace velm
