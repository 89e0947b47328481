/*
 * Exercises the search engine and its service against a real terminal that is fed text and escape
 * sequences. Searches run under the terminal lock, and results are compared as buffer columns,
 * rows and cell counts. Calls to next and previous go through the service and depend on the last
 * match, while all asks the engine directly and leaves that match alone. Tests of recycled or
 * rewritten rows compare the long-lived service with a newly built one, which has no earlier text
 * to fall back on.
 */
#include "engine/text/SearchEngine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/text/SearchService.h"
#include "tests/support/TerminalFixture.h"

namespace pallux {
namespace {

using test_support::TerminalFixture;

// A terminal with a search service whose clock the test sets.
struct SearchFixture : TerminalFixture {
    // The clock callback reads now through this at the time of the call, so a test moves time by
    // changing the member.
    explicit SearchFixture(TerminalOptions options = test_support::optionsOfSize(20, 4))
        : TerminalFixture(std::move(options)),
          service(std::make_shared<SearchService>(terminal, [this] { return now; })) {}

    // Runs the body with the terminal lock held, as the engine requires, and passes on its result.
    template <class F> auto locked(F&& body) { return t().terminalLock().withLock(std::forward<F>(body)); }
    std::optional<SearchResult> next(std::string_view term, SearchOptions o = {}) {
        return locked([&] { return service->findNext(term, o); });
    }
    std::optional<SearchResult> previous(std::string_view term, SearchOptions o = {}) {
        return locked([&] { return service->findPrevious(term, o); });
    }
    std::vector<SearchResult> all(std::string_view term, SearchOptions o = {}, int64_t limit = 1000) {
        return locked([&] { return service->engine().findAll(term, o, limit); });
    }
    // Where the matches start, as (col, row).
    std::vector<Position> starts(const std::vector<SearchResult>& results) {
        std::vector<Position> p;
        for (const auto& r : results)
            p.push_back({r.col, r.row});
        return p;
    }

