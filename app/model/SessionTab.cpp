/*
 * Works out a tab's name and path from its active pane, and reports changes through the tab's
 * observers.
 */
#include "app/model/SessionTab.h"

#include "app/model/Pane.h"
#include "app/model/ShellEnvironment.h"

namespace velm {

namespace {

// The folder with the user's home folder written as "~".
std::string abbreviatingWithTilde(const std::string& path) {
    const std::string home = ShellEnvironment::userHome();
    // With "/" as home, abbreviating would only obscure paths, so they stay whole.
    if (home.empty() || home == "/") return path;
    if (path == home) return "~";
    // The slash after the prefix is required: with home /home/al, /home/al/src becomes ~/src but
    // /home/alice stays.
    if (path.size() > home.size() && path.compare(0, home.size(), home) == 0 && path[home.size()] == '/')
        return "~" + path.substr(home.size());
    return path;
}

} // namespace

void SessionTab::setRoot(PaneNode root) {
    observers_.assignAlways(root_, std::move(root), SessionTabField::root);
    // Raised after the root is assigned, so the new tree is already in place when the revision
    // changes.
    observers_.assignAlways(revision_, revision_ + 1, SessionTabField::revision);
}

void SessionTab::updateName() {
    if (customName_ || !active_) return;
    const Pane& p = *active_;
    const std::string profileName = ProfileIDs::name(p.profile(), ShellEnvironment::loginShell());
    std::string hostLabel;
    if (const auto host = p.args().find("host"); host != p.args().end() && !host->second.empty())
        hostLabel = profileName + " · " + host->second;
    std::string folderLabel;
    const bool remote = ProfileIDs::isTransfer(p.profile()) || p.profile() == ProfileID::ssh;
    if (!p.directory().empty() && !remote) folderLabel = abbreviatingWithTilde(p.directory());
    // The first text that is not empty wins, from the most specific to the profile name. An ssh
    // pane without a session name or remote path is thus named by its host.
    for (const std::string* text : std::initializer_list<const std::string*>{
             &p.sessionName(), &p.remotePath(), &hostLabel, &folderLabel, &profileName}) {
        if (text->empty()) continue;
        setName(*text);
        return;
    }
}

std::string SessionTab::path() const {
    if (!active_) return "";
    if (!active_->remotePath().empty()) return active_->remotePath();
    if (!active_->directory().empty()) return abbreviatingWithTilde(active_->directory());
    return "";
}

} // namespace velm
