#include "engine/view/TerminalView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPaintEvent>
#include <QRegion>
#include <QProxyStyle>
#include <QStyle>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <atomic>
#include <cmath>
#include <string>
#include <variant>

#include "engine/frame/ManualTickSource.h"
#include "engine/view/TerminalProgressBarView.h"
#include "engine/view/TerminalScroller.h"
#include "engine/view/ViewTestSupport.h"
#include "platform/dispatch/MainQueue.h"

namespace pallux {
namespace {

using test_support::RecordingViewDelegate;
using test_support::runUntil;
using test_support::testFont;

// A view whose device-pixel ratio is what the test says, as on a screen of that scale.
class ScaledView final : public TerminalView {
public:
    ScaledView(double ratio, TerminalOptions options)
        : TerminalView(nullptr, testFont(), std::move(options)), ratio_(ratio) {}

protected:
    int metric(PaintDeviceMetric metric) const override {
        if (metric == PdmDevicePixelRatio) return int(ratio_);
        if (metric == PdmDevicePixelRatioScaled) return int(ratio_ * devicePixelRatioFScale());
        return TerminalView::metric(metric);
    }

private:
    double ratio_;
};

TerminalOptions viewGridOptions(int64_t cols, int64_t rows) {
    TerminalOptions options = TerminalOptions::defaultOptions();
    options.cols = cols;
    options.rows = rows;
    return options;
}

// Feeds `query` and waits for the view's host to have received `count` bytes more.
std::string replyTo(TerminalView& view, RecordingViewDelegate& host, std::string_view query) {
    const size_t before = host.sent.size();
    view.feed(query);
    EXPECT_TRUE(runUntil([&] { return host.sent.size() > before; })) << query;
    return host.sent.substr(before);
}

TEST(TerminalView, MeasuresItsCellsAndTakesTheOptionsGridUntilItHasASize) {
    TerminalView view(nullptr, testFont(), viewGridOptions(100, 30));
    ASSERT_TRUE(view.cellDimension());
    EXPECT_EQ(*view.cellDimension(), (FrameSize{9, 18}));
    EXPECT_EQ(view.terminalDimensions(), (TerminalDimensions{100, 30}));
    EXPECT_EQ(view.cachedCellPixelSize(), (TerminalDelegate::CellSize{9, 18}));
    // The grid of a size: whole cells beside the scroll bar, held to the terminal's bounds.
    const int bar = view.scroller()->sizeHint().width();
    EXPECT_EQ(view.gridOf(905 + bar, 547), (TerminalDimensions{100, 30}));
    EXPECT_EQ(view.gridOf(1e7, 1e7), (TerminalDimensions{4096, 4096}));
    // Line spacing stretches the cell: 17.46 points of line box x 1.5 gives 27.
    view.setLineSpacing(1.5);
    EXPECT_EQ(view.cellDimension()->height, 27);
}

TEST(TerminalView, AnswersWindowSizeReportsInDevicePixels) {
    struct Case {
        double ratio;
        int64_t cols, rows;
        const char* textArea;
        const char* cell;
    };
    const Case cases[] = {
        {1, 100, 30, "\x1b[4;540;900t", "\x1b[6;18;9t"},
        {2, 100, 30, "\x1b[4;1080;1800t", "\x1b[6;36;18t"},
        // 4096 rows of 18 pixels overflow a 16-bit field: held to its largest value.
        {1, 2, 4096, "\x1b[4;65535;18t", "\x1b[6;18;9t"},
    };
    for (const Case& c : cases) {
        ScaledView view(c.ratio, viewGridOptions(c.cols, c.rows));
        RecordingViewDelegate host;
        view.setTerminalDelegate(&host);
        // The base class measured before the ratio was in force; a font reset measures again and
        // fits the grid to the widget.
        view.resize(view.getOptimalFrameSize().size());
        view.resetFont();
        EXPECT_EQ(view.terminalDimensions(), (TerminalDimensions{c.cols, c.rows})) << c.ratio;
        EXPECT_EQ(view.cellDimension(), (FrameSize{9, 18})) << c.ratio;
        EXPECT_EQ(replyTo(view, host, "\x1b[14t"), c.textArea) << c.ratio;
        EXPECT_EQ(replyTo(view, host, "\x1b[16t"), c.cell) << c.ratio;
        view.setTerminalDelegate(nullptr);
    }
}

TEST(TerminalView, ResizesTheTerminalWithTheWidgetAndKeepsTheProgramsModesAcrossAFontChange) {
    TerminalView view(nullptr, testFont(), viewGridOptions(80, 25));
    RecordingViewDelegate host;
    view.setTerminalDelegate(&host);
    view.resize(905 + view.scroller()->sizeHint().width(), 547);
    view.show();
    ASSERT_TRUE(runUntil([&] { return !host.sizes.empty(); }));
    EXPECT_EQ(host.sizes.back(), (RecordingViewDelegate::Size{100, 30}));
    EXPECT_EQ(view.terminalDimensions(), (TerminalDimensions{100, 30}));

    // Cursor keys in application mode, insert mode and a scroll region: a soft reset would drop
    // them all, so a zoom must not send one.
    view.feed(std::string_view("\x1b[?1h\x1b[4h\x1b[3;10r\x1b[Hscreen"));
    const auto& terminal = view.terminal();
    const auto modesKept = [&](int64_t scrollBottom) {
        const auto input = view.terminalInputStateSnapshot();
        ASSERT_TRUE(input);
        EXPECT_TRUE(input->applicationCursor);
        terminal->terminalLock().withLock([&] {
            EXPECT_TRUE(terminal->insertMode());
            EXPECT_EQ(terminal->buffer().scrollBottom(), scrollBottom);
        });
        EXPECT_EQ(view.visibleRowsText(0, 1), (std::vector<std::string>{"screen"}));
    };
    // The same font again: the grid stays, and so does the scroll region.
    host.sizes.clear();
    view.setFont(testFont(15));
    EXPECT_EQ(host.sizes, (std::vector<RecordingViewDelegate::Size>{{100, 30}}));
    modesKept(9);
    // A larger one: a new grid, whose resize ends the region as any resize does.
    host.sizes.clear();
    view.setFont(testFont(30));
    EXPECT_EQ(*view.cellDimension(), (FrameSize{18, 35}));
    ASSERT_EQ(host.sizes.size(), 1u);
    EXPECT_EQ(host.sizes[0], (RecordingViewDelegate::Size{50, 15}));
    EXPECT_EQ(view.terminalDimensions(), (TerminalDimensions{50, 15}));
    modesKept(14);
    view.setTerminalDelegate(nullptr);
}

// A copy of a proportional font whose character map is hidden (its table renamed): no character
// has a glyph, but the glyphs keep their names.
platform::TextFontRef fontWithoutCharacterMap(const QString& folder) {
    QFile source(platform::test_support::sans);
    if (!source.open(QIODevice::ReadOnly)) return nullptr;
    QByteArray bytes = source.readAll();
    const int tables = (uchar(bytes[4]) << 8) | uchar(bytes[5]);
    for (int i = 0; i < tables; ++i) {
        const int record = 12 + 16 * i;
        if (bytes.mid(record, 4) == "cmap") bytes[record + 3] = 'q';
    }
    const QString path = folder + QStringLiteral("/nomap.ttf");
    QFile copy(path);
    if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size()) return nullptr;
    copy.close();
    return platform::TextFont::fromFile(path, 15);
}

TEST(TerminalView, MeasuresAFontWithoutACharacterForWByItsGlyphNamedW) {
    QTemporaryDir folder;
    const auto font = fontWithoutCharacterMap(folder.path());
    ASSERT_TRUE(font);
    ASSERT_EQ(font->glyphIndex(U'W'), 0u);
    const auto plain = platform::TextFont::fromFile(platform::test_support::sans, 15);
    const double w = std::round(plain->characterAdvance(U'W'));
    // The missing glyph is narrower, so measuring it would show.
    ASSERT_NE(std::round(font->advance(0)), w);
    TerminalView view(nullptr, font, viewGridOptions(10, 3));
    EXPECT_EQ(view.cellDimension()->width, w);
}

TEST(TerminalView, GivesTheWholeBufferAsBytes) {
    TerminalView view(nullptr, testFont(), viewGridOptions(10, 3));
    view.feed(std::string_view("a\r\nb"));
    EXPECT_EQ(view.getBufferAsData(), (std::vector<uint8_t>{0x61, 0x0a, 0x62, 0x0a, 0x0a}));
}

TEST(TerminalView, HandsEveryOscStringToAnObserverUntilTheObservationGoes) {
    TerminalView view(nullptr, testFont(), viewGridOptions(10, 3));
    platform::Locked<std::vector<TerminalOscEvent>> seen;
    auto observation = view.observeOscEvents([&](const TerminalOscEvent& event) {
        seen.withLock([&](auto& events) { events.push_back(event); });
    });
    const auto count = [&] { return seen.withLock([](auto& events) { return events.size(); }); };
    view.feed(std::string_view("ab\x1b]1337;Hi\a\x1b]2;t\x1b\\"));
    ASSERT_TRUE(runUntil([&] { return count() == 2; }));
    seen.withLock([](auto& events) {
        EXPECT_EQ(events[0], (TerminalOscEvent{1337, {'H', 'i'}, Position{2, 0}}));
        EXPECT_EQ(events[1].code, 2);
    });
    observation.reset();
    view.feed(std::string_view("\x1b]1337;x\a\x1b]8;;\a"));
    // The delivery queue runs in order: once a later observer has the events, the dropped one
    // would have had them too.
    std::atomic<int> later = 0;
    auto witness = view.observeOscEvents([&](const TerminalOscEvent&) { ++later; });
    view.feed(std::string_view("\x1b]1337;y\a"));
    ASSERT_TRUE(runUntil([&] { return later == 1; }));
    EXPECT_EQ(count(), 2);
}

TEST(TerminalView, PlacesTheCaretOutsideAFrameTick) {
    TerminalView view(nullptr, testFont(), viewGridOptions(10, 3));
    view.resize(90, 54);
    view.feed(std::string_view("abc\r\n de"));
    view.updateCursorPosition();
    EXPECT_EQ(view.caretFrame(), QRectF(27, 18, 9, 18));
}

TEST(TerminalView, CountsWhatItFeedsAndTheHopsThatRan) {
    TerminalView view(nullptr, testFont(), viewGridOptions(20, 5));
    RecordingViewDelegate host;
    view.setTerminalDelegate(&host);
    // What the set-up hopped is not counted here.
    platform::MainQueue::shared().drain();
    view.resetDiagnostics();
    view.feed(std::string_view("0123456789"));
    const std::vector<uint8_t> five{'a', 'b', 'c', 'd', 'e'};
    view.feed(std::span<const uint8_t>(five));
    view.feed(std::string_view("\x1b]2;one\a\x1b]2;two\a"));
    EXPECT_EQ(view.diagnostics().bytesFed, 15 + 16);
    EXPECT_EQ(view.diagnostics().batches, 3);
    EXPECT_EQ(view.diagnostics().mainHops, 0);
    ASSERT_TRUE(runUntil([&] { return host.titles.size() == 2; }));
    // Two titles of one chunk arrive in order, one hop each.
    EXPECT_EQ(host.titles, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(view.diagnostics().mainHops, 2);
    view.resetDiagnostics();
    EXPECT_EQ(view.diagnostics().bytesFed, 0);
    view.setTerminalDelegate(nullptr);
}

TEST(TerminalView, HandsTitlesFoldersAndColourAnswersToItsHost) {
    TerminalView view(nullptr, testFont(), viewGridOptions(20, 5));
    RecordingViewDelegate host;
    view.setTerminalDelegate(&host);
    view.setNativeForegroundColor({1, 0.5, 0, 1});
    view.setNativeBackgroundColor({0, 0, 0.25, 1});
    std::vector<Color> palette(16, Color(0, 0, 0));
    palette[1] = Color(0x1234, 0x5678, 0x9abc);
    view.installColors(palette);

    view.feed(std::string_view("\x1b]0;hello\a\x1b]7;file://host/tmp/work\a"));
    ASSERT_TRUE(runUntil([&] { return !host.titles.empty() && !host.directories.empty(); }));
    EXPECT_EQ(host.titles, (std::vector<std::string>{"hello"}));
    EXPECT_EQ(host.directories, (std::vector<std::optional<std::string>>{"file://host/tmp/work"}));

    EXPECT_EQ(replyTo(view, host, "\x1b]10;?\x1b\\"), "\x1b]10;rgb:ffff/7fff/0000\x1b\\");
    EXPECT_EQ(replyTo(view, host, "\x1b]11;?\x1b\\"), "\x1b]11;rgb:0000/0000/3fff\x1b\\");
    EXPECT_EQ(replyTo(view, host, "\x1b]4;1;?\x1b\\"), "\x1b]4;1;rgb:1234/5678/9abc\x1b\\");
    view.setTerminalDelegate(nullptr);
}

TEST(TerminalView, AnswersClipboardReadsOnlyWithTheHostsPermission) {
    TerminalView view(nullptr, testFont(), viewGridOptions(20, 5));
    RecordingViewDelegate host;
    host.clipboard = std::vector<uint8_t>{'s', 'e', 'c', 'r', 'e', 't'};
    view.setTerminalDelegate(&host);
    EXPECT_FALSE(view.allowsClipboardRead());
    // The cell-size report behind the query comes back after anything the query would have
    // sent, so it shows there was no answer.
    EXPECT_EQ(replyTo(view, host, "\x1b]52;c;?\a\x1b[16t"), "\x1b[6;18;9t");

    view.setAllowsClipboardRead(true);
    // Always selection "c" and the 7-bit string terminator, also for a BEL-ended query of "p".
    EXPECT_EQ(replyTo(view, host, "\x1b]52;c;?\a"), "\x1b]52;c;c2VjcmV0\x1b\\");
    EXPECT_EQ(replyTo(view, host, "\x1b]52;p;?\x1b\\"), "\x1b]52;c;c2VjcmV0\x1b\\");
    view.setTerminalDelegate(nullptr);
}

TEST(TerminalView, RingsOnceForTenBellsInOneChunk) {
    TerminalView view(nullptr, testFont(), viewGridOptions(20, 5));
    RecordingViewDelegate host;
    view.setTerminalDelegate(&host);
    const int64_t posts = view.eventQueue().posts();
    const int64_t drains = view.eventQueue().drains();
    view.feed(std::string_view("\a\a\a\a\a\a\a\a\a\a\x1b[16t"));
    ASSERT_TRUE(runUntil([&] { return !host.sent.empty(); }));
    ASSERT_TRUE(runUntil([&] { return view.eventQueue().drains() > drains; }));
    EXPECT_EQ(view.eventQueue().posts() - posts, 10);
    EXPECT_EQ(view.eventQueue().drains() - drains, 1);
    EXPECT_EQ(host.bells, 1);
    view.setTerminalDelegate(nullptr);
}

TEST(TerminalView, ReportsFocusOnceForEachChangeOfTheWholeWindowsFocus) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new TerminalView(nullptr, testFont(), viewGridOptions(20, 5));
    auto* other = new QLineEdit;
    layout->addWidget(view);
    layout->addWidget(other);
    RecordingViewDelegate host;
    view->setTerminalDelegate(&host);
    window.show();
    QApplication::setActiveWindow(&window);
    view->setFocus();
    ASSERT_TRUE(runUntil([&] { return view->hasFocus(); }));

    // Switching reports on answers the focus at once.
    EXPECT_EQ(replyTo(*view, host, "\x1b[?1004h"), "\x1b[I");
    host.sent.clear();
    other->setFocus();
    ASSERT_TRUE(runUntil([&] { return !view->hasFocus(); }));
    view->setFocus();
    ASSERT_TRUE(runUntil([&] { return view->hasFocus(); }));
    // A focus change to the same value reports nothing: the report behind it is the next bytes.
    view->setHasFocus(true);
    view->updateTerminalFocus();
    view->feed(std::string_view("\x1b[16t"));
    ASSERT_TRUE(runUntil([&] { return host.sent.find('t') != std::string::npos; }));
    EXPECT_EQ(host.sent, "\x1b[O\x1b[I\x1b[6;18;9t");
    view->setTerminalDelegate(nullptr);
}

// A style that asks for scroll bars that show only while scrolling.
class TransientScrollBarStyle final : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ScrollBar_Transient) return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

