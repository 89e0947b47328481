#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/CodexThreads.h"
#include "app/model/LayoutStore.h"
#include "app/model/ModelClock.h"
#include "app/model/ObserverList.h"
#include "app/model/Pane.h"
#include "app/model/PaneTerminal.h"
#include "app/model/Prompt.h"
#include "app/model/SessionTab.h"
#include "app/model/ShellEnvironment.h"
#include "app/model/VelmSettings.h"
#include "app/model/Workspace.h"
#include "platform/defaults/UserDefaults.h"

namespace velm {

enum class VelmModelField {
    workspaces,
    current,
    verticalTabs,
    tabWidth,
    tabHeight,
    settings,
    dark,
    prompt,
    notice,
    isReady,
    isLoaded
};

// What the model works with besides its layout store. The application takes the defaults; tests
// put in their own clock, terminals, environment and agent services.
struct VelmModelServices {
    platform::UserDefaults* defaults = &platform::UserDefaults::standard();
    std::shared_ptr<ModelClock> clock = ModelClock::standard();
    // Makes each pane's terminal. Required: the window gives the engine's terminals, tests their own.
    std::shared_ptr<PaneTerminalFactory> terminals;
    // Captures the login shell's environment within `timeout` seconds, the result on the main thread.
    std::function<void(double timeout, std::function<void(ShellEnvironment)>)> captureEnvironment =
        [](double timeout, std::function<void(ShellEnvironment)> completion) {
            ShellEnvironment::resolve(timeout, std::move(completion));
        };
    // Lists a folder's Codex threads; none until the agent layer provides it, and then every listing
    // fails.
    std::shared_ptr<CodexThreads> codexThreads;
    // Asks the user before a close ends `count` running sessions; the window installs it. Without
    // one (no main window) closes happen at once.
    std::function<void(const std::string& title, int64_t count, std::function<void()> close)> confirmClose;
    // Gives the pane's terminal the keyboard when it is in a window; the window installs it.
    std::function<void(Pane&)> focusTerminal;
    // The folder that a running child works in, none when it cannot be read.
    std::function<std::optional<std::string>(pid_t)> processFolder;
    // Watches the mouse presses of the application: `clicked` is told the pane each press lands in,
    // and the press goes on to its view. The watch lasts as long as the token; the window installs
    // it.
    std::function<std::shared_ptr<void>(std::function<void(const std::shared_ptr<Pane>&)> clicked)>
        monitorClicks;
};

// The application's workspace model: the open workspaces with their tabs and split trees of panes,
// the tab-strip preferences, the settings snapshot, the appearance flag, the pending prompt and
// notice, and the start-up flags. It launches, places, selects, closes, renames, restores and saves,
// starts the panes' processes and follows their folders and agent identities. Main thread only;
// own it with std::shared_ptr (the panes and the scheduled work hold it weakly).
class VelmModel final : public PaneOwner, public std::enable_shared_from_this<VelmModel> {
public:
    using Date = ModelClock::Date;

    // Throws std::invalid_argument when `services` has no terminal factory.
    VelmModel(LayoutStore store, VelmModelServices services);
    ~VelmModel() override;

    ObserverList<VelmModelField>& observers() { return observers_; }

    // ---- State
    const std::vector<std::shared_ptr<Workspace>>& workspaces() const { return workspaces_; }
    void setWorkspaces(std::vector<std::shared_ptr<Workspace>> v) {
        observers_.assignAlways(workspaces_, std::move(v), VelmModelField::workspaces);
    }
    const std::shared_ptr<Workspace>& current() const { return current_; }
    void setCurrent(std::shared_ptr<Workspace> v) {
        observers_.assignAlways(current_, std::move(v), VelmModelField::current);
    }
    bool verticalTabs() const { return verticalTabs_; }
    // A change asks for a save.
    void setVerticalTabs(bool v);
    double tabWidth() const { return tabWidth_; }
    void setTabWidth(double v) { observers_.assign(tabWidth_, v, VelmModelField::tabWidth); }
    double tabHeight() const { return tabHeight_; }
    void setTabHeight(double v) { observers_.assign(tabHeight_, v, VelmModelField::tabHeight); }
    const VelmSettings& settings() const { return settings_; }
    void setSettings(VelmSettings v) { observers_.assign(settings_, std::move(v), VelmModelField::settings); }
    bool dark() const { return dark_; }
    // A change restyles every pane.
    void setDark(bool v);
    const std::optional<Prompt>& prompt() const { return prompt_; }
    void setPrompt(std::optional<Prompt> v) {
        observers_.assignAlways(prompt_, std::move(v), VelmModelField::prompt);
    }
    const std::optional<std::string>& notice() const { return notice_; }
    void setNotice(std::optional<std::string> v) {
        observers_.assign(notice_, std::move(v), VelmModelField::notice);
    }
    bool wantsFocus() const { return wantsFocus_; }
    void setWantsFocus(bool v) { wantsFocus_ = v; }
    bool isReady() const { return isReady_; }
    bool isLoaded() const { return isLoaded_; }
    const ShellEnvironment& environment() const { return environment_; }
    void setEnvironment(ShellEnvironment environment) { environment_ = std::move(environment); }
    const LayoutStore& store() const { return store_; }
    int64_t tick() const { return tick_; }
    int64_t workspaceSerial() const { return workspaceSerial_; }
    bool claudeRefreshing() const { return claudeRefreshing_; }
    struct CodexIdentity {
        std::string prefix;
        std::string name;
        bool operator==(const CodexIdentity&) const = default;
    };
    const std::map<std::string, CodexIdentity>& codexPending() const { return codexPending_; }
    const std::map<std::string, Date>& codexNextLookup() const { return codexNextLookup_; }
    const std::set<std::string>& codexLookingUp() const { return codexLookingUp_; }

