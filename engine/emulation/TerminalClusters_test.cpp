// Grapheme clusters of several scalars are printed whole once their bytes have been printed before.
// Whatever the text and wherever the cursor is, a terminal fed the text at once (which takes that
// way, and the first time fills the cache it is served from) must end exactly like one fed a byte
// at a time (which joins scalar by scalar).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/unicode/Utf8.h"
#include "tests/support/TerminalComparison.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using test_support::describe;
using test_support::optionsOfSize;
using test_support::Pair;
using test_support::utf8;

const std::vector<std::string>& pieces() {
    static const std::vector<std::string> all = {
        // Clusters that widen, stay wide or stay narrow.
        utf8(U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"), utf8(U"\U0001F469\u200D\U0001F4BB"),
        utf8(U"\U0001F3F3\uFE0F\u200D\U0001F308"), utf8(U"\U0001F44D\U0001F3FD"), utf8(U"\U0001F1EF\U0001F1F5"),
        utf8(U"\U0001F1E9\U0001F1EA\U0001F1EB"), utf8(U"\u0915\u094D\u0937"), utf8(U"\u0915\u093F"), utf8(U"\u0915\u0947\u0915"),
        utf8(U"e\u0301"), utf8(U"a\u0302\u0323"), utf8(U"\u2764\uFE0F"), utf8(U"\u231A\uFE0E"), utf8(U"1\uFE0F\u20E3"),
        utf8(U"\u1100\u1161\u11A8"), utf8(U"\u0600\u0661"), utf8(U"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"),
        // Longer than the cache keeps.
        utf8(U"a\u0301\u0302\u0303\u0304\u0305\u0306\u0307\u0308\u0309\u030A\u030B\u030C\u030D\u030E\u030F\u0310\u0311"),
        // Pieces of clusters, and what breaks them.
        utf8(U"\u200D"), utf8(U"\u0301"), utf8(U"\U0001F3FB"), utf8(U"\uFE0F"), utf8(U"\u4E00"), utf8(U"\uAC00"),
        // Syllables and the jamo that join them, and kana, among which batches take a short path.
        utf8(U"\uAC01"), utf8(U"\u1161"), utf8(U"\u11A8"), utf8(U"\u3042\u4E01"), "x", " ",
        "\r", "\n", "\x1b[D", "\x1b[2D", "\x1b[C", "\x1b[9G", "\x1b[10G", "\x1b[1G", "\x1b[31m", "\x1b[44m", "\x1b[7m", "\x1b[m",
        "\x1b[4h", "\x1b[4l", "\x1b[1\"q", "\x1b[0\"q", "\x1b]8;;https://example.test/\x1b\\", "\x1b]8;;\x1b\\",
        "\x1b[?7l", "\x1b[?7h", "\x1b[5;1H",
        // A sequence cut short.
        "\xF0\x9F", "\xE2",
    };
    return all;
}

TEST(TerminalClusters, TextEndsAsScalarByScalarPrintingLeavesIt) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        std::mt19937 random(seed);
        std::string text;
        while (text.size() < 1500) {
            // Mostly clusters, so that the cache serves many of them.
            const size_t pick = random() % 3 ? random() % 18 : random() % pieces().size();
            text += pieces()[pick];
        }
        Pair pair(optionsOfSize(10, 5, 20));
        // Twice: the first time fills the cache, the second is served from it at other places.
        pair.feedBoth(text);
        pair.feedBoth(text);
        ASSERT_EQ(describe(pair.whole), describe(pair.bytewise)) << "seed " << seed;
    }
}

