// The view's pointer: hit testing, the click count, the button word of a report and who may report,
// the left button's gestures (a report for a program that tracks the mouse, else a local selection),
// the right and middle buttons, the wheel, and links under the pointer.

#include "engine/view/TerminalViewPointer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <tuple>
#include <utility>

#include "engine/emulation/EscapeSequences.h"
#include "engine/text/SelectionService.h"
#include "engine/view/UntrustedTerminalLink.h"
#include "platform/log/Log.h"
#include "platform/log/Profiling.h"
#include "platform/time/Clock.h"

namespace pallux {

namespace {

// AppKit's numbering after its swap: 0 left, 1 middle, 2 right, then the extra buttons.
int64_t buttonIndex(Qt::MouseButton button) {
    // An unlisted button, or no button at all, becomes 8. That lies outside both ranges tested in
    // mouseButtonWord, so it encodes as 0 when pressed and as a bare 3 when treated as a release,
    // which is what plain motion in mouseMoved relies on.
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

// One report of a button word at a screen cell, in the terminal's protocol.
std::vector<uint8_t> packet(Terminal& terminal, int64_t word, int64_t col, int64_t row, int64_t pixelX,
                            int64_t pixelY) {
    // The mask drops the modifier bits 4, 8 and 16 but keeps the motion bit 32 and the wheel bit
    // 64. A release with Shift is 3 + 4 = 7 and still masks to 3, while plain motion, 3 + 32 = 35,
    // does not count as a release. The bits above the low byte carry the released button, so 259
    // passes 3 as the code and 1 as the button.
    const bool release = (word & 0x63) == 3;
    return terminal.mousePacketBytes(word & 0xFF, release, word >> 8, col, row, pixelX, pixelY);
}

// Turns the buffer row of a hit into the screen row a report needs: with yDisp 100, buffer row 105
// becomes 5. Hits may lie outside the visible rows during a drag, hence the clamp. The inner max
// keeps the upper bound from falling below the lower one when there are no rows.
int64_t reportRow(Terminal& terminal, const MouseHit& hit) {
    return std::clamp<int64_t>(hit.grid.row - terminal.buffer().yDisp(), 0,
                               std::max<int64_t>(terminal.rows() - 1, 0));
}

// A cell counts as empty if its scalar is 0, if its grapheme is missing, empty or starts with 0,
// or if it is of some other kind. payloadStringLocked uses this to recognise the right half of a
// wide character.
bool isContentLess(PackedCell cell, const BufferLine& line) {
    if (cell.kind() == PackedCell::scalar) return cell.content() == 0;
    if (cell.kind() == PackedCell::grapheme) {
        const auto* scalars = line.arena()->grapheme(cell.content());
        return !scalars || scalars->empty() || (*scalars)[0] == 0;
    }
    return true;
}

bool isWide(PackedCell cell) {
    return cell.width() == 2;
}

// PALLUX_MOUSE_LOG=1 logs one line per wheel event.
bool logsMouseInput() {
    // The environment is read once, on the first call, so changing the variable while the process
    // runs has no effect.
    static const bool logs = [] {
        const char* value = std::getenv("PALLUX_MOUSE_LOG");
        return value && std::strcmp(value, "1") == 0;
    }();
    return logs;
}

void logScroll(const WheelInput& event, double accumulated, const char* rest) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "Pallux mouse scroll: deltaY=%g scrollingDeltaY=%g precise=%s inverted=%s accumulated=%g%s",
                  event.deltaY, event.scrollingDeltaY, event.hasPreciseScrollingDeltas ? "true" : "false",
                  event.isDirectionInvertedFromDevice ? "true" : "false", accumulated, rest);
    platform::Log::info(line);
}

std::string format(const char* pattern, long lines, const char* value) {
    char text[128];
    // The pattern must take a long and then a string, in that order, because the arguments are
    // passed in that fixed order. Text beyond 127 characters is cut off.
    std::snprintf(text, sizeof text, pattern, lines, value);
    return text;
}

} // namespace

