#pragma once

#include <QPointF>
#include <QPointer>
#include <Qt>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalLinkMatch.h"
#include "engine/frame/FrameColor.h"
#include "engine/frame/FrameViewState.h"
#include "engine/screen/Position.h"
#include "engine/view/TerminalScroller.h"
#include "engine/view/TerminalViewTimer.h"
#include "engine/view/WheelReportBudget.h"

class QMouseEvent;
class QWheelEvent;

namespace pallux {

class SelectionService;

// One pointer event as the view's handlers read it, made once from Qt's event at the widget's edge.
// The click count is the view's own (Qt only tells a double click).
struct PointerEvent {
    enum class Kind : uint8_t { press, release, drag, move };

    Kind kind = Kind::press;
    // In the widget's coordinates: origin at the top left, y down.
    QPointF location;
    Qt::MouseButton button = Qt::NoButton;
    Qt::KeyboardModifiers modifiers;
    int64_t clickCount = 1;
    // Qt's event time in milliseconds, which the click count reads.
    uint64_t timestamp = 0;

    static PointerEvent of(const QMouseEvent& event, Kind kind, int64_t clickCount = 1);

    bool shift() const { return modifiers & Qt::ShiftModifier; }
    // Option is Alt.
    bool option() const { return modifiers & Qt::AltModifier; }
    bool control() const { return modifiers & Qt::ControlModifier; }
    // The pointer's Command is Ctrl: it previews and opens links.
    bool command() const { return modifiers & Qt::ControlModifier; }
    bool isRelease() const { return kind == Kind::release; }
};

// A vertical scroll as the wheel route reads it: `scrollingDeltaY` in points when precise, in lines
// otherwise; positive scrolls up, towards older lines.
struct WheelInput {
    double deltaY = 0;
    double scrollingDeltaY = 0;
    bool hasPreciseScrollingDeltas = false;
    bool isDirectionInvertedFromDevice = false;
    QPointF location;
    Qt::KeyboardModifiers modifiers;

    // Pixel deltas are precise distances; angle deltas in whole notches are lines (a notch is
    // QApplication::wheelScrollLines() lines), any other angle is a precise distance too. Qt turns a
    // vertical wheel into a horizontal one while Alt is held on X11; that is undone here.
    static WheelInput of(const QWheelEvent& event, double cellHeight, int wheelScrollLines);
};

// Where a wheel event goes.
enum class WheelRoute : uint8_t { mouse, cursorKeys, localScrollback, none };
std::string_view rawValue(WheelRoute route);

// A point's cell: the column in logical order and the absolute buffer row, and its device pixel in
// the grid.
struct MouseHit {
    Position grid;
    Position pixels;
};

enum class LinkReporting : uint8_t { none, explicitLinks, implicitLinks };
enum class ScrollerStyle : uint8_t { legacy, overlay };

// A clicked link as the view hands it on: what it opens and with which parameters.
struct ClickedLink {
    std::string link;
    std::map<std::string, std::string> params;
    bool isExplicit = false;
    bool operator==(const ClickedLink&) const = default;
};

// The button word of a report for a button index (0 left, 1 middle, 2 right, 4...7 the wheel and
// extra buttons), without modifiers or the motion bit.
int64_t mouseButtonWord(int64_t buttonIndex, bool release);

// The terminal view's pointer: hit testing, the click count, mouse reports for a program that tracks
// the mouse, the left button's local selection gestures (words, lines, character and block drags,
// Shift-extend, auto-scroll past the edges), the right and middle buttons, the wheel (reports, cursor
// keys or the scrollback, within a rate limit) and links (the hover highlight, the URL preview while
// the link modifier is held, the link a click opens). The view turns Qt's events into PointerEvents
// and WheelInputs, forwards them here, and lends the rest through `Host`. Main thread only.
class TerminalViewPointer {
public:
    class Host {
    public:
        virtual ~Host() = default;
        // The terminal shown; the pointer takes its lock for each read.
        virtual Terminal& terminal() = 0;
        virtual SelectionService& selection() = 0;
        // The cell in points; none until the font is measured.
        virtual std::optional<FrameSize> cellSize() = 0;
        // Device pixels per point.
        virtual double backingScale() { return 1; }
        // The logical column shown at `visualColumn` of buffer row `row` (bidi); terminal lock held.
        virtual int64_t logicalColumnLocked(int64_t /*row*/, int64_t visualColumn) { return visualColumn; }
        // A report for the program, with the terminal lock held: it leaves on a later turn.
        virtual void sendLocked(std::span<const uint8_t> bytes) = 0;
        // Bytes for the program through the input sender; not with the terminal lock held.
        virtual void send(std::span<const uint8_t> bytes) = 0;
        // The mouse mode the terminal last reported; takes no terminal lock.
        virtual MouseMode reportedMouseMode() = 0;
        virtual void scrollUp(int64_t lines) = 0;
        virtual void scrollDown(int64_t lines) = 0;
        virtual void showOverlayScroller() {}
        // Every row redrawn with the next frame.
        virtual void fullRedraw() = 0;
        // The rows marked changed redrawn with the next frame.
        virtual void redraw() = 0;
        // Whether motion without a button reaches the pointer.
        virtual void setMouseTracking(bool /*tracks*/) {}
        virtual void setPointerShape(Qt::CursorShape /*shape*/) {}
        // The URL preview: shown with `text`, or removed.
        virtual void showLinkPreview(const std::string& /*text*/) {}
        virtual void removeLinkPreview() {}
        // The pointer's place now in the view's coordinates, and whether a point is inside the view.
        virtual QPointF cursorLocation() { return {-1, -1}; }
        virtual bool contains(QPointF /*point*/) { return false; }
        // The press count's limits: the most milliseconds between presses and the farthest distance.
        virtual uint64_t doubleClickIntervalMilliseconds() { return 400; }
        virtual double startDragDistance() { return 10; }
        // Repeats `tick` every `milliseconds` until the timer goes; none once the view has shut down.
        virtual std::unique_ptr<TerminalViewTimer> startRepeatingTimer(int milliseconds, std::function<void()> tick) = 0;
        // The X11 primary selection: whether there is one, setting it, pasting it.
        virtual bool hasPrimarySelection() { return false; }
        virtual void setPrimarySelection(const std::string& /*text*/) {}
        virtual void pastePrimarySelection() {}
        // A click on a marked shell prompt that may move the shell's cursor; true when it was taken.
        virtual bool routeSemanticPromptClick(Position /*at*/, SemanticPromptClickModifiers /*modifiers*/) {
            return false;
        }
        // Hands a clicked link to the view's host, through the link gate.
        virtual void openLink(const ClickedLink& link) = 0;
    };

