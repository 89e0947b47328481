/*
 * Feeds short texts to a terminal of fixed size and checks which link is found at a cell and which
 * columns it covers on each row. Links in plain text are looked up with implicitLinkMatch through
 * implicitAt, those marked by an OSC 8 sequence with explicitLinkMatch, both under the terminal
 * lock. Positions are given as column, then row, counted from 0.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/emulation/Terminal.h"
#include "tests/support/TerminalFixture.h"

namespace pallux {
namespace {

using test_support::TerminalFixture;
using Ranges = std::vector<TerminalLinkMatch::RowRange>;

// The part of a match that the implicit tests compare; the looked-up row, its range and isExplicit
// are left out.
struct Found {
    std::string text;
    Ranges rowRanges;
    bool operator==(const Found&) const = default;
};

std::optional<Found> implicitAt(TerminalFixture& f, int64_t col, int64_t row) {
    // Text and ranges are copied out under the lock, so they can be compared after it is released.
    return f.t().terminalLock().withLock([&]() -> std::optional<Found> {
        const auto match = f.t().implicitLinkMatch({col, row}, f.t().buffer());
        if (!match) return std::nullopt;
        return Found{match->text, match->rowRanges};
    });
}

TEST(TerminalLinkLookup, FindsUrlsAndPathsInTheTextAroundACell) {
    struct Case {
        std::string text;
        int64_t col;
        std::optional<Found> expected;
    };
    // "go to " fills columns 0 to 5 and the URL has 21 characters, so its range is 6 to 27 and
    // column 26 is its last cell.
    const Case cases[] = {
        {"go to https://example.com/a, now", 8, Found{"https://example.com/a", {{0, {6, 27}}}}},
        {"go to https://example.com/a. now", 26, Found{"https://example.com/a", {{0, {6, 27}}}}},
        // The comma after the link and the blank after the line are not part of it.
        {"go to https://example.com/a, now", 27, std::nullopt},
        {"https://example.com", 40, std::nullopt},
        {"edit ./src/main.c please", 8, Found{"./src/main.c", {{0, {5, 17}}}}},
        {"cd /usr/local/bin", 5, Found{"/usr/local/bin", {{0, {3, 17}}}}},
        // A path from a variable is one; a match right after a "$" is not.
        {"echo $HOME/x.txt", 12, Found{"$HOME/x.txt", {{0, {5, 16}}}}},
        {"cost $/usr/share/x.txt", 8, std::nullopt},
        {"plain words only", 3, std::nullopt},
    };
    for (const Case& c : cases) {
        TerminalFixture f(test_support::optionsOfSize(80, 5));
        f.feed(c.text);
        EXPECT_EQ(implicitAt(f, c.col, 0), c.expected) << c.text << " @" << c.col;
    }
}

TEST(TerminalLinkLookup, JoinsALinkAcrossWrappedRowsAndAcrossAHardEndNearTheEdge) {
    // Soft wrap: 20 columns, the URL runs on into the next row.
    TerminalFixture wrapped(test_support::optionsOfSize(20, 5));
    wrapped.feed("see https://example.com/long/path end");
    // After "see ", 16 of the URL's 29 characters fit on row 0 and 13 run on. A lookup from either
    // row must give the whole link.
    const Found acrossWrap{"https://example.com/long/path", {{0, {4, 20}}, {1, {0, 13}}}};
    EXPECT_EQ(implicitAt(wrapped, 6, 0), acrossWrap);
    EXPECT_EQ(implicitAt(wrapped, 2, 1), acrossWrap);

    // A hard line end: joined when the upper part reaches column 64 of 80, not when it stops short.
    for (const int pad : {50, 40}) {
        TerminalFixture f(test_support::optionsOfSize(80, 5));
        // The URL part has 20 characters: pad 50 puts its last cell in column 70, pad 40 in column
        // 60.
        const std::string head = std::string(size_t(pad), 'x') + " https://example.com/";
        f.feed(head + "\r\n" + "rest/of/it end");
        const auto found = implicitAt(f, 2, 1);
        const int64_t upperEnd = int64_t(head.size());
        if (upperEnd - 1 >= 64) {
            EXPECT_EQ(found,
                      (Found{"https://example.com/rest/of/it", {{0, {pad + 1, upperEnd}}, {1, {0, 10}}}}))
                << pad;
        } else {
            EXPECT_NE(found ? found->text : "", "https://example.com/rest/of/it") << pad;
        }
    }
}

TEST(TerminalLinkLookup, MatchesAnOsc8RunOnItsRowOnly) {
    TerminalFixture f(test_support::optionsOfSize(10, 5));
    // Twelve linked characters start at column 2 of 10, so eight fill row 0 and four go on to row
    // 1. The semicolon inside the address must stay part of it.
    f.feed("ab\x1b]8;id=1;http://x.example/;q\x1b\\linktextmore\x1b]8;;\x1b\\z");
    f.t().terminalLock().withLock([&] {
        const auto match = f.t().explicitLinkMatch({4, 0}, f.t().buffer());
        ASSERT_TRUE(match);
        EXPECT_EQ(match->text, "http://x.example/;q");
        EXPECT_EQ(match->rowRanges, (Ranges{{0, {2, 10}}}));
        const auto next = f.t().explicitLinkMatch({1, 1}, f.t().buffer());
        ASSERT_TRUE(next);
        EXPECT_EQ(next->rowRanges, (Ranges{{1, {0, 4}}}));
        EXPECT_FALSE(f.t().explicitLinkMatch({1, 0}, f.t().buffer()));
    });
}

} // namespace
} // namespace pallux
