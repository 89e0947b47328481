/*
 * Shows one tab's panes by turning its split tree into nested widgets. show compares tab and
 * revision with what it built last; on a difference it takes the old tree down and builds a new
 * one, and in either case it then refreshes borders and backgrounds. Host views outlive the split
 * views around them, so they must be detached before a split view is deleted.
 */
#include "app/shell/VelmContentView.h"

#include <vector>

#include "app/model/Pane.h"
#include "app/shell/PaneHostView.h"
#include "app/shell/PaneWidgets.h"
#include "app/shell/PaneSplitView.h"
#include "app/shell/VelmChrome.h"

namespace velm {

VelmContentView::VelmContentView(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
}

VelmContentView::~VelmContentView() {
    takeDown();
}

void VelmContentView::takeDown() {
    if (!root_) return;
    // The host views are kept in PaneWidgets (also those of panes that left the tree since it was
    // built): take them out before the split views go.
    bool rootIsHost = false;
    // With a single pane the root is itself a host view, so it is detached here and must not be
    // deleted below.
    for (PaneHostView* host : PaneWidgets::shared().hosts()) {
        if (host != root_ && !root_->isAncestorOf(host)) continue;
        rootIsHost = rootIsHost || host == root_;
        host->removeFromSuperview();
    }
    if (!rootIsHost) delete root_;
    root_ = nullptr;
}

void VelmContentView::show(const std::shared_ptr<SessionTab>& tab, TerminalTheme theme, bool dark) {
    const Rgb rgb = Hex::rgb(TerminalThemes::palette(theme, dark).background);
    const QColor background(rgb.red, rgb.green, rgb.blue);
    if (!tab || tab.get() != shownTabIdentity_ || tab->revision() != shownRevision_) {
        takeDown();
        shownTab_ = tab;
        shownTabIdentity_ = tab.get();
        shownRevision_ = tab ? tab->revision() : -1;
        if (tab) {
            root_ = build(tab->root());
            // setParent leaves a widget hidden, hence the show() after it; no layout is used, so
            // the geometry is set by hand.
            root_->setParent(this);
            root_->setGeometry(rect());
            root_->show();
        }
    }
    if (!tab) return;
    const auto panes = tab->root().panes();
    for (const auto& pane : panes) {
        auto* host = paneHostView(*pane);
        if (!host) continue;
        // Worked out on each call, so a new active pane needs no rebuild.
        const bool marked = panes.size() >= 2 && pane == tab->active();
        host->border().setBorder(marked ? 1.5 : 0, VelmChrome::activePane(dark));
        host->setBackground(background);
    }
}

QWidget* VelmContentView::build(const PaneNode& node) {
    if (const auto* split = node.split()) {
        QWidget* first = build((*split)->first);
        QWidget* second = build((*split)->second);
        auto* view = new PaneSplitView(*split, first, second);
        view->onResized = [this] {
            // The member is read when the drag ends, so a handler assigned after the build is
            // still called.
            if (onResized) onResized();
        };
        return view;
    }
    const auto& pane = *node.pane();
    auto* host = paneHostView(*pane);
    if (!host) return new QWidget;
    host->removeFromSuperview();
    return host;
}

void VelmContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (root_) root_->setGeometry(rect());
}

} // namespace velm
