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

// A menu titled `title` listing every profile under its group's disabled heading; choosing one
// asks the model to choose it at `placement` beside `anchor` (its launch fields first, when it has
// any). The items hold the model weakly.
QMenu* profileSubmenu(const QString& title, Placement placement, std::shared_ptr<Pane> anchor,
                      std::weak_ptr<VelmModel> model, QWidget* parent);

// The menu a right click in a pane shows: Copy, Paste, Split Right and Split Down with every
// profile, Rename Tab… (when the pane is in a tab) and Close Pane. Made afresh for every click.
QMenu* paneContextMenu(const std::shared_ptr<VelmModel>& model, const std::shared_ptr<Pane>& pane,
                       QWidget* parent);

} // namespace velm
