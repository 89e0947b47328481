#pragma once

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <optional>

#include "engine/emulation/CursorStyle.h"
#include "engine/frame/FrameColor.h"
#include "engine/frame_qt/CaretPainter.h"

class QAbstractAnimation;
class QGraphicsOpacityEffect;
class QSequentialAnimationGroup;

namespace pallux {

class TerminalView;
struct CaretRenderData;

// The cursor of a terminal view: a child widget that the frame pipeline places over the cursor
// cell every frame. It draws the cursor shape of its style, the character under a block cursor in
// the caret text colour, a hollow box while the view lacks focus, and blinks by animating its
// opacity: 0.7 s from 1 to 0, then back, ease-in, without end. Mouse events pass through it to
// the view. Main thread only.
class CaretView final : public QWidget {
public:
    // Half a blink period.
    static constexpr int blinkMilliseconds = 700;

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
    void setStyle(CursorStyle style) { fields_.style = style; }
    bool tracksFocus() const { return tracksFocus_; }
    void setTracksFocus(bool tracks) { tracksFocus_ = tracks; }
    // The view's focus when the caret tracks it and the view exists; otherwise focused.
    bool caretHasFocus() const;

    BufferLine::RenderLineMode powerlineRenderMode() const { return fields_.powerlineRenderMode; }
    void setPowerlineRenderMode(BufferLine::RenderLineMode mode) { fields_.powerlineRenderMode = mode; }

    FrameColor defaultCaretColor() const { return defaultCaretColor_; }
    FrameColor caretColor() const { return caretColor_; }
    void setCaretColor(const FrameColor& color);
    std::optional<FrameColor> defaultCaretTextColor() const { return defaultCaretTextColor_; }
    std::optional<FrameColor> caretTextColor() const { return caretTextColor_; }
    void setCaretTextColor(std::optional<FrameColor> color);

    const CaretRenderFields& renderFields() const { return fields_; }
    // The opacity the blink gives the caret now.
    double opacity() const;
    // The running blink, or null; its current time may be set to look at a phase.
    QAbstractAnimation* blinkAnimation() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The endless blink: 1 to 0 with ease-in, then back with the time-reversed curve.
    QSequentialAnimationGroup* makeBlink();
    void startAnimation(QAbstractAnimation* animation);

    QPointer<TerminalView> terminal_;
    CaretRenderFields fields_;
    bool tracksFocus_ = true;
    FrameColor defaultCaretColor_;
    FrameColor caretColor_;
    std::optional<FrameColor> defaultCaretTextColor_;
    std::optional<FrameColor> caretTextColor_;
    QRectF frame_;
    QGraphicsOpacityEffect* effect_;
    QPointer<QAbstractAnimation> animation_;
};

} // namespace pallux
