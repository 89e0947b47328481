#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include <string>

#include "engine/text/SearchService.h"
#include "engine/text/SelectionService.h"
#include "engine/view/FindPasteboard.h"
#include "engine/view/TerminalFindActions.h"
#include "engine/view/TerminalFindBarView.h"
#include "engine/view/ViewTestSupport.h"

namespace pallux {
namespace {

using testing::RecordingViewDelegate;
using testing::runUntil;
using testing::testFont;

TerminalOptions grid(int64_t cols, int64_t rows, int64_t scrollback = 500) {
    TerminalOptions options = TerminalOptions::defaultOptions();
    options.cols = cols;
    options.rows = rows;
    options.scrollback = scrollback;
    return options;
}

struct SearchView {
    explicit SearchView(TerminalOptions options = grid(40, 5))
        : view(nullptr, testFont(), std::move(options)) {
        FindPasteboard::clear();
        view.setTerminalDelegate(&host);
    }
    ~SearchView() { view.setTerminalDelegate(nullptr); }

    // The selection's ends, or none while nothing is selected.
    std::optional<std::pair<Position, Position>> selection() {
        auto& terminal = *view.terminal();
        return terminal.terminalLock().withLock([&]() -> std::optional<std::pair<Position, Position>> {
            if (!view.selection()->active()) return std::nullopt;
            return std::pair{view.selection()->start(), view.selection()->end()};
        });
    }
    void select(Position start, Position end) {
        view.terminal()->terminalLock().withLock([&] { view.selection()->setSelection(start, end); });
    }
    void type(QWidget* target, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, modifiers, QString(c));
            QApplication::sendEvent(target, &press);
        }
    }
    void key(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(target, &press);
    }
    int64_t top() {
        return view.terminal()->terminalLock().withLock([&] { return view.terminal()->buffer().yDisp(); });
    }

    RecordingViewDelegate host;
    TerminalView view;
};

using Span = std::pair<Position, Position>;