    explicit TerminalViewPointer(Host& host);

    // ---- Events, in the view's coordinates. A press counts clicks from its timestamp; false when
    // its button is none of left, right and middle.
    bool press(PointerEvent event);
    // A drag names the button held.
    void drag(const PointerEvent& event);
    bool release(PointerEvent event);
    void move(const PointerEvent& event);
    void exited();
    void wheel(const WheelInput& event);
    // The link-preview modifier (Ctrl) went down or up.
    void linkModifierChanged(bool held);
    // Ends the link preview and what the modifier highlighted (the modifier's release, lost focus).
    void turnOffUrlPreview();
    // The link setting changed: the highlight and the preview belong to the old one.
    void dropLinkHighlightAndPreview();

    // ---- The press
    // Set by a right press that went to the program, so its context menu does not open.
    bool rightPressReported() const { return rightPressReported_; }
    int64_t clickCount() const { return clickCount_; }
    SemanticPromptPointerSnapshot pressSnapshot() const;

    // ---- Hit testing and reports (the Locked forms need the terminal lock)
    bool allowMouseReporting = true;
    MouseHit calculateMouseHit(QPointF at);
    MouseHit calculateMouseHitLocked(QPointF at);
    // The button word of a report, without the motion bit.
    int64_t encodeMouseEventLocked(const PointerEvent& event, bool overwriteRelease);

    // ---- Auto-scroll while a drag selects past the edges
    // Lines per auto-scroll tick for a pointer `delta` rows outside the view.
    int64_t calcScrollingVelocity(int64_t delta);
    void startSelectionAutoScrollTimer();
    void stopSelectionAutoScrollTimer();
    // The auto-scroll timer's tick (every 50 ms while a drag is past an edge).
    void scrollingTimerElapsed();
    int64_t autoScrollDelta() const { return autoScrollDelta_; }
    bool selectionAutoScrollActive() const { return selectionAutoScrollTimer_ != nullptr; }
    // The selected text on the primary selection, after a gesture that selected something.
    void publishPrimarySelection();

    // ---- The wheel
    double scrollSensitivity() const { return scrollSensitivity_; }
    void setScrollSensitivity(double sensitivity);
    // The uptime the wheel's budget reads; tests replace it.
    void setUptimeClock(std::function<uint64_t()> clock);
    WheelDistanceAccumulator<WheelRoute>& scrollAccumulator() { return scrollAccumulator_; }
    WheelReportBudget& wheelReportBudget() { return wheelReportBudget_; }

