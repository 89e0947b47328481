#pragma once

#include <QColor>
#include <QPointer>
#include <QRect>
#include <QVariantAnimation>
#include <QWidget>

#include <cstdint>
#include <optional>

#include "engine/emulation/TerminalValueTypes.h"

namespace pallux {

// The thin bar along the top edge of a terminal view that shows a program's OSC 9;4 progress: it
// fills from the left for a percentage, slides to and fro when the progress is unknown, turns orange
// while paused and red on error. Clicks pass through it to the terminal. Main thread only.
class TerminalProgressBarView final : public QWidget {
public:
    static constexpr int barHeight = 3;
    static constexpr double barWidthRatio = 0.25;
    static constexpr int indeterminateDurationMs = 1200;
    static constexpr int determinateDurationMs = 200;

    explicit TerminalProgressBarView(QWidget* parent = nullptr);

    // Shows, updates or hides the bar for a report.
    void apply(ProgressReportState state, std::optional<uint8_t> progress);
    ProgressReportState state() const { return state_; }
    std::optional<uint8_t> progress() const { return progress_; }
    // The host's bar colour; none for the application's accent (the palette's highlight).
    const std::optional<QColor>& tint() const { return tint_; }
    void setTint(std::optional<QColor> tint);

    // What is drawn now: the bar's colour, its rectangle, and whether the track shows behind it.
    QColor barColor() const;
    QRectF barRect() const;
    bool trackVisible() const { return trackVisible_; }
    // The running width or slide animation, or null.
    QVariantAnimation* widthAnimation() const { return widthAnimation_; }
    QVariantAnimation* slideAnimation() const { return slideAnimation_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateForCurrentState(bool animated);
    void updateDeterminate(double progress, bool animated);
    void updateIndeterminate();
    void stopSliding();

    ProgressReportState state_ = ProgressReportState::remove;
    std::optional<uint8_t> progress_;
    std::optional<QColor> tint_;
    bool trackVisible_ = false;
    double barX_ = 0;
    double barWidth_ = 0;
    // The size the slide was set up for; a slide is rebuilt only when it changes.
    QSize animatedSize_;
    QPointer<QVariantAnimation> widthAnimation_;
    QPointer<QVariantAnimation> slideAnimation_;
};

} // namespace pallux
