/*
 * Builds the menu for a right click in a pane, with a profile submenu for each split direction.
 * Choosing one of the plain items fires Qt's triggered signal, which runs the closure stored in
 * the item. Copy and Paste go straight to the pane's terminal, while renaming and closing go
 * through the model. Those closures hold the pane strongly and the model weakly.
 */
#include "app/shell/PaneContextMenu.h"

#include <QCoreApplication>

#include "app/shell/PaneHostView.h"
#include "app/shell/ProfileMenus.h"

namespace velm {

namespace {

QString paneMenuText(const char* text, const char* comment) {
    return QCoreApplication::translate("App", text, comment);
}

// Runs `act` with the model while it is there.
std::function<void()> withModel(std::weak_ptr<VelmModel> model, std::function<void(VelmModel&)> act) {
    // The pointer from lock() lives through the call, so the model cannot be destroyed halfway
    // through `act`.
    return [model = std::move(model), act = std::move(act)] {
        if (const auto m = model.lock()) act(*m);
    };
}

} // namespace

ClosureMenuItem::ClosureMenuItem(const QString& title, std::function<void()> handler, QObject* parent)
    : QAction(title, parent), handler(std::move(handler)) {
    connect(this, &QAction::triggered, this, [this] { run(); });
}

void ClosureMenuItem::run() {
    // Calling an empty std::function would throw, so an item without a handler does nothing.
    if (handler) handler();
}

QMenu* profileSubmenu(const QString& title, Placement placement, std::shared_ptr<Pane> anchor,
                      const std::shared_ptr<VelmModel>& model, QWidget* parent) {
    auto* menu = new QMenu(title, parent);
    addProfileMenuItems(*menu, model, placement, std::move(anchor));
    return menu;
}

QMenu* paneContextMenu(const std::shared_ptr<VelmModel>& model, const std::shared_ptr<Pane>& pane,
                       QWidget* parent) {
    // With a null `parent` the caller owns the menu. Items and submenus are its children and are
    // deleted with it; addMenu() alone would not take ownership of a submenu.
    auto* menu = new QMenu(parent);
    const std::weak_ptr<VelmModel> weak = model;
    menu->addAction(new ClosureMenuItem(
        paneMenuText("Copy", nullptr),
        [pane] {
            // The terminal is looked up at the click, not when the menu is built; without one the
            // item does nothing.
            if (auto* terminal = paneTerminal(*pane)) terminal->copy();
        },
        menu));
    menu->addAction(new ClosureMenuItem(
        paneMenuText("Paste", nullptr),
        [pane] {
            if (auto* terminal = paneTerminal(*pane)) terminal->paste();
        },
        menu));
    menu->addSeparator();
    menu->addMenu(profileSubmenu(paneMenuText("Split Right", "Menu item: a new pane to the right"),
                                 Placement::right, pane, model, menu));
    menu->addMenu(profileSubmenu(paneMenuText("Split Down", "Menu item: a new pane below"), Placement::down,
                                 pane, model, menu));
    menu->addSeparator();
    // The tab is read once, here: the item renames the tab the pane was in when the menu was made.
    if (const auto tab = pane->tab())
        menu->addAction(new ClosureMenuItem(
            paneMenuText("Rename Tab\u2026", "Menu item"),
            withModel(weak, [tab](VelmModel& m) { m.setPrompt(Prompt{Prompt::RenameTab{tab}}); }), menu));
    menu->addAction(new ClosureMenuItem(paneMenuText("Close Pane", "Pane header button and menu item"),
                                        withModel(weak, [pane](VelmModel& m) { m.requestClose(pane); }),
                                        menu));
    return menu;
}

} // namespace velm
