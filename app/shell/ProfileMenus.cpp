/*
 * Builds the menus that start profiles and act on tabs and workspaces, and the texts and symbols
 * of related controls. Menu items reach the model through weak pointers locked when the item is
 * chosen, so a menu left open does nothing once the model is gone. `addProfileMenuItems` also
 * fills the split submenus of a tab's menu, and `fillWorkspaceMenu` ends with the items of
 * `addWorkspaceActions` for the current workspace.
 */
#include "app/shell/ProfileMenus.h"

#include <QCoreApplication>
#include <QMenu>

#include "app/model/ShellEnvironment.h"
#include "app/shell/PaneContextMenu.h"
#include "app/shell/PaneHostView.h"
#include "app/shell/SymbolIcons.h"

namespace velm {

namespace {

// Qt looks a translation up by context, text and comment together, so the same English text can be
// translated differently under another comment.
QString menusText(const char* text, const char* comment) {
    return QCoreApplication::translate("Menus", text, comment);
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Adds an item that runs `act` with the model and `object` while both are still there; the item
// holds them weakly.
template <class Object, class Act>
QAction* addItem(QMenu& menu, QAction* item, const std::shared_ptr<VelmModel>& model,
                 const std::shared_ptr<Object>& object, Act act) {
    // With the menu as context, the connection ends when either the item or the menu is deleted.
    QObject::connect(
        item, &QAction::triggered, &menu,
        [weak = std::weak_ptr<VelmModel>(model), weakObject = std::weak_ptr<Object>(object), act] {
            // The locked pointers keep both objects alive until `act` returns, even if it drops
            // the last other reference, as closing a tab might.
            const auto m = weak.lock();
            const auto o = weakObject.lock();
            if (m && o) act(*m, o);
        });
    return item;
}

} // namespace

void addProfileMenuItems(QMenu& menu, const std::shared_ptr<VelmModel>& model, Placement placement,
                         std::shared_ptr<Pane> anchor) {
    const std::weak_ptr<VelmModel> weak = model;
    const std::string shell = ShellEnvironment::loginShell();
    bool first = true;
    for (const auto group : ProfileGroups::allCases) {
        // Separators go between groups only, so none is added ahead of the first heading.
        if (!first) menu.addSeparator();
        first = false;
        // The group's heading, which chooses nothing.
        menu.addAction(q(ProfileGroups::title(group)))->setEnabled(false);
        for (const auto profile : ProfileGroups::profiles(group)) {
            QString title = q(ProfileIDs::name(profile, shell));
            // A profile with fields gets an ellipsis, the usual menu sign that more input follows.
            if (!ProfileIDs::fields(profile).empty()) title += QChar(0x2026);
            // The closure holds the model weakly but `anchor` strongly, so the pane object stays
            // alive as long as the closure does.
            auto* item = new ClosureMenuItem(
                title,
                [weak, profile, placement, anchor] {
                    if (const auto m = weak.lock()) m->choose(profile, placement, anchor);
                },
                &menu);
            item->setIcon(symbolIcon(profileSymbol(profile)));
            menu.addAction(item);
        }
    }
}

void addTabActions(QMenu& menu, const std::shared_ptr<VelmModel>& model,
                   const std::shared_ptr<SessionTab>& tab) {
    // Choosing this only sets the model's prompt; the name is not changed here.
    addItem(menu, menu.addAction(menusText("Rename Tab…", "Menu item")), model, tab,
            [](VelmModel& m, const std::shared_ptr<SessionTab>& t) {
                m.setPrompt(Prompt{Prompt::RenameTab{t}});
            });
    // Into the tab's own active pane, whichever tab is selected.
    addItem(menu, menu.addAction(QCoreApplication::translate("Menus", "Paste")), model, tab,
            [](VelmModel&, const std::shared_ptr<SessionTab>& t) {
                // Either step can come up empty: the tab may have no active pane, or that pane no
                // terminal. Paste then does nothing.
                if (!t->active()) return;
                if (auto* terminal = paneTerminal(*t->active())) terminal->paste();
            });
    addProfileMenuItems(*menu.addMenu(menusText("Split Right", "Menu item: a new pane to the right")), model,
                        Placement::right);
    addProfileMenuItems(*menu.addMenu(menusText("Split Down", "Menu item: a new pane below")), model,
                        Placement::down);
    menu.addSeparator();
    addItem(menu, menu.addAction(menusText("Close Tab", "Menu item")), model, tab,
            [](VelmModel& m, const std::shared_ptr<SessionTab>& t) { m.requestClose(t); });
}

void addWorkspaceActions(QMenu& menu, const std::shared_ptr<VelmModel>& model,
                         const std::shared_ptr<Workspace>& workspace) {
    addItem(menu, menu.addAction(menusText("Rename Workspace…", "Menu item")), model, workspace,
            [](VelmModel& m, const std::shared_ptr<Workspace>& w) {
                m.setPrompt(Prompt{Prompt::RenameWorkspace{w}});
            });
    addItem(menu, menu.addAction(menusText("Close Workspace", "Menu item")), model, workspace,
            [](VelmModel& m, const std::shared_ptr<Workspace>& w) { m.requestClose(w); });
}

void fillWorkspaceMenu(QMenu& menu, const std::shared_ptr<VelmModel>& model) {
    // Clearing deletes the actions the menu owns, and their connections with them, so filling the
    // same menu repeatedly does not pile up items or handlers.
    menu.clear();
    const std::weak_ptr<VelmModel> weak = model;
    for (const auto& workspace : model->workspaces()) {
        // Compares the objects, not the names: of two workspaces with the same name, only the
        // current one gets the check mark.
        const bool current = workspace == model->current();
        QAction* item = current ? menu.addAction(symbolIcon("checkmark"), q(workspace->name()))
                                : menu.addAction(q(workspace->name()));
        addItem(menu, item, model, workspace,
                [](VelmModel& m, const std::shared_ptr<Workspace>& w) { m.select(w); });
    }
    menu.addSeparator();
    QObject::connect(menu.addAction(menusText("New Workspace", "Menu item and button")), &QAction::triggered,
                     &menu, [weak] {
                         if (const auto m = weak.lock()) m->addWorkspace(true);
                     });
    // With no current workspace the menu ends at New Workspace, as there is nothing to rename or
    // close.
    if (const auto& current = model->current()) addWorkspaceActions(menu, model, current);
}

QString workspaceMenuTitle(const VelmModel& model) {
    if (const auto& current = model.current()) return q(current->name());
    return menusText("No open workspaces", "Empty window");
}

QString tabHelp(const SessionTab& tab) {
    const std::string path = tab.path();
    // The path is added only when it says something new: a tab named "build" at "/src/app" gets
    // two lines, one named "/src/app" just one.
    if (path.empty() || path == tab.name()) return q(tab.name());
    return q(tab.name() + "\n" + path);
}

namespace TabPosition {

QString title(bool vertical) {
    // Names what a click will do, not the present state: vertical tabs are offered the top.
    return vertical ? menusText("Move Session Tabs to the Top", "Button help")
                    : menusText("Move Session Tabs to the Left", "Button help");
}

const char* symbol(bool vertical) {
    // Shows the arrangement a click leads to, in step with `title`.
    return vertical ? "rectangle.topthird.inset.filled" : "sidebar.left";
}

void toggle(VelmModel& model) {
    model.setVerticalTabs(!model.verticalTabs());
}

} // namespace TabPosition

} // namespace velm
