#include "engine/view/TerminalViewFind.h"

#include <gtest/gtest.h>

#include "engine/text/SearchService.h"
#include "engine/text/SelectionService.h"
#include "engine/view/FindPasteboard.h"
#include "tests/support/TerminalFixture.h"

namespace pallux {
namespace {

using Span = std::pair<Position, Position>;

// A view's side of find without a widget: the terminal, its services, and a find bar that is only
// its state.
class FakeFindHost : public TerminalViewFind::Host {
public:
    explicit FakeFindHost(TerminalOptions options = ::pallux::test_support::optionsOfSize(20, 4))
        : fixture(std::move(options)) {
        FindPasteboard::clear();
    }

    ::pallux::test_support::TerminalFixture fixture;
    SearchService searchService{fixture.terminal};
    SelectionService selectionService{fixture.terminal, false};
    int viewportMoves = 0;
    bool barExists = false;
    bool barShown = false;
    std::string barText;
    SearchOptions barOptions;
    int focusesToCells = 0;

    Terminal& terminal() override { return fixture.t(); }
    SearchService* search() override { return &searchService; }
    SelectionService* selection() override { return &selectionService; }
    std::optional<std::string> selectedText() override {
        return fixture.t().terminalLock().withLock([&]() -> std::optional<std::string> {
            if (!selectionService.active()) return std::nullopt;
            return selectionService.getSelectedText();
        });
    }
    void viewportMovedToMatch() override { ++viewportMoves; }
    std::optional<SearchOptions> findBarOptions() override {
        if (!barExists) return std::nullopt;
        return barOptions;
    }
    std::optional<std::string> shownFindBarTerm() override {
        if (!barShown) return std::nullopt;
        return barText;
    }
    void showFindBar(const std::optional<std::string>& term) override {
        barExists = barShown = true;
        if (term) barText = *term;
    }
    void hideFindBar() override {
        barShown = false;
        ++focusesToCells;
    }