TEST(TerminalViewSearch, TypingSearchesOncePerEditFromTheSelection) {
    SearchView f;
    f.view.feed(std::string_view("a_ ab ab\r\nab"));
    f.view.showFindBar(false);
    TerminalFindBarView* bar = f.view.findBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isHidden());

    f.type(bar->searchField(), "a");
    EXPECT_EQ(f.selection(), (Span{{0, 0}, {1, 0}}));
    // The longer term is looked for from the match it grew from: the first "ab", not the second.
    f.type(bar->searchField(), "b");
    EXPECT_EQ(f.selection(), (Span{{3, 0}, {5, 0}}));
    EXPECT_EQ(FindPasteboard::string(), "ab");

    f.key(bar->searchField(), Qt::Key_Return);
    EXPECT_EQ(f.selection(), (Span{{6, 0}, {8, 0}}));
    f.key(bar->searchField(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(f.selection(), (Span{{3, 0}, {5, 0}}));
    f.key(bar->searchField(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(f.selection(), (Span{{0, 1}, {2, 1}})); // around the top

    // A toggle searches again with the new options, on from the current match.
    bar->caseSensitiveButton()->click();
    EXPECT_TRUE(f.view.findBarOptions().caseSensitive);
    EXPECT_EQ(f.selection(), (Span{{3, 0}, {5, 0}}));
    f.key(bar->searchField(), Qt::Key_Backspace);
    f.key(bar->searchField(), Qt::Key_Backspace);
    EXPECT_EQ(f.view.findBarTerm(), "");
    EXPECT_FALSE(f.selection());

    f.key(bar->searchField(), Qt::Key_Escape);
    EXPECT_TRUE(bar->isHidden());
}

TEST(TerminalViewSearch, AMatchInTheScrollbackIsShownInTheMiddleOfTheView) {
    SearchView f(grid(40, 10, 10000));
    std::string text;
    for (int i = 0; i < 10000; ++i)
        text += "line " + std::to_string(i) + (i == 4321 ? " needle" : "") + "\r\n";
    f.view.feed(std::string_view(text));
    const int64_t bottom = f.top();
    EXPECT_TRUE(f.view.findNext("needle", {}, true));
    EXPECT_EQ(f.top(), 4321 - 5);
    // Already in view: no scrolling.
    f.view.terminal()->scrollViewport(4320, true);
    EXPECT_TRUE(f.view.findPrevious("needle", {}, true));
    EXPECT_EQ(f.top(), 4320);
    EXPECT_TRUE(f.view.findNext("line 9999", {}, true));
    EXPECT_EQ(f.top(), bottom); // no further than the last screenful
    EXPECT_FALSE(f.view.findNext("absent", {}, true));
    EXPECT_FALSE(f.selection());
}

TEST(TerminalViewSearch, TheSummaryCountsMatchesAndNumbersTheCurrentOne) {
    SearchView f;
    f.view.feed(std::string_view("x y x y x"));
    EXPECT_EQ(f.view.searchMatchSummary("x", {}, 10), (TerminalView::SearchMatchSummary{0, 3}));
    f.view.findNext("x", {}, false);
    f.view.findNext("x", {}, false);
    EXPECT_EQ(f.view.searchMatchSummary("x", {}, 10), (TerminalView::SearchMatchSummary{2, 3}));
    EXPECT_EQ(f.view.searchMatchSummary("x", {}, 2), (TerminalView::SearchMatchSummary{2, 2}));
    EXPECT_EQ(f.view.searchMatchSummary("", {}, 10), (TerminalView::SearchMatchSummary{0, 0}));
    f.view.clearSearch();
    EXPECT_FALSE(f.selection());
    EXPECT_EQ(f.view.searchMatchSummary("x", {}, 10).index, 0);
}

TEST(TerminalViewSearch, FindActionsCarryTheirShortcutsAndActOnTheirPane) {
    SearchView f;
    f.view.feed(std::string_view("one two one"));
    TerminalFindActions actions;
    EXPECT_FALSE(actions.find()->isEnabled()); // no pane yet
    actions.setTarget(&f.view);
    EXPECT_EQ(actions.find()->shortcut(), QKeySequence("Ctrl+Shift+F"));
    EXPECT_EQ(actions.findNext()->shortcut(), QKeySequence("Ctrl+Shift+G"));
    EXPECT_EQ(actions.findPrevious()->shortcut(), QKeySequence("Ctrl+Alt+Shift+G"));
    EXPECT_EQ(actions.useSelectionForFind()->shortcut(), QKeySequence("Ctrl+Shift+E"));
    EXPECT_TRUE(actions.findNext()->isEnabled());
    EXPECT_FALSE(actions.useSelectionForFind()->isEnabled());

    // With the bar never made, Find Next takes the shared search string with every option off.
    FindPasteboard::setString("ONE");
    actions.findNext()->trigger();
    EXPECT_EQ(f.selection(), (Span{{0, 0}, {3, 0}}));
    actions.findNext()->trigger();
    EXPECT_EQ(f.selection(), (Span{{8, 0}, {11, 0}}));

    f.select({4, 0}, {7, 0});
    actions.updateEnabled();
    ASSERT_TRUE(actions.useSelectionForFind()->isEnabled());
    actions.useSelectionForFind()->trigger();
    EXPECT_EQ(FindPasteboard::string(), "two");
    ASSERT_NE(f.view.findBar(), nullptr);
    EXPECT_FALSE(f.view.findBar()->isHidden());
    EXPECT_EQ(f.view.findBar()->searchField()->text(), "two");
    EXPECT_EQ(f.selection(), (Span{{4, 0}, {7, 0}}));

    f.view.performTextFinderAction(TerminalFindActions::hideFindInterface);
    EXPECT_TRUE(f.view.findBar()->isHidden());
    EXPECT_TRUE(f.view.findActionEnabled(12));
    EXPECT_FALSE(f.view.findActionEnabled(4));
}

TEST(TerminalViewSearch, AClickIsRoutedOnlyForAPlainSingleClickOnTheCommandLine) {
    SearchView f;
    f.view.feed(std::string_view("\x1b]133;A;cl=line\a$ \x1b]133;B\aabc"));
    const auto route = [&](SemanticPromptPointerSnapshot press, Position at,
                           SemanticPromptClickModifiers modifiers = SemanticPromptClickModifiers::none) {
        f.view.pointerPressSnapshot = press;
        return f.view.routeSemanticPromptClick(at, modifiers);
    };
    const SemanticPromptPointerSnapshot press(false, false, 1, true);
    EXPECT_FALSE(route(SemanticPromptPointerSnapshot(false, false, 2, true), {2, 0}));
    EXPECT_FALSE(route(SemanticPromptPointerSnapshot(false, false, 1, false), {2, 0}));
    EXPECT_FALSE(route(press, {2, 0}, SemanticPromptClickModifiers::option));
    f.view.didSelectionDrag = true;
    EXPECT_FALSE(route(press, {2, 0}));
    f.view.didSelectionDrag = false;
    f.select({0, 0}, {1, 0});
    EXPECT_FALSE(route(press, {2, 0}));
    f.view.terminal()->terminalLock().withLock([&] { f.view.selection()->selectNone(); });
    EXPECT_TRUE(f.host.sent.empty());

    ASSERT_TRUE(route(press, {2, 0}));
    EXPECT_TRUE(runUntil([&] { return f.host.sent == "\x1b[D\x1b[D\x1b[D"; })) << f.host.sent;
}

} // namespace
} // namespace pallux
