/*
 * Owns the terminal and host views of the panes and lends out plain pointers, valid until the
 * entry is removed or its widget replaced. Entries are keyed by `paneKey()` but also remember the
 * pane's address, and lookups need both to match. The terminal comes first: `adoptTerminal` makes
 * the entry that `adoptHost` adds to.
 */
#include "app/shell/PaneWidgets.h"

#include "app/model/Pane.h"
#include "app/shell/PaneHostView.h"

namespace velm {

PaneWidgets& PaneWidgets::shared() {
    // Never destroyed: widgets must not be deleted after the application object is gone.
    static auto* widgets = new PaneWidgets;
    return *widgets;
}

void PaneWidgets::adoptTerminal(const Pane& pane, std::unique_ptr<pallux::TerminalPane> terminal) {
    // The old entry may belong to another pane with the same key, so its own pane is passed, or
    // `remove` would refuse it.
    if (const auto it = entries_.find(pane.paneKey()); it != entries_.end()) remove(*it->second.pane, it->first);
    Entry& entry = entries_[pane.paneKey()];
    entry.pane = &pane;
    entry.terminal = std::move(terminal);
}

void PaneWidgets::adoptHost(const Pane& pane, std::unique_ptr<PaneHostView> host) {
    const auto it = entries_.find(pane.paneKey());
    // Without a matching entry the host is not kept, and its `unique_ptr` deletes it.
    if (it == entries_.end() || it->second.pane != &pane) return;
    it->second.host = std::move(host);
}

void PaneWidgets::remove(const Pane& pane, const std::string& paneKey) {
    const auto it = entries_.find(paneKey);
    if (it == entries_.end() || it->second.pane != &pane) return;
    // Out of the map first: deleting a widget may run code that looks the pane up.
    Entry entry = std::move(it->second);
    // `paneKey` may refer to this entry's own key, so it must not be used after the erase.
    entries_.erase(it);
    entry.host.reset();
    entry.terminal.reset();
}

const PaneWidgets::Entry* PaneWidgets::find(const Pane& pane) const {
    const auto it = entries_.find(pane.paneKey());
    return it != entries_.end() && it->second.pane == &pane ? &it->second : nullptr;
}

pallux::TerminalPane* PaneWidgets::terminal(const Pane& pane) const {
    const Entry* entry = find(pane);
    return entry ? entry->terminal.get() : nullptr;
}

PaneHostView* PaneWidgets::host(const Pane& pane) const {
    const Entry* entry = find(pane);
    return entry ? entry->host.get() : nullptr;
}

std::vector<PaneHostView*> PaneWidgets::hosts() const {
    std::vector<PaneHostView*> all;
    for (const auto& [key, entry] : entries_)
        if (entry.host) all.push_back(entry.host.get());
    return all;
}

} // namespace velm