    std::optional<Span> selected() {
        return fixture.t().terminalLock().withLock([&]() -> std::optional<Span> {
            if (!selectionService.active()) return std::nullopt;
            return Span{selectionService.start(), selectionService.end()};
        });
    }
    void select(Position start, Position end) {
        fixture.t().terminalLock().withLock([&] { selectionService.setSelection(start, end); });
    }
    int64_t top() {
        return fixture.t().terminalLock().withLock([&] { return fixture.b().yDisp(); });
    }
};

struct FindFixture {
    FakeFindHost host;
    TerminalViewFind find{host};
    explicit FindFixture(TerminalOptions options = ::pallux::test_support::optionsOfSize(20, 4)) : host(std::move(options)) {}
};

TEST(TerminalViewFind, FindsOnFromTheSelectionAndWrapsAroundBothEnds) {
    FindFixture f;
    f.host.fixture.feed("ab xx ab\r\nab");
    // From the user's own selection (the "xx"), not from the top.
    f.host.select({3, 0}, {5, 0});
    EXPECT_TRUE(f.find.findNext("ab", {}, false));
    EXPECT_EQ(f.host.selected(), (Span{{6, 0}, {8, 0}}));
    EXPECT_TRUE(f.find.findNext("ab", {}, false));
    EXPECT_EQ(f.host.selected(), (Span{{0, 1}, {2, 1}}));
    EXPECT_TRUE(f.find.findNext("ab", {}, false));
    EXPECT_EQ(f.host.selected(), (Span{{0, 0}, {2, 0}})) << "past the last match, the first";
    EXPECT_TRUE(f.find.findPrevious("ab", {}, false));
    EXPECT_EQ(f.host.selected(), (Span{{0, 1}, {2, 1}})) << "before the first match, the last";
    EXPECT_EQ(f.find.matchSummary("ab", {}, 10), (TerminalViewFind::MatchSummary{3, 3}));

    // A miss ends the selection; so does clearing the search, which also forgets the current match.
    EXPECT_FALSE(f.find.findNext("zz", {}, false));
    EXPECT_FALSE(f.host.selected());
    f.find.findNext("ab", {}, false);
    f.find.clearSearch();
    EXPECT_FALSE(f.host.selected());
    EXPECT_EQ(f.find.matchSummary("ab", {}, 10).index, 0);
    EXPECT_EQ(f.host.viewportMoves, 0);
}

TEST(TerminalViewFind, AMatchOffScreenIsScrolledToTheMiddleAndOneOnScreenIsNot) {
    FindFixture f(::pallux::test_support::optionsOfSize(20, 4, 1000));
    std::string text;
    for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + (i == 40 ? " needle" : "") + "\r\n";
    f.host.fixture.feed(text);
    EXPECT_TRUE(f.find.findNext("needle", {}, true));
    EXPECT_EQ(f.host.top(), 40 - 2);
    EXPECT_EQ(f.host.viewportMoves, 1);
    EXPECT_TRUE(f.find.findPrevious("needle", {}, true));
    EXPECT_EQ(f.host.viewportMoves, 1);
    // Not asked to scroll: the viewport stays.
    EXPECT_TRUE(f.find.findNext("line 3", {}, false));
    EXPECT_EQ(f.host.top(), 38);
    EXPECT_EQ(f.host.viewportMoves, 1);
}

TEST(TerminalViewFind, CommandsFindTheShownBarsTermElseTheSharedOneAndTheBarsEditsSearch) {
    FindFixture f;
    f.host.fixture.feed("one two one two");
    // Nothing to find yet: no search, no selection.
    f.find.performFindPanelAction(TerminalViewFind::nextMatch);
    EXPECT_FALSE(f.host.selected());

    // Use Selection for Find: the selection becomes the shared term and fills the shown bar, and
    // the search starts at the selection itself.
    f.host.select({4, 0}, {7, 0});
    f.find.performFindPanelAction(TerminalViewFind::setSearchString);
    EXPECT_EQ(FindPasteboard::string(), "two");
    EXPECT_TRUE(f.host.barShown);
    EXPECT_EQ(f.host.barText, "two");
    EXPECT_EQ(f.find.findBarTerm(), "two");
    EXPECT_EQ(f.host.selected(), (Span{{4, 0}, {7, 0}}));

    // While the bar shows, its own term is looked for and becomes the shared one.
    f.host.barText = "one";
    f.find.performFindPanelAction(TerminalViewFind::nextMatch);
    EXPECT_EQ(f.host.selected(), (Span{{8, 0}, {11, 0}}));
    EXPECT_EQ(FindPasteboard::string(), "one");

    // Hidden, the bar's term is ignored for the shared one, and its toggles still apply.
    f.find.performTextFinderAction(TerminalViewFind::hideFindInterface);
    EXPECT_FALSE(f.host.barShown);
    EXPECT_EQ(f.host.focusesToCells, 1);
    f.host.barText = "two";
    FindPasteboard::setString("ONE");
    f.host.barOptions.caseSensitive = true;
    f.find.performFindPanelAction(TerminalViewFind::previousMatch);
    EXPECT_FALSE(f.host.selected()) << "a case-sensitive ONE is nowhere";
    f.host.barOptions.caseSensitive = false;
    f.find.performFindPanelAction(TerminalViewFind::previousMatch);
    EXPECT_EQ(f.host.selected(), (Span{{8, 0}, {11, 0}}));

    // The bar's edits search on from the current match, which a grown term may keep; a toggle
    // searches again; an empty field clears.
    f.find.findBarSearchChanged("tw");
    EXPECT_EQ(f.host.selected(), (Span{{12, 0}, {14, 0}}));
    SearchOptions caseSensitive;
    caseSensitive.caseSensitive = true;
    f.find.findBarSearchChanged("TW");
    EXPECT_EQ(f.host.selected(), (Span{{12, 0}, {14, 0}}));
    f.find.findBarOptionsChanged(caseSensitive);
    EXPECT_FALSE(f.host.selected());
    f.find.findBarOptionsChanged({});
    f.find.findBarSearchChanged("");
    EXPECT_FALSE(f.host.selected());
    EXPECT_EQ(f.find.findBarTerm(), "");
}

} // namespace
} // namespace pallux
