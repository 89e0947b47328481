/*
 * Checks how TerminalViewColors keeps a view and a real Terminal in step, without a widget or a
 * second thread. Feeding escape sequences makes the terminal call the delegate, which queues its
 * colour reports as closures; the fixture later runs that queue against the colours object, whose
 * requests to the host show up as counters. Tests of terminal reports mostly feed first, deliver
 * next and assert last, and they clear the dirty rows beforehand where they want to prove that a
 * change marked them again.
 */
#include "engine/view/TerminalViewColors.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "tests/support/TerminalFixture.h"

namespace pallux {
namespace {

using test_support::optionsOfSize;

// The terminal's colour callbacks as a view receives them: reverse video is noted at once (as the
// parse thread does), the rest is kept for the main thread, which the test plays by hand.
class ColorReportingDelegate : public TerminalDelegate {
public:
    std::function<void(bool)> reverseChanged;
    std::vector<std::function<void(TerminalViewColors&)>> pending;

    void send(Terminal&, std::span<const uint8_t>) override {}
    void colorChanged(Terminal& source, std::optional<int>) override {
        // Runs inside the feed, so the host's flag is already right before the queued report is
        // delivered.
        if (reverseChanged) reverseChanged(source.reverseColors());
        pending.push_back([](TerminalViewColors& colors) { colors.terminalColorsChanged(); });
    }
    void setForegroundColor(Terminal&, const Color& color) override {
        // The colour is converted and copied into the closure now, so a report delivered late
        // still carries the value it was made with, even if the terminal has moved on.
        pending.push_back([c = FrameColor::of(color)](TerminalViewColors& colors) {
            colors.terminalForegroundColorChanged(c);
        });
    }
    void setBackgroundColor(Terminal&, const Color& color) override {
        pending.push_back([c = FrameColor::of(color)](TerminalViewColors& colors) {
            colors.terminalBackgroundColorChanged(c);
        });
    }
};

// The view's side without a widget: a terminal that reports to the delegate above, a caret with
// colours of its own, and counts of what the colours asked the view to do.
class FakeColorsHost : public TerminalViewColors::Host {
public:
    std::shared_ptr<ColorReportingDelegate> delegate = std::make_shared<ColorReportingDelegate>();
    // Built from `delegate`, so it has to stay declared after it: members initialise in
    // declaration order.
    std::shared_ptr<Terminal> terminal_ = std::make_shared<Terminal>(delegate, optionsOfSize(10, 3));
    bool reverse = false;
    int redraws = 0;
    int refreshes = 0;
    int backgroundChanges = 0;
    int cacheClears = 0;
    int caretMoves = 0;
    FrameColor caret{0.5, 0.5, 0.5, 1};
    std::optional<FrameColor> caretText;

    Terminal* terminal() override { return terminal_.get(); }
    void requestRedraw() override { ++redraws; }
    void refreshCachedViewState() override { ++refreshes; }
    void backgroundChanged() override { ++backgroundChanges; }
    void clearColorCache() override { ++cacheClears; }
    bool reverseColorsActive() const override { return reverse; }
    void setReverseColorsActive(bool active) override { reverse = active; }
    FrameColor caretColor() const override { return caret; }
    void setCaretColor(const FrameColor& color) override { caret = color; }
    std::optional<FrameColor> caretTextColor() const override { return caretText; }
    void setCaretTextColor(std::optional<FrameColor> color) override { caretText = color; }
    FrameColor defaultCaretColor() const override { return {0.5, 0.5, 0.5, 1}; }
    std::optional<FrameColor> defaultCaretTextColor() const override { return std::nullopt; }
    void updateCursorPosition() override { ++caretMoves; }
};

const FrameColor black{0, 0, 0, 1};
const FrameColor white{1, 1, 1, 1};
const FrameColor red{1, 0, 0, 1};
const FrameColor blue{0, 0, 1, 1};

QPalette blackOnWhite() {
    QPalette palette;
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Window, Qt::white);
    return palette;
}

struct ColorsFixture {
    ColorsFixture() {
        // Captures `this`, so a fixture must stay where it was built; a copy would share the
        // delegate, whose callback would still write to the first fixture's host.
        host.delegate->reverseChanged = [this](bool active) { host.reverse = active; };
    }
    void feed(std::string_view text) {
        Terminal& t = *host.terminal_;
        // The delegate is called with this lock held, so it only notes and queues. The handlers
        // run in deliverReports, after the lock is released, because the colours object takes the
        // lock itself.
        t.terminalLock().withLock([&] { t.feed(text); });
    }
    // The main thread's turn: every report the terminal made so far, in order.
    void deliverReports() {
        // The queue is emptied before the first report runs, so a report that a handler provokes
        // waits for the next delivery instead of growing the vector under the loop.
        const auto reports = std::exchange(host.delegate->pending, {});
        for (const auto& report : reports)
            report(colors);
    }
    bool allRowsDirty() {
        Terminal& t = *host.terminal_;
        return t.terminalLock().withLock([&] {
            // No range means nothing is dirty and counts as false; otherwise it must run from row
            // 0 to rows() - 1, both ends included.
            const auto range = t.getUpdateRange();
            return range && range->first == 0 && range->second == t.rows() - 1;
        });
    }
    void clearDirtyRows() {
        Terminal& t = *host.terminal_;
        t.terminalLock().withLock([&] { t.clearUpdateRange(); });
    }

