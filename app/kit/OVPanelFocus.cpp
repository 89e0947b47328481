/*
 * Gives a panel the keyboard focus when it shows and hands it back afterwards. A show notes the
 * window and the focused widget and queues two focus requests on the scheduler; a hide or the
 * destructor runs `leave`, which cancels what is still queued and restores the focus. `window_`
 * also marks that a show is in effect, so a repeated show or a second `leave` does nothing.
 */
#include "app/kit/OVPanelFocus.h"

#include <QApplication>
#include <QKeyEvent>

#include "app/kit/OVAccessible.h"

namespace velm {

OVPanelFocus::OVPanelFocus(QWidget* parent, OVScheduler& scheduler) : QWidget(parent), scheduler_(scheduler) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(0, 0, 0, 0);
    OVAccessible::describe(this, QAccessible::NoRole);
}

OVPanelFocus::~OVPanelFocus() {
    leave();
}

void OVPanelFocus::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (window_) return;
    window_ = window();
    // Qt has no field editor in between: a focused line edit is the widget that had the keyboard.
    QWidget* focused = QApplication::focusWidget();
    // Another panel's holder is not remembered, so `leave` does not return the focus to one.
    if (focused && focused != window_ && !dynamic_cast<OVPanelFocus*>(focused)) previous_ = focused;
    now_ = scheduler_.after(0, [this] {
        now_.reset();
        takeKeyboard();
    });
    settled_ = scheduler_.after(300, [this] {
        settled_.reset();
        takeKeyboardIfFree();
    });
}

void OVPanelFocus::hideEvent(QHideEvent* event) {
    leave();
    QWidget::hideEvent(event);
}

void OVPanelFocus::leave() {
    if (!window_) return;
    // Both callbacks capture `this`, so neither may stay queued past this point. A handle that is
    // still set means its work has not run.
    for (auto* request : {&now_, &settled_})
        if (*request) {
            scheduler_.cancel(**request);
            request->reset();
        }
    if (previous_ && previous_->window() == window_) {
        previous_->setFocus(Qt::OtherFocusReason);
    } else if (hasFocus()) {
        clearFocus();
    }
    window_.clear();
}

void OVPanelFocus::takeKeyboard() {
    if (window()) setFocus(Qt::OtherFocusReason);
}

void OVPanelFocus::takeKeyboardIfFree() {
    QWidget* top = window();
    if (!top) return;
    // This is the window's own record of its focused child, which it keeps even while another
    // window is active.
    QWidget* holder = top->focusWidget();
    if (!holder || holder == top) setFocus(Qt::OtherFocusReason);
}

void OVPanelFocus::keyPressEvent(QKeyEvent* event) {
    // Other modifier flags, such as the keypad's, do not stop Escape.
    constexpr auto held = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (event->key() == Qt::Key_Escape && !(event->modifiers() & held)) {
        event->accept();
        if (onClose) onClose();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace velm
