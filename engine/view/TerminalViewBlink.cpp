// The view's edge of blinking text: the application's activity, which the blink follows. The blink
// itself runs in the frame client.

#include <QGuiApplication>

#include "engine/view/TerminalView.h"

namespace pallux {

void TerminalView::setupTextBlinking() {
    if (!textBlinkObservers_.empty()) return;
    QPointer<TerminalView> self(this);
    textBlinkObservers_.push_back(QObject::connect(
        qApp, &QGuiApplication::applicationStateChanged, this, [self](Qt::ApplicationState state) {
            if (self) self->applicationActivityChanged(state == Qt::ApplicationActive);
        }));
    frames_->textBlink().applicationActivityChanged(QGuiApplication::applicationState() == Qt::ApplicationActive);
}

void TerminalView::stopTextBlinking() {
    frames_->textBlink().stop();
    for (const auto& connection : textBlinkObservers_)
        QObject::disconnect(connection);
    textBlinkObservers_.clear();
}

} // namespace pallux