    // Declared before service so that it already has its value when the service is constructed.
    double now = 1000;
    std::shared_ptr<SearchService> service;
};

SearchOptions caseSensitive() {
    return {.caseSensitive = true};
}
SearchOptions wholeWord() {
    return {.wholeWord = true};
}
SearchOptions regex(bool cs = false) {
    return {.caseSensitive = cs, .regex = true};
}

// 10,000 lines of scrollback with a needle every 1,000 lines, a capitalised one and a plural one.
struct LongScrollback : SearchFixture {
    // The 10,000 lines and the cursor's row make 10,001 rows, which fit into 24 + 10,000, so line
    // i sits in row i until more is fed.
    LongScrollback() : SearchFixture(test_support::optionsOfSize(80, 24, 10000)) {
        std::string text;
        for (int i = 0; i < 10000; ++i) {
            std::string line = "line " + std::to_string(i);
            // Gives ten needles, at 500, 1500 and so on up to 9500. With the capitalised and the
            // plural one, a search without case finds 12.
            if (i % 1000 == 500) line += " a needle here";
            if (i == 7777) line += " Needle";
            if (i == 8888) line += " needles id=42";
            text += line + "\r\n";
        }
        feed(text);
    }
};

TEST(SearchEngine, FindsNeedlesInALongScrollbackForwardBackwardAndAround) {
    LongScrollback f;
    std::vector<int64_t> rows;
    for (int i = 0; i < 12; ++i)
        rows.push_back(f.next("needle", caseSensitive())->row);
    // Eleven rows match with case, so the twelfth search wraps around to row 500.
    EXPECT_EQ(rows,
              (std::vector<int64_t>{500, 1500, 2500, 3500, 4500, 5500, 6500, 7500, 8500, 8888, 9500, 500}));

    const auto r = f.next("needle", caseSensitive());
    EXPECT_EQ(*r, (SearchResult{"needle", 12, 1500, 6}));
    EXPECT_EQ(f.previous("needle", caseSensitive())->row, 500);
    EXPECT_EQ(f.previous("needle", caseSensitive())->row, 9500); // around the top

    // Without a last match, the previous search starts from the bottom row.
    f.locked([&] { f.service->reset(); });
    EXPECT_EQ(f.previous("needle", caseSensitive())->row, 9500); // from the bottom
    EXPECT_EQ(f.starts(f.all("needle")).size(), 12u);            // the capital one too
    EXPECT_EQ(f.starts(f.all("needle", caseSensitive())).size(), 11u);
    EXPECT_EQ(f.all("needle", wholeWord()).size(), 11u); // not "needles"
    // With case on, the upper-case term equals neither the lower-case needles nor the capitalised
    // one.
    EXPECT_EQ(f.all("NEEDLE", {.caseSensitive = true, .wholeWord = true}).size(), 0u);

    const auto id = f.all("(?<=id=)\\d+", regex());
    ASSERT_EQ(id.size(), 1u);
    EXPECT_EQ(id[0], (SearchResult{"42", 21, 8888, 2}));
}

TEST(SearchEngine, ARingThatScrollsOnIsSearchedAsItIsNow) {
    // A full ring keeps its line count while it scrolls, and a full-screen program rewrites rows in
    // place: neither may leave cached text behind.
    SearchFixture f(test_support::optionsOfSize(20, 4, 6));
    // Six blank rows and five lines make 11 rows for a ring of 4 + 6 = 10, so the ring is full and
    // one row has already been recycled.
    f.feed("\r\n\r\n\r\n\r\n\r\n\r\nold 0\r\nold 1\r\nold 2\r\nold 3\r\nold 4");
    ASSERT_EQ(f.locked([&] { return f.b().lines().count(); }), 10);
    EXPECT_EQ(f.all("old").size(), 5u);
    EXPECT_EQ(f.all("new").size(), 0u);

    f.feed("\r\nnew 5\r\nnew 6\r\nnew 7");
    // A service built for this one call has cached nothing before, so its result serves as the
    // reference.
    const auto fresh = [&](std::string_view term) {
        SearchService other(f.terminal);
        return f.locked([&] { return other.engine().findAll(term, {}, 100); });
    };
    EXPECT_EQ(f.all("old"), fresh("old"));
    EXPECT_EQ(f.all("new"), fresh("new"));
    EXPECT_EQ(f.all("new").size(), 3u);

    // The cursor goes to the top left of the screen, where \"new 8\" overwrites \"old 4\" in
    // place. No row scrolls, so neither the line count nor the row positions change.
    f.feed("\x1b[1;1Hnew 8");
    EXPECT_EQ(f.all("new"), fresh("new"));
    EXPECT_EQ(f.next("old")->row, fresh("old").at(0).row);
}

TEST(SearchEngine, AFullTenThousandLineScrollbackThatScrollsOnIsSearchedAsItIsNow) {
    LongScrollback f;
    std::string filler;
    // 10,001 + 30 rows exceed the ring's 10,024 by 7, which is the shift expected below.
    for (int i = 0; i < 30; ++i)
        filler += "filler\r\n";
    f.feed(filler);
    const int64_t full = f.locked([&] { return f.b().lines().maxLength(); });
    ASSERT_EQ(f.locked([&] { return f.b().lines().count(); }), full);
    // Searched while full, so the cache holds these rows; 7 lines have been recycled so far.
    EXPECT_EQ(f.next("needle")->row, 500 - 7);

    std::string later;
    for (int i = 0; i < 600; ++i)
        later += "later " + std::to_string(i) + (i == 599 ? " fresh needle" : "") + "\r\n";
    f.feed(later);
    ASSERT_EQ(f.locked([&] { return f.b().lines().count(); }), full);
    // 607 lines recycled: the needle of line 500 is gone, the fresh one is in.
    SearchService fresh(f.terminal);
    EXPECT_EQ(f.all("needle"), f.locked([&] { return fresh.engine().findAll("needle", {}, 1000); }));
    // One needle was recycled and one was added, so the total stays at 12.
    EXPECT_EQ(f.all("needle").size(), 12u);
    // Forgets the last match so that the next search starts from the top again.
    f.locked([&] { f.service->reset(); });
    EXPECT_EQ(f.next("needle")->row, 1500 - 607);
    EXPECT_EQ(f.next("fresh needle")->row, 10000 + 30 + 599 - 607);
    // Row 500 was among the 607 recycled ones, so its text must not turn up from the cache.
    EXPECT_EQ(f.previous("line 500 a needle"), std::nullopt);
}

TEST(SearchEngine, TheCacheIsKeptWhileFreshAndRebuiltAfterAPauseOrANewLine) {
    SearchFixture f;
    f.feed("alpha");
    f.all("alpha");
    // The entry's address serves as its identity: the same pointer later means that the row was
    // not built again.
    const auto* first = f.locked([&] { return f.service->lineCache().cachedEntry(0); });
    ASSERT_NE(first, nullptr);
    f.now += 14;
    f.all("alpha");
    EXPECT_EQ(f.locked([&] { return f.service->lineCache().cachedEntry(0); }), first);
    f.now += 16;
    // Calls the cache directly, because a search would fill row 0 again and hide that the entry
    // was dropped.
    f.locked([&] { f.service->lineCache().initLinesCache(); });
    EXPECT_EQ(f.locked([&] { return f.service->lineCache().cachedEntry(0); }), nullptr);
}

TEST(SearchEngine, MatchesRunAcrossSoftWrapsAndWideCharactersThatMoved) {
    SearchFixture f(test_support::optionsOfSize(10, 4));
    f.feed("1234567hello");
    // Three letters fit into columns 7 to 9 and two go on the next row, so the size of 5 spans the
    // wrap.
    EXPECT_EQ(*f.next("hello"), (SearchResult{"hello", 7, 0, 5}));
    // A wide character that did not fit in the last column leaves no space in the text.
    f.feed("\r\n\r\n123456789\xe4\xb8\x80z");
    const auto r = f.next("9\xe4\xb8\x80z");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->row, 3);
    EXPECT_EQ(r->col, 8);
    // Two columns remain from column 8 on, one of them the blank cell the wide character left. The
    // next row adds two for that character and one for z.
    EXPECT_EQ(r->size, 10 - 8 + 3);
    // Trailing never-written cells are not text; typed trailing spaces are.
    f.feed("\x1b[4;1Hab  ");
    EXPECT_EQ(f.all("ab  ").size(), 1u);
    // A third space would have to come from a cell that was not written.
    EXPECT_EQ(f.all("ab   ").size(), 0u);
}

TEST(SearchEngine, OptionsDecideWhatCountsAsAMatch) {
    // One line of text, a search, and the columns where its matches should start.
    struct Case {
        std::string text;
        std::string term;
        SearchOptions options;
        std::vector<int64_t> columns;
    };
    // Among the whole-word cases, \"a cat. cats my_cat\" matches at column 2 alone: the full stop
    // separates words, while the s and the underscore do not.
    const Case cases[] = {
        {"a cat. cats my_cat", "cat", wholeWord(), {2}},
        {"cat", "cat", wholeWord(), {0}},
        {"Straße STRASSE", "strasse", {}, {0, 7}}, // full case folding
        {"Straße STRASSE", "strasse", caseSensitive(), {}},
        {"cafe\xcc\x81 cafe", "cafe", {}, {5}},                  // an accent joins its letter
        {"caf\xc3\xa9 cafe\xcc\x81", "caf\xc3\xa9", {}, {0, 5}}, // canonically equal
        {"xxx", "x*", regex(), {0}},
        {"ab(", "(", regex(), {}},
        {"Foo foo", "foo", regex(true), {4}},
        {"Foo foo", "fOO", regex(), {0, 4}},
        {"foo_bar foo", "fo+", {.regex = true, .wholeWord = true}, {8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.term);
        // A new terminal for each case means no selection or cached term carries over, and 40
        // columns keep each text on one row.
        SearchFixture f(test_support::optionsOfSize(40, 3));
        f.feed(c.text);
        std::vector<int64_t> columns;
        for (const auto& r : f.all(c.term, c.options))
            columns.push_back(r.col);
        EXPECT_EQ(columns, c.columns);
        EXPECT_EQ(f.next(c.term, c.options).has_value(), !c.columns.empty()); // and no error
    }
}

TEST(SearchEngine, ALineWhoseFirstRowScrolledAwayIsNotSearched) {
    SearchFixture f(test_support::optionsOfSize(10, 3, 1));
    // The first line takes two rows, so there are five rows for a ring of 3 + 1 = 4. The row with
    // the digits is recycled and its continuation, \"target\", becomes row 0.
    f.feed("0123456789target\r\nrow\r\nrow\r\nrow");
    f.t().terminalLock().withLock([&] { ASSERT_TRUE(f.b().lines()[0]->isWrapped()); });
    EXPECT_FALSE(f.next("target"));
    EXPECT_EQ(f.all("row").size(), 3u);
}

TEST(SearchEngine, FindAllKeepsBufferOrderAndItsLimit) {
    SearchFixture f;
    f.feed("b a\r\na b a");
    EXPECT_EQ(f.starts(f.all("a")), (std::vector<Position>{{2, 0}, {0, 1}, {4, 1}}));
    EXPECT_EQ(f.starts(f.all("a", {}, 1)), (std::vector<Position>{{2, 0}}));
    // A limit of zero and an empty term both end the search before any line is read.
    EXPECT_TRUE(f.all("a", {}, 0).empty());
    EXPECT_TRUE(f.all("").empty());
}

TEST(SearchService, RemembersTheTermAndTheSpanOfTheLastMatch) {
    SearchFixture f(test_support::optionsOfSize(80, 24));
    f.feed("\x1b[11;79Habcd");
    const auto r = f.next("abc");
    // The escape sequence counts from 1, so 11;79 is row 10, column 78. Two letters fit there and
    // c wraps, which puts the end of the span at column 1 of row 11.
    EXPECT_EQ(*r, (SearchResult{"abc", 78, 10, 3}));
    EXPECT_EQ(f.service->lastSelection, (SearchSelection{{78, 10}, {1, 11}}));

    // A new term may match right at the selection; the same term again moves on.
    f.feed("\x1b[1;1Habc abc");
    f.service->lastSelection = SearchSelection{{0, 0}, {3, 0}};
    // The remembered term is still \"abc\", so the search starts at the selection's end, column 3,
    // and finds the second one.
    EXPECT_EQ(f.next("abc")->col, 4);
    f.service->lastSelection = SearchSelection{{0, 0}, {3, 0}};
    // \"ab\" differs from the remembered term, so the search starts at the selection's start and
    // may match there.
    EXPECT_EQ(f.next("ab")->col, 0);
    EXPECT_FALSE(f.next(""));
    // An empty term finds nothing and also clears the remembered term.
    EXPECT_FALSE(f.service->state().cachedSearchTerm);
    f.service->lastSelection = SearchSelection{{0, 0}, {3, 0}};
    EXPECT_EQ(f.next("ab")->col, 0); // a new term again after the empty one

    // Invalidating drops the last result but keeps the remembered term.
    f.locked([&] { f.service->invalidate(); });
    EXPECT_TRUE(f.service->state().cachedSearchTerm);
    EXPECT_FALSE(f.service->lastResult);
}

} // namespace
} // namespace pallux
