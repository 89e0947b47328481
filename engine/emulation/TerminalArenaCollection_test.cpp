#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/unicode/Utf8.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using test_support::optionsOfSize;
using test_support::TerminalFixture;
using C = Attribute::Color;

using test_support::CSI;
const std::string clearAll = CSI + "0m" + CSI + "H" + CSI + "2J" + CSI + "3J";

Attribute boldRed() {
    Attribute a;
    a.fg = C::ansi256(1);
    a.style = CharacterStyle::bold;
    return a;
}

// Distinct styles and clusters, by number, that no test sequence prints.
std::string floodStyleSequence(uint32_t n) {
    return CSI + "2;3;38;2;" + std::to_string((n >> 16) & 255) + ";" + std::to_string((n >> 8) & 255) + ";" +
           std::to_string(n & 255) + "m";
}
// A letter and one combining mark, so that printing it interns this one cluster only: 636 letters
// (ASCII, Latin Extended, Cyrillic) times 112 marks.
std::string floodCluster(uint32_t n) {
    static const std::vector<char32_t> letters = [] {
        std::vector<char32_t> out;
        for (char32_t c = 'A'; c <= 'Z'; ++c)
            out.push_back(c);
        for (char32_t c = 'a'; c <= 'z'; ++c)
            out.push_back(c);
        for (char32_t c = 0x100; c <= 0x24F; ++c)
            out.push_back(c);
        for (char32_t c = 0x400; c <= 0x4FF; ++c)
            if (c < 0x482 || c > 0x489) out.push_back(c);
        return out;
    }();
    std::string out;
    platform::Utf8::append(out, letters[n % letters.size()]);
    platform::Utf8::append(out, char32_t(0x300 + (n / letters.size()) % 112));
    return out;
}

// Twice a table's worth of new entries that nothing holds: every id a collection frees is handed out
// again at least once.
void floodArena(Terminal& t) {
    t.terminalLock().withLock([&] {
        CellArena& arena = *t.cellArena();
        for (uint32_t n = 0; n < 2 * 65536; ++n) {
            Attribute a;
            a.fg = C::trueColor(uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n));
            a.style = CharacterStyle::italic;
            ASSERT_TRUE(arena.intern(a));
            ASSERT_TRUE(arena.intern(std::vector<uint32_t>{'z', 0x10000 + n}));
        }
    });
}

PackedCell cellOf(const BufferLine& line, int64_t col) {
    return line.packedCell(col);
}
Attribute attributeOf(Terminal& t, PackedCell cell) {
    return cell.kind() >= 2 ? CellArena::blankAttribute(cell) : t.cellArena()->attribute(cell.styleId());
}
std::string textOf(Terminal& t, PackedCell cell) {
    return t.cellArena()->text(cell);
}
BufferLine& cursorLine(TerminalFixture& f) {
    return *f.b().lines()[f.b().yBase() + f.b().y()];
}

