// The pointer without a widget: a terminal, a selection and a host that records what the pointer
// asks of the view.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/text/SelectionService.h"
#include "engine/view/TerminalViewPointer.h"
#include "engine/view/TerminalViewTimerTestSupport.h"
#include "tests/support/TerminalFixture.h"

namespace pallux {
namespace {

constexpr double PointerHostCellWidth = 10;
constexpr double PointerHostCellHeight = 20;

// The middle of a 1-based screen cell.
QPointF cellPoint(int col, int row) {
    return {(col - 1) * PointerHostCellWidth + PointerHostCellWidth / 2, (row - 1) * PointerHostCellHeight + PointerHostCellHeight / 2};
}

class FakeHost : public TerminalViewPointer::Host {
public:
    ::pallux::test_support::TerminalFixture fixture{::pallux::test_support::optionsOfSize(20, 5, 100)};
    SelectionService selectionService{fixture.terminal, false};

    std::string reports;  // sent with the terminal lock held
    std::string typed;    // sent through the input sender
    std::vector<int64_t> scrolls; // positive up, negative down
    std::vector<bool> tracking;
    Qt::CursorShape shape = Qt::ArrowCursor;
    std::optional<std::string> preview;
    std::vector<ClickedLink> opened;
    std::string primary;
    int primaryPastes = 0;
    int redraws = 0;
    bool shutDown = false;
    // The auto-scroll's timer: the test ticks it.
    ::pallux::test_support::FakeViewTimers timers;

    Terminal& terminal() override { return fixture.t(); }
    SelectionService& selection() override { return selectionService; }
    std::optional<FrameSize> cellSize() override { return FrameSize{PointerHostCellWidth, PointerHostCellHeight}; }
    void sendLocked(std::span<const uint8_t> bytes) override {
        EXPECT_TRUE(fixture.t().terminalLock().isOwnedByCurrentThread());
        reports.append(bytes.begin(), bytes.end());
    }
    void send(std::span<const uint8_t> bytes) override {
        EXPECT_FALSE(fixture.t().terminalLock().isOwnedByCurrentThread());
        typed.append(bytes.begin(), bytes.end());
    }
    MouseMode reportedMouseMode() override {
        return fixture.t().terminalLock().withLock([&] { return fixture.t().mouseMode(); });
    }
    void scrollUp(int64_t lines) override { scrolls.push_back(lines); }
    void scrollDown(int64_t lines) override { scrolls.push_back(-lines); }
    void fullRedraw() override { ++redraws; }
    void redraw() override { ++redraws; }
    void setMouseTracking(bool tracks) override { tracking.push_back(tracks); }
    void setPointerShape(Qt::CursorShape newShape) override { shape = newShape; }
    void showLinkPreview(const std::string& text) override { preview = text; }
    void removeLinkPreview() override { preview.reset(); }
    bool contains(QPointF point) override {
        return point.x() >= 0 && point.y() >= 0 && point.x() < 20 * PointerHostCellWidth && point.y() < 5 * PointerHostCellHeight;
    }
    uint64_t doubleClickIntervalMilliseconds() override { return 400; }
    double startDragDistance() override { return 4; }
    std::unique_ptr<TerminalViewTimer> startRepeatingTimer(int milliseconds, std::function<void()> onTick) override {
        if (shutDown) return nullptr;
        return timers.start(milliseconds, std::move(onTick));
    }
    bool hasPrimarySelection() override { return true; }
    void setPrimarySelection(const std::string& text) override { primary = text; }
    void pastePrimarySelection() override { ++primaryPastes; }
    void openLink(const ClickedLink& link) override { opened.push_back(link); }
};

struct Pointer {
    FakeHost host;
    TerminalViewPointer pointer{host};
    uint64_t clock = 1000;