TEST(TerminalView, TheStyleChoosesTheScrollerAndAScrollBarThatStaysTakesItsWidthFromTheGrid) {
    // Fusion, the style of the tests as of the application, keeps its scroll bars.
    ASSERT_FALSE(QApplication::style()->styleHint(QStyle::SH_ScrollBar_Transient));
    TerminalView view(nullptr, testFont(), viewGridOptions(80, 24));
    EXPECT_EQ(view.scrollerStyle(), ScrollerStyle::legacy);
    const int bar = view.scroller()->sizeHint().width();
    ASSERT_GT(bar, 0);
    EXPECT_EQ(view.getOptimalFrameSize(), QRect(0, 0, 80 * 9 + bar, 24 * 18));
    view.resize(view.getOptimalFrameSize().size());
    view.show();
    EXPECT_EQ(view.terminalDimensions(), (TerminalDimensions{80, 24}));
    EXPECT_TRUE(view.scroller()->isVisible());
    EXPECT_EQ(view.scroller()->geometry(), QRect(80 * 9, 0, bar, 24 * 18));

    // Where the style asks for transient scroll bars the overlay takes no width.
    TransientScrollBarStyle transient;
    view.setStyle(&transient);
    EXPECT_EQ(view.scrollerStyle(), ScrollerStyle::overlay);
    EXPECT_EQ(view.terminalDimensions(), (TerminalDimensions{(80 * 9 + bar) / 9, 24}));
    EXPECT_FALSE(view.scroller()->isVisible());
    EXPECT_EQ(view.getOptimalFrameSize().width(), (80 * 9 + bar) / 9 * 9);
    view.setStyle(nullptr);
    EXPECT_EQ(view.scrollerStyle(), ScrollerStyle::legacy);
    EXPECT_EQ(view.terminalDimensions(), (TerminalDimensions{80, 24}));
}