    FakeColorsHost host;
    // Keeps a reference to `host`, so it is declared after it and destroyed before it.
    TerminalViewColors colors{host, blackOnWhite()};
};

TEST(TerminalViewColors, AProgramsDefaultColoursBecomeTheViewsAndEveryRowIsRedrawn) {
    ColorsFixture f;
    EXPECT_EQ(f.colors.nativeForegroundColor(), black);
    EXPECT_EQ(f.colors.nativeBackgroundColor(), white);
    f.clearDirtyRows();
    // Two-digit channels scale to the full range: ff arrives as 1.0 and 00 as 0, so the results
    // compare equal to `red` and `blue`.
    f.feed("\x1b]10;rgb:ff/00/00\x1b\\\x1b]11;rgb:00/00/ff\x1b\\");
    f.deliverReports();
    EXPECT_EQ(f.colors.nativeForegroundColor(), red);
    EXPECT_EQ(f.colors.nativeBackgroundColor(), blue);
    // The callbacks' cached answers follow, and the screen is drawn in the new colours.
    EXPECT_EQ(f.colors.terminalColors().foreground, TerminalViewColors::terminalColor(red));
    // At least one refresh for each of the two reports.
    EXPECT_GE(f.host.refreshes, 2);
    EXPECT_TRUE(f.allRowsDirty());
    EXPECT_GE(f.host.redraws, 1);
    // The caret follows the view's colours while it has none of its own.
    EXPECT_EQ(f.colors.effectiveCaretColor(), red);
    EXPECT_EQ(f.colors.effectiveCaretTextColor(), blue);
}

TEST(TerminalViewColors, AReportTheTerminalOvertookIsDropped) {
    ColorsFixture f;
    // The queued reports are never delivered here; the handlers are called by hand instead. Red no
    // longer matches the blue the terminal holds, so the view keeps its palette's black.
    f.feed("\x1b]10;rgb:ff/00/00\x1b\\\x1b]10;rgb:00/00/ff\x1b\\");
    // The report of red arrives after the terminal took blue.
    f.colors.terminalForegroundColorChanged(red);
    EXPECT_EQ(f.colors.nativeForegroundColor(), black);
    f.colors.terminalForegroundColorChanged(blue);
    EXPECT_EQ(f.colors.nativeForegroundColor(), blue);
}

TEST(TerminalViewColors, AProgramsBackgroundKeepsTheTranslucencyTheHostSet) {
    ColorsFixture f;
    f.colors.setNativeBackgroundColor(FrameColor{0, 0, 0, 0.5});
    // Plays whatever the terminal reported about the view's own change, so the queue is empty
    // before the program's colour arrives. Terminal colours carry no alpha, so the 0.5 has to be
    // kept by the view.
    f.deliverReports();
    f.feed("\x1b]11;rgb:ff/ff/ff\x1b\\");
    f.deliverReports();
    EXPECT_EQ(f.colors.nativeBackgroundColor(), (FrameColor{1, 1, 1, 0.5}));
    // Translucent cells let it show through the layer under them.
    EXPECT_EQ(f.colors.layerBackgroundColor(), (FrameColor{1, 1, 1, 0.5}));
    f.colors.setTranslucentCellBackgrounds(true);
    EXPECT_EQ(f.colors.layerBackgroundColor(), (FrameColor{0, 0, 0, 0}));
}

TEST(TerminalViewColors, ReverseVideoSwapsTheViewsColoursAndThePaintersCacheIsCleared) {
    ColorsFixture f;
    f.feed("\x1b[?5h");
    EXPECT_TRUE(f.host.reverse);
    // Counted after the feed, so the increase has to come from delivering the report.
    const int clears = f.host.cacheClears;
    f.clearDirtyRows();
    f.deliverReports();
    EXPECT_GT(f.host.cacheClears, clears);
    EXPECT_TRUE(f.allRowsDirty());
    EXPECT_EQ(f.colors.effectiveForegroundColor(), white);
    EXPECT_EQ(f.colors.layerBackgroundColor(), black);
    EXPECT_EQ(f.colors.effectiveCaretColor(), white);

    FrameViewState state;
    f.colors.describe(state);
    EXPECT_EQ(state.appearance.effectiveForegroundColor, white);
    EXPECT_EQ(state.appearance.effectiveBackgroundColor, black);
}

TEST(TerminalViewColors, ACaretColourOfAProgramHoldsUntilItIsResetToTheViewsColours) {
    ColorsFixture f;
    // Called directly, because the delegate above does not queue caret colours.
    f.colors.terminalCursorColorChanged(red, blue);
    EXPECT_EQ(f.host.caret, red);
    EXPECT_EQ(f.colors.effectiveCaretColor(), red);
    EXPECT_EQ(f.colors.effectiveCaretTextColor(), blue);
    // The view's colours change; the program's caret colour stays.
    f.colors.setNativeForegroundColor(white);
    EXPECT_EQ(f.colors.effectiveCaretColor(), red);

    f.colors.terminalCursorColorChanged(std::nullopt, std::nullopt);
    EXPECT_EQ(f.host.caret, f.host.defaultCaretColor());
    EXPECT_EQ(f.host.caretText, std::nullopt);
    // Both read white: the text colour was set to white above and the background is still the
    // palette's white. The host's default grey is stored but not drawn.
    EXPECT_EQ(f.colors.effectiveCaretColor(), white);
    EXPECT_EQ(f.colors.effectiveCaretTextColor(), white);
}

TEST(TerminalViewColors, APaletteOfSixteenReplacesTheAnsiColoursAndOtherCountsOnlyRedraw) {
    ColorsFixture f;
    std::vector<Color> palette(16, Color(0x1111, 0x2222, 0x3333));
    f.colors.installColors(palette);
    Terminal& t = *f.host.terminal_;
    EXPECT_EQ(t.terminalLock().withLock([&] { return t.ansiColors()[3]; }), Color(0x1111, 0x2222, 0x3333));

    f.clearDirtyRows();
    // One colour is not a set of 16: entry 3 keeps its value, yet every row is marked.
    f.colors.installColors({Color(0xffff, 0, 0)});
    EXPECT_EQ(t.terminalLock().withLock([&] { return t.ansiColors()[3]; }), Color(0x1111, 0x2222, 0x3333));
    EXPECT_TRUE(f.allRowsDirty());
}

TEST(TerminalViewColors, SettingsRedrawOnlyWhenTheyChange) {
    ColorsFixture f;
    const int redraws = f.host.redraws;
    // These three repeat the starting values (true, 1, true), so the redraw count must not move.
    f.colors.setUseBrightColors(true);
    f.colors.setMinimumContrastRatio(1);
    f.colors.setCollapseBrightColorsToBase(true);
    EXPECT_EQ(f.host.redraws, redraws);
    f.colors.setUseBrightColors(false);
    f.colors.setMinimumContrastRatio(4.5);
    // Two settings really changed, with exactly one redraw each.
    EXPECT_EQ(f.host.redraws, redraws + 2);
    f.colors.setBidiHostPolicy(BidiHostPolicy::legacyLeftToRight);
    // Counted from zero, so neither construction nor the setters above moved the caret.
    EXPECT_EQ(f.host.caretMoves, 1);

    FrameViewState state;
    f.colors.describe(state);
    EXPECT_FALSE(state.useBrightColors);
    EXPECT_EQ(state.minimumContrastRatio, 4.5);
    EXPECT_EQ(state.bidiHostPolicy, BidiHostPolicy::legacyLeftToRight);
}

} // namespace
} // namespace pallux