    std::shared_ptr<Pane> activePane() const;
    std::vector<std::shared_ptr<Pane>> allPanes() const;
    // Panes starting or running.
    int64_t livePaneCount() const;

    // ---- Launching and placing
    std::shared_ptr<Pane> launch(ProfileID profile, const std::map<std::string, std::string>& args,
                                 Placement placement, std::shared_ptr<Pane> anchor);
    void choose(ProfileID profile, Placement placement, std::shared_ptr<Pane> anchor);
    std::shared_ptr<Workspace> addWorkspace(bool withShell);

    // ---- Selecting, closing and renaming
    void setActive(const std::shared_ptr<Pane>& pane);
    void select(const std::shared_ptr<Workspace>& workspace);
    void select(const std::shared_ptr<SessionTab>& tab);
    void selectTab(int64_t offset);
    void requestClose(const std::shared_ptr<Pane>& pane);
    void requestClose(const std::shared_ptr<SessionTab>& tab);
    void requestClose(const std::shared_ptr<Workspace>& workspace);
    void close(const std::shared_ptr<Pane>& pane);
    void close(const std::shared_ptr<SessionTab>& tab);
    void close(const std::shared_ptr<Workspace>& workspace);
    void rename(const std::shared_ptr<SessionTab>& tab, const std::string& text);
    // Asks first when a listed pane is starting or running and there is a window to ask in.
    void confirmClose(const std::string& title, const std::vector<std::shared_ptr<Pane>>& panes,
                      std::function<void()> run);
    // A click in a pane that is not its tab's active pane makes it active.
    void clicked(const std::shared_ptr<Pane>& pane);

    // ---- Restoring and saving
    void restore(const VelmLayout& layout);
    VelmLayout snapshot() const;
    // Writes the layout 0.2 seconds after the last request; nothing before start().
    void scheduleSave() override;
    void saveNow();

    // ---- Start-up and settings
    void start();
    void settingsChanged();
    void startTimer();

    // ---- Pane processes
    void prepareStart(const std::shared_ptr<Pane>& pane, bool cloudPicker);
    void startProcess(const std::shared_ptr<Pane>& pane, bool cloudPicker);
    std::string launchFolder(const Pane& pane) const;
    void restart(const std::shared_ptr<Pane>& pane);

    // ---- Following panes
    void onTick();
    void followLocalFolders();
    void refreshClaude();
    void resolveCodexIdentity(const std::shared_ptr<Pane>& pane);
    void codexTitle(Pane& pane, const std::string& title) override;
    // The folder's Codex threads, listed with the captured environment and the 25-second limit;
    // without a lister the listing fails.
    void listCodexThreads(const std::string& directory, std::function<void(CodexThreads::Result)> completion);

    // The folder a child works in, from /proc/PID/cwd.
    static std::optional<std::string> workingFolder(pid_t pid);
    // The first 100 grapheme clusters of a name.
    static std::string cutName(const std::string& name);

private:
    void install(const std::shared_ptr<Pane>& pane);
    // Starts the pane on the next turn of the main queue, while it is still in the model.
    void startSoon(const std::shared_ptr<Pane>& pane);
    PaneNode node(const NodeSnapshot& record);
    std::shared_ptr<Pane> makePane(ProfileID profile, std::map<std::string, std::string> args,
                                   const std::optional<PaneSnapshot>& saved);
    void stylePane(Pane& pane);
    // Ends the pane's child if it runs and takes its view out of the window.
    void end(Pane& pane);
    std::string nextWorkspaceName();
    std::shared_ptr<Pane> paneWithKey(const std::string& key) const;
    bool skipsPermissions(ProfileID profile) const;
    std::weak_ptr<VelmModel> weak() { return weak_from_this(); }

    ObserverList<VelmModelField> observers_;
    std::vector<std::shared_ptr<Workspace>> workspaces_;
    std::shared_ptr<Workspace> current_;
    bool verticalTabs_ = false;
    double tabWidth_ = 220;
    double tabHeight_ = 36;
    VelmSettings settings_;
    bool dark_ = false;
    std::optional<Prompt> prompt_;
    std::optional<std::string> notice_;
    bool wantsFocus_ = false;
    bool isReady_ = false;
    bool isLoaded_ = false;
    ShellEnvironment environment_;
    const LayoutStore store_;
    std::unique_ptr<ScheduledWork> saveTask_;
    std::unique_ptr<ScheduledWork> timer_;
    int64_t tick_ = 0;
    std::optional<platform::UserDefaults::ObserverToken> defaultsObserver_;
    std::shared_ptr<void> clickMonitor_;
    std::map<std::string, CodexIdentity> codexPending_;
    std::map<std::string, Date> codexNextLookup_;
    std::set<std::string> codexLookingUp_;
    bool claudeRefreshing_ = false;
    int64_t workspaceSerial_ = 0;

    const VelmModelServices services_;
};

} // namespace velm
