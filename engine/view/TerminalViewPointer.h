#pragma once

#include <QFont>
#include <QLabel>
#include <QPointF>
#include <QPointer>
#include <Qt>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/emulation/TerminalLinkMatch.h"
#include "engine/frame/FrameColor.h"
#include "engine/frame/FrameViewState.h"
#include "engine/screen/Position.h"
#include "engine/view/TerminalLinkOpening.h"
#include "engine/view/TerminalScroller.h"
#include "engine/view/WheelReportBudget.h"

class QMouseEvent;
class QTimer;
class QWheelEvent;

namespace pallux {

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

// The pointer's state in a terminal view: one press from press to release, the auto-scroll, the
// wheel's accumulator and budget, the hovered link. Main thread only.
struct TerminalViewPointerState {
    bool allowMouseReporting = true;

    // ---- The press
    std::optional<QPointF> pointerPressPoint;
    std::optional<Position> pointerPressGrid;
    std::optional<Position> pointerPressScreenGrid;
    bool selectionWasActive = false;
    bool pressWasSemanticEligible = false;
    bool pressSelectsBlock = false;
    std::optional<PointerEvent> heldOptionPress;
    bool optionDragIsLocal = false;
    bool didSelectionDrag = false;
    // The press had the link modifier on a link: it and its release are kept from the program.
    bool pressOpensLink = false;
    // Set by a right press that went to the program, so its context menu does not open.
    bool rightPressReported = false;

    // ---- The click count: a press near the last one, soon after it, counts one more.
    QPointF lastPressPoint;
    uint64_t lastPressTimestamp = 0;
    int64_t clickCount = 0;

    // ---- Auto-scroll while a drag selects past the edges
    std::optional<QPointF> lastSelectionDragPoint;
    int64_t autoScrollDelta = 0;
    QTimer* selectionAutoScrollTimer = nullptr;

    // ---- The wheel
    WheelDistanceAccumulator<WheelRoute> scrollAccumulator;
    WheelReportBudget wheelReportBudget;
    double scrollSensitivity = 1;
    std::function<uint64_t()> uptimeNanoseconds;

    // ---- Links
    LinkHighlightMode linkHighlightMode = LinkHighlightMode::hoverWithModifier;
    LinkReporting linkReporting = LinkReporting::implicitLinks;
    std::optional<FrameColor> linkColor;
    std::optional<FrameColor> linkUnderlineColor;
    std::optional<std::vector<TerminalLinkMatch::RowRange>> linkHighlightRange;
    bool commandActive = false;
    QPointer<QLabel> urlPreview;
    // The pointer's last place over the view, for a Ctrl press that comes without motion.
    std::optional<QPointF> lastPointerLocation;
    bool resolvesLinksAgainstShellDirectory = false;
    struct ApprovedLink {
        QUrl url;
        TerminalLinkOpening::Opener open;
    };
    std::optional<ApprovedLink> approvedLinkForDelegate;
    TerminalLinkOpening::Opener linkOpener = TerminalLinkOpening::openWithDesktop;
    TerminalLinkOpening::AlertPresenter alertPresenter = TerminalLinkOpening::defaultPresenter;
};

} // namespace pallux
