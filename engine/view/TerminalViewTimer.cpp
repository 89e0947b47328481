#include "engine/view/TerminalViewTimer.h"

#include <QTimer>

#include <utility>

namespace pallux {

QtTerminalViewTimer::QtTerminalViewTimer(QObject* owner, int milliseconds, Repeat repeat,
                                         std::function<void()> fire, bool start)
    : timer_(new QTimer(owner)) {
    timer_->setSingleShot(repeat == Repeat::once);
    timer_->setInterval(milliseconds);
    QObject::connect(timer_, &QTimer::timeout, owner, [fire = std::move(fire)] { fire(); });
    if (start) timer_->start();
}

QtTerminalViewTimer::~QtTerminalViewTimer() {
    if (!timer_) return;
    // The slot that drops the handle may be running from this timer's own timeout.
    timer_->stop();
    timer_->deleteLater();
}

} // namespace pallux
