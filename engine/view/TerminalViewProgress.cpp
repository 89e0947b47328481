// OSC 9;4 progress as a bar along the view's top edge, gone when the program removes it or stops
// reporting for a while.

#include <QTimer>

#include "engine/view/TerminalProgressBarView.h"
#include "engine/view/TerminalView.h"

namespace pallux {

TerminalProgressBarView* TerminalView::progressBarView() const {
    return progressBarView_;
}

QTimer* TerminalView::progressReportTimer() const {
    return progressReportTimer_;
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
            // A closed view shows no progress any more.
            if (!self || self->uiShutdownState_ != UIShutdownState::active) return;
            if (report.state == ProgressReportState::remove) return self->clearProgressReport();
            self->layoutOverlays();
            if (self->progressBarView_) self->progressBarView_->apply(report.state, report.progress);
            self->resetProgressReportTimer();
        },
        "progressReport(source:report:)");
}

void TerminalView::setProgressReportTimeout(std::optional<double> seconds) {
    progressReportTimeout_ = seconds;
    if (progressBarView_ && !progressBarView_->isHidden()) resetProgressReportTimer();
}

void TerminalView::resetProgressReportTimer() {
    if (progressReportTimer_) delete progressReportTimer_.data();
    if (!progressReportTimeout_) return;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(static_cast<int>(*progressReportTimeout_ * 1000));
    QPointer<TerminalView> self(this);
    connect(timer, &QTimer::timeout, this, [self] {
        if (self) self->clearProgressReport();
    });
    // An unscheduled timer exists but never fires.
    if (schedulesProgressReportTimer) timer->start();
    progressReportTimer_ = timer;
}

void TerminalView::clearProgressReport() {
    if (progressReportTimer_) delete progressReportTimer_.data();
    if (progressBarView_) progressBarView_->apply(ProgressReportState::remove, std::nullopt);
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
