// The view's edge of the pointer: Qt's mouse, wheel and leave events as the pointer reads them,
// what the pointer borrows of the view, and the host's own mouse reports.

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "engine/frame/TerminalBidi.h"
#include "engine/text/SelectionService.h"
#include "engine/view/TerminalView.h"
#include "platform/log/Profiling.h"

namespace pallux {

PointerEvent PointerEvent::of(const QMouseEvent& event, Kind kind, int64_t clickCount) {
    PointerEvent result;
    result.kind = kind;
    result.location = event.position();
    result.button = event.button();
    result.modifiers = event.modifiers();
    result.clickCount = clickCount;
    result.timestamp = event.timestamp();
    return result;
}

WheelInput WheelInput::of(const QWheelEvent& event, double cellHeight, int wheelScrollLines) {
    WheelInput input;
    input.location = event.position();
    input.modifiers = event.modifiers();
    input.isDirectionInvertedFromDevice = event.inverted();
    QPoint pixels = event.pixelDelta();
    QPoint angle = event.angleDelta();
    // With Alt held Qt reports a vertical turn as a horizontal one.
    if (event.modifiers() & Qt::AltModifier) {
        if (pixels.y() == 0) pixels = pixels.transposed();
        if (angle.y() == 0) angle = angle.transposed();
    }
    if (!pixels.isNull()) {
        input.hasPreciseScrollingDeltas = true;
        input.scrollingDeltaY = pixels.y();
    } else if (angle.y() % 120 == 0) {
        input.scrollingDeltaY = double(angle.y()) / 120 * wheelScrollLines;
    } else {
        // A smooth-scrolling wheel: a fraction of a notch is a distance, not a line.
        input.hasPreciseScrollingDeltas = true;
        input.scrollingDeltaY = double(angle.y()) / 120 * wheelScrollLines * cellHeight;
    }
    input.deltaY = input.scrollingDeltaY;
    return input;
}

// What the pointer needs of the view: the terminal and the selection, cell metrics, the program's
// input, scrolling, redraws, the pointer's shape and tracking, the link preview, the primary
// selection, click to move, and the road a clicked link takes.
class TerminalViewPointerHost final : public TerminalViewPointer::Host {
public:
    explicit TerminalViewPointerHost(TerminalView& view) : view_(view) {}

    Terminal& terminal() override { return *view_.terminal_; }
    SelectionService& selection() override { return *view_.selection_; }
    std::optional<FrameSize> cellSize() override { return view_.cellDimension_; }
    double backingScale() override { return view_.backingScaleFactor(); }
    int64_t logicalColumnLocked(int64_t row, int64_t visualColumn) override {
        if (view_.colors_->bidiHostPolicy() != BidiHostPolicy::respectTerminal) return visualColumn;
        Terminal& terminal = *view_.terminal_;
        if (terminal.buffer().lines().count() == 0) return visualColumn;
        // A paragraph whose layout no frame has made yet is typeset now: the click cannot wait.
        const auto layout = TerminalBidi::layoutNow(row, terminal.buffer(), terminal.cols(), terminal,
                                                    view_.frameFonts_.normal(), view_.colors_->bidiHostPolicy());
        if (layout && visualColumn >= 0 && visualColumn < int64_t(layout->visualToLogicalCol.size()))
            return layout->visualToLogicalCol[size_t(visualColumn)];
        return visualColumn;
    }
    void sendLocked(std::span<const uint8_t> bytes) override { view_.send(*view_.terminal_, bytes); }
    void send(std::span<const uint8_t> bytes) override { view_.send(bytes); }
    MouseMode reportedMouseMode() override { return view_.currentMouseMode(); }
    void scrollUp(int64_t lines) override { view_.scrollUp(lines); }
    void scrollDown(int64_t lines) override { view_.scrollDown(lines); }
    void showOverlayScroller() override { view_.showOverlayScroller(); }
    void fullRedraw() override { view_.fullRedraw(); }
    void redraw() override { view_.requestRedraw(); }
    void setMouseTracking(bool tracks) override { view_.setMouseTracking(tracks); }
    void setPointerShape(Qt::CursorShape shape) override {
        if (view_.cursor().shape() != shape) view_.setCursor(shape);
    }
    void showLinkPreview(const std::string& text) override { view_.showLinkPreview(text); }
    void removeLinkPreview() override { view_.removeLinkPreview(); }
    QPointF cursorLocation() override { return view_.mapFromGlobal(QCursor::pos()); }
    bool contains(QPointF point) override { return view_.rect().contains(point.toPoint()); }
    uint64_t doubleClickIntervalMilliseconds() override {
        return uint64_t(std::max(QGuiApplication::styleHints()->mouseDoubleClickInterval(), 0));
    }
    double startDragDistance() override { return QGuiApplication::styleHints()->startDragDistance(); }
    std::unique_ptr<TerminalViewTimer> startRepeatingTimer(int milliseconds, std::function<void()> tick) override {
        if (view_.uiShutdownState_ != TerminalView::UIShutdownState::active) return nullptr;
        return std::make_unique<QtTerminalViewTimer>(&view_, milliseconds, QtTerminalViewTimer::Repeat::always,
                                                     std::move(tick));
    }
    bool hasPrimarySelection() override {
        const QClipboard* clipboard = QGuiApplication::clipboard();
        return clipboard && clipboard->supportsSelection();
    }
    void setPrimarySelection(const std::string& text) override {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Selection);
    }
    void pastePrimarySelection() override { view_.pastePrimarySelection(); }
    bool routeSemanticPromptClick(Position at, SemanticPromptClickModifiers modifiers) override {
        return view_.routeSemanticPromptClick(at, modifiers);
    }
    void openLink(const ClickedLink& link) override { view_.activateLink(link); }

private:
    TerminalView& view_;
};