// Frames of rows leave a legacy scroll bar's strip alone: the bar is painted again only when what
// it shows changes.
TEST(TerminalView, ALegacyScrollBarIsPaintedOnlyWhenItChanges) {
    class PaintCounter final : public QObject {
    public:
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++paints;
            return false;
        }
    };
    TerminalView view(nullptr, testFont(), viewGridOptions(40, 10));
    ASSERT_EQ(view.scrollerStyle(), ScrollerStyle::legacy);
    const auto source = std::make_shared<ManualTickSource>();
    view.frameDriver()->bind(source);
    view.resize(view.getOptimalFrameSize().size());
    view.show();
    view.feed(std::string_view("\x1b[?25l"));
    PaintCounter counter;
    view.scroller()->installEventFilter(&counter);
    const auto frame = [&](const std::string& bytes) {
        view.feed(std::string_view(bytes));
        const int64_t before = view.diagnostics().frames;
        EXPECT_TRUE(runUntil([&] {
            if (view.diagnostics().frames == before) source->tick();
            return view.diagnostics().frames > before;
        }));
        QApplication::processEvents();
    };
    // Lines enough to scroll, so the bar has a knob; then what Qt paints of it settles.
    std::string lines;
    for (int i = 0; i < 30; ++i)
        lines += "line " + std::to_string(i) + "\r\n";
    frame(lines);
    ASSERT_TRUE(runUntil([&] { return counter.paints > 0; }));
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    const int settled = counter.paints;

    // Every row rewritten in place, frame after frame: the bar stays as it was.
    for (int round = 0; round < 4; ++round) {
        std::string screen;
        for (int row = 1; row <= 10; ++row)
            screen += "\x1b[" + std::to_string(row) + ";1H" + std::string(39, char('a' + round));
        frame(screen);
    }
    EXPECT_EQ(counter.paints, settled);

    // Scrolled on, the knob moves (the frame after the scroll brings the bar's state) and the bar
    // is painted.
    const int step = view.scroller()->pageStep();
    frame(lines);
    EXPECT_TRUE(runUntil([&] {
        source->tick();
        return counter.paints > settled;
    }));
    EXPECT_NE(view.scroller()->pageStep(), step);
}

