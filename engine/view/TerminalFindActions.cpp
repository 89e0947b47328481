/*
 * Builds four menu actions and routes each to the current target view by an integer tag. The tag
 * is both sent to the view on a trigger and stored in the action, where updateEnabled reads it to
 * ask the view whether the command is available.
 */
#include "engine/view/TerminalFindActions.h"

#include <QCoreApplication>

#include "engine/view/TerminalView.h"

namespace pallux {

namespace {

QString findActionText(const char* text, const char* comment) {
    return QCoreApplication::translate("TerminalFindActions", text, comment);
}

} // namespace

TerminalFindActions::TerminalFindActions(QObject* parent) : QObject(parent) {
    find_ = make(findActionText("Find\u2026", "Edit > Find menu item"),
                 QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), showFindInterface);
    findNext_ = make(findActionText("Find Next", "Edit > Find menu item"),
                     QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G), nextMatch);
    findPrevious_ = make(findActionText("Find Previous", "Edit > Find menu item"),
                         QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_G), previousMatch);
    useSelectionForFind_ = make(findActionText("Use Selection for Find", "Edit > Find menu item"),
                                QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E), setSearchString);
    // Has to follow the creation of all four actions, because actions() reads their pointers.
    // There is no target yet, so they start disabled.
    updateEnabled();
}

QAction* TerminalFindActions::make(const QString& title, const QKeySequence& shortcut, int tag) {
    auto* action = new QAction(title, this);
    action->setShortcut(shortcut);
    action->setData(tag);
    connect(action, &QAction::triggered, this, [this, tag] {
        // The target is read when the action fires, so setTarget needs no reconnecting; a view
        // destroyed in the meantime reads as null and the command does nothing.
        if (target_) target_->performTextFinderAction(tag);
    });
    return action;
}

void TerminalFindActions::setTarget(TerminalView* view) {
    target_ = view;
    updateEnabled();
}

// Out of line: reading the pointer needs the whole view class.
TerminalView* TerminalFindActions::target() const {
    return target_;
}

void TerminalFindActions::updateEnabled() {
    for (QAction* action : actions())
        action->setEnabled(target_ && target_->findActionEnabled(action->data().toInt()));
}

} // namespace pallux
