/*
 * Moves windows dragged by their background and shows windows that are built once and kept. A
 * press stores the cursor's offset from the frame's corner, and each move subtracts it, so the
 * window does not jump.
 */
#include "app/services/AppWindows.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>

namespace velm {

void AppWindows::MovableByBackground::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) grab_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void AppWindows::MovableByBackground::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - grab_);
}

QWidget* AppWindows::showKept(QWidget*& window, const std::function<QWidget*()>& make) {
    if (!window) {
        window = make();
        // Closing must not delete the window, or the caller's kept pointer would dangle at the
        // next call.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        // A window given a size keeps it; the others take their content's.
        if (!window->testAttribute(Qt::WA_Resized)) window->adjustSize();
        if (QScreen* screen = QGuiApplication::primaryScreen())
            window->move(screen->availableGeometry().center() - window->rect().center());
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace velm