TEST(TerminalView, ClosingStopsTheAutoScrollTheProgressBarAndTheScrollersTimer) {
    RecordingViewDelegate host;
    TerminalView view(nullptr, testFont(), viewGridOptions(40, 10));
    view.setTerminalDelegate(&host);
    view.setScrollerStyle(ScrollerStyle::overlay);
    view.resize(view.getOptimalFrameSize().size());
    view.show();
    std::string lines;
    for (int i = 0; i < 30; ++i)
        lines += "line\r\n";
    view.feed(std::string_view(lines + "\x1b]9;4;1;40\x07"));
    ASSERT_TRUE(runUntil([&] { return view.progressReportTimer() != nullptr; }));
    view.frameTick();
    view.scrollUp(5);
    view.startSelectionAutoScrollTimer();
    ASSERT_NE(view.overlayScrollerHideTimer(), nullptr);
    ASSERT_TRUE(view.selectionAutoScrollActive());
    ASSERT_FALSE(view.progressBarView()->isHidden());

    EXPECT_TRUE(view.updateUiClosed());
    EXPECT_FALSE(view.selectionAutoScrollActive());
    EXPECT_EQ(view.progressReportTimer(), nullptr);
    EXPECT_TRUE(view.progressBarView()->isHidden());
    EXPECT_EQ(view.overlayScrollerHideTimer(), nullptr);
    // Nothing starts them again.
    view.scrollDown(2);
    view.startSelectionAutoScrollTimer();
    view.feed(std::string_view("\x1b]9;4;1;50\x07\x1b]0;fed\x07"));
    ASSERT_TRUE(runUntil([&] { return !host.titles.empty(); }));
    platform::MainQueue::shared().drain();
    EXPECT_EQ(view.overlayScrollerHideTimer(), nullptr);
    EXPECT_FALSE(view.selectionAutoScrollActive());
    EXPECT_EQ(view.progressReportTimer(), nullptr);
    view.setTerminalDelegate(nullptr);
}