int64_t mouseButtonWord(int64_t index, bool release) {
    // The code 3 says that a button went up but not which one, so the button travels above the low
    // byte: 256 for the middle and 512 for the right, leaving 0 for the left. packet splits the
    // two parts again.
    if (release) {
        if (index == 1) return 3 + 256;
        if (index == 2) return 3 + 512;
        return 3;
    }
    if (index >= 0 && index <= 2) return index;
    // Indexes 4 to 7 map to 64 to 67, the range in which wheel() builds its own words 64 and 65.
    if (index >= 4 && index <= 7) return 64 + (index - 4);
    return 0;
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

TerminalViewPointer::TerminalViewPointer(Host& host) : host_(host) {
    // Gives the budget a starting time from the same clock that wheel() later passes to grant, so
    // the two times can be compared.
    wheelReportBudget_.stampNanoseconds = uptimeNanoseconds();
}

// ---- Events

bool TerminalViewPointer::press(PointerEvent event) {
    lastPointerLocation_ = event.location;
    const double distance = std::hypot(event.location.x() - lastPressPoint_.x(),
                                       event.location.y() - lastPressPoint_.y());
    const uint64_t stamp = event.timestamp;
    // The stamp is compared before the subtraction because both are unsigned, and an earlier stamp
    // would wrap to a huge gap. Time and distance are measured from the previous press, not the
    // first: with an interval of 400, presses at 1000, 1300 and 1600 on one spot count 1, 2 and 3.
    const bool continues = clickCount_ > 0 && stamp >= lastPressTimestamp_ &&
                           stamp - lastPressTimestamp_ <= host_.doubleClickIntervalMilliseconds() &&
                           distance <= host_.startDragDistance();
    // The count has no upper limit. mouseDown handles 1 and 2 by name and treats higher counts
    // alike, as a row selection.
    clickCount_ = continues ? clickCount_ + 1 : 1;
    lastPressTimestamp_ = stamp;
    lastPressPoint_ = event.location;
    event.kind = PointerEvent::Kind::press;
    event.clickCount = clickCount_;
    switch (event.button) {
    case Qt::LeftButton:
        mouseDown(event);
        return true;
    case Qt::RightButton:
        rightMouseDown(event);
        return true;
    case Qt::MiddleButton:
        otherMouseDown(event);
        return true;
    default:
        // False tells the caller that the button was not handled here, although the press has
        // already updated the click count and the pointer location.
        return false;
    }
}

void TerminalViewPointer::drag(const PointerEvent& event) {
    lastPointerLocation_ = event.location;
    // The route depends on event.button, so the caller has to put the held button there. With
    // another value the drag does no more than update the pointer location.
    switch (event.button) {
    case Qt::LeftButton:
        mouseDragged(event);
        break;
    case Qt::RightButton:
    case Qt::MiddleButton:
        reportAuxiliaryMouseDrag(event);
        break;
    default:
        break;
    }
}

bool TerminalViewPointer::release(PointerEvent event) {
    lastPointerLocation_ = event.location;
    event.kind = PointerEvent::Kind::release;
    // A release carries the count of the press before it, so both halves of a double click say 2.
    event.clickCount = clickCount_;
    switch (event.button) {
    case Qt::LeftButton:
        mouseUp(event);
        return true;
    case Qt::RightButton:
        rightMouseUp(event);
        return true;
    case Qt::MiddleButton:
        otherMouseUp(event);
        return true;
    default:
        return false;
    }
}

void TerminalViewPointer::move(const PointerEvent& event) {
    lastPointerLocation_ = event.location;
    mouseMoved(event);
}

void TerminalViewPointer::exited() {
    // Without a stored location, linkModifierChanged falls back to asking the host for the cursor
    // position.
    lastPointerLocation_.reset();
    turnOffUrlPreview();
    const LinkHighlightMode mode = linkHighlightMode_;
    // turnOffUrlPreview returns early when the link modifier is not active and does not clear the
    // highlight of the plain hover mode, so both hover modes are cleared here as well. A second
    // clear does nothing.
    if (mode == LinkHighlightMode::hover || mode == LinkHighlightMode::hoverWithModifier) clearLinkHighlight();
}

SemanticPromptPointerSnapshot TerminalViewPointer::pressSnapshot() const {
    // These values describe the current gesture between a press and the end of mouseUp. The drag
    // flag and the eligibility are cleared by the finish step there, so a snapshot has to be taken
    // before that.
    return SemanticPromptPointerSnapshot(selectionWasActive_, didSelectionDrag_, clickCount_,
                                         pressWasSemanticEligible_);
}

// ---- Hit testing

MouseHit TerminalViewPointer::calculateMouseHit(QPointF at) {
    platform::ProfilingLockCallers::record("calculateMouseHit(at:)");
    return host_.terminal().terminalLock().withLock([&] { return calculateMouseHitLocked(at); });
}

// Produces two coordinates from one view point. The grid position is a buffer row, including the
// scroll offset, while the pixel position stays relative to the view. With cells of 8 by 16 and
// yDisp 100, the point (20, 40) gives column 2 and row 2 + 100 = 102. The caller must hold the
// terminal lock.
MouseHit TerminalViewPointer::calculateMouseHitLocked(QPointF at) {
    Terminal& terminal = host_.terminal();
    terminal.terminalLock().preconditionLocked();
    Buffer& buffer = terminal.buffer();
    // The 1 by 1 fallback keeps the divisions below defined while the host has no cell size.
    const FrameSize cell = host_.cellSize().value_or(FrameSize{1, 1});
    const int64_t cols = terminal.cols();
    const int64_t lineCount = buffer.lines().count();
    MouseHit hit;
    // Truncation toward zero: a point less than a cell above the top lands on the top row.
    hit.grid.col =
        std::clamp<int64_t>(int64_t(std::trunc(at.x() / cell.width)), 0, std::max<int64_t>(cols - 1, 0));
    // The row is clamped to the buffer, not to the screen, so a point above or below the view
    // yields a row outside the visible range as long as the buffer has one there. mouseDragged
    // depends on this to notice that a drag has left the view and to start scrolling.
    hit.grid.row = std::clamp<int64_t>(int64_t(std::trunc(at.y() / cell.height)) + buffer.yDisp(), 0,
                                       std::max<int64_t>(lineCount - 1, 0));
    // The column so far is where the point falls on screen, and the host translates it to the
    // column in the line. This needs an existing row, so it runs after the row clamp and is
    // skipped for an empty buffer.
    if (lineCount > 0) hit.grid.col = host_.logicalColumnLocked(hit.grid.row, hit.grid.col);
    const double scale = host_.backingScale();
    const int64_t pixelWidth = terminalPixelCount(cols, cell.width, scale);
    const int64_t pixelHeight = terminalPixelCount(terminal.rows(), cell.height, scale);
    hit.pixels.col = terminalDevicePixelIndex(at.x(), scale, pixelWidth);
    hit.pixels.row = terminalDevicePixelIndex(at.y(), scale, pixelHeight);
    return hit;
}

// ---- The button word and who may report

int64_t TerminalViewPointer::encodeMouseEventLocked(const PointerEvent& event, bool overwriteRelease) {
    Terminal& terminal = host_.terminal();
    terminal.terminalLock().preconditionLocked();
    // overwriteRelease forces the release code whatever the event is, which mouseMoved uses to
    // report motion with no button held.
    const bool release = overwriteRelease || event.isRelease();
    int64_t word = mouseButtonWord(buttonIndex(event.button), release);
    // Modifier bits are added just in modes that carry them. A right press with Control is then 2
    // | 16 = 18, and otherwise plain 2. Callers that report motion add 32 afterwards, a bit that
    // is still free at that point.
    if (sendsModifiers(terminal.mouseMode())) {
        if (event.shift()) word |= 4;
        if (event.option()) word |= 8;
        if (event.control()) word |= 16;
    }
    return word;
}

void TerminalViewPointer::sendReportLocked(int64_t word, const MouseHit& hit) {
    Terminal& terminal = host_.terminal();
    host_.sendLocked(
        packet(terminal, word, hit.grid.col, reportRow(terminal, hit), hit.pixels.col, hit.pixels.row));
}

void TerminalViewPointer::sharedMouseEvent(const PointerEvent& event) {
    platform::ProfilingLockCallers::record("sharedMouseEvent(with:)");
    host_.terminal().terminalLock().withLock([&] { sharedMouseEventLocked(event); });
}

void TerminalViewPointer::sharedMouseEventLocked(const PointerEvent& event) {
    host_.terminal().terminalLock().preconditionLocked();
    const MouseHit hit = calculateMouseHitLocked(event.location);
    sendReportLocked(encodeMouseEventLocked(event, false), hit);
}

bool TerminalViewPointer::shiftBypassesMouseReportingLocked(const PointerEvent& event) {
    // Shift keeps the mouse for local use unless the terminal has shift capture on, in which case
    // Shift goes to the program as a modifier.
    return event.shift() && !host_.terminal().mouseShiftCapture();
}

bool TerminalViewPointer::reportsMouseLocked(const PointerEvent& event) {
    // The mouse mode is not tested here, so a true result does not yet mean that a report is
    // wanted. Callers combine it with a check of the mode that fits their event.
    return allowMouseReporting && !optionDragIsLocal_ && !shiftBypassesMouseReportingLocked(event);
}

// ---- Right and middle buttons

bool TerminalViewPointer::reportsAuxiliary(const PointerEvent& event, PointerEvent::Kind kind) {
    platform::ProfilingLockCallers::record("shouldReportMouseEvent(with:when:)");
    Terminal& terminal = host_.terminal();
    return terminal.terminalLock().withLock([&] {
        if (!allowMouseReporting || shiftBypassesMouseReportingLocked(event)) return false;
        const MouseMode mode = terminal.mouseMode();
        // Each kind of event has its own condition on the mode. Releases use the same test as the
        // left button in mouseUp, and moves are refused because mouseMoved reports them by itself.
        switch (kind) {
        case PointerEvent::Kind::press:
            return sendButtonPress(mode);
        case PointerEvent::Kind::release:
            return sendsModifiers(mode);
        case PointerEvent::Kind::drag:
            return sendButtonTracking(mode);
        case PointerEvent::Kind::move:
            return false;
        }
        return false;
    });
}

bool TerminalViewPointer::reportAuxiliaryMouseDrag(const PointerEvent& event) {
    platform::ProfilingLockCallers::record("reportAuxiliaryMouseDrag(with:)");
    Terminal& terminal = host_.terminal();
    // The decision, the hit and the send share one lock hold, so the mode and the scroll offset
    // cannot change between them. The result tells the caller whether a report was sent.
    return terminal.terminalLock().withLock([&] {
        if (!allowMouseReporting || shiftBypassesMouseReportingLocked(event) ||
            !sendButtonTracking(terminal.mouseMode()))
            return false;
        const MouseHit hit = calculateMouseHitLocked(event.location);
        // Adding 32 marks the report as motion with a held button: a right drag is 2 + 32 = 34 and
        // a middle drag 1 + 32 = 33.
        sendReportLocked(encodeMouseEventLocked(event, false) + 32, hit);
        return true;
    });
}

void TerminalViewPointer::rightMouseDown(const PointerEvent& event) {
    const bool reports = reportsAuxiliary(event, PointerEvent::Kind::press);
    rightPressReported_ = reports;
    if (reports) sharedMouseEvent(event);
}

void TerminalViewPointer::rightMouseUp(const PointerEvent& event) {
    if (reportsAuxiliary(event, PointerEvent::Kind::release)) sharedMouseEvent(event);
}

void TerminalViewPointer::otherMouseDown(const PointerEvent& event) {
    if (reportsAuxiliary(event, PointerEvent::Kind::press)) {
        sharedMouseEvent(event);
        return;
    }
    // A middle click the program does not get pastes the X11 primary selection.
    host_.pastePrimarySelection();
}

void TerminalViewPointer::otherMouseUp(const PointerEvent& event) {
    if (reportsAuxiliary(event, PointerEvent::Kind::release)) sharedMouseEvent(event);
}

// ---- The left button

bool TerminalViewPointer::isSelectionDrag(QPointF to, Position hit, int64_t yDisp) const {
    if (!pointerPressPoint_ || !pointerPressScreenGrid_) return false;
    // Cells are compared in screen rows, so output that scrolls the buffer under a resting pointer
    // does not turn a click into a drag.
    const Position screen{hit.col, hit.row - yDisp};
    if (screen.col != pointerPressScreenGrid_->col || screen.row != pointerPressScreenGrid_->row) return true;
    const FrameSize cell = host_.cellSize().value_or(FrameSize{1, 1});
    // Inside the pressed cell the pointer must travel half the smaller cell side, but at least 3.
    // Cells of 8 by 16 give 4, and cells of 5 by 10 give 3 instead of 2.5. Jitter during a click
    // therefore does not start a selection.
    const double threshold = std::max(std::min(cell.width, cell.height) / 2, 3.0);
    const QPointF delta = to - *pointerPressPoint_;
    return std::hypot(delta.x(), delta.y()) >= threshold;
}

bool TerminalViewPointer::releaseHeldOptionPressForDragLocked(QPointF to, Position hit) {
    // Once a held Alt press has moved far enough it stops waiting and becomes local. From then on
    // optionDragIsLocal_ makes reportsMouseLocked refuse, so the rest of the gesture stays away
    // from the program. True is returned just for the event that makes the switch, and callers
    // then start a fresh selection instead of extending an older one.
    if (!heldOptionPress_ || !isSelectionDrag(to, hit, host_.terminal().buffer().yDisp())) return false;
    heldOptionPress_.reset();
    optionDragIsLocal_ = true;
    return true;
}

void TerminalViewPointer::beginDragSelectionLocked(Position to) {
    SelectionService& selection = host_.selection();
    // The selection is anchored at the pressed cell, not where the drag was recognised, because
    // the pointer has already moved by then. Without a stored press the current cell serves as
    // both ends.
    const Position start = pointerPressGrid_.value_or(to);
    if (pressSelectsBlock_) {
        selection.startBlockSelection(start);
    } else {
        selection.setSoftStart(start);
        selection.startSelection();
    }
    selection.dragExtend(to);
}

void TerminalViewPointer::mouseDown(const PointerEvent& event) {
    // State left from an earlier gesture is cleared first, since a press may arrive without the
    // release that would have run the cleanup in mouseUp.
    didSelectionDrag_ = false;
    heldOptionPress_.reset();
    optionDragIsLocal_ = false;
    // A block selection needs Alt on a single click. With Alt on a double click this is false, so
    // such a press is not held back either and is reported at once when the program tracks the
    // mouse.
    pressSelectsBlock_ = event.option() && event.clickCount == 1;
    pressOpensLink_ = false;
    // A press with the link modifier on a link it opens is the link's, not the program's: the
    // program gets neither it nor its release, so it never sees half a click.
    bool onLink = false;
    if (event.command()) {
        const Position at = calculateMouseHit(event.location).grid;
        // The highlight is refreshed before the question is asked, because in the hover modes
        // linkForClick accepts just the link that is highlighted. The override of true stands in
        // for commandActive_, which may not be set yet.
        updateHoverLink(at, true);
        onLink = linkForClick(at, true).has_value();
    }
    bool report = false;
    platform::ProfilingLockCallers::record("mouseDown(with:)");
    Terminal& terminal = host_.terminal();
    terminal.terminalLock().withLock([&] {
        SelectionService& selection = host_.selection();
        // Taken before the code below can clear the selection, so that pressSnapshot can still
        // tell whether the click began with one.
        selectionWasActive_ = selection.active();
        pressWasSemanticEligible_ = false;
        const MouseHit hit = calculateMouseHitLocked(event.location);
        pointerPressPoint_ = event.location;
        pointerPressGrid_ = hit.grid;
        pointerPressScreenGrid_ = Position{hit.grid.col, hit.grid.row - terminal.buffer().yDisp()};
        terminal.setPrimaryPointerPressLocation(hit.grid);
        // When the program tracks the mouse, the existing local selection is left untouched by the
        // press, and the press is not marked as eligible for the semantic prompt.
        if (reportsMouseLocked(event) && terminal.mouseMode() != MouseMode::off) {
            if (onLink) {
                pressOpensLink_ = true;
                return;
            }
            // An Alt press waits: a drag makes it a local block selection, a click reports it.
            if (pressSelectsBlock_)
                heldOptionPress_ = event;
            else
                report = true;
            return;
        }
        pressWasSemanticEligible_ = true;
        if (event.clickCount == 2) {
            selection.selectWordOrExpression(hit.grid, terminal.buffer());
        } else if (event.clickCount == 1) {
            // A single click does not start a selection. It extends an active one with Shift or
            // clears it, and a later drag creates the new one from the stored press position.
            if (selection.active()) {
                if (event.shift())
                    selection.shiftExtend(hit.grid);
                else
                    selection.selectNone();
            }
        } else {
            selection.select(hit.grid.row);
        }
    });
    if (report)
        sharedMouseEvent(event);
    else
        host_.fullRedraw();
}

void TerminalViewPointer::mouseDragged(const PointerEvent& event) {
    bool localDrag = false;
    MouseHit hit;
    platform::ProfilingLockCallers::record("mouseDragged(with:)");
    Terminal& terminal = host_.terminal();
    const bool reported = terminal.terminalLock().withLock([&] {
        SelectionService& selection = host_.selection();
        hit = calculateMouseHitLocked(event.location);
        // This runs before the reporting check because it can set optionDragIsLocal_, which that
        // check reads. In the other order the event that completes the threshold would still go to
        // the program.
        const bool released = releaseHeldOptionPressForDragLocked(event.location, hit.grid);
        // A press still on hold or one that belongs to a link swallows its drag: nothing is
        // reported and nothing is selected. True here means that no local work remains, not that
        // something was sent.
        if (heldOptionPress_ || pressOpensLink_) return true;
        if (reportsMouseLocked(event)) {
            const MouseMode mode = terminal.mouseMode();
            if (sendButtonTracking(mode)) {
                const int64_t word = encodeMouseEventLocked(event, false) + 32;
                host_.sendLocked(terminal.mousePacketBytes(word & 0xFF, false, 0, hit.grid.col,
                                                           reportRow(terminal, hit), hit.pixels.col,
                                                           hit.pixels.row));
                return true;
            }
            // The program tracks the mouse but did not ask for motion. The drag is dropped instead
            // of selecting text locally, since the program already has the press.
            if (mode != MouseMode::off) return true;
        }
        // The threshold applies until the first accepted drag. After that didSelectionDrag_ is set
        // and small movements extend the selection too, even back inside the pressed cell.
        if (!didSelectionDrag_ && !isSelectionDrag(event.location, hit.grid, terminal.buffer().yDisp()))
            return true;
        if (selection.active() && !released)
            selection.dragExtend(hit.grid);
        else
            beginDragSelectionLocked(hit.grid);
        localDrag = true;
        return false;
    });
    if (reported || !localDrag) return;
    didSelectionDrag_ = true;
    lastSelectionDragPoint_ = event.location;
    autoScrollDelta_ = 0;
    const auto [active, screenRow, rows] = terminal.terminalLock().withLock([&] {
        return std::tuple{host_.selection().active(), hit.grid.row - terminal.buffer().yDisp(), terminal.rows()};
    });
    // Row 0 already scrolls up, because truncation places a point less than a cell above the view
    // on that row. Downward scrolling starts at the first row past the last visible one: with 24
    // rows, screen row 24 gives a distance of 0 and so a speed of 1. The sign of the delta holds
    // the direction, negative for up.
    if (active && screenRow <= 0) {
        autoScrollDelta_ = -calcScrollingVelocity(0 - screenRow);
        startSelectionAutoScrollTimer();
    } else if (active && screenRow >= rows) {
        autoScrollDelta_ = calcScrollingVelocity(screenRow - rows);
        startSelectionAutoScrollTimer();
    } else {
        stopSelectionAutoScrollTimer();
    }
    host_.fullRedraw();
}

int64_t TerminalViewPointer::calcScrollingVelocity(int64_t delta) {
    // Lines per timer tick grow with the distance outside the view in steps: up to 1 gives 1, 2 to
    // 5 give 3, 6 to 9 give 10, and from 10 on a full screen but no fewer than 20 lines.
    if (delta <= 1) return 1;
    if (delta <= 5) return 3;
    if (delta <= 9) return 10;
    platform::ProfilingLockCallers::record("calcScrollingVelocity(delta:)");
    Terminal& terminal = host_.terminal();
    return std::max<int64_t>(terminal.terminalLock().withLock([&] { return terminal.rows(); }), 20);
}

void TerminalViewPointer::startSelectionAutoScrollTimer() {
    // A running timer is kept. It reads autoScrollDelta_ at each tick, so a new speed or direction
    // takes effect without a restart.
    if (selectionAutoScrollTimer_) return;
    selectionAutoScrollTimer_ = host_.startRepeatingTimer(50, [this] { scrollingTimerElapsed(); });
}

void TerminalViewPointer::stopSelectionAutoScrollTimer() {
    // Dropping the handle is what stops the timer, and it also lets the next start create a new
    // one.
    selectionAutoScrollTimer_.reset();
}

void TerminalViewPointer::scrollingTimerElapsed() {
    const int64_t delta = autoScrollDelta_;
    if (delta == 0) return;
    if (delta > 0)
        host_.scrollDown(delta);
    else
        host_.scrollUp(-delta);
    // The pointer may rest while the text scrolls under it, so the last drag point is converted
    // again with the new scroll offset. If that point is on the top row and yDisp goes from 100 to
    // 97, the selection end moves from row 100 to row 97.
    host_.terminal().terminalLock().withLock([&] {
        if (!host_.selection().active() || !lastSelectionDragPoint_) return;
        host_.selection().dragExtend(calculateMouseHitLocked(*lastSelectionDragPoint_).grid);
    });
    host_.fullRedraw();
}

void TerminalViewPointer::mouseUp(const PointerEvent& event) {
    stopSelectionAutoScrollTimer();
    autoScrollDelta_ = 0;
    lastSelectionDragPoint_.reset();
    const bool wasLocalPress = pressWasSemanticEligible_ || optionDragIsLocal_;
    platform::ProfilingLockCallers::record("mouseUp(with:)");
    Terminal& terminal = host_.terminal();
    SelectionService& selection = host_.selection();
    MouseHit hit;
    // Handles a release far from the press with no drag event in between, or none that passed the
    // threshold. Such a gesture is completed as a selection here. The held Alt press is examined
    // first so that the reporting test sees the updated local flag.
    const bool movedWithoutDrag = terminal.terminalLock().withLock([&] {
        hit = calculateMouseHitLocked(event.location);
        const bool released = releaseHeldOptionPressForDragLocked(event.location, hit.grid);
        const bool reporting = reportsMouseLocked(event) && terminal.mouseMode() != MouseMode::off;
        if (didSelectionDrag_ || heldOptionPress_ || reporting ||
            !isSelectionDrag(event.location, hit.grid, terminal.buffer().yDisp()))
            return false;
        if (selection.active() && !released)
            selection.dragExtend(hit.grid);
        else if (pointerPressGrid_)
            beginDragSelectionLocked(hit.grid);
        return true;
    });
    if (movedWithoutDrag) {
        // Marks the gesture as a drag so that the link check further down does not open a link
        // under the release point.
        didSelectionDrag_ = true;
        host_.fullRedraw();
    }
    terminal.terminalLock().withLock([&] {
        // A press still held at this point did not move far enough, so it was a click. It is sent
        // now, before the release below, and the reporting conditions are tested again because
        // they may have changed while it waited.
        if (!heldOptionPress_) return;
        const PointerEvent held = *heldOptionPress_;
        heldOptionPress_.reset();
        // The program sees the press and the release together.
        if (reportsMouseLocked(event) && terminal.mouseMode() != MouseMode::off) sharedMouseEventLocked(held);
    });

    // Ends the gesture and has to run on every way out of the function. It must come last, because
    // the prompt, link and release steps above it still read the flags it clears.
    const auto finish = [&] {
        didSelectionDrag_ = false;
        pressWasSemanticEligible_ = false;
        pointerPressPoint_.reset();
        pointerPressGrid_.reset();
        pointerPressScreenGrid_.reset();
        heldOptionPress_.reset();
        optionDragIsLocal_ = false;
        pressSelectsBlock_ = false;
        pressOpensLink_ = false;
        terminal.terminalLock().withLock([&] { terminal.setPrimaryPointerPressLocation(std::nullopt); });
    };

    if (wasLocalPress) publishPrimarySelection();
    // The highlight is brought up to the release position first, since the link lookup below
    // compares against it.
    updateHoverLink(hit.grid, commandActive_ || event.command());
    auto modifiers = uint8_t(SemanticPromptClickModifiers::none);
    if (event.shift()) modifiers |= uint8_t(SemanticPromptClickModifiers::shift);
    if (event.control()) modifiers |= uint8_t(SemanticPromptClickModifiers::control);
    if (event.option()) modifiers |= uint8_t(SemanticPromptClickModifiers::option);
    if (event.modifiers & Qt::MetaModifier) modifiers |= uint8_t(SemanticPromptClickModifiers::command);
    // A click with modifiers is offered to the semantic prompt before links and reports, and ends
    // here if it is taken. A plain click is offered last, after no link was opened and no release
    // was due to the program.
    if (modifiers != 0 && host_.routeSemanticPromptClick(hit.grid, SemanticPromptClickModifiers(modifiers)))
        return finish();
    if (!didSelectionDrag_) {
        if (const auto link = linkForClick(hit.grid, event.command())) {
            host_.openLink(*link);
            return finish();
        }
    }
    // The release of a press the program did not get is not its either.
    const bool reportRelease = !pressOpensLink_ && terminal.terminalLock().withLock([&] {
        // sendsModifiers is the test for releases here as in reportsAuxiliary, so a mode can
        // receive the press and still get no release.
        return reportsMouseLocked(event) && sendsModifiers(terminal.mouseMode());
    });
    if (reportRelease)
        sharedMouseEvent(event);
    else if (modifiers == 0)
        host_.routeSemanticPromptClick(hit.grid, SemanticPromptClickModifiers::none);
    finish();
}

void TerminalViewPointer::publishPrimarySelection() {
    if (!host_.hasPrimarySelection()) return;
    const std::string text = host_.terminal().terminalLock().withLock([&] {
        SelectionService& selection = host_.selection();
        // The text is copied under the lock and handed to the host after it is dropped.
        return selection.active() && selection.hasSelectionRange() ? selection.getSelectedText() : std::string();
    });
    // An empty result leaves the current primary selection in place, so a plain click does not
    // wipe what was selected earlier.
    if (text.empty()) return;
    host_.setPrimarySelection(text);
}

// ---- The wheel

void TerminalViewPointer::setScrollSensitivity(double sensitivity) {
    // NaN needs its own branch because std::max would return it unchanged when it is the first
    // argument. The floor of 0.05 also covers zero and negative values, so the scroll direction
    // cannot flip.
    scrollSensitivity_ = std::isnan(sensitivity) ? 0.05 : std::max(sensitivity, 0.05);
}

void TerminalViewPointer::setUptimeClock(std::function<uint64_t()> clock) {
    uptimeClock_ = std::move(clock);
    // The stamp is taken again from the new clock, since a time from the old one cannot be
    // compared with it.
    wheelReportBudget_.stampNanoseconds = uptimeNanoseconds();
}

uint64_t TerminalViewPointer::uptimeNanoseconds() const {
    return uptimeClock_ ? uptimeClock_() : platform::uptimeNanoseconds();
}

void TerminalViewPointer::wheel(const WheelInput& event) {
    const std::optional<FrameSize> cell = host_.cellSize();
    // Writing the height test as a negated comparison also rejects NaN, which a test for zero or
    // less would let through.
    if (event.scrollingDeltaY == 0 || !cell || !(cell->height > 0)) return;
    const double cellHeight = cell->height;
    platform::ProfilingLockCallers::record("scrollWheel(with:)");
    Terminal& terminal = host_.terminal();
    const WheelRoute route = terminal.terminalLock().withLock([&] {
        const bool alternate = terminal.isCurrentBufferAlternate();
        // The order sets the priority. Alt, or Shift without shift capture, keeps the wheel local
        // even when the program tracks the mouse. The alternate buffer has no local route, so the
        // same keys give no action there. Next comes mouse reporting, and then cursor keys for the
        // alternate buffer if its scroll mode is on.
        if ((event.modifiers & Qt::ShiftModifier && !terminal.mouseShiftCapture()) ||
            event.modifiers & Qt::AltModifier)
            return alternate ? WheelRoute::none : WheelRoute::localScrollback;
        if (allowMouseReporting && terminal.mouseMode() != MouseMode::off) return WheelRoute::mouse;
        if (alternate) return terminal.alternateScrollMode() ? WheelRoute::cursorKeys : WheelRoute::none;
        return WheelRoute::localScrollback;
    });
    auto& accumulator = scrollAccumulator_;
    if (route == WheelRoute::none) {
        // Leftover distance from earlier events is discarded so that it does not add to a later
        // scroll.
        accumulator.reset();
        return;
    }
    const double distance = event.scrollingDeltaY * scrollSensitivity_;
    int64_t lines = 0;
    if (event.hasPreciseScrollingDeltas) {
        // Precise deltas can be smaller than a line. The accumulator keeps the rest, and a result
        // of 0 means that this event has nothing to send yet. The route is passed along with the
        // distance and the cell height.
        lines = accumulator.takeWholeLines(distance, cellHeight, route);
        if (lines == 0) {
            if (logsMouseInput())
                logScroll(event, accumulator.remainder,
                          (" lines=0 route=" + std::string(rawValue(route))).c_str());
            return;
        }
    } else {
        accumulator.reset();
        lines = static_cast<int64_t>(std::round(distance));
        // A notch moves at least one line. With a sensitivity of 0.05 and a delta of 3 the
        // distance is 0.15, which rounds to 0 and is raised to 1, or to -1 for a delta of -3.
        if (lines == 0) lines = event.scrollingDeltaY > 0 ? 1 : -1;
    }
    const bool up = lines > 0;
    const int64_t count = std::abs(lines);

    switch (route) {
    case WheelRoute::cursorKeys: {
        if (logsMouseInput())
            logScroll(
                event, accumulator.remainder,
                format(" lines=%ld route=alternate key=%s", long(lines), up ? "sendKeyUp()" : "sendKeyDown()")
                    .c_str());
        // At most six keys are requested per event, and the budget may grant fewer. Lines beyond
        // that are dropped, not saved for the next event.
        const int64_t granted = wheelReportBudget_.grant(std::min<int64_t>(count, 6), uptimeNanoseconds());
        for (int64_t i = 0; i < granted; ++i) {
            platform::ProfilingLockCallers::record(up ? "sendKeyUp()" : "sendKeyDown()");
            // The cursor key mode selects between two sequences and is read again for each key, so
            // a change made between two sends is respected.
            const bool application =
                terminal.terminalLock().withLock([&] { return terminal.applicationCursor(); });
            if (up)
                host_.send(application ? std::span<const uint8_t>(EscapeSequences::moveUpApp)
                                       : std::span<const uint8_t>(EscapeSequences::moveUpNormal));
            else
                host_.send(application ? std::span<const uint8_t>(EscapeSequences::moveDownApp)
                                       : std::span<const uint8_t>(EscapeSequences::moveDownNormal));
        }
        break;
    }
    case WheelRoute::mouse: {
        const MouseHit hit = calculateMouseHit(event.location);
        if (logsMouseInput())
            logScroll(event, accumulator.remainder,
                      format(" lines=%ld route=mouse button=%s", long(lines), up ? "4" : "5").c_str());
        terminal.terminalLock().withLock([&] {
            const int64_t row = reportRow(terminal, hit);
            // Up is 64 and down 65, with modifiers added as for buttons, so down with Control is
            // 65 | 16 = 81. Wheel reports are sent as presses and have no matching release.
            int64_t word = up ? 64 : 65;
            if (sendsModifiers(terminal.mouseMode())) {
                if (event.modifiers & Qt::ShiftModifier) word |= 4;
                if (event.modifiers & Qt::AltModifier) word |= 8;
                if (event.modifiers & Qt::ControlModifier) word |= 16;
            }
            // A wheel notch is one report whatever its lines; a touchpad sends up to six at once.
            const int64_t wanted = event.hasPreciseScrollingDeltas ? std::min<int64_t>(count, 6) : 1;
            const int64_t granted = wheelReportBudget_.grant(wanted, uptimeNanoseconds());
            for (int64_t i = 0; i < granted; ++i)
                host_.sendLocked(
                    terminal.mousePacketBytes(word, false, 0, hit.grid.col, row, hit.pixels.col, hit.pixels.row));
        });
        break;
    }
    case WheelRoute::localScrollback:
        if (logsMouseInput())
            logScroll(
                event, accumulator.remainder,
                format(" lines=%ld route=scrollback direction=%s", long(lines), up ? "up" : "down").c_str());
        // Local scrolling uses the full line count. The limit of six and the report budget apply
        // to what is sent to the program.
        if (up)
            host_.scrollUp(count);
        else
            host_.scrollDown(count);
        host_.showOverlayScroller();
        break;
    case WheelRoute::none:
        break;
    }
}

// ---- Link options

void TerminalViewPointer::setLinkHighlightMode(LinkHighlightMode mode) {
    linkHighlightMode_ = mode;
    // The old range is dropped without marking its rows, which is enough because the full redraw
    // below covers them.
    linkHighlightRange_.reset();
    if (shouldTrackMouse())
        host_.setMouseTracking(true);
    else
        deregisterTrackingInterest();
    platform::ProfilingLockCallers::record("linkHighlightMode");
    host_.fullRedraw();
}

void TerminalViewPointer::setLinkColor(std::optional<FrameColor> color) {
    linkColor_ = color;
    platform::ProfilingLockCallers::record("linkColor");
    host_.fullRedraw();
}

void TerminalViewPointer::setLinkUnderlineColor(std::optional<FrameColor> color) {
    linkUnderlineColor_ = color;
    platform::ProfilingLockCallers::record("linkUnderlineColor");
    host_.fullRedraw();
}

bool TerminalViewPointer::shouldTrackMouse() {
    // Three independent reasons keep mouse tracking on: a program that wants all motion, the held
    // link modifier, and the plain hover mode.
    return host_.reportedMouseMode() == MouseMode::anyEvent || commandActive_ ||
           linkHighlightMode_ == LinkHighlightMode::hover;
}

void TerminalViewPointer::deregisterTrackingInterest() {
    // The reasons are checked again so that ending one of them does not switch tracking off while
    // another still needs it.
    if (shouldTrackMouse()) return;
    host_.setMouseTracking(false);
}

// ---- Payloads

bool TerminalViewPointer::enableOsc8Hyperlinks() {
    platform::ProfilingLockCallers::record("enableOsc8Hyperlinks");
    Terminal& terminal = host_.terminal();
    return terminal.terminalLock().withLock([&] { return terminal.enableOsc8Hyperlinks(); });
}

std::optional<std::string> TerminalViewPointer::payloadString(Position at) {
    platform::ProfilingLockCallers::record("payloadString(at:)");
    return host_.terminal().terminalLock().withLock([&] { return payloadStringLocked(at); });
}

std::optional<std::string> TerminalViewPointer::payloadStringLocked(Position at) {
    Terminal& terminal = host_.terminal();
    terminal.terminalLock().preconditionLocked();
    Buffer& buffer = terminal.buffer();
    if (!terminal.enableOsc8Hyperlinks() || at.row < 0 || at.row >= buffer.lines().count()) return std::nullopt;
    const BufferLine& line = *buffer.lines()[at.row];
    if (line.count() <= 0) return std::nullopt;
    // The column is limited by both the line's length and the terminal's width, as the two can
    // differ.
    const int64_t col =
        std::clamp<int64_t>(at.col, 0, std::max<int64_t>(std::min(line.count() - 1, terminal.cols() - 1), 0));
    const PackedCell cell = line.packedCell(col);
    // A payload code without a stored string does not end the search: the check for a wide
    // character below still runs.
    if (cell.payloadCode() != 0)
        if (auto text = terminal.stringPayload(cell)) return text;
    // The right half of a wide character belongs to its link.
    if (isContentLess(cell, line) && col > 0 && isWide(line.packedCell(col - 1)))
        return terminal.stringPayload(line.packedCell(col - 1));
    return std::nullopt;
}

std::optional<std::string> TerminalViewPointer::getPayload(const PointerEvent& event) {
    const MouseHit hit = calculateMouseHit(event.location);
    platform::ProfilingLockCallers::record("getPayload(for:)");
    Terminal& terminal = host_.terminal();
    return terminal.terminalLock().withLock([&]() -> std::optional<std::string> {
        if (!terminal.enableOsc8Hyperlinks()) return std::nullopt;
        const BufferLine& line = *terminal.buffer().lines()[hit.grid.row];
        const int64_t col = std::clamp<int64_t>(hit.grid.col, 0, std::max<int64_t>(line.count() - 1, 0));
        // An empty line has no cell to read, so a default cell is looked up in its place.
        return terminal.stringPayload(line.count() > 0 ? line.packedCell(col) : PackedCell{});
    });
}

// Splits at the first semicolon, so the target may contain more of them. The payload
// "id=a:k=b;u;v" gives the parameters id = a and k = b and the target "u;v". Without a semicolon
// there is no result.
std::optional<std::pair<std::string, std::map<std::string, std::string>>>
TerminalViewPointer::urlAndParamsFrom(std::string_view payload) {
    const size_t semicolon = payload.find(';');
    if (semicolon == std::string_view::npos) return std::nullopt;
    std::map<std::string, std::string> params;
    const std::string_view parameters = payload.substr(0, semicolon);
    size_t start = 0;
    // The comparison includes the end position so that the last item is handled too. A missing
    // separator makes end equal to the size, and start then moves one past it and ends the loop.
    while (start <= parameters.size()) {
        const size_t end = std::min(parameters.find(':', start), parameters.size());
        const std::string_view item = parameters.substr(start, end - start);
        std::vector<std::string_view> pieces;
        size_t from = 0;
        while (from <= item.size()) {
            const size_t to = std::min(item.find('=', from), item.size());
            if (to > from) pieces.push_back(item.substr(from, to - from));
            from = to + 1;
        }
        // Empty pieces were skipped above, so "a=" has one piece and "a=b=c" has three, and both
        // are ignored. When a key occurs twice, the later value wins.
        if (pieces.size() == 2) params[std::string(pieces[0])] = std::string(pieces[1]);
        start = end + 1;
    }
    return std::pair{std::string(payload.substr(semicolon + 1)), std::move(params)};
}

// ---- The link a click opens

std::optional<ClickedLink> TerminalViewPointer::linkForClick(Position at, bool hasCommandModifier) {
    return host_.terminal().terminalLock().withLock([&] { return linkForClickLocked(at, hasCommandModifier); });
}

std::optional<ClickedLink> TerminalViewPointer::linkForClickLocked(Position at, bool hasCommandModifier) {
    Terminal& terminal = host_.terminal();
    terminal.terminalLock().preconditionLocked();
    const LinkHighlightMode mode = linkHighlightMode_;
    const bool hoverMode = mode == LinkHighlightMode::hover || mode == LinkHighlightMode::hoverWithModifier;
    // A link found by its text alone is considered just in a hover mode with a highlight showing,
    // and in hoverWithModifier the modifier must be held as well.
    const bool implicitAllowed = hoverMode && (mode == LinkHighlightMode::hover || hasCommandModifier) &&
                                 linkHighlightRange_.has_value();
    Buffer& buffer = terminal.buffer();
    const int64_t lineCount = buffer.lines().count();
    if (lineCount == 0) return std::nullopt;
    const Position clamped{std::clamp<int64_t>(at.col, 0, std::max<int64_t>(terminal.cols() - 1, 0)),
                           std::clamp<int64_t>(at.row, 0, lineCount - 1)};
    // An explicit link takes precedence over one recognised from the text at the same cell.
    auto match = terminal.explicitLinkMatch(clamped, buffer);
    if (!match && implicitAllowed) match = terminal.implicitLinkMatch(clamped, buffer);
    if (!match) return std::nullopt;
    // The found link must cover exactly the highlighted ranges. In the hover modes a click
    // therefore opens what the user sees marked and not a neighbour after a stale highlight.
    const bool highlighted = linkHighlightRange_ && *linkHighlightRange_ == match->rowRanges;
    bool accepted = false;
    switch (mode) {
    case LinkHighlightMode::hover:
        accepted = highlighted;
        break;
    case LinkHighlightMode::hoverWithModifier:
        accepted = hasCommandModifier && highlighted;
        break;
    case LinkHighlightMode::always:
        accepted = match->isExplicit;
        break;
    case LinkHighlightMode::alwaysWithModifier:
        accepted = match->isExplicit && hasCommandModifier;
        break;
    }
    if (!accepted) return std::nullopt;
    // For an explicit link the target comes from the payload, which may differ from the visible
    // text. If the payload is missing or cannot be split, the matched text is used.
    if (match->isExplicit)
        if (const auto payload = payloadStringLocked(at))
            if (auto parsed = urlAndParamsFrom(*payload)) return ClickedLink{parsed->first, parsed->second, true};
    return ClickedLink{match->text, {}, match->isExplicit};
}

// ---- Highlight and preview

void TerminalViewPointer::invalidateLinkHighlight(const RowRanges& oldRange, const RowRanges& newRange) {
    // The set merges the rows of the old and the new highlight, so a row that belongs to both is
    // marked once.
    std::set<int64_t> rows;
    for (const auto* ranges : {&oldRange, &newRange})
        if (*ranges)
            for (const auto& range : **ranges)
                rows.insert(range.row);
    Terminal& terminal = host_.terminal();
    for (const int64_t row : rows) {
        platform::ProfilingLockCallers::record("invalidateLinkHighlightRow(_:)");
        terminal.terminalLock().withLock([&] {
            // Ranges hold buffer rows while updateRange gets a screen row. Rows that have scrolled
            // out of view are skipped.
            const int64_t screenRow = row - terminal.buffer().yDisp();
            if (screenRow < 0 || screenRow >= terminal.rows()) return;
            // Widening both update ranges to the row, which updateRange does for a screen row.
            terminal.updateRange(screenRow, false);
        });
    }
}

void TerminalViewPointer::clearLinkHighlight() {
    if (!linkHighlightRange_) return;
    const RowRanges old = std::exchange(linkHighlightRange_, std::nullopt);
    invalidateLinkHighlight(old, std::nullopt);
    host_.redraw();
}

void TerminalViewPointer::updateHoverLink(Position at, std::optional<bool> commandOverride) {
    const LinkHighlightMode mode = linkHighlightMode_;
    const bool command = commandOverride.value_or(commandActive_);
    // Stays empty when the mode or the modifier does not allow a hover link. The code below then
    // removes an existing highlight the same way it replaces one.
    RowRanges found;
    if (mode == LinkHighlightMode::hover || (mode == LinkHighlightMode::hoverWithModifier && command)) {
        Terminal& terminal = host_.terminal();
        found = terminal.terminalLock().withLock([&]() -> RowRanges {
            Buffer& buffer = terminal.buffer();
            const int64_t lineCount = buffer.lines().count();
            if (lineCount == 0) return std::nullopt;
            const Position p{std::clamp<int64_t>(at.col, 0, std::max<int64_t>(terminal.cols() - 1, 0)),
                             std::clamp<int64_t>(at.row, 0, lineCount - 1)};
            auto match = terminal.explicitLinkMatch(p, buffer);
            if (!match) match = terminal.implicitLinkMatch(p, buffer);
            if (!match) return std::nullopt;
            return match->rowRanges;
        });
    }
    // Motion inside the same link ends here without marking rows or redrawing, which matters
    // because this runs on each mouse move.
    if (found == linkHighlightRange_) return;
    const RowRanges old = std::exchange(linkHighlightRange_, found);
    invalidateLinkHighlight(old, found);
    host_.redraw();
}

void TerminalViewPointer::previewUrl(std::string_view payload) {
    if (!enableOsc8Hyperlinks()) {
        host_.removeLinkPreview();
        return;
    }
    const auto parsed = urlAndParamsFrom(payload);
    // A payload that cannot be split leaves the current preview as it is.
    if (!parsed) return;
    host_.showLinkPreview(UntrustedTerminalLink{parsed->first}.displayString());
}

void TerminalViewPointer::mouseMoved(const PointerEvent& event) {
    const MouseHit hit = calculateMouseHit(event.location);
    if (commandActive_) {
        if (const auto payload = getPayload(event))
            previewUrl(*payload);
        else
            host_.removeLinkPreview();
    }
    // The highlight has to be updated before the pointer shape, because the shape is chosen
    // through linkForClick, which compares against the highlight.
    updateHoverLink(hit.grid, std::nullopt);
    updatePointerShape(hit.grid);
    Terminal& terminal = host_.terminal();
    terminal.terminalLock().withLock([&] {
        if (terminal.mouseMode() != MouseMode::anyEvent) return;
        // Plain motion is reported whatever the host's reporting switch says.
        const int64_t word = encodeMouseEventLocked(event, true) + 32;
        host_.sendLocked(terminal.mousePacketBytes(word & 0xFF, false, 0, hit.grid.col, reportRow(terminal, hit),
                                                   hit.pixels.col, hit.pixels.row));
    });
}

void TerminalViewPointer::linkModifierChanged(bool held) {
    if (!held) {
        turnOffUrlPreview();
        return;
    }
    // Repeated notices of a held modifier stop here, so the preview and the highlight are not
    // built again.
    if (commandActive_) return;
    // Set before the calls below because updateHoverLink and updatePointerShape read it.
    commandActive_ = true;
    host_.setMouseTracking(true);
    const QPointF location = lastPointerLocation_.value_or(host_.cursorLocation());
    // With the pointer outside the view there is nothing to preview, but the modifier stays active
    // and the next mouse move picks it up.
    if (!host_.contains(location)) return;
    const MouseHit hit = calculateMouseHit(location);
    if (const auto payload = payloadString(hit.grid))
        previewUrl(*payload);
    else
        host_.removeLinkPreview();
    updateHoverLink(hit.grid, std::nullopt);
    updatePointerShape(hit.grid);
    if (linkHighlightMode_ == LinkHighlightMode::alwaysWithModifier) host_.fullRedraw();
}

void TerminalViewPointer::turnOffUrlPreview() {
    if (!commandActive_) return;
    // Cleared before deregisterTrackingInterest, which would otherwise see the modifier as a
    // reason to keep tracking on.
    commandActive_ = false;
    deregisterTrackingInterest();
    host_.removeLinkPreview();
    updatePointerShape(std::nullopt);
    platform::ProfilingLockCallers::record("turnOffUrlPreview()");
    if (linkHighlightMode_ == LinkHighlightMode::hoverWithModifier) clearLinkHighlight();
    // In this mode the modifier affects the whole view and not one range, so a full redraw follows
    // its release just as it follows its press.
    if (linkHighlightMode_ == LinkHighlightMode::alwaysWithModifier) host_.fullRedraw();
}

void TerminalViewPointer::dropLinkHighlightAndPreview() {
    // This neither marks the old rows nor asks for a redraw, so a caller that needs the highlight
    // gone from the screen has to cause one.
    linkHighlightRange_.reset();
    host_.removeLinkPreview();
}

void TerminalViewPointer::updatePointerShape(std::optional<Position> at) {
    // The hand shows only where a click with the link modifier held would open a link, and only
    // while that modifier is held. Over the text the pointer is an I-beam otherwise.
    if (commandActive_ && at && linkForClick(*at, true)) {
        host_.setPointerShape(Qt::PointingHandCursor);
        return;
    }
    host_.setPointerShape(Qt::IBeamCursor);
}

} // namespace pallux