TEST(TerminalArenaCollection, AHostileStreamThenAClearLeavesRoomForNewStylesAndClusters) {
    // The history keeps every cell of the stream, so the stream fills both tables with entries
    // still in use, and what comes after the tables filled loses its style and marks.
    TerminalFixture f(optionsOfSize(80, 25, 900));
    f.feed(CSI + "1;31mR" + "e\xcc\x81" + CSI + "0m");
    auto& arena = f.t().cellArena();

    // What the drawing side copied before the stream: an arena copy and a row packed against it.
    std::shared_ptr<CellArena> copy;
    BufferLinePointer copiedRow;
    f.t().terminalLock().withLock([&] {
        copy = CellArena::snapshotOf(*arena);
        copiedRow = BufferLine::make(1, PackedCell(), std::nullopt, false,
                                     BidiPresentationState::defaultState(), copy);
        copiedRow->copyForSnapshot(*f.b().lines()[0], copy);
    });

    // Every cell a style and a cluster of its own.
    std::string stream;
    for (uint32_t n = 0; n < 70000; ++n)
        stream += floodStyleSequence(n) + floodCluster(n);
    f.feed(stream);
    ASSERT_EQ(arena->attributeCount(), 65536);
    ASSERT_EQ(arena->graphemeCount(), 65535u);
    // Both tables are full of entries the history still shows.
    ASSERT_EQ(arena->freeAttributeCount(), 0);
    ASSERT_EQ(arena->freeGraphemeCount(), 0);
    const PackedCell last = cellOf(cursorLine(f), f.b().x() - 1);
    ASSERT_EQ(last.styleId(), 0);
    ASSERT_EQ(textOf(f.t(), last), floodCluster(69999).substr(0, 1));

    f.feed(clearAll);
    Attribute fresh;
    fresh.fg = C::trueColor(1, 2, 3);
    fresh.style = CharacterStyle::underline;
    fresh.underlineStyle = UnderlineStyle::curly;
    fresh.underlineColor = C::ansi256(200);
    const std::string cluster = "Q\xcc\x87\xcc\xa3\xcc\x88"; // Q and three marks: new to the table
    f.feed(fresh.sgrSequence() + cluster);
    const PackedCell cell = cellOf(cursorLine(f), 0);
    EXPECT_NE(cell.styleId(), 0);
    EXPECT_EQ(attributeOf(f.t(), cell), fresh);
    EXPECT_EQ(cell.kind(), PackedCell::grapheme);
    EXPECT_EQ(textOf(f.t(), cell), cluster);
    EXPECT_EQ(arena->collectionEpoch(), 2u); // once for each table, after the clear

    f.t().terminalLock().withLock([&] {
        // The copy from before the stream is brought level across both collections: the live
        // cells read the same in it.
        EXPECT_TRUE(copy->synchronizeSnapshotPrefix(*arena));
        EXPECT_TRUE(copy->preservesEncoding(*arena));
        copiedRow->copyForSnapshot(cursorLine(f), copy);
        EXPECT_EQ(copy->attribute(copiedRow->packedCell(0).styleId()), fresh);
        EXPECT_EQ(copy->text(copiedRow->packedCell(0)), cluster);
    });
}