TEST(TerminalView, TheHostSetsTheCaretColoursAndGivesThemBack) {
    TerminalView view(nullptr, testFont(), viewGridOptions(20, 5));
    view.setNativeForegroundColor({1, 1, 1, 1});
    view.setNativeBackgroundColor({0, 0, 0, 1});
    const Color red(0xFFFF, 0, 0), blue(0, 0, 0xFFFF);
    view.setCursorColor(*view.terminal(), red, blue);
    // It lands on the main queue.
    EXPECT_EQ(view.effectiveCaretColor(), (FrameColor{1, 1, 1, 1}));
    platform::MainQueue::shared().drain();
    EXPECT_EQ(view.effectiveCaretColor(), FrameColor::of(red));
    EXPECT_EQ(view.effectiveCaretTextColor(), FrameColor::of(blue));
    EXPECT_EQ(view.captureFrameViewState().appearance.caretColor, FrameColor::of(red));
    view.setCursorColor(*view.terminal(), std::nullopt, std::nullopt);
    platform::MainQueue::shared().drain();
    EXPECT_EQ(view.caretColor(), view.caretView()->defaultCaretColor());
    EXPECT_EQ(view.caretTextColor(), view.caretView()->defaultCaretTextColor());
    EXPECT_EQ(view.effectiveCaretColor(), (FrameColor{1, 1, 1, 1}));
    EXPECT_EQ(view.effectiveCaretTextColor(), (FrameColor{0, 0, 0, 1}));
}