    void feed(std::string_view text) { host.fixture.feed(text); }
    static PointerEvent event(PointerEvent::Kind kind, QPointF at, Qt::MouseButton button,
                              Qt::KeyboardModifiers modifiers, uint64_t timestamp) {
        PointerEvent e;
        e.kind = kind;
        e.location = at;
        e.button = button;
        e.modifiers = modifiers;
        e.timestamp = timestamp;
        return e;
    }
    void press(QPointF at, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {},
               uint64_t after = 1000) {
        pointer.press(event(PointerEvent::Kind::press, at, button, modifiers, clock += after));
    }
    void release(QPointF at, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {}) {
        pointer.release(event(PointerEvent::Kind::release, at, button, modifiers, clock));
    }
    void click(QPointF at, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {},
               uint64_t after = 1000) {
        press(at, button, modifiers, after);
        release(at, button, modifiers);
    }
    void drag(QPointF to, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {}) {
        pointer.drag(event(PointerEvent::Kind::drag, to, button, modifiers, clock += 10));
    }
    void move(QPointF to, Qt::KeyboardModifiers modifiers = {}) {
        pointer.move(event(PointerEvent::Kind::move, to, Qt::NoButton, modifiers, clock += 10));
    }
    std::string selected() {
        return host.fixture.t().terminalLock().withLock([&] {
            return host.selectionService.active() ? host.selectionService.getSelectedText() : std::string("<none>");
        });
    }
    std::string takeReports() { return std::exchange(host.reports, {}); }
};

// A press near the last one and soon after it counts one more; the count picks word, line or
// nothing, and the release gets the press's count.
TEST(TerminalViewPointerHost, CountsClicksByTimeAndDistanceAndSelectsByTheCount) {
    struct Press {
        uint64_t after;
        QPointF offset;
    };
    struct Case {
        const char* name;
        std::vector<Press> presses;
        int64_t count;
        const char* selected;
    };
    const QPointF near(3, 0);
    const Case cases[] = {
        {"one", {{1000, {}}}, 1, "<none>"},
        {"two quick", {{1000, {}}, {100, near}}, 2, "beta"},
        {"three quick", {{1000, {}}, {100, {}}, {100, near}}, 3, "alpha beta"},
        {"four go on past the line", {{1000, {}}, {100, {}}, {100, {}}, {100, {}}}, 4, "alpha beta"},
        {"too late starts again", {{1000, {}}, {401, {}}}, 1, "<none>"},
        {"at the limit counts", {{1000, {}}, {400, {}}}, 2, "beta"},
        {"too far starts again", {{1000, {}}, {100, {5, 0}}}, 1, "<none>"},
    };
    for (const Case& c : cases) {
        Pointer p;
        p.feed("alpha beta\r\ngamma");
        for (const Press& press : c.presses) {
            p.press(cellPoint(8, 1) + press.offset, Qt::LeftButton, {}, press.after);
            p.release(cellPoint(8, 1) + press.offset);
        }
        EXPECT_EQ(p.pointer.clickCount(), c.count) << c.name;
        EXPECT_EQ(p.pointer.pressSnapshot().clickCount, c.count) << c.name;
        EXPECT_EQ(p.selected(), c.selected) << c.name;
        EXPECT_EQ(p.takeReports(), "") << c.name;
    }
}

// Which presses go to the program, and which stay local: the reporting switch, Shift (unless the
// program captures it), the mode's buttons and the modifiers it reports.
TEST(TerminalViewPointerHost, ReportsButtonsToTheProgramUnlessShiftOrTheHostKeepsThem) {
    struct Case {
        const char* name;
        const char* modes;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        bool allow;
        const char* reports;
    };
    const auto shift = Qt::ShiftModifier;
    const Case cases[] = {
        {"left", "\x1b[?1000h\x1b[?1006h", Qt::LeftButton, {}, true, "\x1b[<0;3;2M\x1b[<0;3;2m"},
        {"left with Ctrl", "\x1b[?1000h\x1b[?1006h", Qt::LeftButton, Qt::ControlModifier, true,
         "\x1b[<16;3;2M\x1b[<16;3;2m"},
        {"left with Shift stays local", "\x1b[?1000h\x1b[?1006h", Qt::LeftButton, shift, true, ""},
        {"left with Shift captured", "\x1b[?1000h\x1b[?1006h\x1b[>1s", Qt::LeftButton, shift, true,
         "\x1b[<4;3;2M\x1b[<4;3;2m"},
        {"reporting switched off", "\x1b[?1000h\x1b[?1006h", Qt::LeftButton, {}, false, ""},
        {"right", "\x1b[?1000h\x1b[?1006h", Qt::RightButton, {}, true, "\x1b[<2;3;2M\x1b[<2;3;2m"},
        {"right with Shift stays local", "\x1b[?1000h\x1b[?1006h", Qt::RightButton, shift, true, ""},
        {"middle", "\x1b[?1000h\x1b[?1006h", Qt::MiddleButton, {}, true, "\x1b[<1;3;2M\x1b[<1;3;2m"},
        {"x10: presses only, no modifiers", "\x1b[?9h", Qt::LeftButton, Qt::ControlModifier, true,
         "\x1b[M #\""},
        {"no mouse mode", "", Qt::LeftButton, {}, true, ""},
    };
    for (const Case& c : cases) {
        Pointer p;
        p.feed(c.modes);
        p.pointer.allowMouseReporting = c.allow;
        p.click(cellPoint(3, 2), c.button, c.modifiers);
        EXPECT_EQ(p.takeReports(), c.reports) << c.name;
        if (c.button == Qt::RightButton) {
            EXPECT_EQ(p.pointer.rightPressReported(), *c.reports != 0) << c.name;
        }
        // A middle click the program gets pastes nothing.
        if (c.button == Qt::MiddleButton) {
            EXPECT_EQ(p.host.primaryPastes, 0) << c.name;
        }
    }

    // Shift keeps a drag local too: it selects, and the selection goes to the primary selection.
    Pointer p;
    p.feed("\x1b[?1002h\x1b[?1006hhello world");
    p.press(cellPoint(1, 1), Qt::LeftButton, shift);
    p.drag(cellPoint(5, 1), Qt::LeftButton, shift);
    p.release(cellPoint(5, 1), Qt::LeftButton, shift);
    EXPECT_EQ(p.takeReports(), "");
    EXPECT_EQ(p.selected(), "hell");
    EXPECT_EQ(p.host.primary, "hell");
    // Without Shift the drag is the program's, motion bit and all.
    p.press(cellPoint(1, 1));
    p.drag(cellPoint(5, 1));
    p.release(cellPoint(5, 1));
    EXPECT_EQ(p.takeReports(), "\x1b[<0;1;1M\x1b[<32;5;1M\x1b[<0;5;1m");
    p.click(cellPoint(1, 1), Qt::MiddleButton, shift);
    EXPECT_EQ(p.host.primaryPastes, 1);
}

// An Alt press waits: a click reports it with its release, a drag makes it a local block selection
// that the program never hears of.
TEST(TerminalViewPointerHost, AnAltPressIsReportedOnItsReleaseOrBecomesABlockSelection) {
    Pointer p;
    p.feed("\x1b[?1002h\x1b[?1006habcd\r\nefgh\r\nijkl");
    p.press(cellPoint(2, 1), Qt::LeftButton, Qt::AltModifier);
    EXPECT_EQ(p.takeReports(), "");
    p.release(cellPoint(2, 1), Qt::LeftButton, Qt::AltModifier);
    EXPECT_EQ(p.takeReports(), "\x1b[<8;2;1M\x1b[<8;2;1m");

    p.press(cellPoint(2, 1), Qt::LeftButton, Qt::AltModifier);
    p.drag(cellPoint(4, 3), Qt::LeftButton, Qt::AltModifier);
    p.release(cellPoint(4, 3), Qt::LeftButton, Qt::AltModifier);
    EXPECT_EQ(p.takeReports(), "");
    EXPECT_EQ(p.selected(), "bc\nfg\njk");
}

// The wheel goes to the program as reports or cursor keys, to the scrollback, or nowhere.
TEST(TerminalViewPointerHost, RoutesTheWheelToTheProgramOrTheScrollback) {
    struct Case {
        const char* name;
        const char* modes;
        Qt::KeyboardModifiers modifiers;
        double lines; // a notch's lines; negative scrolls down
        const char* reports;
        const char* typed;
        std::vector<int64_t> scrolls;
    };
    const Case cases[] = {
        {"normal screen: the scrollback", "", {}, 3, "", "", {3}},
        {"normal screen, down", "", {}, -2, "", "", {-2}},
        {"a program that reports: one report a notch", "\x1b[?1000h\x1b[?1006h", {}, 3, "\x1b[<64;3;2M", "", {}},
        {"down with Ctrl", "\x1b[?1000h\x1b[?1006h", Qt::ControlModifier, -3, "\x1b[<81;3;2M", "", {}},
        {"Shift takes it from the program", "\x1b[?1000h\x1b[?1006h", Qt::ShiftModifier, 3, "", "", {3}},
        {"unless the program captures Shift", "\x1b[?1000h\x1b[?1006h\x1b[>1s", Qt::ShiftModifier, 3,
         "\x1b[<68;3;2M", "", {}},
        {"Alt always scrolls back", "\x1b[?1000h\x1b[?1006h", Qt::AltModifier, 3, "", "", {3}},
        {"alternate screen: cursor keys", "\x1b[?1049h", {}, 2, "", "\x1b[A\x1b[A", {}},
        {"alternate screen, application keys", "\x1b[?1049h\x1b[?1h", {}, -1, "", "\x1bOB", {}},
        {"alternate screen without alternate scroll", "\x1b[?1049h\x1b[?1007l", {}, 2, "", "", {}},
        {"alternate screen with Alt: nowhere", "\x1b[?1049h", Qt::AltModifier, 2, "", "", {}},
    };
    for (const Case& c : cases) {
        Pointer p;
        p.pointer.setUptimeClock([] { return uint64_t(1'000'000'000); });
        p.feed(c.modes);
        WheelInput wheel;
        wheel.scrollingDeltaY = wheel.deltaY = c.lines;
        wheel.location = cellPoint(3, 2);
        wheel.modifiers = c.modifiers;
        p.pointer.wheel(wheel);
        EXPECT_EQ(p.takeReports(), c.reports) << c.name;
        EXPECT_EQ(p.host.typed, c.typed) << c.name;
        EXPECT_EQ(p.host.scrolls, c.scrolls) << c.name;
    }
}

// A touchpad's distance is carried over to whole lines, and what reaches the program is limited by
// the budget, which refills with the clock.
TEST(TerminalViewPointerHost, CarriesPreciseDistancesAndLimitsWhatReachesTheProgram) {
    Pointer p;
    uint64_t now = 5'000'000'000;
    p.pointer.setUptimeClock([&] { return now; });
    WheelInput wheel;
    wheel.hasPreciseScrollingDeltas = true;
    wheel.location = cellPoint(1, 1);
    wheel.scrollingDeltaY = 0.75 * PointerHostCellHeight;
    p.pointer.wheel(wheel);
    EXPECT_TRUE(p.host.scrolls.empty());
    p.pointer.wheel(wheel);
    EXPECT_EQ(p.host.scrolls, (std::vector<int64_t>{1}));

    p.feed("\x1b[?1049h");
    wheel.scrollingDeltaY = 20 * PointerHostCellHeight;
    p.pointer.wheel(wheel);
    // Twenty lines at once: six keys, all the budget holds.
    std::string six;
    for (int i = 0; i < 6; ++i)
        six += "\x1b[A";
    EXPECT_EQ(p.host.typed, six);
    p.host.typed.clear();
    now += 10'000'000; // 10 ms: one more
    p.pointer.wheel(wheel);
    EXPECT_EQ(p.host.typed, "\x1b[A");
}

// A link highlights and previews under the pointer only while the link modifier is held (in the
// default mode), the pointer is a hand only then, and a click with the modifier opens it with the
// parameters of its OSC 8 payload.
TEST(TerminalViewPointerHost, HoversPreviewsAndOpensLinksOnlyWithTheModifier) {
    Pointer p;
    p.feed("\x1b]8;id=x;http://example.com\x1b\\link\x1b]8;;\x1b\\ plain");
    p.move(cellPoint(2, 1));
    EXPECT_FALSE(p.pointer.linkHighlightRange());
    EXPECT_EQ(p.host.preview, std::nullopt);
    EXPECT_EQ(p.host.shape, Qt::IBeamCursor);
    p.click(cellPoint(2, 1));
    EXPECT_TRUE(p.host.opened.empty());

    // The modifier goes down without motion: the last place of the pointer counts.
    p.pointer.linkModifierChanged(true);
    EXPECT_TRUE(p.pointer.commandActive());
    EXPECT_EQ(p.host.tracking.back(), true);
    ASSERT_TRUE(p.pointer.linkHighlightRange());
    EXPECT_EQ(*p.pointer.linkHighlightRange(), (std::vector<TerminalLinkMatch::RowRange>{{0, {0, 4}}}));
    EXPECT_EQ(p.host.preview, "http://example.com");
    EXPECT_EQ(p.host.shape, Qt::PointingHandCursor);
    p.move(cellPoint(8, 1), Qt::ControlModifier);
    EXPECT_FALSE(p.pointer.linkHighlightRange());
    EXPECT_EQ(p.host.preview, std::nullopt);
    EXPECT_EQ(p.host.shape, Qt::IBeamCursor);
    p.move(cellPoint(3, 1), Qt::ControlModifier);
    p.click(cellPoint(3, 1), Qt::LeftButton, Qt::ControlModifier);
    ASSERT_EQ(p.host.opened.size(), 1u);
    EXPECT_EQ(p.host.opened[0], (ClickedLink{"http://example.com", {{"id", "x"}}, true}));

    p.pointer.linkModifierChanged(false);
    EXPECT_FALSE(p.pointer.commandActive());
    EXPECT_FALSE(p.pointer.linkHighlightRange());
    EXPECT_EQ(p.host.preview, std::nullopt);
    EXPECT_EQ(p.host.shape, Qt::IBeamCursor);
    EXPECT_EQ(p.host.tracking.back(), false);

    // In the hover mode the highlight follows the pointer with no modifier, and the view tracks
    // plain motion for it.
    p.pointer.setLinkHighlightMode(LinkHighlightMode::hover);
    EXPECT_EQ(p.host.tracking.back(), true);
    p.move(cellPoint(2, 1));
    EXPECT_TRUE(p.pointer.linkHighlightRange());
    p.pointer.exited();
    EXPECT_FALSE(p.pointer.linkHighlightRange());
}

// A drag past the top edge starts the host's timer; each tick scrolls by the velocity and extends
// the selection; the release stops it, and a view that shut down gives no timer.
TEST(TerminalViewPointerHost, AutoScrollsThroughTheHostsTimerWhileADragIsPastAnEdge) {
    Pointer p;
    for (int i = 0; i < 30; ++i)
        p.feed("line " + std::to_string(i) + "\r\n");
    const int64_t top = p.host.fixture.b().yDisp();
    p.press(cellPoint(2, 3));
    // Four rows above the top: three rows a tick.
    p.drag(cellPoint(2, 1) - QPointF(0, 4 * PointerHostCellHeight));
    ASSERT_TRUE(p.host.timers.lastRunning());
    EXPECT_EQ(p.host.timers.last().milliseconds, 50);
    EXPECT_EQ(p.pointer.autoScrollDelta(), -3);
    ASSERT_TRUE(p.host.timers.fireLast());
    EXPECT_EQ(p.host.scrolls, (std::vector<int64_t>{3}));
    const auto selectionRows = [&] {
        return p.host.fixture.t().terminalLock().withLock([&] {
            return std::pair{p.host.selectionService.start().row, p.host.selectionService.end().row};
        });
    };
    // From the press (the anchor) to the row under the pointer.
    EXPECT_EQ(selectionRows(), (std::pair<int64_t, int64_t>{top + 2, top - 3}));
    // Back inside: the timer goes.
    p.drag(cellPoint(4, 2));
    EXPECT_FALSE(p.host.timers.lastRunning());
    p.release(cellPoint(4, 2));
    EXPECT_EQ(selectionRows(), (std::pair<int64_t, int64_t>{top + 2, top + 1}));

    // A view that shut down gives no timer.
    p.host.shutDown = true;
    p.press(cellPoint(2, 3));
    p.drag(cellPoint(2, 1) - QPointF(0, 4 * PointerHostCellHeight));
    EXPECT_FALSE(p.host.timers.lastRunning());
    EXPECT_FALSE(p.pointer.selectionAutoScrollActive());
}

} // namespace
} // namespace pallux
