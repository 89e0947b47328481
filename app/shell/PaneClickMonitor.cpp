#include "app/shell/PaneClickMonitor.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include "app/shell/PaneHostView.h"

namespace velm {

PaneClickMonitor::PaneClickMonitor(std::function<void(const std::shared_ptr<Pane>&)> clicked)
    : clicked_(std::move(clicked)) {
    qApp->installEventFilter(this);
}

PaneClickMonitor::~PaneClickMonitor() {
    if (qApp) qApp->removeEventFilter(this);
}

std::shared_ptr<Pane> PaneClickMonitor::paneHolding(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (auto* host = dynamic_cast<PaneHostView*>(w))
            if (auto pane = host->pane()) return pane;
    return nullptr;
}

bool PaneClickMonitor::eventFilter(QObject* watched, QEvent* event) {
    // Presses are taken where the window system hands them to a window, once each, before the
    // window passes them on to the widget under the pointer.
    const auto type = event->type();
    // Tab from a control of the window moves the keyboard into a pane as a press would.
    if (type == QEvent::FocusIn && watched->isWidgetType()) {
        const auto reason = static_cast<const QFocusEvent*>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
            if (const auto pane = paneHolding(static_cast<QWidget*>(watched))) clicked_(pane);
        return false;
    }
    if ((type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick) || !watched->isWindowType())
        return false;
    // Every button, not only the left and the right one: a press with any of them gives the widget
    // under it the keyboard, and the pane with the keyboard is the active one.
    const auto& mouse = static_cast<const QMouseEvent&>(*event);
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (static_cast<QObject*>(top->windowHandle()) != watched) continue;
        QWidget* hit = top->childAt(mouse.position().toPoint());
        if (const auto pane = paneHolding(hit ? hit : top)) clicked_(pane);
        break;
    }
    return false;
}

std::shared_ptr<void> monitorPaneClicks(std::function<void(const std::shared_ptr<Pane>&)> clicked) {
    return std::make_shared<PaneClickMonitor>(std::move(clicked));
}

} // namespace velm
