#include "app/shell/ProfileMenus.h"

#include <QCoreApplication>
#include <QMenu>

#include "app/model/ShellEnvironment.h"
#include "app/shell/PaneHostView.h"
#include "app/shell/SymbolIcons.h"

namespace velm {

namespace {

QString translated(const char* text, const char* comment) {
    return QCoreApplication::translate("Menus", text, comment);
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

void addProfileMenuItems(QMenu& menu, const std::shared_ptr<VelmModel>& model, Placement placement) {
    const std::weak_ptr<VelmModel> weak = model;
    const std::string shell = ShellEnvironment::loginShell();
    for (const auto group : ProfileGroups::allCases) {
        menu.addSection(q(ProfileGroups::title(group)));
        for (const auto profile : ProfileGroups::profiles(group)) {
            QString title = q(ProfileIDs::name(profile, shell));
            if (!ProfileIDs::fields(profile).empty()) title += QChar(0x2026);
            QAction* item = menu.addAction(symbolIcon(profileSymbol(profile)), title);
            QObject::connect(item, &QAction::triggered, &menu, [weak, profile, placement] {
                if (const auto m = weak.lock()) m->choose(profile, placement, nullptr);
            });
        }
    }
}

void addTabActions(QMenu& menu, const std::shared_ptr<VelmModel>& model,
                   const std::shared_ptr<SessionTab>& tab) {
    const std::weak_ptr<VelmModel> weak = model;
    const std::weak_ptr<SessionTab> weakTab = tab;
    QObject::connect(menu.addAction(translated("Rename Tab…", "Menu item")), &QAction::triggered, &menu,
                     [weak, weakTab] {
                         const auto m = weak.lock();
                         const auto t = weakTab.lock();
                         if (m && t) m->setPrompt(Prompt{Prompt::RenameTab{t}});
                     });
    QObject::connect(menu.addAction(QCoreApplication::translate("Menus", "Paste")), &QAction::triggered,
                     &menu, [weakTab] {
                         const auto t = weakTab.lock();
                         if (!t || !t->active()) return;
                         if (auto* view = terminalView(*t->active())) view->paste();
                     });
    addProfileMenuItems(*menu.addMenu(translated("Split Right", "Menu item: a new pane to the right")), model,
                        Placement::right);
    addProfileMenuItems(*menu.addMenu(translated("Split Down", "Menu item: a new pane below")), model,
                        Placement::down);
    menu.addSeparator();
    QObject::connect(menu.addAction(translated("Close Tab", "Menu item")), &QAction::triggered, &menu,
                     [weak, weakTab] {
                         const auto m = weak.lock();
                         const auto t = weakTab.lock();
                         if (m && t) m->requestClose(t);
                     });
}

void addWorkspaceActions(QMenu& menu, const std::shared_ptr<VelmModel>& model,
                         const std::shared_ptr<Workspace>& workspace) {
    const std::weak_ptr<VelmModel> weak = model;
    const std::weak_ptr<Workspace> weakWorkspace = workspace;
    QObject::connect(menu.addAction(translated("Rename Workspace…", "Menu item")), &QAction::triggered, &menu,
                     [weak, weakWorkspace] {
                         const auto m = weak.lock();
                         const auto w = weakWorkspace.lock();
                         if (m && w) m->setPrompt(Prompt{Prompt::RenameWorkspace{w}});
                     });
    QObject::connect(menu.addAction(translated("Close Workspace", "Menu item")), &QAction::triggered, &menu,
                     [weak, weakWorkspace] {
                         const auto m = weak.lock();
                         const auto w = weakWorkspace.lock();
                         if (m && w) m->requestClose(w);
                     });
}

void fillWorkspaceMenu(QMenu& menu, const std::shared_ptr<VelmModel>& model) {
    menu.clear();
    const std::weak_ptr<VelmModel> weak = model;
    for (const auto& workspace : model->workspaces()) {
        const bool current = workspace == model->current();
        QAction* item = current ? menu.addAction(symbolIcon("checkmark"), q(workspace->name()))
                                : menu.addAction(q(workspace->name()));
        const std::weak_ptr<Workspace> weakWorkspace = workspace;
        QObject::connect(item, &QAction::triggered, &menu, [weak, weakWorkspace] {
            const auto m = weak.lock();
            const auto w = weakWorkspace.lock();
            if (m && w) m->select(w);
        });
    }
    menu.addSeparator();
    QObject::connect(menu.addAction(translated("New Workspace", "Menu item and button")), &QAction::triggered,
                     &menu, [weak] {
                         if (const auto m = weak.lock()) m->addWorkspace(true);
                     });
    if (const auto& current = model->current()) addWorkspaceActions(menu, model, current);
}

QString workspaceMenuTitle(const VelmModel& model) {
    if (const auto& current = model.current()) return q(current->name());
    return translated("No open workspaces", "Empty window");
}

QString tabHelp(const SessionTab& tab) {
    const std::string path = tab.path();
    if (path.empty() || path == tab.name()) return q(tab.name());
    return q(tab.name() + "\n" + path);
}

namespace TabPosition {

QString title(bool vertical) {
    return vertical ? translated("Move Session Tabs to the Top", "Button help")
                    : translated("Move Session Tabs to the Left", "Button help");
}

const char* symbol(bool vertical) {
    return vertical ? "rectangle.topthird.inset.filled" : "sidebar.left";
}

void toggle(VelmModel& model) {
    model.setVerticalTabs(!model.verticalTabs());
}

} // namespace TabPosition

} // namespace velm