TEST(TerminalArenaCollection, EverythingThatHoldsAStyleKeepsItsIdAndMeaning) {
    Attribute blueBackground;
    blueBackground.bg = C::ansi256(4);
    const std::string boldRedSgr = CSI + "1;31m";
    const std::string markedE = "e\xcc\x81";
    auto rowHoldsBoldRedAndTheCluster = [&](TerminalFixture& f, const BufferLine& line) {
        EXPECT_EQ(attributeOf(f.t(), cellOf(line, 0)), boldRed());
        EXPECT_EQ(textOf(f.t(), cellOf(line, 1)), markedE);
    };
    struct Case {
        std::string name;
        std::string setUp;
        Attribute held; // the one attribute that only the holder keeps
        std::function<void(TerminalFixture&)> check;
    };
    const std::vector<Case> cases = {
        {"a line of the history", boldRedSgr + "A" + markedE + CSI + "0m" + "\r\n\r\n\r\n\r\n\r\n", boldRed(),
         [&](TerminalFixture& f) {
             ASSERT_GT(f.b().yBase(), 0);
             rowHoldsBoldRedAndTheCluster(f, *f.b().lines()[0]);
         }},
        {"the alternate screen behind the normal one",
         CSI + "?47h" + boldRedSgr + "A" + markedE + CSI + "0m" + CSI + "?47l", boldRed(),
         [&](TerminalFixture& f) { rowHoldsBoldRedAndTheCluster(f, *f.t().altBuffer().lines()[0]); }},
        {"the saved cursor",
         boldRedSgr +
             "\x1b"
             "7" +
             CSI + "0m",
         boldRed(),
         [&](TerminalFixture& f) {
             f.feed("\x1b"
                    "8X");
             EXPECT_EQ(attributeOf(f.t(), cellOf(cursorLine(f), 0)), boldRed());
         }},
        {"the saved cursor of the alternate screen",
         CSI + "?47h" + boldRedSgr +
             "\x1b"
             "7" +
             CSI + "0m",
         boldRed(),
         [&](TerminalFixture& f) {
             f.feed("\x1b"
                    "8X");
             EXPECT_EQ(attributeOf(f.t(), cellOf(cursorLine(f), 0)), boldRed());
         }},
        {"the current style", boldRedSgr, boldRed(),
         [&](TerminalFixture& f) {
             f.feed("X");
             EXPECT_EQ(attributeOf(f.t(), cellOf(cursorLine(f), 0)), boldRed());
         }},
        {"the erase cells", CSI + "1;44m", blueBackground,
         [&](TerminalFixture& f) {
             f.feed(CSI + "2K");
             EXPECT_EQ(attributeOf(f.t(), cellOf(cursorLine(f), 3)), blueBackground);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture f(optionsOfSize(10, 4, 20));
        const auto& arena = f.t().cellArena();
        f.feed(c.setUp);
        const auto id = arena->find(c.held);
        ASSERT_TRUE(id);
        floodArena(f.t());
        ASSERT_GT(arena->collectionEpoch(), 0u);
        EXPECT_EQ(arena->find(c.held), id);
        EXPECT_EQ(arena->attribute(*id), c.held);
        c.check(f);
    }
}

TEST(TerminalArenaCollection, ThePrintPathForgetsClusterIdsThatWereFreed) {
    struct Case {
        std::string name;
        std::vector<std::string> feeds; // printed at the top left, each its own feed
    };
    const std::vector<Case> cases = {
        {"a cluster printed whole", {"\xc3\xa4\xcc\x81"}},
        {"a mark that joins in a later run", {"\xc3\xa4", "\xcc\x81"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture f(optionsOfSize(10, 4, 20));
        for (int pass = 0; pass < 2; ++pass) {
            f.feed(clearAll);
            for (const auto& part : c.feeds)
                f.feed(part);
            const PackedCell cell = cellOf(cursorLine(f), 0);
            ASSERT_EQ(cell.kind(), PackedCell::grapheme);
            EXPECT_EQ(textOf(f.t(), cell), "\xc3\xa4\xcc\x81") << "pass " << pass;
            // The cell goes, and its id is handed out to others.
            f.feed(clearAll);
            floodArena(f.t());
        }
    }
}

TEST(TerminalArenaCollection, AWidenedCellsRightHalfFollowsItsStyleIdsNewMeaning) {
    TerminalFixture f(optionsOfSize(10, 4, 20));
    const std::string widened = "\xe2\x98\xba\xef\xb8\x8f"; // U+263A and the emoji selector
    f.feed(CSI + "44m" + widened);
    const PackedCell first = cellOf(cursorLine(f), 0);
    ASSERT_EQ(first.widthStateCode(), 1);
    const uint16_t style = first.styleId();

    f.feed(clearAll);
    floodArena(f.t());
    const Attribute now = f.t().cellArena()->attribute(style);
    ASSERT_NE(now.bg, C::ansi256(4)); // the id went to another style
    f.feed(now.sgrSequence() + widened);
    ASSERT_EQ(f.t().curStyleID(), style);
    const PackedCell right = cellOf(cursorLine(f), 1);
    EXPECT_EQ(right.widthStateCode(), 2);
    EXPECT_EQ(attributeOf(f.t(), right), now);
}

// A program printing screen after screen of cells, each in its own 256-colour pair, bold, italic and
// underlined, fills the style table again and again; what is printed afterwards in a plain style
// must carry that style.
TEST(TerminalArenaCollection, StylesPrintedAfterScreensOfDistinctStylesKeepTheirMeaning) {
    TerminalFixture f(optionsOfSize(80, 24, 100));
    // Every pair twice, underlined and not: twice the table's worth.
    for (uint32_t n = 0; n < 2 * 65536; n += 80 * 24)
        f.feed(test_support::distinctStyleCells(n, 80 * 24));
    ASSERT_GT(f.t().cellArena()->collectionEpoch(), 0u);
    f.feed(CSI + "0m" + CSI + "2J" + CSI + "H" + CSI + "1;31mR" + CSI + "0m x");
    const BufferLine& line = *f.b().lines()[f.b().yBase()];
    EXPECT_EQ(attributeOf(f.t(), cellOf(line, 0)), boldRed());
    EXPECT_EQ(attributeOf(f.t(), cellOf(line, 2)), Attribute());
}

} // namespace
} // namespace pallux