TEST(TerminalClusters, AClusterServedFromTheCacheIsTheClusterJoinedScalarByScalar) {
    struct Case {
        const char* name;
        std::u32string cluster;
        const char* cells; // the cell's text and width state at column 2 of row 0
    };
    const Case cases[] = {
        {"family", U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", "wide"},
        {"flag", U"\U0001F1EF\U0001F1F5", "wide"},
        {"conjunct widens", U"\u0915\u094D\u0937", "wide"},
        {"mark stays narrow", U"e\u0301", "narrow"},
        {"text presentation narrows", U"\u231A\uFE0E", "narrow"},
    };
    for (const Case& c : cases) {
        test_support::TerminalFixture f(optionsOfSize(20, 3));
        // Printed once to fill the cache, then again on the next row, at the same column.
        f.feed("ab" + utf8(c.cluster) + "z\r\nab" + utf8(c.cluster) + "z");
        for (int64_t row : {0, 1}) {
            const auto line = f.t().getLine(row);
            const PackedCell cell = line->packedCell(2);
            EXPECT_EQ(f.t().cellArena()->text(cell), utf8(c.cluster)) << c.name << ", row " << row;
            EXPECT_EQ(cell.widthStateCode(), std::string(c.cells) == "wide" ? 1 : 0) << c.name << ", row " << row;
            EXPECT_EQ(line->packedCell(std::string(c.cells) == "wide" ? 4 : 3).content(), uint32_t('z'))
                << c.name << ", row " << row;
        }
    }
}

TEST(TerminalClusters, WhatFollowsAClusterFromTheCacheIsJudgedAsScalarByScalarPrintingJudgesIt) {
    struct Case {
        const char* name;
        std::vector<std::string> writes; // each one call for the terminal fed at once
    };
    const std::string family = utf8(U"\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const Case cases[] = {
        // A consonant after a vowel sign and no linker starts a cluster of its own...
        {"consonant after a vowel sign", {utf8(U"\u0915\u0947\u0915\u0947\u0915 \u0915\u0947\u0915\u0947\u0915")}},
        // ...but joins a cluster that ends with a prefix.
        {"consonant after a prefix", {utf8(U"x\u0D4E\u0D4E\u0915 x\u0D4E\u0D4E\u0915 \u0D4E\u0D4E\u0915")}},
        // A cluster remembered before a stray byte is the start of a longer one later.
        {"longer cluster after a shorter one", {utf8(U"e\u0301") + "\xFF\r\n", utf8(U"e\u0301\u0302 e\u0301\u0302 e\u0301")}},
        // A cluster the write cuts off, between two scalars and inside one, goes on in the next.
        {"cluster cut between writes", {"ab" + family.substr(0, 14), family.substr(14) + " " + family + " " + family}},
        {"cluster cut inside a sequence", {"ab" + family.substr(0, 16), family.substr(16) + " " + family + " " + family}},
        // Flags and marks at the start of a run, where a batch begins.
        {"flags starting runs", {utf8(U"\U0001F1EF\U0001F1F5\U0001F1E9\U0001F1EA\r\n\U0001F1EF\U0001F1F5\U0001F1E9\U0001F1EA")}},
        {"flag after a lone indicator", {utf8(U"\U0001F1EF"), utf8(U"\U0001F1F5\U0001F1E9\U0001F1EA \U0001F1EF\U0001F1F5")}},
        {"mark after the first letter", {utf8(U"e\u0301x\r\ne\u0301x\r\nab\u0301 caf\u00E9")}},
    };
    for (const Case& c : cases) {
        Pair pair(optionsOfSize(30, 4, 10));
        // Twice: the first time fills the cache, the second is served from it.
        for (int pass = 0; pass < 2; ++pass)
            for (const std::string& write : c.writes)
                pair.feedBoth(write);
        EXPECT_EQ(describe(pair.whole), describe(pair.bytewise)) << c.name;
    }
}

TEST(TerminalClusters, ACharacterDroppedForWantOfRoomJoinsNothingToWhatFollows) {
    // Without auto-wrap, a wide character at the last column is dropped; the skin tone after it
    // then has no base, and must not join the flag before it, whether the two come in one write or
    // in two.
    const std::string flag = utf8(U"\U0001F1EF\U0001F1F5"), thumb = utf8(U"\U0001F44D"), tone = utf8(U"\U0001F3FD");
    for (bool oneWrite : {true, false}) {
        test_support::TerminalFixture f(optionsOfSize(10, 3));
        f.feed("\x1b[?7l\x1b[1;8H" + flag);
        if (oneWrite) {
            f.feed(thumb + tone);
        } else {
            f.feed(thumb);
            f.feed(tone);
        }
        EXPECT_EQ(f.t().cellArena()->text(f.t().getLine(0)->packedCell(7)), flag) << oneWrite;
    }
}

TEST(TerminalClusters, ARunWithCachedClustersThatOverrunsARowWithoutAutoWrapEndsAsScalarByScalarPrinting) {
    // The cells a run takes are cut at the last column: what is left of it, and what the next
    // character joins, follow from the characters before the cut, clusters among them.
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"mark, then ideographs past the edge", utf8(U"e\u0301\u4E00\u4E01\u4E02\u4E03\u4E04\u4E05\u4E06x")},
        {"flag, then kana and a mark past the edge", utf8(U"\U0001F1EF\U0001F1F5\u3042\u3044\u3046\u3048\u304A\u304B\u0301")},
        {"widened conjunct, then a wide character cut at the edge", utf8(U"\u0915\u094D\u0937abcdefg\u4E00z")},
        {"two clusters, then a mark on the last character", utf8(U"a\u0302\u0323\U0001F44D\U0001F3FDabcdefg\u0301\u4E00")},
        {"from the third column", "\x1b[3G" + utf8(U"e\u0301\U0001F1E9\U0001F1EA\uAC00\uAC01\uAC02\uAC03x")},
    };
    for (const Case& c : cases) {
        Pair pair(optionsOfSize(12, 4, 10));
        pair.feedBoth("\x1b[?7l");
        // Twice, on rows of their own: the first time fills the cache, the second is served from it.
        for (int pass = 0; pass < 2; ++pass)
            pair.feedBoth(c.text + "\r\n");
        EXPECT_EQ(describe(pair.whole), describe(pair.bytewise)) << c.name;
    }
}

} // namespace
} // namespace pallux
