#pragma once

#include <QPointer>
#include <QScrollBar>

#include <functional>

namespace pallux {

enum class ScrollerStyle : uint8_t;

// The view's vertical scroller. In the overlay style it draws nothing (the indicator above it draws
// the knob) but still takes the mouse while it is shown; in the legacy style it is a plain scroll bar.
class TerminalScroller final : public QScrollBar {
public:
    // The knob's range: a position 0 ... 1 is stored as 0 ... `resolution`.
    static constexpr int resolution = 1000000;

    explicit TerminalScroller(QWidget* parent);

    // Called with true when the user presses in the scroller and with false when that press ends.
    std::function<void(bool)> trackingChanged;
    bool overlayStyle() const { return overlayStyle_; }
    // The legacy scroll bar paints every pixel of its strip: Qt leaves the strip out of the view's
    // painting beneath it.
    void setOverlayStyle(bool overlay);

    // The knob as a proportion of the track, 0 ... 1, and the position 0 ... 1.
    void setKnobProportion(double proportion);
    double knobProportion() const;
    void setDoubleValue(double value);
    double doubleValue() const;
    // The knob's rectangle in the scroller's coordinates.
    QRect knobRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool overlayStyle_ = true;
};

// The thin knob of the overlay scroller: drawn over the scroller's own place, passing the mouse
// through to it. Its opacity fades when the scroller hides.
class OverlayScrollerIndicator final : public QWidget {
public:
    explicit OverlayScrollerIndicator(TerminalScroller* scroller, QWidget* parent);

    double opacity() const { return opacity_; }
    void setOpacity(double opacity);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<TerminalScroller> scroller_;
    double opacity_ = 0;
};

} // namespace pallux
