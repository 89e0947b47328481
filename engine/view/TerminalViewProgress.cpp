// OSC 9;4 progress as a bar along the view's top edge: the bar widget and the timer that ends a
// report nobody renewed. When the bar shows and goes is the frame client's.

#include <QTimer>

#include "engine/view/TerminalProgressBarView.h"
#include "engine/view/TerminalView.h"

namespace pallux {

namespace {

// A single-shot timer of the view's; an unscheduled one exists but never fires.
class ProgressTimer final : public TerminalViewFrameClient::Timer {
public:
    ProgressTimer(QObject* owner, int milliseconds, std::function<void()> fire, bool start)
        : timer_(new QTimer(owner)) {
        timer_->setSingleShot(true);
        timer_->setInterval(milliseconds);
        QObject::connect(timer_, &QTimer::timeout, owner, [fire = std::move(fire)] { fire(); });
        if (start) timer_->start();
    }
    ~ProgressTimer() override { delete timer_.data(); }
    ProgressTimer(const ProgressTimer&) = delete;
    ProgressTimer& operator=(const ProgressTimer&) = delete;

    QTimer* timer() const { return timer_; }

private:
    QPointer<QTimer> timer_;
};

} // namespace

TerminalProgressBarView* TerminalView::progressBarView() const {
    return progressBarView_;
}

QTimer* TerminalView::progressReportTimer() const {
    const auto* timer = static_cast<const ProgressTimer*>(frames_->progressTimer());
    return timer ? timer->timer() : nullptr;
}

std::unique_ptr<TerminalViewFrameClient::Timer> TerminalView::startProgressTimer(int milliseconds,
                                                                                std::function<void()> fire) {
    return std::make_unique<ProgressTimer>(this, milliseconds, std::move(fire), schedulesProgressReportTimer);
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
