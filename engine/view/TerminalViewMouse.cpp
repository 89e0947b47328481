// The view's pointer: Qt's mouse events as the handlers read them, the click count, hit testing,
// the button word of a report and who may report, the right and middle buttons, and the host's own
// reports.

#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "engine/frame/TerminalBidi.h"
#include "engine/view/TerminalView.h"
#include "platform/log/Profiling.h"

namespace pallux {

namespace {

// AppKit's numbering after its swap: 0 left, 1 middle, 2 right, then the extra buttons.
int64_t buttonIndex(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton:
        return 0;
    case Qt::MiddleButton:
        return 1;
    case Qt::RightButton:
        return 2;
    case Qt::BackButton:
        return 3;
    case Qt::ForwardButton:
        return 4;
    default:
        return 8;
    }
}

int64_t pressCode(int64_t index) {
    if (index >= 0 && index <= 2) return index;
    if (index >= 4 && index <= 7) return 64 + (index - 4);
    return 0;
}

int64_t releaseCode(int64_t index) {
    if (index == 1) return 3 + 256;
    if (index == 2) return 3 + 512;
    return 3;
}

} // namespace

PointerEvent PointerEvent::of(const QMouseEvent& event, Kind kind, int64_t clickCount) {
    PointerEvent result;
    result.kind = kind;
    result.location = event.position();
    result.button = event.button();
    result.modifiers = event.modifiers();
    result.clickCount = clickCount;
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

std::string_view rawValue(WheelRoute route) {
    switch (route) {
    case WheelRoute::mouse:
        return "mouse";
    case WheelRoute::cursorKeys:
        return "cursorKeys";
    case WheelRoute::localScrollback:
        return "localScrollback";
    case WheelRoute::none:
        return "none";
    }
    return "none";
}

// ---- Qt's events

PointerEvent TerminalView::pressEvent(QMouseEvent* event) {
    const QStyleHints* hints = QGuiApplication::styleHints();
    const uint64_t stamp = event->timestamp();
    const QPointF point = event->position();
    const double distance =
        std::hypot(point.x() - pointer_.lastPressPoint.x(), point.y() - pointer_.lastPressPoint.y());
    const bool continues =
        pointer_.clickCount > 0 && stamp >= pointer_.lastPressTimestamp &&
        stamp - pointer_.lastPressTimestamp <= uint64_t(hints->mouseDoubleClickInterval()) &&
        distance <= hints->startDragDistance();
    pointer_.clickCount = continues ? pointer_.clickCount + 1 : 1;
    pointer_.lastPressTimestamp = stamp;
    pointer_.lastPressPoint = point;
    return PointerEvent::of(*event, PointerEvent::Kind::press, pointer_.clickCount);
}

void TerminalView::mousePressEvent(QMouseEvent* event) {
    pointer_.lastPointerLocation = event->position();
    const PointerEvent press = pressEvent(event);
    switch (event->button()) {
    case Qt::LeftButton:
        if (!QWidget::hasFocus()) setFocus(Qt::MouseFocusReason);
        mouseDown(press);
        break;
    case Qt::RightButton:
        rightMouseDown(press);
        break;
    case Qt::MiddleButton:
        otherMouseDown(press);
        break;
    default:
        QWidget::mousePressEvent(event);
        break;
    }
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt turns the second press of a double click into this event; the view counts clicks itself.
    mousePressEvent(event);
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
    pointer_.lastPointerLocation = event->position();
    const Qt::MouseButtons buttons = event->buttons();
    PointerEvent drag = PointerEvent::of(*event, PointerEvent::Kind::drag);
    if (buttons & Qt::LeftButton) {
        drag.button = Qt::LeftButton;
        mouseDragged(drag);
    } else if (buttons & Qt::RightButton) {
        drag.button = Qt::RightButton;
        rightMouseDragged(drag);
    } else if (buttons & Qt::MiddleButton) {
        drag.button = Qt::MiddleButton;
        otherMouseDragged(drag);
    } else {
        mouseMoved(PointerEvent::of(*event, PointerEvent::Kind::move));
    }
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
    pointer_.lastPointerLocation = event->position();
    const PointerEvent release = PointerEvent::of(*event, PointerEvent::Kind::release, pointer_.clickCount);
    switch (event->button()) {
    case Qt::LeftButton:
        mouseUp(release);
        break;
    case Qt::RightButton:
        rightMouseUp(release);
        break;
    case Qt::MiddleButton:
        otherMouseUp(release);
        break;
    default:
        QWidget::mouseReleaseEvent(event);
        break;
    }
}

void TerminalView::wheelEvent(QWheelEvent* event) {
    const double cellHeight = cellDimension_ ? cellDimension_->height : 0;
    scrollWheel(WheelInput::of(*event, cellHeight, QApplication::wheelScrollLines()));
    event->accept();
}

void TerminalView::leaveEvent(QEvent* event) {
    pointer_.lastPointerLocation.reset();
    mouseExited();
    QWidget::leaveEvent(event);
}

void TerminalView::contextMenuEvent(QContextMenuEvent* event) {
    // A right press the program got opens no menu.
    // The Menu key is a key for the program; the menu stays on the right button.
    if (event->reason() == QContextMenuEvent::Keyboard ||
        (event->reason() == QContextMenuEvent::Mouse && pointer_.rightPressReported)) {
        event->accept();
        return;
    }
    QWidget::contextMenuEvent(event);
}

// ---- Hit testing

MouseHit TerminalView::calculateMouseHit(QPointF at) {
    platform::ProfilingLockCallers::record("calculateMouseHit(at:)");
    return terminal_->terminalLock().withLock([&] { return calculateMouseHitLocked(at); });
}

MouseHit TerminalView::calculateMouseHitLocked(QPointF at) {
    Terminal& terminal = *terminal_;
    terminal.terminalLock().preconditionLocked();
    Buffer& buffer = terminal.buffer();
    const FrameSize cell = cellDimension_.value_or(FrameSize{1, 1});
    const int64_t cols = terminal.cols();
    const int64_t lineCount = buffer.lines().count();
    MouseHit hit;
    // Truncation toward zero: a point less than a cell above the top lands on the top row.
    hit.grid.col =
        std::clamp<int64_t>(int64_t(std::trunc(at.x() / cell.width)), 0, std::max<int64_t>(cols - 1, 0));
    hit.grid.row = std::clamp<int64_t>(int64_t(std::trunc(at.y() / cell.height)) + buffer.yDisp(), 0,
                                       std::max<int64_t>(lineCount - 1, 0));
    if (colors_->bidiHostPolicy() == BidiHostPolicy::respectTerminal && lineCount > 0) {
        const auto outcome = TerminalBidi::collectLayout(hit.grid.row, buffer, cols, terminal,
                                                         frameFonts_.normal(), colors_->bidiHostPolicy());
        if (!outcome.isPending() && outcome.layout()) {
            const auto& table = outcome.layout()->visualToLogicalCol;
            if (hit.grid.col < int64_t(table.size())) hit.grid.col = table[size_t(hit.grid.col)];
        }
    }
    const double scale = backingScaleFactor();
    const int64_t pixelWidth = terminalPixelCount(cols, cell.width, scale);
    const int64_t pixelHeight = terminalPixelCount(terminal.rows(), cell.height, scale);
    hit.pixels.col = terminalDevicePixelIndex(at.x(), scale, pixelWidth);
    hit.pixels.row = terminalDevicePixelIndex(at.y(), scale, pixelHeight);
    return hit;
}

// ---- The button word

int64_t TerminalView::encodeMouseEvent(const PointerEvent& event, bool overwriteRelease) {
    platform::ProfilingLockCallers::record("encodeMouseEvent(with:overwriteRelease:)");
    return terminal_->terminalLock().withLock(
        [&] { return encodeMouseEventLocked(event, overwriteRelease); });
}

int64_t TerminalView::encodeMouseEventLocked(const PointerEvent& event, bool overwriteRelease) {
    terminal_->terminalLock().preconditionLocked();
    const bool release = overwriteRelease || event.isRelease();
    const int64_t index = buttonIndex(event.button);
    int64_t word = release ? releaseCode(index) : pressCode(index);
    if (sendsModifiers(terminal_->mouseMode())) {
        if (event.shift()) word |= 4;
        if (event.option()) word |= 8;
        if (event.control()) word |= 16;
    }
    return word;
}

namespace {

// One report of a button word at a screen cell, in the terminal's protocol.
std::vector<uint8_t> packet(Terminal& terminal, int64_t word, int64_t col, int64_t row, int64_t pixelX,
                            int64_t pixelY) {
    const bool release = (word & 0x63) == 3;
    return terminal.mousePacketBytes(word & 0xFF, release, word >> 8, col, row, pixelX, pixelY);
}

int64_t reportRow(Terminal& terminal, const MouseHit& hit) {
    return std::clamp<int64_t>(hit.grid.row - terminal.buffer().yDisp(), 0,
                               std::max<int64_t>(terminal.rows() - 1, 0));
}

} // namespace

void TerminalView::sharedMouseEvent(const PointerEvent& event) {
    platform::ProfilingLockCallers::record("sharedMouseEvent(with:)");
    terminal_->terminalLock().withLock([&] { sharedMouseEventLocked(event); });
}

void TerminalView::sharedMouseEventLocked(const PointerEvent& event) {
    Terminal& terminal = *terminal_;
    terminal.terminalLock().preconditionLocked();
    const MouseHit hit = calculateMouseHitLocked(event.location);
    const int64_t word = encodeMouseEventLocked(event, false);
    const auto bytes =
        packet(terminal, word, hit.grid.col, reportRow(terminal, hit), hit.pixels.col, hit.pixels.row);
    send(terminal, bytes);
}

bool TerminalView::shiftBypassesMouseReportingLocked(const PointerEvent& event) {
    return event.shift() && !terminal_->mouseShiftCapture();
}

bool TerminalView::reportsMouseLocked(const PointerEvent& event) {
    return pointer_.allowMouseReporting && !pointer_.optionDragIsLocal &&
           !shiftBypassesMouseReportingLocked(event);
}

// ---- Right and middle buttons

namespace {

enum class AuxiliaryEvent : uint8_t { press, release, drag };

bool reportsAuxiliary(MouseMode mode, AuxiliaryEvent event) {
    switch (event) {
    case AuxiliaryEvent::press:
        return sendButtonPress(mode);
    case AuxiliaryEvent::release:
        return sendsModifiers(mode);
    case AuxiliaryEvent::drag:
        return sendButtonTracking(mode);
    }
    return false;
}

// Whether a right or middle button event goes to the program; takes the terminal lock.
bool reportsAuxiliaryEvent(TerminalView& view, Terminal& terminal, const PointerEvent& event,
                           AuxiliaryEvent kind) {
    platform::ProfilingLockCallers::record("shouldReportMouseEvent(with:when:)");
    return terminal.terminalLock().withLock([&] {
        return view.allowMouseReporting() && !view.shiftBypassesMouseReportingLocked(event) &&
               reportsAuxiliary(terminal.mouseMode(), kind);
    });
}

} // namespace

bool TerminalView::reportAuxiliaryMouseDrag(const PointerEvent& event) {
    platform::ProfilingLockCallers::record("reportAuxiliaryMouseDrag(with:)");
    return terminal_->terminalLock().withLock([&] {
        Terminal& terminal = *terminal_;
        if (!pointer_.allowMouseReporting || shiftBypassesMouseReportingLocked(event) ||
            !reportsAuxiliary(terminal.mouseMode(), AuxiliaryEvent::drag))
            return false;
        const MouseHit hit = calculateMouseHitLocked(event.location);
        const int64_t word = encodeMouseEventLocked(event, false) + 32;
        send(terminal,
             packet(terminal, word, hit.grid.col, reportRow(terminal, hit), hit.pixels.col, hit.pixels.row));
        return true;
    });
}

void TerminalView::rightMouseDown(const PointerEvent& event) {
    const bool reports = reportsAuxiliaryEvent(*this, *terminal_, event, AuxiliaryEvent::press);
    pointer_.rightPressReported = reports;
    if (reports) sharedMouseEvent(event);
}

void TerminalView::rightMouseUp(const PointerEvent& event) {
    const bool reports = reportsAuxiliaryEvent(*this, *terminal_, event, AuxiliaryEvent::release);
    if (reports) sharedMouseEvent(event);
}

void TerminalView::rightMouseDragged(const PointerEvent& event) {
    reportAuxiliaryMouseDrag(event);
}

void TerminalView::otherMouseDown(const PointerEvent& event) {
    if (event.button != Qt::MiddleButton) return;
    const bool reports = reportsAuxiliaryEvent(*this, *terminal_, event, AuxiliaryEvent::press);
    if (reports) {
        sharedMouseEvent(event);
        return;
    }
    // A middle click the program does not get pastes the X11 primary selection.
    pastePrimarySelection();
}

void TerminalView::otherMouseUp(const PointerEvent& event) {
    if (event.button != Qt::MiddleButton) return;
    const bool reports = reportsAuxiliaryEvent(*this, *terminal_, event, AuxiliaryEvent::release);
    if (reports) sharedMouseEvent(event);
}

void TerminalView::otherMouseDragged(const PointerEvent& event) {
    if (event.button != Qt::MiddleButton) return;
    reportAuxiliaryMouseDrag(event);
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
        int64_t word = release ? releaseCode(button) : pressCode(button);
        if (sendsModifiers(terminal.mouseMode())) {
            if (shift) word |= 4;
            if (meta) word |= 8;
            if (control) word |= 16;
        }
        if (motion && !release) word += 32;
        return packet(terminal, word, col, row, pixelX.value_or(col), pixelY.value_or(row));
    });
    if (terminalDelegate_) terminalDelegate_->send(*this, bytes);
}

} // namespace pallux
