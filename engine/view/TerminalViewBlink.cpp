// Blinking text: one switch that flips every 0.7 s while blinking text is on screen, the pane is
// shown and the application is active. Reduce motion has no query here and reads as off.

#include <QGuiApplication>
#include <QTimer>

#include "engine/view/TerminalView.h"

namespace pallux {

void TerminalView::markBlinkRows(Terminal& terminal, const std::vector<int64_t>& rows) {
    terminal.terminalLock().withLock([&] {
        const int64_t top = terminal.buffer().yDisp();
        for (const int64_t row : rows) {
            terminal.updateScrollInvariantRange(row);
            if (row - top >= 0 && row - top < terminal.rows()) terminal.updateRange(row - top, true);
        }
    });
}

QTimer* TerminalView::textBlinkTimer() const {
    return textBlinkTimer_;
}

void TerminalView::setupTextBlinking() {
    if (!textBlinkObservers_.empty()) return;
    textBlinkApplicationActive_ = QGuiApplication::applicationState() == Qt::ApplicationActive;
    QPointer<TerminalView> self(this);
    textBlinkObservers_.push_back(QObject::connect(
        qApp, &QGuiApplication::applicationStateChanged, this, [self](Qt::ApplicationState state) {
            if (self) self->applicationActivityChanged(state == Qt::ApplicationActive);
        }));
    updateTextBlinkLifecycle(std::nullopt);
}

void TerminalView::applicationActivityChanged(bool active) {
    textBlinkApplicationActive_ = active;
    updateTextBlinkLifecycle(std::nullopt);
}

void TerminalView::stopTextBlinking() {
    if (textBlinkTimer_) delete textBlinkTimer_.data();
    textBlinkVisible_ = true;
    for (const auto& connection : textBlinkObservers_)
        QObject::disconnect(connection);
    textBlinkObservers_.clear();
}

void TerminalView::updateTextBlinkLifecycle(std::optional<std::vector<int64_t>> blinkRows) {
    const bool fromFrame = blinkRows.has_value();
    const std::vector<int64_t> rows = fromFrame ? std::move(*blinkRows) : visibleBlinkRows();
    const bool reduceMotion = false;
    const bool wanted = isVisible() && textBlinkApplicationActive_ && !reduceMotion && !rows.empty() &&
                        uiShutdownState_ == UIShutdownState::active;
    if (wanted) {
        if (textBlinkTimer_) return;
        textBlinkVisible_ = true;
        auto* timer = new QTimer(this);
        timer->setInterval(textBlinkIntervalMs);
        QPointer<TerminalView> self(this);
        connect(timer, &QTimer::timeout, this, [self] {
            if (self) self->textBlinkTick();
        });
        timer->start();
        textBlinkTimer_ = timer;
        return;
    }
    if (textBlinkTimer_) delete textBlinkTimer_.data();
    if (textBlinkVisible_) return;
    // Blinking text is never left hidden.
    textBlinkVisible_ = true;
    // A frame has just drawn its rows; otherwise they are redrawn now.
    if (fromFrame) return;
    if (terminal_) markBlinkRows(*terminal_, rows);
    requestRedraw();
}

void TerminalView::textBlinkTick() {
    textBlinkVisible_ = !textBlinkVisible_;
    const auto rows = renderOwner_->mailbox().state().withLock(
        [](TerminalRenderMailbox::State& state) { return state.blinkRows; });
    if (terminal_) markBlinkRows(*terminal_, rows);
    requestRedraw();
}

std::vector<int64_t> TerminalView::visibleBlinkRowsLocked(Terminal& terminal) {
    std::vector<int64_t> rows;
    Buffer& buffer = terminal.buffer();
    const int64_t count = buffer.lines().count();
    if (count == 0) return rows;
    const int64_t first = std::max<int64_t>(0, buffer.yDisp());
    const int64_t end = std::min(count, buffer.yDisp() + terminal.rows());
    for (int64_t row = first; row < end; ++row)
        if (TerminalRenderOwner::lineBlinks(*buffer.lines()[row], terminal.cols())) rows.push_back(row);
    return rows;
}

std::vector<int64_t> TerminalView::visibleBlinkRows() {
    if (!terminal_) return {};
    return terminal_->terminalLock().withLock([&] { return visibleBlinkRowsLocked(*terminal_); });
}

} // namespace pallux
