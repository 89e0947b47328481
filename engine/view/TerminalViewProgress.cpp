// OSC 9;4 progress as a bar along the view's top edge: the bar widget and the timer that ends a
// report nobody renewed. When the bar shows and goes is the frame client's.

#include <QTimer>

#include "engine/view/TerminalProgressBarView.h"
#include "engine/view/TerminalView.h"

namespace pallux {

TerminalProgressBarView* TerminalView::progressBarView() const {
    return progressBarView_;
}

QTimer* TerminalView::progressReportTimer() const {
    const auto* timer = dynamic_cast<const QtTerminalViewTimer*>(frames_->progressTimer());
    return timer ? timer->timer() : nullptr;
}

std::unique_ptr<TerminalViewTimer> TerminalView::startProgressTimer(int milliseconds, std::function<void()> fire) {
    if (progressTimerSource_) return progressTimerSource_(milliseconds, std::move(fire));
    return std::make_unique<QtTerminalViewTimer>(this, milliseconds, QtTerminalViewTimer::Repeat::once, std::move(fire),
                                                 schedulesProgressReportTimer);
}

void TerminalView::setupProgressBar() {
    auto* bar = new TerminalProgressBarView(this);
    progressBarView_ = bar;
    layoutOverlays();
}

void TerminalView::progressReport(Terminal&, const ProgressReport& report) {
    // Called on the parse thread with the terminal lock held.
    QPointer<TerminalView> self(this);
    onMain(
        [self, report] {
            if (self) self->frames_->progressReported(report);
        },
        "progressReport(source:report:)");
}

std::optional<FrameColor> TerminalView::progressBarColor() const {
    if (!progressBarView_ || !progressBarView_->tint()) return std::nullopt;
    const QColor c = *progressBarView_->tint();
    return FrameColor{c.redF(), c.greenF(), c.blueF(), c.alphaF()};
}

void TerminalView::setProgressBarColor(std::optional<FrameColor> color) {
    if (!progressBarView_) return;
    if (!color) return progressBarView_->setTint(std::nullopt);
    progressBarView_->setTint(
        QColor::fromRgbF(float(color->red), float(color->green), float(color->blue), float(color->alpha)));
}

} // namespace pallux
