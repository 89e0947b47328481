#pragma once

#include <memory>
#include <vector>

class QAction;
class QObject;

namespace pallux {

class TerminalPane;

// The find commands as actions for a window's Edit > Find menu: Find…, Find Next, Find Previous and
// Use Selection for Find, with their titles and shortcuts, each sent to the pane that is current.
// Main thread only.
class TerminalPaneFindActions {
public:
    // The actions are children of `parent`.
    static std::unique_ptr<TerminalPaneFindActions> make(QObject* parent);

    virtual ~TerminalPaneFindActions() = default;

    // The pane the commands act on; none disables them all. The pane must outlive its being the
    // target, or be replaced first.
    virtual void setTarget(TerminalPane* pane) = 0;
    virtual TerminalPane* target() const = 0;
    // Enables each action as the target allows it now (Use Selection needs a selection).
    virtual void updateEnabled() = 0;
    // Find…, Find Next, Find Previous, Use Selection for Find.
    virtual std::vector<QAction*> actions() const = 0;
};

} // namespace pallux
