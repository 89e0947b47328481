#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <map>

#include "engine/screen/UnicodeWidthData.h"
#include "platform/unicode/GraphemeBreakData.h"
#include "platform/unicode/Utf8.h"
#include "tests/support/TerminalComparison.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TerminalTestAccess.h"
#include "tests/support/TestBytes.h"
#include "tests/support/UcdText.h"

namespace pallux {
namespace {

using ::testing::ElementsAreArray;
using test_support::optionsOfSize;
using test_support::TerminalFixture;
using test_support::utf8;

// Each cell of a screen row as "text/width state", never-written cells as "_".
std::vector<std::string> cells(TerminalFixture& f, int64_t row, int64_t count) {
    std::vector<std::string> out;
    const auto line = f.t().getLine(row);
    for (int64_t c = 0; c < count; ++c) {
        const PackedCell cell = line->packedCell(c);
        std::string text = f.t().cellArena()->text(cell);
        if (text == std::string(1, '\0')) text = "_";
        out.push_back(text + "/" + std::to_string(cell.widthStateCode()));
    }
    return out;
}

struct PrintCase {
    const char* name;
    std::vector<std::string> feeds;
    std::vector<std::string> expectedCells; // from column 0 of row 0
    int64_t expectedX;
};

TEST(TerminalPrint, DecodingJoiningAndWidths) {
    const std::string e = "e", acute = utf8(U"\u0301");
    const PrintCase cases[] = {
        {"mark in the same run", {e + acute}, {utf8(U"e\u0301") + "/0", "_/0"}, 1},
        {"mark in the next run", {e, acute}, {utf8(U"e\u0301") + "/0", "_/0"}, 1},
        {"a sequence split across runs", {"\xE2\x82", "\xAC"}, {utf8(U"\u20AC") + "/0", "_/0"}, 1},
        {"a surrogate encoding prints its lead byte only", {"\xED\xA0\x80"}, {utf8(U"\u00ED") + "/0", "_/0"}, 1},
        {"DEL is dropped", {"ab\x7f" "cd"}, {"a/0", "b/0", "c/0", "d/0"}, 4},
        {"lead byte before ASCII", {"\xE2" "AB"}, {utf8(U"\u00E2") + "/0", "A/0", "B/0"}, 3},
        {"lead byte at the end, then ASCII", {"\xC3", "x"}, {utf8(U"\u00C3") + "/0", "x/0"}, 2},
        {"three-byte lead waits for a third byte", {"\xE2", "x", "y"}, {utf8(U"\u00E2") + "/0", "x/0", "y/0"}, 3},
        {"stray bytes are Latin-1 or dropped", {"\xC0\xAF\x80\xF5\xA0"},
         {utf8(U"\u00C0") + "/0", utf8(U"\u00AF") + "/0", utf8(U"\u00F5") + "/0", utf8(U"\u00A0") + "/0"}, 4},
        {"a C1 control as UTF-8 is dropped", {"\xC2\x85" "a"}, {"a/0"}, 1},
        {"emoji presentation widens", {utf8(U"\u2764\uFE0F")}, {utf8(U"\u2764\uFE0F") + "/1", "_/2", "_/0"}, 2},
        {"text presentation narrows", {utf8(U"\u231A\uFE0E")}, {utf8(U"\u231A\uFE0E") + "/0", "_/0"}, 1},
        {"a selector without a variation sequence is lost", {utf8(U"a\uFE0F")}, {"a/0", "_/0"}, 1},
        {"keycap", {utf8(U"1\uFE0F\u20E3")}, {utf8(U"1\uFE0F\u20E3") + "/1", "_/2"}, 2},
        {"family", {utf8(U"\U0001F468\u200D\U0001F469\u200D\U0001F467")},
         {utf8(U"\U0001F468\u200D\U0001F469\u200D\U0001F467") + "/1", "_/2", "_/0"}, 2},
        {"three regional indicators", {utf8(U"\U0001F1E9\U0001F1EA\U0001F1EB")},
         {utf8(U"\U0001F1E9\U0001F1EA") + "/1", "_/2", utf8(U"\U0001F1EB") + "/1", "_/2"}, 4},
        {"skin tone modifier", {utf8(U"\U0001F44D\U0001F3FD")}, {utf8(U"\U0001F44D\U0001F3FD") + "/1", "_/2"}, 2},
        {"a modifier widens a base outside the emoji block", {utf8(U"\u261D\U0001F3FD")},
         {utf8(U"\u261D\U0001F3FD") + "/1", "_/2"}, 2},
        {"a modifier after an emoji it does not modify", {utf8(U"\U0001F600\U0001F3FD")},
         {utf8(U"\U0001F600") + "/1", "_/2", utf8(U"\U0001F3FD") + "/1", "_/2"}, 4},
        {"conjunct", {utf8(U"\u0915\u094D\u0937")}, {utf8(U"\u0915\u094D\u0937") + "/1", "_/2"}, 2},
        {"spacing mark widens", {utf8(U"\u0915\u093E")}, {utf8(U"\u0915\u093E") + "/1", "_/2"}, 2},
        {"a virama alone stays narrow", {utf8(U"\u0915\u094D")}, {utf8(U"\u0915\u094D") + "/0", "_/0"}, 1},
        {"Hangul jamo", {utf8(U"\u1100\u1161\u11A8")}, {utf8(U"\u1100\u1161\u11A8") + "/1", "_/2"}, 2},
        {"a mark after a carriage return is discarded", {"\r" + acute}, {"_/0"}, 0},
        {"a batch of wide characters", {utf8(U"\u4E2D\u6587\u5B57")},
         {utf8(U"\u4E2D") + "/1", "_/2", utf8(U"\u6587") + "/1", "_/2", utf8(U"\u5B57") + "/1", "_/2"}, 6},
        {"a single scalar", {utf8(U"\u00E9")}, {utf8(U"\u00E9") + "/0"}, 1},
        // Characters new in Unicode 17.0.
        {"a new emoji is wide", {utf8(U"\U0001FA8A")}, {utf8(U"\U0001FA8A") + "/1", "_/2", "_/0"}, 2},
        {"a Sidetic letter is narrow", {utf8(U"\U00010940")}, {utf8(U"\U00010940") + "/0", "_/0"}, 1},
        {"a Tai Yo letter and its mark", {utf8(U"\U0001E6C0\U0001E6E3")}, {utf8(U"\U0001E6C0\U0001E6E3") + "/0", "_/0"}, 1},
    };
    for (const auto& c : cases) {
        TerminalFixture f(optionsOfSize(20, 3));
        for (const auto& feed : c.feeds)
            f.feed(feed);
        EXPECT_THAT(cells(f, 0, static_cast<int64_t>(c.expectedCells.size())), ElementsAreArray(c.expectedCells))
            << c.name;
        EXPECT_EQ(f.b().x(), c.expectedX) << c.name;
        for (int64_t col = 0; col < 20; ++col)
            EXPECT_EQ(f.t().getLine(0)->packedCell(col).content() == 0xFFFD, false) << c.name;
    }
}

// Why the clusters of a conformance case cannot each become one cell, or null when they can.
const char* whyNotOneCellEach(const ::platform::test_support::BreakCase& c) {
    using platform::GraphemeBreakData::Gcb;
    for (char32_t s : c.scalars) {
        if (s >= 0xD800 && s <= 0xDFFF) return "a surrogate has no UTF-8 form";
        const Gcb gcb = platform::GraphemeBreakData::properties(s).gcb();
        if (gcb == Gcb::Control || gcb == Gcb::CR || gcb == Gcb::LF)
            return "a control is carried out or dropped, not printed";
    }
    for (size_t k = 0; k + 1 < c.boundaries.size(); ++k)
        if (UnicodeWidthData::widthClass(c.scalars[c.boundaries[k]]) <= UnicodeWidthData::zeroWidthClass)
            return "a cluster that starts with a zero-width character has no cell of its own";
    // The print path shows a skin tone after a character it cannot modify as a swatch of its own,
    // where the segmentation rules join every emoji modifier (Extend) to what precedes it.
    for (size_t i = 1; i < c.scalars.size(); ++i) {
        const bool modifier = c.scalars[i] >= 0x1F3FB && c.scalars[i] <= 0x1F3FF;
        if (modifier && !UnicodeUtil::bisearch(c.scalars[i - 1], UnicodeWidthData::emojiModifierBase,
                                               int(UnicodeWidthData::emojiModifierBase.size()) - 1))
            return "an emoji modifier after a character it cannot modify stands alone";
    }
    return nullptr;
}

TEST(TerminalPrint, EveryConformanceClusterThatFitsACellBecomesOne) {
    const auto file =
        ::platform::test_support::breakCases(::platform::test_support::unicodeFixtureDir() / "GraphemeBreakTest.txt");
    ASSERT_EQ(file.error, "");
    ASSERT_EQ(file.cases.size(), 766u);
    std::map<std::string, size_t> left;
    size_t checked = 0;
    for (const auto& c : file.cases) {
        if (const char* why = whyNotOneCellEach(c)) {
            ++left[why];
            continue;
        }
        ++checked;
        // The whole case as one write, as a program would print it, and again on the next row, where
        // clusters printed before come from the print path's cache.
        TerminalFixture f(optionsOfSize(80, 3));
        f.feed(utf8(c.scalars) + "\r\n" + utf8(c.scalars));
        for (int64_t row : {0, 1}) {
            const auto line = f.t().getLine(row);
            int64_t col = 0;
            for (size_t k = 0; k + 1 < c.boundaries.size(); ++k) {
                const std::vector<uint32_t> expected(c.scalars.begin() + c.boundaries[k],
                                                     c.scalars.begin() + c.boundaries[k + 1]);
                const PackedCell cell = line->packedCell(col);
                EXPECT_EQ(f.t().cellArena()->scalarValues(cell), expected)
                    << c.text << ", row " << row << ", cluster " << k;
                col += cell.widthStateCode() == 1 ? 2 : 1;
            }
            if (row == 1) {
                EXPECT_EQ(f.b().x(), col) << c.text;
            }
        }
    }
    // The cases left out, by reason; a change in the data or the print path shows here.
    const std::map<std::string, size_t> expectedLeft = {
        {"a control is carried out or dropped, not printed", 211},
        {"a cluster that starts with a zero-width character has no cell of its own", 255},
        {"an emoji modifier after a character it cannot modify stands alone", 2},
    };
    EXPECT_EQ(left, expectedLeft);
    std::cout << "[   INFO   ] " << checked << " conformance cases printed cluster by cluster\n";
}

TEST(TerminalPrint, AMarkAfterTheLastColumnJoinsItAndTextWrapsAfterwards) {
    TerminalFixture f(optionsOfSize(5, 3));
    f.feed("abcde" + utf8(U"\u0301") + "x");
    EXPECT_EQ(cells(f, 0, 5)[4], utf8(U"e\u0301") + "/0");
    EXPECT_EQ(cells(f, 1, 1)[0], "x/0");
    EXPECT_TRUE(f.b().lines()[1]->isWrapped());
}

TEST(TerminalPrint, WideCharactersAtTheLastColumnWrap) {
    TerminalFixture f(optionsOfSize(5, 3));
    f.feed("abcd" + utf8(U"\u4E2D"));
    EXPECT_EQ(f.row(0), "abcd");
    EXPECT_EQ(cells(f, 1, 2), (std::vector<std::string>{utf8(U"\u4E2D") + "/1", "_/2"}));
    EXPECT_TRUE(f.b().lines()[1]->isWrapped());
    EXPECT_EQ(f.cursor(), (Position{2, 1}));

    // Widening a cell in the last column moves it to the next row and leaves a blank behind.
    TerminalFixture g(optionsOfSize(5, 3));
    g.feed("abcd" + utf8(U"\u2764\uFE0F"));
    EXPECT_EQ(cells(g, 0, 5)[4], "_/0");
    EXPECT_EQ(cells(g, 1, 2), (std::vector<std::string>{utf8(U"\u2764\uFE0F") + "/1", "_/2"}));
    EXPECT_EQ(g.cursor(), (Position{2, 1}));
}

TEST(TerminalPrint, CharacterSetsTranslateBytes) {
    TerminalFixture f(optionsOfSize(10, 3));
    f.feed("\x1b(0q" + utf8(U"\u00E9") + "q\x1b(Bq");
    EXPECT_EQ(cells(f, 0, 4), (std::vector<std::string>{utf8(U"\u2500") + "/0", utf8(U"\u00E9") + "/0",
                                                       utf8(U"\u2500") + "/0", "q/0"}));
    // SO and SI switch between G1 and G0.
    TerminalFixture g(optionsOfSize(10, 3));
    g.feed("\x1b)0q\x0eq\x0fq");
    EXPECT_EQ(cells(g, 0, 3), (std::vector<std::string>{"q/0", utf8(U"\u2500") + "/0", "q/0"}));
}

TEST(TerminalPrint, NarrowRegionalIndicators) {
    TerminalOptions o = optionsOfSize(10, 3);
    o.regionalIndicatorWidth = RegionalIndicatorWidth::narrow;
    TerminalFixture f(o);
    f.feed(utf8(U"\U0001F1E9"));
    EXPECT_EQ(f.b().x(), 1);
    f.feed(utf8(U"\U0001F1EA"));
    EXPECT_EQ(f.b().x(), 2);
    EXPECT_EQ(cells(f, 0, 1)[0], utf8(U"\U0001F1E9\U0001F1EA") + "/1");
}

TEST(TerminalPrint, ProtectionAndInsertModeGoCellByCell) {
    TerminalFixture f(optionsOfSize(10, 3));
    f.feed("\x1b[1\"qab\x1b[0\"qc");
    EXPECT_TRUE(f.b().lines()[0]->packedCell(0).isProtected());
    EXPECT_TRUE(f.b().lines()[0]->packedCell(1).isProtected());
    EXPECT_FALSE(f.b().lines()[0]->packedCell(2).isProtected());
    f.feed("\r\x1b[4hXY" + utf8(U"\u4E2D\u6587"));
    EXPECT_EQ(cells(f, 0, 9), (std::vector<std::string>{"X/0", "Y/0", utf8(U"\u4E2D") + "/1", "_/2",
                                                       utf8(U"\u6587") + "/1", "_/2", "a/0", "b/0", "c/0"}));
}

// A lone character between two sequences takes a shorter way to the row than a run does; it must
// write what a run of one byte writes, wherever the cursor is and whatever the row holds.
TEST(TerminalPrint, ALoneCharacterWritesWhatARunOfOneWrites) {
    const char* setups[] = {
        "",
        "\x1b[?7l",                   // no auto-wrap
        "\x1b[?69h\x1b[3;7s",         // left and right margins
        "\x1b[?69h\x1b[3;7s\x1b[?7l", // both
        "\x1b[2;3r",                  // a scroll region the cursor may wrap out of
        "\x1b[44m\x1b]133;A\x07",     // a colour and a prompt
        "\x1b[1;1H\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80", // wide characters to cut
        "\x1b[4h", // insert mode: neither takes the byte
    };
    for (const char* setup : setups) {
        for (int64_t col = 0; col <= 10; ++col) {
            for (const bool image : {false, true}) {
                TerminalFixture run(optionsOfSize(10, 3));
                TerminalFixture cell(optionsOfSize(10, 3));
                int64_t takenByRun = 0;
                bool takenByCell = false;
                for (TerminalFixture* f : {&run, &cell}) {
                    f->feed(setup);
                    // Column 10 is the pending wrap after the last column.
                    f->feed("\x1b[3;" + std::to_string(std::min<int64_t>(col, 9) + 1) + "H" +
                            (col == 10 ? "z" : ""));
                    if (image) f->b().attachImage(std::make_shared<test_support::FakeImage>(), f->b().yBase() + 2);
                    const uint8_t byte = 'x';
                    f->t().terminalLock().withLock([&] {
                        if (f == &run)
                            takenByRun = f->b().insertAsciiRun(std::span<const uint8_t>(&byte, 1), 3, 0);
                        else
                            takenByCell = f->b().insertAsciiCell(byte, 3, 0);
                    });
                }
                EXPECT_EQ(takenByRun == 1, takenByCell) << setup << " col " << col;
                EXPECT_EQ(test_support::describe(run), test_support::describe(cell))
                    << setup << " col " << col << " image " << image;
            }
        }
    }
}

// A run the parser scanned whole, with a sequence after it, goes to the row by a short way when it
// fits in the cursor's row and the row has no images and no wide character the run cuts; fed a byte
// at a time, the same text takes the general way. Both must leave the same screen, whatever the row
// holds and wherever the run starts and ends.
TEST(TerminalPrint, AScannedRunWritesWhatTheGeneralPathWrites) {
    const char* setups[] = {
        "",
        "\x1b[?7l",                   // no auto-wrap
        "\x1b[?69h\x1b[3;7s",         // left and right margins
        "\x1b[44m\x1b]133;A\x07",     // a colour and a prompt
        "\x1b[3;1H\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80", // wide characters to cut
        "\x1b]8;;https://example.com\x07", // a link
        "\x1b[4h",                     // insert mode
    };
    for (const char* setup : setups) {
        for (int64_t col = 0; col < 10; ++col) {
            for (const std::string text : {"ab", "abc", "abcdefgh"}) {
                for (const bool image : {false, true}) {
                    TerminalFixture whole(optionsOfSize(10, 3));
                    TerminalFixture bytes(optionsOfSize(10, 3));
                    for (TerminalFixture* f : {&whole, &bytes}) {
                        f->feed(setup);
                        f->feed("\x1b[3;" + std::to_string(col + 1) + "H");
                        if (image) f->b().attachImage(std::make_shared<test_support::FakeImage>(), f->b().yBase() + 2);
                        if (f == &whole)
                            f->feed(text + "\x1b[m");
                        else
                            test_support::feedBytewise(*f, text + "\x1b[m");
                    }
                    EXPECT_EQ(test_support::describe(whole), test_support::describe(bytes))
                        << setup << " col " << col << " text " << text << " image " << image;
                }
            }
        }
    }
}

// A control or an escape sequence after a print run that ends inside a UTF-8 sequence: what the run
// left is printed, as bad input, before the control takes effect, whether the control comes in the
// same write or the next one.
TEST(TerminalPrint, AnUnfinishedSequenceIsPrintedBeforeWhatInterruptsIt) {
    struct Case {
        const char* name;
        std::string held; // ends with the unfinished sequence
        std::string rest; // starts with what interrupts it
        std::string row0, row1;
        Position cursor;
    };
    const Case cases[] = {
        {"line feed", "caf\xE9", "\r\nnext", utf8(U"caf\u00E9"), "next", {4, 1}},
        {"backspace", "ab\xC3", "\bc", "abc", "", {3, 0}},
        {"cancel", "x\xC3", "\x18y", utf8(U"x\u00C3y"), "", {3, 0}},
        {"LF, four-byte lead and two more", "x\xF0\x9F\x98", "\ny", utf8(U"x\u00F0"), "  y", {3, 1}},
        {"NEL, four-byte lead and one more", "x\xF0\x9F", "\033Ey", utf8(U"x\u00F0"), "y", {1, 1}},
        {"CSI", "x\xE2\x82", "\x1b[2Cy", utf8(U"x\u00E2  y"), "", {5, 0}},
        {"OSC", "x\xE2", "\x1b]2;title\x07y", utf8(U"x\u00E2y"), "", {3, 0}},
        {"DCS", "x\xE2", "\x1bP$qm\x1b\\y", utf8(U"x\u00E2y"), "", {3, 0}},
        // A byte that does not continue the sequence waits with it until the sequence is complete.
        {"a lead byte and the letter after it", "\xE2x", "\r\ny", utf8(U"\u00E2x"), "y", {1, 1}},
        // 8-bit controls are text in ground: 0x85 continues the sequence like any continuation byte.
        {"an 8-bit NEL continues the sequence", "x\xE2\x85", "\r\ny", utf8(U"x\u00E2"), "y", {1, 1}},
    };
    for (const auto& c : cases) {
        for (bool oneWrite : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (oneWrite ? ", one write" : ", two writes"));
            TerminalFixture f(optionsOfSize(10, 3));
            if (oneWrite) {
                f.feed(c.held + c.rest);
            } else {
                f.feed(c.held);
                f.feed(c.rest);
            }
            EXPECT_EQ(f.row(0), c.row0);
            EXPECT_EQ(f.row(1), c.row1);
            EXPECT_EQ(f.cursor(), c.cursor);
            if (std::string(c.name) == "OSC") {
                EXPECT_EQ(f.t().terminalTitle(), "title");
            }
        }
    }
}

TEST(TerminalPrint, AnUnfinishedSequenceBeforeAnSgrTakesTheStyleBeforeIt) {
    for (bool oneWrite : {true, false}) {
        SCOPED_TRACE(oneWrite ? "one write" : "two writes");
        TerminalFixture f(optionsOfSize(10, 3));
        const std::string held = "\x1b[31mA\xE2", rest = "\x1b[mB";
        if (oneWrite) {
            f.feed(held + rest);
        } else {
            f.feed(held);
            f.feed(rest);
        }
        EXPECT_EQ(f.row(0), utf8(U"A\u00E2B"));
        const auto line = f.t().getLine(0);
        const uint16_t red = line->packedCell(0).styleId();
        EXPECT_EQ(f.t().cellArena()->attribute(red).fg, Attribute::Color::ansi256(1));
        EXPECT_EQ(line->packedCell(1).styleId(), red);
        EXPECT_EQ(line->packedCell(2).styleId(), 0);
    }
}

// However many marks arrive for one cell, it keeps the first scalars up to the bound, and the arena
// keeps one cluster for it per write: none for the clusters on the way.
TEST(TerminalPrint, MarksOnOneCellStopAtTheClusterBound) {
    const std::string acute = utf8(U"\u0301");
    std::vector<uint32_t> full{'e'};
    full.resize(Terminal::maximumClusterScalars, 0x0301);
    std::string marks;
    for (int i = 0; i < 100000; ++i)
        marks += acute;

    TerminalFixture f(optionsOfSize(10, 3));
    f.feed("e" + marks + "x");
    EXPECT_EQ(f.t().cellArena()->scalarValues(f.t().getLine(0)->packedCell(0)), full);
    EXPECT_EQ(f.t().getLine(0)->packedCell(1).content(), uint32_t('x'));
    EXPECT_EQ(f.b().x(), 2);
    EXPECT_LE(f.t().cellArena()->graphemeCount(), 1u);

    // Also when the cell changes its width on the way.
    for (const std::u32string start : {U"\u2764\uFE0F", U"\u231A\uFE0E", U"\u0915\u093E"}) {
        TerminalFixture w(optionsOfSize(10, 3));
        w.feed(utf8(start) + marks + "x");
        const PackedCell cell = w.t().getLine(0)->packedCell(0);
        const auto scalars = w.t().cellArena()->scalarValues(cell);
        EXPECT_EQ(scalars.size(), Terminal::maximumClusterScalars);
        EXPECT_TRUE(std::equal(start.begin(), start.end(), scalars.begin()));
        const int64_t columns = cell.widthStateCode() == 1 ? 2 : 1;
        EXPECT_EQ(w.t().getLine(0)->packedCell(columns).content(), uint32_t('x'));
        EXPECT_EQ(w.t().cellArena()->graphemeCount(), 1u);
    }

    // One mark per write: each write interns the cell's new cluster, until the bound.
    TerminalFixture g(optionsOfSize(10, 3));
    g.feed("e");
    for (int i = 0; i < 1000; ++i)
        g.feed(acute);
    EXPECT_EQ(g.t().cellArena()->scalarValues(g.t().getLine(0)->packedCell(0)), full);
    EXPECT_LE(g.t().cellArena()->graphemeCount(), Terminal::maximumClusterScalars);

    // A character with a width that would join the full cell takes a cell of its own: here an emoji
    // after a joiner that fills the cell.
    TerminalFixture h(optionsOfSize(10, 3));
    std::string thirtyMarks;
    for (size_t i = 0; i + 2 < Terminal::maximumClusterScalars; ++i)
        thirtyMarks += acute;
    h.feed(utf8(U"\U0001F44D") + thirtyMarks + utf8(U"\u200D\U0001F44D"));
    const auto line = h.t().getLine(0);
    EXPECT_EQ(h.t().cellArena()->scalarValues(line->packedCell(0)).size(), Terminal::maximumClusterScalars);
    EXPECT_EQ(h.t().cellArena()->text(line->packedCell(2)), utf8(U"\U0001F44D"));
    EXPECT_EQ(h.b().x(), 4);
}

TEST(TerminalPrint, CursorMovementStartsANewGrapheme) {
    TerminalFixture f(optionsOfSize(10, 3));
    f.feed(utf8(U"\U0001F44D") + "\x1b[C\x1b[D" + utf8(U"\U0001F3FD"));
    EXPECT_EQ(cells(f, 0, 1)[0], utf8(U"\U0001F44D") + "/1");
}

} // namespace
} // namespace pallux
