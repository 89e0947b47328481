#pragma once

#include <QAction>
#include <QObject>
#include <QPointer>

#include "engine/view/TerminalViewFind.h"

namespace pallux {

class TerminalView;

// The find commands as actions the window puts in its Edit > Find menu: Find… (tag 1), Find Next
// (2), Find Previous (3) and Use Selection for Find (7), each sent to the pane that is current.
class TerminalFindActions final : public QObject {
public:
    using Tag = TerminalViewFind::Tag;
    using enum TerminalViewFind::Tag;

    explicit TerminalFindActions(QObject* parent = nullptr);

    // The pane the commands act on; none disables them all.
    void setTarget(TerminalView* view);
    TerminalView* target() const;
    // Enables each action as the target allows it now (Use Selection needs a selection).
    void updateEnabled();

    QAction* find() const { return find_; }
    QAction* findNext() const { return findNext_; }
    QAction* findPrevious() const { return findPrevious_; }
    QAction* useSelectionForFind() const { return useSelectionForFind_; }
    QList<QAction*> actions() const { return {find_, findNext_, findPrevious_, useSelectionForFind_}; }

private:
    QAction* make(const QString& title, const QKeySequence& shortcut, int tag);

    QPointer<TerminalView> target_;
    QAction* find_;
    QAction* findNext_;
    QAction* findPrevious_;
    QAction* useSelectionForFind_;
};

} // namespace pallux
