/*
 * Decides when the blink timer exists and which rows a phase change marks for redrawing. Frames
 * and activity changes both end in updateLifecycle, which creates the timer or drops it. Each
 * timeout runs tick, which flips the phase, marks the last frame's rows under the terminal lock
 * and then asks the host for a frame. Each path that drops the timer also puts the phase back to
 * shown.
 */
#include "engine/view/TerminalViewTextBlink.h"

#include <algorithm>

#include "engine/emulation/Terminal.h"
#include "engine/frame/TerminalRenderOwner.h"

namespace pallux {

void TerminalViewTextBlink::markBlinkRows(Terminal& terminal, const std::vector<int64_t>& rows) {
    terminal.terminalLock().withLock([&] {
        // With yDisp 10 and 3 rows, buffer row 11 is also marked as screen row 1, while row 13
        // gets only the scroll-invariant mark.
        const int64_t top = terminal.buffer().yDisp();
        for (const int64_t row : rows) {
            terminal.updateScrollInvariantRange(row);
            if (row - top >= 0 && row - top < terminal.rows()) terminal.updateRange(row - top, true);
        }
    });
}

void TerminalViewTextBlink::applicationActivityChanged(bool active) {
    applicationActive_ = active;
    updateLifecycle(std::nullopt);
}

void TerminalViewTextBlink::stop() {
    timer_.reset();
    visible_ = true;
}

void TerminalViewTextBlink::updateLifecycle(std::optional<std::vector<int64_t>> blinkRows) {
    const bool fromFrame = blinkRows.has_value();
    const std::vector<int64_t> rows = fromFrame ? std::move(*blinkRows) : visibleBlinkRows();
    const bool reduceMotion = false;
    const bool wanted = host_.showsFrames() && applicationActive_ && !reduceMotion && !rows.empty();
    if (wanted) {
        // A running timer is left alone: restarting it on each frame would keep postponing the
        // flip.
        if (timer_) return;
        visible_ = true;
        timer_ = std::make_unique<QTimer>();
        timer_->setInterval(intervalMilliseconds);
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { tick(); });
        timer_->start();
        return;
    }
    timer_.reset();
    // In the shown phase nothing on screen is hidden, so no row needs a redraw.
    if (visible_) return;
    visible_ = true;
    // A frame has just drawn its rows; otherwise they are redrawn now.
    if (fromFrame) return;
    if (Terminal* terminal = host_.terminal()) markBlinkRows(*terminal, rows);
    host_.requestRedraw();
}

void TerminalViewTextBlink::tick() {
    visible_ = !visible_;
    const auto rows = host_.lastFrameBlinkRows();
    if (Terminal* terminal = host_.terminal()) markBlinkRows(*terminal, rows);
    host_.requestRedraw();
}

// The caller must hold the terminal lock, as visibleBlinkRows does.
std::vector<int64_t> TerminalViewTextBlink::visibleBlinkRowsLocked(Terminal& terminal) {
    std::vector<int64_t> rows;
    Buffer& buffer = terminal.buffer();
    const int64_t count = buffer.lines().count();
    if (count == 0) return rows;
    const int64_t first = std::max<int64_t>(0, buffer.yDisp());
    // With 5 lines, yDisp 3 and 3 screen rows, this stops at 5, so only rows 3 and 4 are looked
    // at.
    const int64_t end = std::min(count, buffer.yDisp() + terminal.rows());
    for (int64_t row = first; row < end; ++row)
        if (TerminalRenderOwner::lineBlinks(*buffer.lines()[row], terminal.cols())) rows.push_back(row);
    return rows;
}

std::vector<int64_t> TerminalViewTextBlink::visibleBlinkRows() {
    Terminal* terminal = host_.terminal();
    if (!terminal) return {};
    return terminal->terminalLock().withLock([&] { return visibleBlinkRowsLocked(*terminal); });
}

} // namespace pallux
