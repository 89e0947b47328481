#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/model/PaneNode.h"
#include "app/model/SessionTab.h"
#include "app/model/TerminalTheme.h"

namespace velm {

// The pane area: the shown tab's split tree as nested split views whose leaves are the panes' host
// views. The views are built again only when another tab is shown or the tab's tree changed
// (its revision); the host views, and the terminals in them, are reused from build to build.
class VelmContentView final : public QWidget {
public:
    explicit VelmContentView(QWidget* parent = nullptr);
    ~VelmContentView() override;

    // Called when a divider drag ends anywhere in the tree.
    std::function<void()> onResized;

    void show(const std::shared_ptr<SessionTab>& tab, TerminalTheme theme, bool dark);
    int64_t shownRevision() const { return shownRevision_; }
    QWidget* root() const { return root_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* build(const PaneNode& node);
    void takeDown();

    std::weak_ptr<SessionTab> shownTab_;
    const SessionTab* shownTabIdentity_ = nullptr;
    int64_t shownRevision_ = -1;
    // A pane's host view is deleted with the pane: a closed tab's only pane takes the root with it.
    QPointer<QWidget> root_;
};

} // namespace velm