    // ---- Links
    LinkHighlightMode linkHighlightMode() const { return linkHighlightMode_; }
    void setLinkHighlightMode(LinkHighlightMode mode);
    LinkReporting linkReporting = LinkReporting::implicitLinks;
    std::optional<FrameColor> linkColor() const { return linkColor_; }
    void setLinkColor(std::optional<FrameColor> color);
    std::optional<FrameColor> linkUnderlineColor() const { return linkUnderlineColor_; }
    void setLinkUnderlineColor(std::optional<FrameColor> color);
    const std::optional<std::vector<TerminalLinkMatch::RowRange>>& linkHighlightRange() const {
        return linkHighlightRange_;
    }
    // The link-preview modifier is held.
    bool commandActive() const { return commandActive_; }
    // Whether motion without a button is to reach the pointer: any-event tracking, the link
    // modifier, or links that highlight under the pointer.
    bool shouldTrackMouse();
    void deregisterTrackingInterest();
    std::optional<ClickedLink> linkForClick(Position at, bool hasCommandModifier);
    // A stored OSC 8 payload ("params;URI") as its URI and its key=value parameters.
    static std::optional<std::pair<std::string, std::map<std::string, std::string>>>
    urlAndParamsFrom(std::string_view payload);

private:
    using RowRanges = std::optional<std::vector<TerminalLinkMatch::RowRange>>;

    // The buttons.
    void mouseDown(const PointerEvent& event);
    void mouseDragged(const PointerEvent& event);
    void mouseUp(const PointerEvent& event);
    void rightMouseDown(const PointerEvent& event);
    void rightMouseUp(const PointerEvent& event);
    void otherMouseDown(const PointerEvent& event);
    void otherMouseUp(const PointerEvent& event);
    void mouseMoved(const PointerEvent& event);
    void sharedMouseEvent(const PointerEvent& event);
    void sharedMouseEventLocked(const PointerEvent& event);
    bool reportsMouseLocked(const PointerEvent& event);
    bool shiftBypassesMouseReportingLocked(const PointerEvent& event);
    // Whether a right or middle button event goes to the program; takes the terminal lock.
    bool reportsAuxiliary(const PointerEvent& event, PointerEvent::Kind kind);
    bool reportAuxiliaryMouseDrag(const PointerEvent& event);
    // A report of `word` at the hit's screen cell.
    void sendReportLocked(int64_t word, const MouseHit& hit);

    // The selection gestures.
    bool isSelectionDrag(QPointF to, Position hit, int64_t yDisp) const;
    bool releaseHeldOptionPressForDragLocked(QPointF to, Position hit);
    void beginDragSelectionLocked(Position to);

    // Links.
    std::optional<std::string> payloadString(Position at);
    std::optional<std::string> payloadStringLocked(Position at);
    std::optional<std::string> getPayload(const PointerEvent& event);
    std::optional<ClickedLink> linkForClickLocked(Position at, bool hasCommandModifier);
    void invalidateLinkHighlight(const RowRanges& oldRange, const RowRanges& newRange);
    // Drops the highlight (if any) and redraws its rows.
    void clearLinkHighlight();
    void updateHoverLink(Position at, std::optional<bool> commandOverride);
    void previewUrl(std::string_view payload);
    // The pointer's shape over the cell `at` (none: off the grid): the I-beam, or the pointing hand
    // over a link while the link modifier is held.
    void updatePointerShape(std::optional<Position> at);
    bool enableOsc8Hyperlinks();

    uint64_t uptimeNanoseconds() const;

    Host& host_;

    // ---- The press, from press to release
    std::optional<QPointF> pointerPressPoint_;
    std::optional<Position> pointerPressGrid_;
    std::optional<Position> pointerPressScreenGrid_;
    bool selectionWasActive_ = false;
    bool pressWasSemanticEligible_ = false;
    bool pressSelectsBlock_ = false;
    std::optional<PointerEvent> heldOptionPress_;
    bool optionDragIsLocal_ = false;
    bool didSelectionDrag_ = false;
    // The press had the link modifier on a link: it and its release are kept from the program.
    bool pressOpensLink_ = false;
    bool rightPressReported_ = false;

    // ---- The click count: a press near the last one, soon after it, counts one more.
    QPointF lastPressPoint_;
    uint64_t lastPressTimestamp_ = 0;
    int64_t clickCount_ = 0;

    // ---- Auto-scroll
    std::optional<QPointF> lastSelectionDragPoint_;
    int64_t autoScrollDelta_ = 0;
    std::unique_ptr<TerminalViewTimer> selectionAutoScrollTimer_;

    // ---- The wheel
    WheelDistanceAccumulator<WheelRoute> scrollAccumulator_;
    WheelReportBudget wheelReportBudget_;
    double scrollSensitivity_ = 1;
    std::function<uint64_t()> uptimeClock_;

    // ---- Links
    LinkHighlightMode linkHighlightMode_ = LinkHighlightMode::hoverWithModifier;
    std::optional<FrameColor> linkColor_;
    std::optional<FrameColor> linkUnderlineColor_;
    RowRanges linkHighlightRange_;
    bool commandActive_ = false;
    // The pointer's last place over the view, for a Ctrl press that comes without motion.
    std::optional<QPointF> lastPointerLocation_;
};

} // namespace pallux
