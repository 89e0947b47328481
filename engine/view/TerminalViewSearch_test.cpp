/*
 * Drives a real terminal view through key, mouse and find calls, and checks the outcome in the
 * selection, the viewport's top line, the shared find string and the bytes sent to the host. Each
 * test builds its own fixture, feeds it text and then acts on it as a user would. Terminal state
 * is read under the terminal's lock, while the find string is shared by the whole process and is
 * therefore cleared for each fixture. Expected spans are pairs of column and row, with the end
 * column one past the match.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <string>

#include "engine/text/SearchService.h"
#include "engine/text/SelectionService.h"
#include "engine/view/FindPasteboard.h"
#include "engine/view/TerminalFindActions.h"
#include "engine/view/TerminalFindBarView.h"
#include "engine/view/ViewTestSupport.h"

namespace pallux {
namespace {

using test_support::RecordingViewDelegate;
using test_support::runUntil;
using test_support::testFont;

TerminalOptions grid(int64_t cols, int64_t rows, int64_t scrollback = 500) {
    TerminalOptions options = TerminalOptions::defaultOptions();
    options.cols = cols;
    options.rows = rows;
    options.scrollback = scrollback;
    return options;
}

// The view has no parent and is never shown, so events are sent straight to the widgets and do not
// depend on the window system's focus.
struct SearchView {
    explicit SearchView(TerminalOptions options = grid(40, 5))
        : view(nullptr, testFont(), std::move(options)) {
        // Without this, a term left by an earlier test could be picked up as the search string
        // here.
        FindPasteboard::clear();
        view.setTerminalDelegate(&host);
    }
    // Detaches the host before the members are destroyed. The host is also declared before the
    // view, so it is destroyed after it.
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
    // Sends one key press per character, so each character is an edit of its own and sets off its
    // own search.
    void type(QWidget* target, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, modifiers, QString(c));
            QApplication::sendEvent(target, &press);
        }
    }
    // Carries no text, which suits keys such as Return, Escape and Backspace that act by their
    // code.
    void key(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(target, &press);
    }
    // The buffer line shown in the view's first row.
    int64_t top() {
        return view.terminal()->terminalLock().withLock([&] { return view.terminal()->buffer().yDisp(); });
    }

    RecordingViewDelegate host;
    TerminalView view;
};

using Span = std::pair<Position, Position>;

TEST(TerminalViewSearch, TypingSearchesOncePerEditFromTheSelection) {
    SearchView f;
    // This puts "ab" at columns 3 and 6 of row 0 and at column 0 of row 1, with a lone "a" at
    // column 0 that only the one-letter term matches.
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
    // The current match was the last one, on row 1, so going on from it wraps to the first "ab" on
    // row 0.
    EXPECT_EQ(f.selection(), (Span{{3, 0}, {5, 0}}));
    f.key(bar->searchField(), Qt::Key_Backspace);
    // The first Backspace leaves "a" and the second an empty term, which drops the selection
    // instead of keeping the last match.
    f.key(bar->searchField(), Qt::Key_Backspace);
    EXPECT_EQ(f.view.findBarTerm(), "");
    EXPECT_FALSE(f.selection());

    f.key(bar->searchField(), Qt::Key_Escape);
    EXPECT_TRUE(bar->isHidden());
}

TEST(TerminalViewSearch, AMatchInTheScrollbackIsShownInTheMiddleOfTheView) {
    // The scrollback is deep enough for all the lines, so none is dropped and a line's number is
    // also its buffer row.
    SearchView f(grid(40, 10, 10000));
    std::string text;
    for (int i = 0; i < 10000; ++i)
        text += "line " + std::to_string(i) + (i == 4321 ? " needle" : "") + "\r\n";
    f.view.feed(std::string_view(text));
    const int64_t bottom = f.top();
    EXPECT_TRUE(f.view.findNext("needle", {}, true));
    // The view has 10 rows, so the match gets 10 / 2 = 5 rows above it and the top becomes 4316.
    EXPECT_EQ(f.top(), 4321 - 5);
    // Already in view: no scrolling.
    f.view.terminal()->scrollViewport(4320, true);
    EXPECT_TRUE(f.view.findPrevious("needle", {}, true));
    // With the top at 4320 the view covers rows 4320 to 4329, and the match on 4321 is among them.
    EXPECT_EQ(f.top(), 4320);
    EXPECT_TRUE(f.view.findNext("line 9999", {}, true));
    // Centring row 9999 would ask for a top of 9994. The text ends in a line break, so the last
    // row is 10000 and the top can go no further than 9991.
    EXPECT_EQ(f.top(), bottom); // no further than the last screenful
    EXPECT_FALSE(f.view.findNext("absent", {}, true));
    // A failed search also takes away the selection the last match left.
    EXPECT_FALSE(f.selection());
}

TEST(TerminalViewSearch, TheSummaryCountsMatchesAndNumbersTheCurrentOne) {
    SearchView f;
    f.view.feed(std::string_view("x y x y x"));
    // Nothing has been searched for yet, so the index is 0 while the count is already 3; matches
    // are numbered from 1.
    EXPECT_EQ(f.view.searchMatchSummary("x", {}, 10), (TerminalView::SearchMatchSummary{0, 3}));
    f.view.findNext("x", {}, false);
    f.view.findNext("x", {}, false);
    EXPECT_EQ(f.view.searchMatchSummary("x", {}, 10), (TerminalView::SearchMatchSummary{2, 3}));
    // The last argument caps the count: with a limit of 2 the third match is not counted, and the
    // current one is still number 2.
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
    // Nothing is selected yet, so there is no text to take.
    EXPECT_FALSE(actions.useSelectionForFind()->isEnabled());

    // With the bar never made, Find Next takes the shared search string with every option off.
    FindPasteboard::setString("ONE");
    actions.findNext()->trigger();
    EXPECT_EQ(f.selection(), (Span{{0, 0}, {3, 0}}));
    actions.findNext()->trigger();
    EXPECT_EQ(f.selection(), (Span{{8, 0}, {11, 0}}));

    f.select({4, 0}, {7, 0});
    // The selection was set directly on the service, so the actions are told to look at it again.
    actions.updateEnabled();
    ASSERT_TRUE(actions.useSelectionForFind()->isEnabled());
    actions.useSelectionForFind()->trigger();
    EXPECT_EQ(FindPasteboard::string(), "two");
    ASSERT_NE(f.view.findBar(), nullptr);
    EXPECT_FALSE(f.view.findBar()->isHidden());
    EXPECT_EQ(f.view.findBar()->searchField()->text(), "two");
    // Taking the selection as the search string does not move on to another match.
    EXPECT_EQ(f.selection(), (Span{{4, 0}, {7, 0}}));

    f.view.performTextFinderAction(TerminalFindActions::hideFindInterface);
    EXPECT_TRUE(f.view.findBar()->isHidden());
    EXPECT_TRUE(f.view.findActionEnabled(12));
    EXPECT_FALSE(f.view.findActionEnabled(4));
}

TEST(TerminalViewSearch, APlainSingleClickOnTheCommandLineMovesTheShellsCursor) {
    SearchView f(grid(40, 5));
    // Makes each cell 9 wide and 18 high, the numbers the mouse helper uses to hit the middle of a
    // cell in the top row.
    f.view.resize(40 * 9, 5 * 18);
    // The prompt fills columns 0 and 1, the command "abc" columns 2 to 4, and the cursor rests at
    // column 5.
    f.view.feed(std::string_view("\x1b]133;A;cl=line\a$ \x1b]133;B\aabc"));
    int64_t stamp = 0;
    const auto mouse = [&](QEvent::Type type, int col, Qt::KeyboardModifiers modifiers = {}) {
        const QPointF at(col * 9 + 4.5, 9);
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, f.view.mapToGlobal(at), Qt::LeftButton, held, modifiers);
        // Events of one gesture are 50 ms apart, close enough for two presses in a row to count as
        // a double click.
        event.setTimestamp(stamp += 50);
        QApplication::sendEvent(&f.view, &event);
    };
    const auto click = [&](int col, Qt::KeyboardModifiers modifiers = {}) {
        stamp += 5000; // far apart: never a double click
        mouse(QEvent::MouseButtonPress, col, modifiers);
        mouse(QEvent::MouseButtonRelease, col, modifiers);
    };
    // Returns what the click sent and empties the record for the next check. Waiting for the reply
    // is what makes an empty result meaningful: anything the click sent would have arrived before
    // it. The reply's 4 bytes are then cut out.
    const auto sent = [&] {
        // The terminal's reply to a status query comes after whatever the click sent.
        f.view.feed(std::string_view("\x1b[5n"));
        EXPECT_TRUE(runUntil([&] { return f.host.sent.find("\x1b[0n") != std::string::npos; }));
        std::string all = f.host.sent;
        all.erase(all.find("\x1b[0n"), 4);
        f.host.sent.clear();
        return all;
    };

    click(2, Qt::AltModifier); // a modifier the behaviour does not ask for
    EXPECT_EQ(sent(), "");
    EXPECT_FALSE(f.selection());
    click(2);
    // From column 5 to column 2 is three steps, so three cursor-left sequences.
    EXPECT_EQ(sent(), "\x1b[D\x1b[D\x1b[D");

    // The second click of a double click, and a drag, are not routed.
    f.view.feed(std::string_view("\x1b[1;6H"));
    stamp += 5000;
    mouse(QEvent::MouseButtonPress, 3);
    mouse(QEvent::MouseButtonRelease, 3);
    mouse(QEvent::MouseButtonPress, 3);
    mouse(QEvent::MouseButtonRelease, 3);
    // Column 5 to column 3 takes two steps; had the second click been routed too, there would be
    // more than two.
    EXPECT_EQ(sent(), "\x1b[D\x1b[D"); // the first click only
    // A selection left by the double click would by itself keep a click from being routed, and the
    // drag below would then prove nothing.
    f.view.terminal()->terminalLock().withLock([&] { f.view.selection()->selectNone(); });
    stamp += 5000;
    mouse(QEvent::MouseButtonPress, 2);
    mouse(QEvent::MouseMove, 4);
    mouse(QEvent::MouseButtonRelease, 4);
    EXPECT_EQ(sent(), "");
    // The press counted as a single click, so it was not the click count that held the drag back.
    EXPECT_EQ(f.view.pointerPressSnapshot().clickCount, 1);
}

} // namespace
} // namespace pallux