void TerminalView::setupPointer() {
    pointerHost_ = std::make_unique<TerminalViewPointerHost>(*this);
    pointer_ = std::make_unique<TerminalViewPointer>(*pointerHost_);
}

// ---- Qt's events

void TerminalView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !QWidget::hasFocus()) setFocus(Qt::MouseFocusReason);
    if (!pointer_->press(PointerEvent::of(*event, PointerEvent::Kind::press)))
        QWidget::mousePressEvent(event);
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt turns the second press of a double click into this event; the pointer counts clicks itself.
    mousePressEvent(event);
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
    const Qt::MouseButtons buttons = event->buttons();
    PointerEvent drag = PointerEvent::of(*event, PointerEvent::Kind::drag);
    if (buttons & Qt::LeftButton)
        drag.button = Qt::LeftButton;
    else if (buttons & Qt::RightButton)
        drag.button = Qt::RightButton;
    else if (buttons & Qt::MiddleButton)
        drag.button = Qt::MiddleButton;
    if (drag.button != Qt::NoButton)
        pointer_->drag(drag);
    else
        pointer_->move(PointerEvent::of(*event, PointerEvent::Kind::move));
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
    if (!pointer_->release(PointerEvent::of(*event, PointerEvent::Kind::release)))
        QWidget::mouseReleaseEvent(event);
}

void TerminalView::wheelEvent(QWheelEvent* event) {
    const double cellHeight = cellDimension_ ? cellDimension_->height : 0;
    pointer_->wheel(WheelInput::of(*event, cellHeight, QApplication::wheelScrollLines()));
    event->accept();
}

void TerminalView::leaveEvent(QEvent* event) {
    pointer_->exited();
    QWidget::leaveEvent(event);
}

void TerminalView::contextMenuEvent(QContextMenuEvent* event) {
    // A right press the program got opens no menu.
    // The Menu key is a key for the program; the menu stays on the right button.
    if (event->reason() == QContextMenuEvent::Keyboard ||
        (event->reason() == QContextMenuEvent::Mouse && pointer_->rightPressReported())) {
        event->accept();
        return;
    }
    QWidget::contextMenuEvent(event);
}

// ---- The host's own reports

void TerminalView::sendMouseEvent(int64_t button, bool release, bool motion, bool shift, bool meta,
                                  bool control, int64_t col, int64_t row, std::optional<int64_t> pixelX,
                                  std::optional<int64_t> pixelY) {
    // Larger cells could not be encoded with the offset of 33 added.
    constexpr int64_t largest = INT64_MAX - 33;
    if (button == 3 || button > 7 || button < 0 || col < 0 || row < 0 || col > largest || row > largest)
        return;
    if ((pixelX && *pixelX < 0) || (pixelY && *pixelY < 0)) return;
    const auto current = session();
    if (!current) return;
    Terminal& terminal = current->terminal();
    PLATFORM_PRECONDITION(!terminal.terminalLock().isOwnedByCurrentThread(),
                          "sendMouseEvent called with the terminal lock held");
    const auto bytes = terminal.terminalLock().withLock([&] {
        int64_t word = mouseButtonWord(button, release);
        if (sendsModifiers(terminal.mouseMode())) {
            if (shift) word |= 4;
            if (meta) word |= 8;
            if (control) word |= 16;
        }
        if (motion && !release) word += 32;
        return terminal.mousePacketBytes(word & 0xFF, (word & 0x63) == 3, word >> 8, col, row,
                                         pixelX.value_or(col), pixelY.value_or(row));
    });
    if (terminalDelegate_) terminalDelegate_->send(*this, bytes);
}

} // namespace pallux
