#pragma once

#include <QAction>
#include <QMenu>

#include <functional>
#include <memory>

#include "app/model/VelmModel.h"

namespace velm {

// A menu item that runs a closure when chosen.
class ClosureMenuItem final : public QAction {
public:
    ClosureMenuItem(const QString& title, std::function<void()> handler, QObject* parent);

    void run();

    std::function<void()> handler;
};

// A menu titled `title` holding the profile menu's items (addProfileMenuItems) for `placement`
// beside `anchor`.
QMenu* profileSubmenu(const QString& title, Placement placement, std::shared_ptr<Pane> anchor,
                      const std::shared_ptr<VelmModel>& model, QWidget* parent);

// The menu a right click in a pane shows: Copy, Paste, Split Right and Split Down with every
// profile, Rename Tab… (when the pane is in a tab) and Close Pane. Made afresh for every click.
QMenu* paneContextMenu(const std::shared_ptr<VelmModel>& model, const std::shared_ptr<Pane>& pane,
                       QWidget* parent);

} // namespace velm
