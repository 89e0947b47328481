// Restoring and saving the layout, and the model's start-up and reactions to settings changes.

#include <cmath>

#include <QCoreApplication>

#include "app/model/VelmModel.h"
#include "platform/dispatch/DispatchQueue.h"

namespace velm {

namespace {

constexpr auto kSaveDelay = std::chrono::milliseconds(200);
constexpr double kEnvironmentTimeout = 5;

// An absent, NaN or infinite value gives nothing back, so restore leaves the size the model
// already has. The check comes first because std::clamp hands NaN back unchanged. With bounds 140
// and 480, a saved 1000 becomes 480.
std::optional<double> clampedFinite(const std::optional<double>& value, double low, double high) {
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return std::clamp(*value, low, high);
}

} // namespace

// Rebuilds a saved pane tree from the leaves up: a pane record goes to makePane, and a split first
// builds both of its children by recursion.
PaneNode VelmModel::node(const NodeSnapshot& record) {
    if (const auto* saved = std::get_if<PaneSnapshot>(&record.value))
        return PaneNode(makePane(saved->profile, {}, *saved));
    const auto& split = std::get<SplitSnapshot>(record.value);
    PaneNode first = node(*split.first);
    PaneNode second = node(*split.second);
    // NaN compares false with both bounds and would pass through std::clamp, so it is caught first
    // and becomes 0.08. A saved 0.95 comes out as 0.92.
    const double ratio = std::isnan(split.ratio) ? 0.08 : std::clamp(split.ratio, 0.08, 0.92);
    return PaneNode(std::make_shared<SplitNode>(SplitNode{split.direction, ratio, first, second}));
}

// Adds the saved workspaces to those the model already holds, then picks the current one. The
// panes are installed later, by start, once the shell environment has arrived.
void VelmModel::restore(const VelmLayout& layout) {
    setVerticalTabs(layout.verticalTabs);
    if (const auto width = clampedFinite(layout.tabWidth, 140, 480)) setTabWidth(*width);
    if (const auto height = clampedFinite(layout.tabHeight, 30, 120)) setTabHeight(*height);

    for (const WorkspaceSnapshot& record : layout.workspaces) {
        const std::string name = record.name.empty() ? nextWorkspaceName() : record.name;
        auto workspace = std::make_shared<Workspace>(record.id, name);
        std::vector<std::shared_ptr<SessionTab>> tabs;
        for (const TabSnapshot& tabRecord : record.tabs) {
            PaneNode root = node(tabRecord.root);
            // A node is either one pane or a split of two nodes, so this list holds at least one
            // pane, which the front() calls below rely on.
            const auto panes = root.panes();
            auto tab =
                std::make_shared<SessionTab>(tabRecord.id, tabRecord.name, tabRecord.customName,
                                             tabRecord.profile.value_or(panes.front()->profile()), root);
            tab->setWorkspace(workspace);
            // The first pane stays active when no key was saved or the saved key matches none of
            // the panes.
            std::shared_ptr<Pane> active = panes.front();
            for (const auto& pane : panes) {
                pane->setTab(tab);
                if (tabRecord.activePane && pane->paneKey() == *tabRecord.activePane) active = pane;
            }
            tab->setActive(active);
            tab->updateName();
            tabs.push_back(tab);
        }
        // The same fallback for tabs, except that a workspace may have none, and then nothing is
        // selected.
        std::shared_ptr<SessionTab> selected = tabs.empty() ? nullptr : tabs.front();
        for (const auto& tab : tabs)
            if (record.selectedTab && tab->id() == *record.selectedTab) selected = tab;
        workspace->setTabs(std::move(tabs));
        workspace->setSelected(selected);
        // Appended inside the loop, so this workspace is already in the model when a later record
        // without a name asks nextWorkspaceName for one.
        auto list = workspaces_;
        list.push_back(workspace);
        setWorkspaces(std::move(list));
    }

    std::shared_ptr<Workspace> current = workspaces_.empty() ? nullptr : workspaces_.front();
    for (const auto& workspace : workspaces_)
        if (layout.activeWorkspace && workspace->id() == *layout.activeWorkspace) current = workspace;
    setCurrent(current);

    for (const auto& pane : allPanes())
        stylePane(*pane);
    if (const auto active = activePane()) active->setActive(true);
    wantsFocus_ = true;
}

// Copies the live objects into plain records that saveNow can write. A missing current workspace,
// selected tab or active pane leaves its field unset, which restore answers by taking the first
// one.
VelmLayout VelmModel::snapshot() const {
    VelmLayout layout;
    layout.version = 1;
    layout.verticalTabs = verticalTabs_;
    if (current_) layout.activeWorkspace = current_->id();
    layout.tabWidth = tabWidth_;
    layout.tabHeight = tabHeight_;
    for (const auto& workspace : workspaces_) {
        WorkspaceSnapshot record;
        record.id = workspace->id();
        record.name = workspace->name();
        if (workspace->selected()) record.selectedTab = workspace->selected()->id();
        for (const auto& tab : workspace->tabs()) {
            // The fields are filled by position. The std::nullopt holds the place of activePane,
            // which is set below only if the tab has an active pane.
            TabSnapshot tabRecord{tab->id(),      tab->name(),  tab->customName(),
                                  tab->profile(), std::nullopt, tab->root().snapshot()};
            if (tab->active()) tabRecord.activePane = tab->active()->paneKey();
            record.tabs.push_back(std::move(tabRecord));
        }
        layout.workspaces.push_back(std::move(record));
    }
    return layout;
}

// Before start has set isReady_, requests are dropped, so a change made that early cannot lead to
// a write over the stored layout before it is read.
void VelmModel::scheduleSave() {
    if (!isReady_) return;
    // The new task replaces the one still waiting, so the delay counts from the last change:
    // changes at 0 ms and 150 ms give one write at 350 ms. The weak pointer lets the model go away
    // while a save is due.
    saveTask_ = services_.clock->after(kSaveDelay, [model = weak()] {
        if (const auto m = model.lock()) m->saveNow();
    });
}

// Writes at once, without the delay. A failed write becomes a notice and the exception stops here,
// so the timer callback and direct callers need not handle it.
void VelmModel::saveNow() {
    try {
        store_.save(snapshot());
    } catch (const std::exception& error) {
        setNotice(QCoreApplication::translate("VelmModel", "Orvane Velm could not save the workspaces: %1",
                                              "Notice")
                      .arg(QString::fromStdString(error.what()))
                      .toStdString());
    }
}

// A pane that waits for the user is parked as paused and gets no process; any other shows as
// starting until its queued start runs.
void VelmModel::install(const std::shared_ptr<Pane>& pane) {
    if (pane->waitsForUser()) {
        pane->setState(PaneState::paused());
        return;
    }
    pane->setState(PaneState::starting());
    startSoon(pane);
}

void VelmModel::start() {
    if (isReady_) return;
    // Set first: it turns a second call to start away and lets scheduleSave accept the changes
    // made from here on.
    observers_.assign(isReady_, true, VelmModelField::isReady);
    defaultsObserver_ = services_.defaults->addObserver([model = weak()] {
        if (const auto m = model.lock()) m->settingsChanged();
    });
    // A click into a pane makes it the active one, so the commands act on the pane the user chose.
    if (services_.monitorClicks)
        clickMonitor_ = services_.monitorClicks([model = weak()](const std::shared_ptr<Pane>& pane) {
            if (const auto m = model.lock()) m->clicked(pane);
        });
    const auto layout = store_.load();
    if (layout) restore(*layout);
    // Panes are installed only in this callback because startProcess resolves commands against
    // environment_. Whether a layout was found is captured as a flag, since the layout itself is
    // local to start.
    services_.captureEnvironment(kEnvironmentTimeout,
                                 [model = weak(), loaded = layout.has_value()](ShellEnvironment environment) {
                                     const auto m = model.lock();
                                     if (!m) return;
                                     m->environment_ = std::move(environment);
                                     // A stored layout without workspaces is treated like a first
                                     // run and gets a new workspace.
                                     if (loaded && !m->workspaces_.empty()) {
                                         for (const auto& pane : m->allPanes())
                                             m->install(pane);
                                     } else {
                                         m->addWorkspace(true);
                                     }
                                     m->observers_.assign(m->isLoaded_, true, VelmModelField::isLoaded);
                                     m->startTimer();
                                 });
}

void VelmModel::startTimer() {
    timer_.reset();
    timer_ = services_.clock->every(std::chrono::seconds(1), [model = weak()] {
        if (const auto m = model.lock()) m->onTick();
    });
}

// The observer passes no key, so the settings are read whole and compared; a change to an
// unrelated default ends at the comparison.
void VelmModel::settingsChanged() {
    VelmSettings fresh = VelmSettings::read(*services_.defaults);
    if (fresh == settings_) return;
    // Worked out before setSettings, which moves fresh away and replaces the old values it is
    // compared with.
    const bool restyle = fresh.theme != settings_.theme || fresh.fontSize != settings_.fontSize;
    setSettings(std::move(fresh));
    if (!restyle) return;
    for (const auto& pane : allPanes())
        stylePane(*pane);
}

} // namespace velm
