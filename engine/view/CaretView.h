#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <tuple>

#include "engine/emulation/CursorStyle.h"
#include "engine/frame/FrameColor.h"
#include "engine/frame_qt/CaretPainter.h"



namespace pallux {

class TerminalView;
struct CaretRenderData;

// The cursor of a terminal view: a child widget that the frame pipeline places over the cursor
// cell every frame. It draws the cursor shape of its style, the character under a block cursor in
// the caret text colour, a hollow box while the view lacks focus, and blinks by fading its
// opacity: 0.7 s from 1 to 0, then back, ease-in, without end. The fade is drawn in steps, each
// where the curve has moved a fifth of the way from the step before (a tenth at the solid and the
// clear end), by a one-shot timer armed for the next step only. The caret is opaque over its
// rectangle: it keeps the pixels the view paints beneath it (taken again whenever the caret
// moves, its cell changes or anything else repaints it) and lays itself over them, so a step of
// the fade paints only the caret and never asks the view to repaint, and the view's frame driver
// stays paused. A step whose pixels come out as those already shown is not painted. Mouse events
// pass through it to the view. Main thread only.
class CaretView final : public QWidget {
public:
    // Half a blink period.
    static constexpr int blinkMilliseconds = 700;
    // The opacities a half period of the fade is drawn at, between solid and clear: the curve is
    // shown again each time it crosses the middle between two of 1, 0.8, ..., 0 (and at 0 and 1
    // themselves), so what is drawn never lags the curve by more than a fifth. 12 steps a period
    // look as smooth at the caret's size as 14 evenly timed ones, whose largest jump is bigger.
    static constexpr int blinkFadeLevels = 5;

    CaretView(const QRectF& frame, CursorStyle style, TerminalView* terminal);
    ~CaretView() override;

    // The cursor cell of the current frame.
    void setText(const CaretRenderData& data);
    // Applies the style and focus to the blink and redraws.
    void updateCursorStyle();
    // Starts (true) or stops (false) the blink; stopped, the caret is fully opaque.
    void updateAnimation(bool on);
    // Keeps the caret solid for one half period after input before it blinks again; nothing
    // while the view it follows lacks focus or the style does not blink.
    void resetBlinkAfterInput();
    // Stops the blink and leaves the caret fully opaque.
    void removeAllAnimations();

    // The frame in the view's points; the widget's geometry is it rounded to whole points.
    QRectF frame() const { return frame_; }
    void setFrame(const QRectF& frame);

    CursorStyle style() const { return fields_.style; }
    void setStyle(CursorStyle style) {
        fields_.style = style;
        layer_ = QImage();
    }
    bool tracksFocus() const { return tracksFocus_; }
    void setTracksFocus(bool tracks) { tracksFocus_ = tracks; }
    // The view's focus when the caret tracks it and the view exists; otherwise focused.
    bool caretHasFocus() const;

    BufferLine::RenderLineMode powerlineRenderMode() const { return fields_.powerlineRenderMode; }
    void setPowerlineRenderMode(BufferLine::RenderLineMode mode) {
        fields_.powerlineRenderMode = mode;
        layer_ = QImage();
    }

    FrameColor defaultCaretColor() const { return defaultCaretColor_; }
    FrameColor caretColor() const { return caretColor_; }
    void setCaretColor(const FrameColor& color);
    std::optional<FrameColor> defaultCaretTextColor() const { return defaultCaretTextColor_; }
    std::optional<FrameColor> caretTextColor() const { return caretTextColor_; }
    void setCaretTextColor(std::optional<FrameColor> color);

    const CaretRenderFields& renderFields() const { return fields_; }
    // The opacity the caret is drawn with, as of the blink's last step.
    double opacity() const { return opacity_; }
    // Whether the blink runs (an endless one, until it is stopped).
    bool blinking() const { return blinkStartMs_.has_value(); }
    // The one-shot timer armed for the running blink's next step, or null.
    QTimer* blinkTimer() const { return blinkTimer_; }
    // Milliseconds from `milliseconds` after a blink started (solid for `delayMilliseconds`
    // first) to the fade's next step; at least 1.
    static int64_t blinkStepDelay(int64_t milliseconds, int64_t delayMilliseconds);
    // Moves the running blink to `milliseconds` after its start (a pause after input included)
    // and steps it there, as its timer would: a phase can be looked at without waiting.
    void setBlinkTime(int64_t milliseconds);
    // The opacity `milliseconds` after a blink started, for a blink that first holds the caret
    // solid for `delayMilliseconds`.
    static double blinkOpacityAt(int64_t milliseconds, int64_t delayMilliseconds);
    // The view's cell beneath changed without the caret moving: takes its pixels again.
    void cellChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Starts the endless blink, solid for `delayMilliseconds` first.
    void startBlink(int64_t delayMilliseconds);
    // What the step timer runs: shows the blink's present phase and arms the next step.
    void stepBlink();
    // Arms the timer for the step after `elapsedMilliseconds`.
    void scheduleBlinkStep(int64_t elapsedMilliseconds);
    // Sets the opacity of the phase; repaints the caret when that changes what it shows and it
    // can be seen.
    void showBlinkPhase(int64_t elapsedMilliseconds);
    // The caret's size in device pixels, and device pixels per point, as of now.
    struct Pixels {
        QSize size;
        double scale = 1;
    };
    Pixels pixels() const;
    // Whether the kept cell fits the caret as it is now.
    bool cellUsable(const Pixels& pixels) const;
    // Draws the caret's layer anew when what it shows changed; false without a view.
    bool ensureLayer(const Pixels& pixels);
    // Lays the layer over the kept cell with the blink's opacity into shown_; false when that
    // gives the pixels shown_ already held.
    bool composeShown(const Pixels& pixels);
    static int64_t nowMilliseconds();

    QPointer<TerminalView> terminal_;
    CaretRenderFields fields_;
    bool tracksFocus_ = true;
    FrameColor defaultCaretColor_;
    FrameColor caretColor_;
    std::optional<FrameColor> defaultCaretTextColor_;
    std::optional<FrameColor> caretTextColor_;
    QRectF frame_;
    // What the caret shows, drawn once and laid over the cell with the blink's opacity.
    QImage layer_;
    bool layerFocused_ = false;
    // The view's pixels under the caret, as it painted them.
    QImage cell_;
    // The cell with the caret laid over it: what a paint puts on the screen.
    QImage shown_;
    // The cell, layer and alpha shown_ was made from.
    std::tuple<qint64, qint64, uint32_t> shownFrom_{};
    // The coming paint is a step of the fade only, so the kept cell and shown_ still hold.
    bool fadeStepPending_ = false;
    double opacity_ = 1;
    // On the uptime clock; set while the blink runs.
    std::optional<int64_t> blinkStartMs_;
    int64_t blinkDelayMs_ = 0;
    // The time after the blink's start that the armed step is for: a timer that fires a little
    // early still shows that step.
    int64_t nextStepMs_ = 0;
    QPointer<QTimer> blinkTimer_;
};

} // namespace pallux
