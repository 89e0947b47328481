/*
 * Closes a window on Escape, after asking an optional hook.
 */
#include "app/kit/OVWindow.h"

#include <QKeyEvent>

namespace velm {

OVWindow::OVWindow(QWidget* parent) : QWidget(parent, Qt::Window) {}

void OVWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Escape) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Accepted before the hook is asked, so a refusal still keeps the key from going further.
    event->accept();
    if (windowShouldClose && !windowShouldClose()) return;
    close();
}

} // namespace velm
