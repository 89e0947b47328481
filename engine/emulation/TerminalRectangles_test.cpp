/*
 * Exercises the escape sequences that act on a rectangle of cells: checksum requests, copy, fill,
 * erase, selective erase and attribute changes. The table-driven tests build a fresh terminal for
 * each case, feed it some setup and then one request, and compare rows, packed cells or the
 * replies recorded in the host's sent list. Coordinates inside the sequences start at 1 and
 * include both edges, while the helpers here take columns and rows from 0. Summed cells count
 * against a budget per turn, so the budget tests call feedTurn under the terminal lock and resume
 * from the number of bytes it took.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/support/ChecksumStorm.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TerminalTestAccess.h"

namespace pallux {
namespace {

using test_support::labelRows;
using test_support::optionsOfSize;
using test_support::SendRecorder;
using test_support::TerminalFixture;

// Cells at the end of a row that were never written are missing from its string, but written
// spaces stay: a labelled row of 10 columns reads "r0abcdef", an erased one reads as ten spaces.
std::vector<std::string> screenRows(TerminalFixture& f) {
    std::vector<std::string> rows;
    for (int64_t r = 0; r < f.t().rows(); ++r)
        rows.push_back(f.row(r));
    return rows;
}

// Takes the column first, then the row. The cell comes back by value, so a copy taken before a
// request can be compared with the same position afterwards.
PackedCell cellOf(TerminalFixture& f, int64_t col, int64_t row) {
    return f.t().getLine(row)->packedCell(col);
}

// The parameters are id, page, top, left, bottom and right, and the reply carries the id and the
// sum in hexadecimal, padded to at least four digits. "AB" in a 2 by 2 area gives 0x41 + 0x42 +
// 0x20 + 0x20 = 0xC3. Each wide character gives 0x4E00 for its head and 0x20 for its tail, so four
// of them make 4 * 0x4E20 = 0x13880, which needs a fifth digit.
TEST(TerminalRectangles, ChecksumRequestSumsTheScalarsOfTheArea) {
    struct Case {
        const char* name;
        const char* setup;
        const char* request;
        std::string reply;
    };
    const Case cases[] = {
        {"blank cells count as spaces", "", "\x1b[1;1;1;1;2;2*y", "\x1bP1!~0080\x1b\\"},
        {"text on the first row", "AB", "\x1b[1;1;1;1;2;2*y", "\x1bP1!~00C3\x1b\\"},
        {"attributes do not enter the sum", "\x1b[1;31;44mA\x1b[7mB", "\x1b[1;1;1;1;2;2*y",
         "\x1bP1!~00C3\x1b\\"},
        {"the request id is echoed", "AB", "\x1b[42;1;1;1;1;2*y", "\x1bP42!~0083\x1b\\"},
        {"a cluster counts all its scalars", "e\xcc\x81", "\x1b[1;1;1;1;1;1*y", "\x1bP1!~0366\x1b\\"},
        {"wide halves: the scalar, then a space; long sums keep every digit",
         "\xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80", "\x1b[1;1;1;1;1;8*y", "\x1bP1!~13880\x1b\\"},
        {"an empty rectangle sums to 0", "AB", "\x1b[1;1;1;1;0;2*y", "\x1bP1!~0000\x1b\\"},
        {"fewer than three parameters sum to 0", "AB", "\x1b[5;1*y", "\x1bP5!~0000\x1b\\"},
        {"8-bit introducers after S8C1T", "\x1b G", "\x1b[1;1;1;1;2;2*y",
         "\x90"
         "1!~0080\x9c"},
    };
    for (const auto& c : cases) {
        TerminalFixture f(optionsOfSize(10, 4));
        f.feed(c.setup);
        // Drops whatever the setup made the terminal send, so that the comparison sees the answer
        // to the request alone.
        f.host->sent.clear();
        f.feed(c.request);
        EXPECT_EQ(f.host->sent, std::vector<std::string>{c.reply}) << c.name;
    }
}

// The request is still answered when the host does not trust the process, but with 0000 in place
// of the 00C3 that the same text and area give above, so the program gets its reply without
// learning what is on the screen.
TEST(TerminalRectangles, ChecksumRequestFromAnUntrustedProcessAnswersZero) {
    struct Untrusted : SendRecorder {
        bool isProcessTrusted(Terminal&) override { return false; }
    };
    auto host = std::make_shared<Untrusted>();
    auto terminal = std::make_shared<Terminal>(host, optionsOfSize(10, 4));
    terminal->terminalLock().withLock([&] { terminal->feed("AB\x1b[1;1;1;1;2;2*y"); });
    EXPECT_EQ(host->sent, std::vector<std::string>{"\x1bP1!~0000\x1b\\"});
}

// The answers a terminal gives when one turn may sum any number of cells.
std::vector<std::string> unboundedAnswers(const std::string& input, int64_t cols, int64_t rows) {
    TerminalFixture f(optionsOfSize(cols, rows));
    // 2^40 cells is far more than the storms here sum (1000 requests of 400 cells are 400,000), so
    // the budget never causes a pause and the answers can serve as the reference.
    f.t().setChecksumCellBudget(int64_t(1) << 40);
    f.feed(input);
    return f.host->sent;
}

// One request sums 40 * 10 = 400 cells, so a budget of 1000 has room for two requests in a turn
// (800 cells) and not for a third. Pausing may change only when an answer is sent, not its value
// or its place in the order.
TEST(TerminalRectangles, ChecksumRequestsSpendABoundedBudgetPerTurnAndAnswerInOrder) {
    constexpr int64_t cols = 40, rows = 10, budget = 1000;
    const std::string storm = test_support::checksumStorm(1000, cols, rows);
    const auto expected = unboundedAnswers(storm, cols, rows);
    // The lower bound on turns further down holds only if the storm really produces 1000 replies,
    // so this is settled before anything is compared with it.
    ASSERT_EQ(test_support::checksumReplies(expected), 1000);

    // Whole, and cut into pieces that split sequences, so that a pause meets a chunk's end too.
    for (const size_t piece : {storm.size(), size_t(37), size_t(5)}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        TerminalFixture f(optionsOfSize(cols, rows));
        f.t().setChecksumCellBudget(budget);
        int64_t turns = 0;
        for (size_t at = 0; at < storm.size(); at += piece) {
            const auto bytes = std::span(reinterpret_cast<const uint8_t*>(storm.data()) + at,
                                         std::min(piece, storm.size() - at));
            size_t taken = 0;
            // A turn may stop before the end of the piece when the budget is spent. The rest has
            // to be offered again from the first byte not taken: skipping it would lose requests,
            // and starting over would answer some twice.
            do {
                const int64_t before = test_support::checksumReplies(f.host->sent);
                taken += f.t().terminalLock().withLock([&] { return f.t().feedTurn(bytes.subspan(taken)); });
                ++turns;
                // Each request sums the whole screen.
                ASSERT_LE((test_support::checksumReplies(f.host->sent) - before) * cols * rows, budget);
            } while (taken < bytes.size());
        }
        // At most two replies fit in a turn, so 1000 replies need at least 1000 / 2 = 500 turns,
        // however the input is cut.
        EXPECT_GE(turns, 500);
        EXPECT_EQ(f.host->sent, expected);
    }
}

// Unlike feedTurn, feed must not leave bytes behind. The budget equals one whole-screen request,
// so 50 requests need many turns inside a single call, and the text after the last request shows
// that the end of the chunk was reached too.
TEST(TerminalRectangles, FeedRunsEveryTurnOfAChunk) {
    constexpr int64_t cols = 40, rows = 10;
    const std::string storm = test_support::checksumStorm(50, cols, rows);
    TerminalFixture f(optionsOfSize(cols, rows));
    f.t().setChecksumCellBudget(cols * rows);
    f.feed(storm + "tail");
    EXPECT_EQ(f.host->sent, unboundedAnswers(storm, cols, rows));
    EXPECT_NE(f.row(f.cursor().row).find("tail"), std::string::npos);
}

// 80 * 24 = 1920 cells lies below the floor, so the floor applies; 1100 * 1000 = 1,100,000 lies
// above it, so the screen's own area applies. A request for the whole screen therefore fits in one
// turn at either size.
TEST(TerminalRectangles, TheDefaultBudgetIsAScreensAreaWithAFloor) {
    TerminalFixture small(optionsOfSize(80, 24));
    EXPECT_EQ(small.t().checksumCellBudget(), Terminal::minimumChecksumCellsPerTurn);
    TerminalFixture huge(optionsOfSize(1100, 1000, 0));
    EXPECT_EQ(huge.t().checksumCellBudget(), 1100 * 1000);
    // Past the floor a turn answers one whole-screen request.
    const std::string two = "\x1b[1;1;1;1;1000;1100*y\x1b[2;1;1;1;1000;1100*y";
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(two.data()), two.size());
    const size_t taken = huge.t().terminalLock().withLock([&] { return huge.t().feedTurn(bytes); });
    // Both requests have the same length, as they differ only in the digit of the id. The first
    // uses up the budget, so the turn must stop exactly between the two.
    EXPECT_EQ(taken, two.size() / 2);
    EXPECT_EQ(huge.host->sent.size(), 1u);
}

// The parameters are the source's top, left, bottom, right and page, then the destination's top,
// left and page. Overlap makes the order of reads and writes visible: moving columns 1-4 of
// "r0abcdef" to column 3 must give "r0r0abef", whereas copying cell by cell from the left would
// read its own output and give "r0r0r0ef". What falls past the last row or column is cut off, not
// wrapped.
TEST(TerminalRectangles, CopyReadsTheWholeSourceBeforeWriting) {
    using Rows = std::vector<std::string>;
    struct Case {
        const char* name;
        const char* input;
        Rows expected;
    };
    const Rows original{"r0abcdef", "r1abcdef", "r2abcdef", "r3abcdef"};
    const Case cases[] = {
        {"rows up, overlapping", "\x1b[2;1;3;10;1;1;1;1$v", {"r1abcdef", "r2abcdef", "r2abcdef", "r3abcdef"}},
        {"rows down, overlapping",
         "\x1b[1;1;2;10;1;2;1;1$v",
         {"r0abcdef", "r0abcdef", "r1abcdef", "r3abcdef"}},
        {"columns right, overlapping",
         "\x1b[1;1;1;4;1;1;3;1$v",
         {"r0r0abef", "r1abcdef", "r2abcdef", "r3abcdef"}},
        {"columns left, overlapping",
         "\x1b[1;3;1;6;1;1;1;1$v",
         {"abcdcdef", "r1abcdef", "r2abcdef", "r3abcdef"}},
        {"seven parameters: the destination page counts as 1",
         "\x1b[1;1;1;2;1;3;5$v",
         {"r0abcdef", "r1abcdef", "r2abr0ef", "r3abcdef"}},
        {"clipped at the last column",
         "\x1b[1;1;1;10;1;2;5;1$v",
         {"r0abcdef", "r1abr0abcd", "r2abcdef", "r3abcdef"}},
        {"clipped at the last row",
         "\x1b[1;1;4;10;1;3;1;1$v",
         {"r0abcdef", "r1abcdef", "r0abcdef", "r1abcdef"}},
        {"source page 2 does nothing", "\x1b[1;1;1;4;2;2;1;1$v", original},
        {"destination page 2 does nothing", "\x1b[1;1;1;4;1;2;1;2$v", original},
        {"without the $ intermediate nothing happens", "\x1b[1;1;1;4;1;2;1;1v", original},
    };
    for (const auto& c : cases) {
        TerminalFixture f(optionsOfSize(10, 4));
        labelRows(f, "abcdef");
        f.feed(c.input);
        EXPECT_EQ(screenRows(f), c.expected) << c.name;
    }
}

// The source cells are bold, underlined and protected, and all three are switched off again before
// the copy. Matching cells thus prove that style and protection come from the source and not from
// the current state.
TEST(TerminalRectangles, CopyCarriesWholeCells) {
    TerminalFixture f(optionsOfSize(10, 3));
    f.feed("\x1b[1\"q\x1b[1;4mXY\x1b[0m\x1b[0\"q");
    f.feed("\x1b[1;1;1;2;1;3;5;1$v");
    for (int64_t k = 0; k < 2; ++k)
        EXPECT_EQ(cellOf(f, 4 + k, 2), cellOf(f, k, 0)) << k;
    EXPECT_TRUE(cellOf(f, 4, 2).isProtected());
}

// The first parameter is the character code, followed by top, left, bottom and right. Codes 126,
// 160 and 255 are accepted, while 127 and 155, in the gap between the two printable ranges, leave
// the screen as it was. Row 2 lies below all the rectangles and is checked as well.
TEST(TerminalRectangles, FillAcceptsOnlyPrintableCharacters) {
    struct Case {
        const char* name;
        const char* input;
        const char* row0;
    };
    const Case cases[] = {
        {"E", "\x1b[69;1;2;2;4$x", "rEEEcdef"},
        {"the last printable ASCII character", "\x1b[126;1;1;1;2$x", "~~abcdef"},
        {"the first Latin-1 graphic", "\x1b[160;1;1;1;1$x",
         "\xc2\xa0"
         "0abcdef"},
        {"the last Latin-1 graphic", "\x1b[255;1;1;1;1$x",
         "\xc3\xbf"
         "0abcdef"},
        {"no rectangle", "\x1b[69;1;1;0;2$x", "r0abcdef"},
        {"a C0 control", "\x1b[7;1;1;2;2$x", "r0abcdef"},
        {"NUL", "\x1b[0;1;1;2;2$x", "r0abcdef"},
        {"DEL", "\x1b[127;1;1;2;2$x", "r0abcdef"},
        {"a C1 control", "\x1b[155;1;1;2;2$x", "r0abcdef"},
        {"a surrogate", "\x1b[55296;1;1;2;2$x", "r0abcdef"},
        {"beyond Latin-1", "\x1b[9731;1;1;2;2$x", "r0abcdef"},
    };
    for (const auto& c : cases) {
        TerminalFixture f(optionsOfSize(10, 3));
        labelRows(f, "abcdef");
        f.feed(c.input);
        EXPECT_EQ(f.row(0), c.row0) << c.name;
        EXPECT_EQ(f.row(2), "r2abcdef") << c.name;
    }
}

// Protection is switched on before the fill, yet the filled cells must come out unprotected: only
// the style is taken from the current state.
TEST(TerminalRectangles, FillUsesTheCurrentStyleAndTouchesOnlyItsRows) {
    TerminalFixture f(optionsOfSize(10, 3));
    labelRows(f, "abcdef");
    f.feed("\x1b[1\"q\x1b[1;32m");
    // The generations are read after the setup and just before the fill, so that a change can come
    // only from the fill. A row outside the rectangle must keep its number, or it would count as
    // changed without reason.
    const uint64_t untouched = f.t().getLine(2)->generation();
    const uint64_t touched = f.t().getLine(1)->generation();
    f.feed("\x1b[69;1;3;2;4$x");
    EXPECT_EQ(f.row(1), "r1EEcdef");
    const PackedCell cell = cellOf(f, 2, 1);
    EXPECT_EQ(cell.styleId(), f.t().curStyleID());
    EXPECT_FALSE(cell.isProtected());
    EXPECT_EQ(f.t().getLine(2)->generation(), untouched);
    EXPECT_GT(f.t().getLine(1)->generation(), touched);
}

// The labels are written with protection on, so plain erasing must override it. In the origin mode
// case the region starts at row 3, so a top of 1 means row index 2 and "r2abcdef" loses its first
// five cells.
TEST(TerminalRectangles, EraseWritesSpacesOverProtectedCellsToo) {
    struct Case {
        const char* name;
        const char* input;
        std::vector<std::string> expected;
    };
    const std::string blank(10, ' ');
    const Case cases[] = {
        {"no parameters: the whole screen", "\x1b[$z", {blank, blank, blank, blank}},
        {"a block", "\x1b[2;2;3;3$z", {"r0abcdef", "r  bcdef", "r  bcdef", "r3abcdef"}},
        {"a bottom of 0 erases nothing", "\x1b[1;1;0;10$z", {"r0abcdef", "r1abcdef", "r2abcdef", "r3abcdef"}},
        {"origin mode counts from the region",
         "\x1b[3;4r\x1b[?6h\x1b[1;1;1;5$z",
         {"r0abcdef", "r1abcdef", "     def", "r3abcdef"}},
    };
    for (const auto& c : cases) {
        TerminalFixture f(optionsOfSize(10, 4));
        f.feed("\x1b[1\"q");
        labelRows(f, "abcdef");
        f.feed("\x1b[0\"q");
        f.feed(c.input);
        EXPECT_EQ(screenRows(f), c.expected) << c.name;
    }
    TerminalFixture f(optionsOfSize(10, 2));
    f.feed("ab\x1b[44m\x1b[1;1;1;1$z");
    // An erased cell is a real space in the current style, here with the blue background, and not
    // an empty cell in the default style.
    EXPECT_EQ(cellOf(f, 0, 0), PackedCell::make(PackedCell::scalar, ' ', f.t().curStyleID(), 0, false, 0, 0));
}

// Two kinds of protection exist, and only the one set by DECSCA stops this erase. Columns 3-6 of
// "r0aBCdef" hold "aBCd": with DECSCA the "BC" in the middle survives, with SPA/EPA all four cells
// become spaces.
TEST(TerminalRectangles, SelectiveEraseKeepsOnlyDecProtectedCells) {
    struct Case {
        const char* name;
        const char* protectOn;
        const char* protectOff;
        const char* row0;
    };
    const Case cases[] = {
        {"DECSCA protection holds", "\x1b[1\"q", "\x1b[0\"q", "r0 BC ef"},
        {"SPA/EPA protection does not",
         "\x1b"
         "V",
         "\x1b"
         "W",
         "r0    ef"},
    };
    // Top, left, bottom and right, handed straight to the handler instead of being parsed from
    // input. Column 6 is index 5, so index 6, compared before and after, is the first cell outside
    // the rectangle.
    const std::array<int64_t, 4> request{1, 3, 1, 6};
    for (const auto& c : cases) {
        TerminalFixture f(optionsOfSize(10, 2));
        f.feed(std::string("r0a") + c.protectOn + "BC" + c.protectOff + "def");
        const PackedCell before = cellOf(f, 6, 0);
        f.t().terminalLock().withLock([&] {
            TerminalTestAccess::performer(f.t()).cmdSelectiveEraseRectangularArea(
                CsiParameters(request.data(), int64_t(request.size())));
        });
        EXPECT_EQ(f.row(0), std::string(c.row0)) << c.name;
        // An erased cell keeps its style and flags; only its content goes.
        const PackedCell after = cellOf(f, 2, 0);
        EXPECT_EQ(after.content(), uint32_t(' ')) << c.name;
        EXPECT_EQ(cellOf(f, 6, 0), before) << c.name;
    }
}

// A wide character takes two cells, and a rectangle may cover just one of them. The half left over
// must be cleared, or the row would hold a head without its tail or the reverse. In the expected
// text a tail reads as a space, which is why an intact character is followed by one.
TEST(TerminalRectangles, WideCharactersCutByTheEdgesAreCleared) {
    struct Case {
        const char* name;
        const char* input;
        int64_t row;
        const char* text;
    };
    // "一" covers columns 0-1 of row 0 and columns 4-5 of row 1.
    const Case cases[] = {
        {"fill over the right half", "\x1b[69;1;2;1;2$x", 0, " E"},
        {"erase over the left half", "\x1b[1;1;1;1$z", 0, " "},
        {"a copied right half alone", "\x1b[1;2;1;2;1;1;1;1$v", 0, ""},
        {"a copied left half alone", "\x1b[1;1;1;1;1;2;3;1$v", 1, "    \xe4\xb8\x80 "},
        {"a whole copied character stays", "\x1b[1;1;1;2;1;2;1;1$v", 1, "\xe4\xb8\x80   \xe4\xb8\x80 "},
    };
    for (const auto& c : cases) {
        TerminalFixture f(optionsOfSize(10, 2));
        f.feed("\xe4\xb8\x80\r\n    \xe4\xb8\x80");
        f.feed(c.input);
        EXPECT_EQ(f.row(c.row), c.text) << c.name;
        const BufferLine& line = *f.t().getLine(c.row);
        // Checks the rule over the whole row, since the text alone cannot tell a cleared cell from
        // a stray tail: a cell is narrow, a head with its tail directly after it, or a tail with
        // its head directly before it. The bounds keep the neighbour lookups inside the line.
        for (int64_t x = 0; x < line.count(); ++x) {
            const auto state = line.packedCell(x).widthState();
            const bool pairedHead =
                state == RenderSnapshotWidthState::wide && x + 1 < line.count() &&
                line.packedCell(x + 1).widthState() == RenderSnapshotWidthState::spacerTail;
            const bool pairedTail = state == RenderSnapshotWidthState::spacerTail && x > 0 &&
                                    line.packedCell(x - 1).widthState() == RenderSnapshotWidthState::wide;
            EXPECT_TRUE(state == RenderSnapshotWidthState::narrow || pairedHead || pairedTail)
                << c.name << " column " << x;
        }
    }
}

TEST(TerminalRectangles, AttributeChangeExtentIsOnlyRemembered) {
    struct Case {
        const char* input;
        int64_t expected;
    };
    const Case cases[] = {{"\x1b[2*x", 2}, {"\x1b[*x", 0}, {"\x1b[3*x", 1}, {"\x1b[0*x", 0}};
    for (const auto& c : cases) {
        TerminalFixture f(optionsOfSize(10, 2));
        // Starting from 1 separates a value that is ignored from one that resets: 3 leaves the 1
        // in place, while 0 or no parameter sets 0.
        f.feed("ab\x1b[1*x");
        f.feed(c.input);
        EXPECT_EQ(f.t().reportedOnly().attributeChangeExtent, c.expected) << c.input;
        EXPECT_EQ(f.row(0), "ab") << c.input;
    }
}

// Changing or reversing the attributes of a rectangle (DECCARA, DECRARA) is not supported: with
// their "$" the sequences are no scroll region and no window operation either. Nothing on the
// screen, in the modes or at the cursor changes; only the unhandled window operation is logged.
TEST(TerminalRectangles, AttributeChangesInARectangleChangeNothing) {
    struct Case {
        const char* name;
        const char* request;
        const char* log;
    };
    const Case cases[] = {
        {"DECCARA bold", "\x1b[1;1;2;6;1$r", ""},
        {"DECCARA with a colour and a reset", "\x1b[2;2;3;8;0;4;31$r", ""},
        {"DECCARA without a rectangle", "\x1b[$r", ""},
        {"DECRARA inverse", "\x1b[1;1;2;6;7$t", "Info: Unhandled csiT [36]\n"},
        {"DECRARA without a rectangle", "\x1b[$t", "Info: Unhandled csiT [36]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture f(optionsOfSize(10, 4));
        f.t().setSilentLog(false);
        labelRows(f, "abcdef");
        // The region, the cursor and the background all differ from their defaults, so a request
        // mistaken for a scroll region or for a style change would show. The labels are written
        // before the colour, so their cells must still have style 0 at the end.
        f.feed("\x1b[2;3r\x1b[3;5H\x1b[44m");
        const auto before = screenRows(f);
        const Attribute current = f.t().currentAttribute();
        // Capturing starts after the setup, so the text compared comes from the request alone.
        LogCapture log;
        f.feed(c.request);
        EXPECT_EQ(log.text(), c.log);
        EXPECT_EQ(screenRows(f), before);
        for (int64_t row = 0; row < 2; ++row)
            for (int64_t col = 0; col < 8; ++col)
                EXPECT_EQ(cellOf(f, col, row).styleId(), 0) << col << "," << row;
        EXPECT_EQ(f.t().currentAttribute(), current);
        EXPECT_EQ(f.cursor(), (Position{4, 2}));
        EXPECT_EQ(f.b().scrollTop(), 1);
        EXPECT_EQ(f.b().scrollBottom(), 2);
    }
}

} // namespace
} // namespace pallux
