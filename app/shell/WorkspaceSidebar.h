#pragma once

#include <QWidget>

#include <memory>

#include "app/model/VelmModel.h"
#include "app/shell/ModelWatch.h"

class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace velm {

// The window's left column while the session tabs are on the left: one section per workspace, its
// name as the heading and one row per tab (the profile's icon and the tab's name), the selected tab
// of the current workspace selected, and the New Workspace button fixed below the list. A click on
// a row selects that tab; the headings and rows carry the workspace's and the tab's context menus.
class WorkspaceSidebar final : public QWidget {
public:
    static constexpr int kMinimumWidth = 200;
    static constexpr int kIdealWidth = 240;
    static constexpr int kMaximumWidth = 420;

    WorkspaceSidebar(std::shared_ptr<VelmModel> model, QWidget* parent = nullptr);

    // Shows the model's state now (the sidebar does it by itself a turn after each change).
    void refresh();

    QTreeWidget& list() { return *list_; }
    QPushButton& newWorkspaceButton() { return *newWorkspace_; }
    // The heading of the workspace at `index`, and the row of its tab at `tab`.
    QTreeWidgetItem* heading(int index) const;
    QTreeWidgetItem* row(int index, int tab) const;
    // The context menu of a heading or a row, none elsewhere; the caller owns it.
    std::unique_ptr<QMenu> contextMenu(QTreeWidgetItem* item);

protected:
    void changeEvent(QEvent* event) override;

private:
    void selectionChanged();
    std::shared_ptr<SessionTab> tabWithID(const QString& id) const;

    std::shared_ptr<VelmModel> model_;
    QTreeWidget* list_;
    QPushButton* newWorkspace_;
    ModelWatch watch_;
    bool refreshing_ = false;
};

} // namespace velm
