// Selecting, closing and renaming panes, tabs and workspaces.

#include <QCoreApplication>

#include "app/model/LayoutReader.h"
#include "app/model/VelmModel.h"

namespace velm {

namespace {

// Matches by pointer identity, so two items with equal contents stay distinct. An empty result
// means the item is no longer in the list, and the callers then leave the model as it is.
template <class T> std::optional<size_t> indexOf(const std::vector<std::shared_ptr<T>>& list, const T* item) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == item) return i;
    return std::nullopt;
}

QString translated(const char* text, const char* comment) {
    return QCoreApplication::translate("VelmModel", text, comment);
}

} // namespace

// Changes the active pane only within its own tab. It neither selects that tab nor makes its
// workspace current, so showing the pane also takes a select call. A pane without a tab is
// ignored.
void VelmModel::setActive(const std::shared_ptr<Pane>& pane) {
    const auto tab = pane->tab();
    if (!tab) return;
    // The old pane has to lose its active flag before the tab points at the new one, or two panes
    // of one tab would stay marked active. For a pane that is already active only the flag, name
    // and focus steps run.
    if (tab->active() != pane) {
        if (tab->active()) tab->active()->setActive(false);
        tab->setActive(pane);
    }
    pane->setActive(true);
    tab->updateName();
    wantsFocus_ = true;
    scheduleSave();
}

void VelmModel::select(const std::shared_ptr<Workspace>& workspace) {
    if (current_ == workspace) return;
    setCurrent(workspace);
    wantsFocus_ = true;
    scheduleSave();
}

void VelmModel::select(const std::shared_ptr<SessionTab>& tab) {
    if (const auto workspace = tab->workspace()) {
        // The tab is selected before its workspace becomes current, so observers of the change of
        // workspace already find the right tab.
        workspace->setSelected(tab);
        setCurrent(workspace);
    }
    wantsFocus_ = true;
    scheduleSave();
}

void VelmModel::selectTab(int64_t offset) {
    if (!current_ || !current_->selected()) return;
    const auto& tabs = current_->tabs();
    const auto index = indexOf(tabs, current_->selected().get());
    if (!index) return;
    const int64_t n = int64_t(tabs.size());
    // The remainder of a negative number is negative in C++, hence the added n and second
    // remainder. With 4 tabs, index 0 and offset -1 give (-1 + 4) % 4 = 3; offset 9 gives 1.
    select(tabs[size_t(((int64_t(*index) + offset) % n + n) % n)]);
}

void VelmModel::confirmClose(const std::string& title, const std::vector<std::shared_ptr<Pane>>& panes,
                             std::function<void()> run) {
    int64_t live = 0;
    for (const auto& pane : panes)
        if (pane->state().isLive()) ++live;
    // Without live panes, or without a confirmation service, the close runs at once. Otherwise
    // nothing is closed until the service calls run, which may be long after this method returned.
    if (live == 0 || !services_.confirmClose) return run();
    services_.confirmClose(title, live, std::move(run));
}

void VelmModel::requestClose(const std::shared_ptr<Pane>& pane) {
    confirmClose(translated("Close pane?", "Close alert title").toStdString(), {pane},
                 [model = weak(), pane] {
                     if (const auto m = model.lock()) m->close(pane);
                 });
}

void VelmModel::requestClose(const std::shared_ptr<SessionTab>& tab) {
    const std::string title = translated("Close %1?", "Close alert title; the placeholder is a tab's name")
                                  .arg(QString::fromStdString(tab->name()))
                                  .toStdString();
    confirmClose(title, tab->root().panes(), [model = weak(), tab] {
        if (const auto m = model.lock()) m->close(tab);
    });
}

void VelmModel::requestClose(const std::shared_ptr<Workspace>& workspace) {
    const std::string title =
        translated("Close %1?", "Close alert title; the placeholder is a workspace's name")
            .arg(QString::fromStdString(workspace->name()))
            .toStdString();
    std::vector<std::shared_ptr<Pane>> panes;
    for (const auto& tab : workspace->tabs()) {
        const auto leaves = tab->root().panes();
        panes.insert(panes.end(), leaves.begin(), leaves.end());
    }
    // One question covers the live panes of all tabs together, instead of one question per tab.
    confirmClose(title, panes, [model = weak(), workspace] {
        if (const auto m = model.lock()) m->close(workspace);
    });
}

void VelmModel::end(Pane& pane) {
    // A restart waiting for the old child's end does not start a new one in a closed pane.
    pane.startAfterEnd(nullptr);
    if (PaneTerminal* terminal = pane.terminalIfMade(); terminal && terminal->processRunning())
        terminal->terminate();
    if (PaneHost* host = pane.host()) host->removeFromSuperview();
}

void VelmModel::close(const std::shared_ptr<Pane>& pane) {
    const auto tab = pane->tab();
    if (!tab) return;
    const auto remaining = tab->root().removing(*pane);
    // Nothing remains when this was the tab's only pane. The whole tab closes instead, and because
    // this comes before end, the pane is ended once, by the tab's close.
    if (!remaining) return close(tab);
    end(*pane);
    tab->setRoot(*remaining);
    // The new tree is already in place here and the tab still names the closed pane as active, so
    // setActive clears that pane's flag and moves on to the first leaf.
    if (tab->active() == pane) setActive(remaining->panes().front());
    tab->updateName();
    wantsFocus_ = true;
    scheduleSave();
}

void VelmModel::close(const std::shared_ptr<SessionTab>& tab) {
    const auto workspace = tab->workspace();
    if (!workspace) return;
    const auto index = indexOf(workspace->tabs(), tab.get());
    if (!index) return;
    for (const auto& pane : tab->root().panes())
        end(*pane);
    auto tabs = workspace->tabs();
    tabs.erase(tabs.begin() + std::ptrdiff_t(*index));
    workspace->setTabs(tabs);
    // The right neighbour slides into the freed index; after closing the last tab, the new last
    // one is taken. Of three tabs, closing index 2 selects 1 and closing 0 selects the former 1.
    // The empty check comes first because size() - 1 would wrap around at zero.
    if (workspace->selected() == tab)
        workspace->setSelected(tabs.empty() ? nullptr : tabs[std::min(*index, tabs.size() - 1)]);
    wantsFocus_ = true;
    scheduleSave();
}

void VelmModel::close(const std::shared_ptr<Workspace>& workspace) {
    const auto index = indexOf(workspaces_, workspace.get());
    if (!index) return;
    for (const auto& tab : workspace->tabs())
        for (const auto& pane : tab->root().panes())
            end(*pane);
    auto list = workspaces_;
    list.erase(list.begin() + std::ptrdiff_t(*index));
    setWorkspaces(list);
    if (current_ == workspace) setCurrent(list.empty() ? nullptr : list[std::min(*index, list.size() - 1)]);
    wantsFocus_ = true;
    scheduleSave();
}

void VelmModel::rename(const std::shared_ptr<SessionTab>& tab, const std::string& text) {
    const std::string cleaned = LayoutReader::clean(text);
    // The flag changes before the name, so updateName already sees the custom name as dropped when
    // the cleaned text is empty.
    tab->setCustomName(!cleaned.empty());
    if (cleaned.empty())
        tab->updateName();
    else
        tab->setName(cutName(cleaned));
    scheduleSave();
}

void VelmModel::clicked(const std::shared_ptr<Pane>& pane) {
    const auto tab = pane->tab();
    // Clicking the pane that is already active requests no focus and schedules no save.
    if (tab && tab->active() == pane) return;
    setActive(pane);
}

} // namespace velm