TEST(TerminalView, MapsCellColoursWithThePaletteTheBrightRuleAndReverseVideo) {
    TerminalView view(nullptr, testFont(), viewGridOptions(20, 5));
    view.setNativeForegroundColor({1, 1, 1, 1});
    view.setNativeBackgroundColor({0, 0, 0, 1});
    Terminal& terminal = *view.terminal();
    const auto palette = [&](int index) {
        return terminal.terminalLock().withLock([&] { return FrameColor::of(terminal.ansiColors()[index]); });
    };
    struct Case {
        Attribute::Color color;
        bool isFg, isBold, useBrightColors;
        std::variant<int, FrameColor> expected; // a palette index or a colour
    };
    const Case cases[] = {
        {Attribute::Color::ansi256(3), true, true, true, 11},
        {Attribute::Color::ansi256(3), true, false, true, 3},
        {Attribute::Color::ansi256(200), true, true, true, 200},
        // Without bright colours, every index above 7 comes down by 8.
        {Attribute::Color::ansi256(9), true, false, false, 1},
        {Attribute::Color::ansi256(196), true, false, false, 188},
        {Attribute::Color::trueColor(0, 255, 0), true, false, true, FrameColor{0, 1, 0, 1}},
        {Attribute::Color::defaultColor(), true, false, true, FrameColor{1, 1, 1, 1}},
        {Attribute::Color::defaultColor(), false, false, true, FrameColor{0, 0, 0, 1}},
        {Attribute::Color::defaultInvertedColor(), true, false, true, FrameColor{0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        const FrameColor expected = std::holds_alternative<int>(c.expected)
                                        ? palette(std::get<int>(c.expected))
                                        : std::get<FrameColor>(c.expected);
        const FrameColor mapped = terminal.terminalLock().withLock(
            [&] { return view.mapColor(c.color, c.isFg, c.isBold, c.useBrightColors); });
        EXPECT_EQ(mapped, expected) << c.color.payload();
    }
    // Reverse video swaps the defaults.
    view.feed(std::string_view("\x1b[?5h"));
    ASSERT_TRUE(runUntil([&] { return view.reverseColorsActive(); }));
    const FrameColor foreground = terminal.terminalLock().withLock(
        [&] { return view.mapColor(Attribute::Color::defaultColor(), true, false, true); });
    EXPECT_EQ(foreground, (FrameColor{0, 0, 0, 1}));
}

TEST(TerminalView, PaintsCellsAndShowsTheCaretOverTheCursorCell) {
    TerminalView view(nullptr, testFont(), viewGridOptions(10, 3));
    view.setNativeBackgroundColor({0, 0, 0, 1});
    view.setNativeForegroundColor({1, 1, 1, 1});
    view.setCaretColor({0, 1, 0, 1});
    view.resize(90, 54);
    view.show();
    QApplication::setActiveWindow(&view);
    view.setFocus();
    ASSERT_TRUE(runUntil([&] { return view.hasFocus(); }));
    view.feed(std::string_view("\x1b[48;2;200;0;0m  \x1b[m"));
    view.frameTick();
    ASSERT_NE(view.caretView(), nullptr);
    EXPECT_EQ(view.caretFrame(), QRectF(18, 0, 9, 18));
    const QImage image = view.grab().toImage();
    // Two red cells, then the cursor cell under the caret, then the background.
    EXPECT_EQ(image.pixelColor(4, 9), QColor(200, 0, 0));
    EXPECT_EQ(image.pixelColor(13, 9), QColor(200, 0, 0));
    EXPECT_EQ(image.pixelColor(22, 9), QColor(0, 255, 0));
    EXPECT_EQ(image.pixelColor(40, 9), QColor(0, 0, 0));

    view.feed(std::string_view("\r\n"));
    view.frameTick();
    EXPECT_EQ(view.caretFrame(), QRectF(0, 18, 9, 18));
}

// A pane in a run of frames paints them in bands while the user types into the pane beside it, so
// that the echo never waits for a whole busy frame; a program that synchronizes its output has
// each update painted whole all the same.
TEST(TerminalView, ABusyPanePaintsInBandsBesideTypingUnlessItsProgramSynchronizesOutput) {
    class PaintRecordingView : public TerminalView {
    public:
        using TerminalView::TerminalView;
        // What each paint pass painted, with the frames drawn by then.
        std::vector<std::pair<QRegion, int64_t>> painted;

    protected:
        void paintEvent(QPaintEvent* event) override {
            painted.emplace_back(event->region(), diagnostics().frames);
            TerminalView::paintEvent(event);
        }
    };
    for (const bool synchronizes : {false, true}) {
        SCOPED_TRACE(synchronizes ? "synchronized output" : "plain output");
        QWidget window;
        window.resize(800, 400);
        PaintRecordingView busy(&window, testFont(), viewGridOptions(40, 16));
        TerminalView typing(&window, testFont(), viewGridOptions(40, 16));
        busy.setGeometry(0, 0, 400, 400);
        typing.setGeometry(400, 0, 400, 400);
        RecordingViewDelegate host;
        typing.setTerminalDelegate(&host);
        const auto source = std::make_shared<ManualTickSource>();
        busy.frameDriver()->bind(source);
        window.show();
        // No caret: its blinking repaints a spot of its own.
        busy.feed(std::string_view("\x1b[?25l"));
        if (synchronizes) busy.feed(std::string_view("\x1b[?2026h\x1b[?2026l"));

        // Every row changes in every frame.
        int round = 0;
        const auto frameOfEveryRow = [&] {
            std::string screen;
            for (int row = 1; row <= 16; ++row)
                screen += "\x1b[" + std::to_string(row) + ";1H" + std::string(30, char('a' + round % 26));
            ++round;
            busy.feed(std::string_view(screen));
            // Ticked only until it is drawn: an idle tick would end the run.
            const int64_t before = busy.diagnostics().frames;
            EXPECT_TRUE(runUntil([&] {
                if (busy.diagnostics().frames == before) source->tick();
                return busy.diagnostics().frames > before;
            }));
            return before + 1;
        };
        // The first frames of the run, each painted before the next comes.
        ASSERT_TRUE(runUntil([&] { return !busy.painted.empty(); }));
        for (int k = 0; k < 2; ++k) {
            const int64_t drawn = frameOfEveryRow();
            ASSERT_TRUE(runUntil([&] { return busy.painted.back().second >= drawn; }));
        }
        // The user types beside it; then the next frame of the run, right after the last.
        typing.send(std::string_view("x"));
        ASSERT_TRUE(runUntil([&] { return host.sent == "x"; }));
        const int64_t frame = frameOfEveryRow();
        const QRegion rows(0, 0, 30 * 9, 16 * 18);
        const auto paintedSince = [&] {
            QRegion all;
            for (const auto& [region, frames] : busy.painted)
                if (frames >= frame) all += region;
            return all;
        };
        // Every row is painted in the end.
        ASSERT_TRUE(runUntil([&] { return (rows - paintedSince()).isEmpty(); }));
        // The passes that painted the frame: a band at a time, or all of it at once.
        int passes = 0;
        for (const auto& [region, frames] : busy.painted) {
            if (frames < frame || !region.intersects(rows)) continue;
            ++passes;
            if (!synchronizes) EXPECT_FALSE((rows - region).isEmpty()) << "a band, not the whole frame";
        }
        if (synchronizes)
            EXPECT_EQ(passes, 1);
        else
            EXPECT_GE(passes, 2);
    }
}

} // namespace
} // namespace pallux
