#pragma once

#include <QString>

#include <memory>

#include "app/model/VelmModel.h"

class QMenu;

namespace velm {

// The menu of launch profiles: every group under its disabled heading, a separator between groups,
// each item named after its profile, with "…" when the profile asks for fields first. Choosing one
// hands it to the model's `choose` at `placement` beside `anchor` (the active pane when there is
// none). The items hold the model weakly.
void addProfileMenuItems(QMenu& menu, const std::shared_ptr<VelmModel>& model, Placement placement,
                         std::shared_ptr<Pane> anchor = nullptr);

// The context menu of a tab, in the sidebar and in the tab strip: Rename Tab…, Paste (into the tab's
// active pane), the Split Right and Split Down profile submenus, and Close Tab.
void addTabActions(QMenu& menu, const std::shared_ptr<VelmModel>& model,
                   const std::shared_ptr<SessionTab>& tab);

// The context menu of a workspace: Rename Workspace… and Close Workspace.
void addWorkspaceActions(QMenu& menu, const std::shared_ptr<VelmModel>& model,
                         const std::shared_ptr<Workspace>& workspace);

// The toolbar's workspace menu: every workspace (the current one checked), New Workspace, and for
// the current workspace its rename and close.
void fillWorkspaceMenu(QMenu& menu, const std::shared_ptr<VelmModel>& model);
// The workspace menu's label: the current workspace's name, or "No open workspaces".
QString workspaceMenuTitle(const VelmModel& model);

// The tooltip of a tab: its name, and below it the folder its active pane works in when that says
// something more.
QString tabHelp(const SessionTab& tab);

// Where the session tabs are: in the sidebar (vertical) or in the strip on top.
namespace TabPosition {
// The move the button offers: "Move Session Tabs to the Top" while tabs are on the left.
QString title(bool vertical);
// The button's symbol for the current position.
const char* symbol(bool vertical);
void toggle(VelmModel& model);
} // namespace TabPosition

} // namespace velm
