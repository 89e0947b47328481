#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/face/TerminalPane.h"

namespace velm {

class Pane;
class PaneHostView;

// The widgets of the application's panes, by pane id: each pane's terminal view, made with the
// pane's terminal, and the host view that places it in a window, made when a window first shows
// the pane. The model only holds interfaces to them; the entry goes when the pane's terminal goes.
// Main thread only.
class PaneWidgets {
public:
    static PaneWidgets& shared();

    // Keeps `terminal` as the terminal of `pane`, in place of any it had.
    void adoptTerminal(const Pane& pane, std::unique_ptr<pallux::TerminalPane> terminal);
    // Keeps `host` as the host view of `pane`, which must have a terminal view here.
    void adoptHost(const Pane& pane, std::unique_ptr<PaneHostView> host);
    // Deletes the pane's host view and then its terminal, when they were made for `pane`.
    void remove(const Pane& pane, const std::string& paneKey);

    // None when the pane has no such widget here.
    pallux::TerminalPane* terminal(const Pane& pane) const;
    PaneHostView* host(const Pane& pane) const;
    // Every host view, in no particular order.
    std::vector<PaneHostView*> hosts() const;

private:
    struct Entry {
        // The pane the widgets were made for: a lookup by a pane that only shares the id finds none.
        const Pane* pane = nullptr;
        std::unique_ptr<pallux::TerminalPane> terminal;
        std::unique_ptr<PaneHostView> host;
    };
    const Entry* find(const Pane& pane) const;

    std::map<std::string, Entry> entries_;
};

} // namespace velm
