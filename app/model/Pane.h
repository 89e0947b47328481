#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/model/ObserverList.h"
#include "app/model/PaneTerminal.h"
#include "app/model/ProfileID.h"
#include "app/model/TerminalTheme.h"
#include "app/model/VelmLayout.h"

namespace velm {

class Pane;
class SessionTab;

// Where a pane's child process is.
struct PaneState {
    enum class Kind { exited, failed, starting, running, paused };

    Kind kind = Kind::starting;
    // exited: the exit status, none when the engine reported none.
    std::optional<int32_t> exitCode;
    // failed: the user-facing message.
    std::string message;

    static PaneState exited(std::optional<int32_t> code) { return {Kind::exited, code, {}}; }
    static PaneState failed(std::string message) { return {Kind::failed, std::nullopt, std::move(message)}; }
    static PaneState starting() { return {Kind::starting, std::nullopt, {}}; }
    static PaneState running() { return {Kind::running, std::nullopt, {}}; }
    static PaneState paused() { return {Kind::paused, std::nullopt, {}}; }

    // Starting or running: a close ends a process.
    bool isLive() const { return kind == Kind::starting || kind == Kind::running; }
    bool operator==(const PaneState&) const = default;
};

// How a pane reaches its workspace model.
class PaneOwner {
public:
    virtual ~PaneOwner() = default;
    virtual void scheduleSave() = 0;
    // A ChatGPT pane's terminal title changed.
    virtual void codexTitle(Pane& pane, const std::string& title) = 0;
};

// The observed fields of a pane.
enum class PaneField {
    directory,
    remotePath,
    sessionID,
    sessionPrefix,
    sessionName,
    untouchedChat,
    state,
    isActive
};

// One terminal session: a leaf of a tab's split tree. It carries what it was launched as, where it
// runs, which agent conversation it belongs to and the state of its child, and owns the terminal
// that runs the child, made on first use. Main thread only; own it with std::shared_ptr.
class Pane : public std::enable_shared_from_this<Pane> {
public:
    using Date = std::chrono::system_clock::time_point;

    // Without `saved` a new pane of `profile` with the fields `args` in `directory`; with it the
    // saved pane (its own fields, and its own folder when it has one).
    Pane(ProfileID profile, std::map<std::string, std::string> args, std::string directory,
         const std::optional<PaneSnapshot>& saved, std::shared_ptr<PaneTerminalFactory> terminals);
    ~Pane();
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    ObserverList<PaneField>& observers() { return observers_; }

    const std::string& paneKey() const { return paneKey_; }
    ProfileID profile() const { return profile_; }
    const std::map<std::string, std::string>& args() const { return args_; }

    const std::string& directory() const { return directory_; }
    void setDirectory(std::string v) { observers_.assign(directory_, std::move(v), PaneField::directory); }
    const std::string& remotePath() const { return remotePath_; }
    void setRemotePath(std::string v) { observers_.assign(remotePath_, std::move(v), PaneField::remotePath); }
    const std::string& sessionID() const { return sessionID_; }
    void setSessionID(std::string v) { observers_.assign(sessionID_, std::move(v), PaneField::sessionID); }
    const std::string& sessionPrefix() const { return sessionPrefix_; }
    void setSessionPrefix(std::string v) {
        observers_.assign(sessionPrefix_, std::move(v), PaneField::sessionPrefix);
    }
    const std::string& sessionName() const { return sessionName_; }
    void setSessionName(std::string v) {
        observers_.assign(sessionName_, std::move(v), PaneField::sessionName);
    }
    bool untouchedChat() const { return untouchedChat_; }
    void setUntouchedChat(bool v) { observers_.assign(untouchedChat_, v, PaneField::untouchedChat); }
    const PaneState& state() const { return state_; }
    void setState(PaneState v) { observers_.assign(state_, std::move(v), PaneField::state); }
    bool isActive() const { return isActive_; }
    void setActive(bool v) { observers_.assign(isActive_, v, PaneField::isActive); }

    std::shared_ptr<SessionTab> tab() const { return tab_.lock(); }
    void setTab(const std::shared_ptr<SessionTab>& tab) { tab_ = tab; }
    std::shared_ptr<PaneOwner> owner() const { return owner_.lock(); }
    void setOwner(const std::shared_ptr<PaneOwner>& owner) { owner_ = owner; }

    Date started() const { return started_; }
    void setStarted(Date date) { started_ = date; }
    const std::string& pendingIdentity() const { return pendingIdentity_; }
    void setPendingIdentity(std::string identity) { pendingIdentity_ = std::move(identity); }
    bool restoring() const { return restoring_; }
    void setRestoring(bool restoring) { restoring_ = restoring; }

    // Made on first use and kept for the pane's life.
    PaneTerminal& terminal();
    // None until the terminal is made.
    PaneTerminal* terminalIfMade() { return terminal_.get(); }
    // The window's view of the pane, made on first use (with the terminal); none without a window.
    PaneHost* host();

    // The header title: the profile's name, with " · " and the host when there is one.
    std::string title() const;
    PaneSnapshot snapshot() const;
    // A resume pane without a conversation, or a restored transfer.
    bool waitsForUser() const;

    void style(TerminalTheme theme, bool dark, double fontSize);
    // A launch that failed before any child ran: the state says so, and the message stands on a line
    // of its own in the terminal.
    void fail(const std::string& message);

    // Runs `start` once the child that is ending now has been reported gone, in place of the state
    // change its end would make; a restart waits there, since the process host takes a new child
    // only after the old one's end.
    void startAfterEnd(std::function<void()> start) { startAfterEnd_ = std::move(start); }
    bool waitsForEnd() const { return static_cast<bool>(startAfterEnd_); }

    // The terminal's reports.
    void processEnded(std::optional<int32_t> exitCode);
    void processFailedToStart(const std::string& error);
    void titleChanged(const std::string& title);
    void directoryReported(const std::optional<std::string>& directory);
    void userTyped(std::span<const uint8_t> bytes);

private:
    class TerminalDelegate;

    // Refreshes the tab's automatic name and asks for a save, when the owner is still there.
    void changedSavedState();
    bool continuePendingStart();

    ObserverList<PaneField> observers_;
    const std::string paneKey_;
    const ProfileID profile_;
    const std::map<std::string, std::string> args_;
    std::string directory_;
    std::string remotePath_;
    std::string sessionID_;
    std::string sessionPrefix_;
    std::string sessionName_;
    bool untouchedChat_ = false;
    PaneState state_;
    bool isActive_ = false;
    std::weak_ptr<SessionTab> tab_;
    Date started_;
    std::string pendingIdentity_;
    bool restoring_ = false;
    std::weak_ptr<PaneOwner> owner_;
    std::function<void()> startAfterEnd_;

    const std::shared_ptr<PaneTerminalFactory> terminals_;
    // Declared before the terminal, which refers to it, so it outlives it.
    std::unique_ptr<TerminalDelegate> delegate_;
    std::unique_ptr<PaneTerminal> terminal_;
    // The window keeps it; it goes with the terminal.
    PaneHost* host_ = nullptr;
};

} // namespace velm
