/*
 * Checks the escape-sequence export from both ends. Hand-built snapshots are compared with exact
 * output or with the pieces of a row, which pins down how gaps, colours and awkward widths are
 * written. The last test instead captures a real terminal, feeds the export to a second one and
 * compares the cells, so it depends on the parser and the exporter agreeing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/emulation/TerminalContentSnapshot.h"
#include "tests/support/TerminalFixture.h"

namespace pallux {
namespace {

using test_support::TerminalFixture;
using ExportPlacement = TerminalExportPiece::Placement;

TerminalCellSnapshot cell(std::string text, int width = 1, Attribute a = Attribute::empty()) {
    return {std::move(text), width, a};
}
// The count constructor makes a string of one NUL byte; a `"\0"` literal passed as a C string
// would stop at that byte and be empty.
TerminalCellSnapshot gap() {
    return cell(std::string(1, '\0'));
}

// Colours and palette stay unset, so colorSequences adds nothing and the expected strings start at
// the first SGR reset.
TerminalContentSnapshot snapshotOf(int64_t cols, std::vector<TerminalContentRowSnapshot> rows) {
    TerminalContentSnapshot s;
    s.dimensions = {cols, static_cast<int64_t>(rows.size())};
    s.rows = std::move(rows);
    return s;
}

TEST(TerminalContentSnapshotExport, WritesTextAttributesAndGapsCompactly) {
    Attribute bold = Attribute::empty();
    bold.style = CharacterStyle::bold;
    // The trailing gaps of both rows vanish, while the two leading ones in the second row become a
    // single move of 2.
    const auto s = snapshotOf(4, {{0, {cell("a"), cell("b"), gap(), gap()}, false},
                                  {1, {gap(), gap(), cell("c", 1, bold), gap()}, false}});
    EXPECT_EQ(s.ansiRepresentation(), "\x1b[0m\r"
                                      "ab\r\n"
                                      "\x1b[2C\x1b[0;1mc\x1b[0m\r\n");
    EXPECT_EQ(snapshotOf(4, {}).ansiRepresentation(), "\x1b[0m\r");
    // A row of gaps alone still takes its line end, which keeps the rows below it in place.
    EXPECT_EQ(snapshotOf(4, {{0, {gap(), gap()}, false}}).ansiRepresentation(), "\x1b[0m\r\r\n");
}

TEST(TerminalContentSnapshotExport, PiecesPlaceCellsWhoseWidthMayBeJudgedDifferently) {
    Attribute green = Attribute::empty();
    green.bg = Attribute::Color::ansi256(2);
    Attribute underlined = Attribute::empty();
    underlined.style = CharacterStyle::underline;
    struct Case {
        std::string name;
        std::vector<TerminalCellSnapshot> cells;
        std::vector<std::pair<std::string, ExportPlacement>> pieces;
    };
    // Every case is exported at width 4 with no continuation. The first puts its character at
    // index 3, the last column; the final one has a wide cell there, and 3 + 2 exceeds 4.
    const Case cases[] = {
        {"regional indicator drawn narrow in the last column",
         {gap(), gap(), gap(), cell("\xf0\x9f\x87\xa6")},
         {{"\xf0\x9f\x87\xa6", ExportPlacement::fromPreviousColumn}}},
        {"emoji presentation selector",
         {cell("\xe2\x9d\xa4\xef\xb8\x8f"), gap(), gap(), gap()},
         {{"\xe2\x9d\xa4\xef\xb8\x8f", ExportPlacement::fromLastColumn}}},
        {"coloured blanks",
         {cell("x"), cell("\0", 1, green), cell("\0", 1, green)},
         {{"x", ExportPlacement::inPlace}, {"\x1b[2X\x1b[2C", ExportPlacement::inPlace}}},
        {"underlined blanks",
         {cell(" ", 1, underlined), cell("\0", 1, underlined)},
         {{" ", ExportPlacement::inPlace}, {" ", ExportPlacement::inPlace}}},
        {"wide character that cannot fit",
         {gap(), gap(), gap(), cell("\xe4\xb8\x80", 2)},
         {{"\x1b[1X\x1b[1C", ExportPlacement::inPlace}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, ExportPlacement>> got;
        for (const auto& p : TerminalContentSnapshot::exportPieces({0, c.cells, false}, 4, false))
            got.emplace_back(p.text, p.placement);
        EXPECT_EQ(got, c.pieces);
    }
    // A combining mark in a cell of its own would join the letter before it: an explicit column.
    const auto joined = snapshotOf(4, {{0, {cell("e"), cell("\xcc\x81")}, false}}).ansiRepresentation();
    // The mark's column equals the cursor's, so no gap move is due and the `2G` can come only from
    // the joining test.
    EXPECT_NE(joined.find("e\x1b[2G\xcc\x81"), std::string::npos) << joined;
}

TEST(TerminalContentSnapshotExport, OnlyAFullPaletteIsWritten) {
    auto s = snapshotOf(4, {});
    s.foregroundColor = Color(0xffff, 0, 0x1234);
    s.palette.assign(16, Color(0, 0, 0));
    // The 16 palette entries leave no trace, so the foreground sequence is the entire output.
    EXPECT_EQ(s.colorSequences(), "\x1b]10;rgb:ffff/0000/1234\x07");
    s.palette.assign(256, Color(0, 0, 0));
    const std::string all = s.colorSequences();
    EXPECT_NE(all.find("\x1b]4;255;rgb:0000/0000/0000\x07"), std::string::npos);
    // Counting the prefixes shows that each entry is written once, which finding entry 255 alone
    // would not.
    size_t count = 0;
    for (size_t p = all.find("\x1b]4;"); p != std::string::npos; p = all.find("\x1b]4;", p + 1))
        ++count;
    EXPECT_EQ(count, 256u);
}

TEST(TerminalContentSnapshotExport, AnExportFedToAFreshTerminalGivesTheSameCells) {
    // The third line has 16 characters on 12 columns and wraps after `b`, so the five lines fed
    // fill all 6 rows. The second line mixes an erased green run, a gap, a wide character and
    // underlined blanks.
    TerminalFixture source(test_support::optionsOfSize(12, 6, 0));
    source.feed("\x1b[31mred\x1b[0m \x1b[1;44mbold\x1b[0m\r\n"
                "\x1b[42m\x1b[4X\x1b[0m\x1b[5C\xe4\xb8\x80x \x1b[4m  \x1b[0m\r\n"
                "0123456789abcdef\r\n"
                "\x1b[7minv\x1b[0m  \x1b[38;2;1;2;3mrgb\x1b[0m\r\n"
                "\x1b[3;9;58;5;1;4:3mstyled\x1b[0m");
    const auto before =
        source.t().contentSnapshot(TerminalContentRegion::all(), Terminal::BufferKind::active);
    // Confirms that the soft wrap happened; without it the replay would not exercise the
    // continuation path.
    ASSERT_TRUE(before.rows[3].isWrapped);

    // One row more than the source, because the export ends with a line feed that would scroll a
    // 6-row screen and shift every row compared below.
    TerminalFixture replay(test_support::optionsOfSize(12, 7, 0));
    replay.feed(before.ansiRepresentation());
    const auto after = replay.t().contentSnapshot(TerminalContentRegion::all(), Terminal::BufferKind::active);
    // The replay has that spare row, so only the source's rows are compared.
    ASSERT_GE(after.rows.size(), before.rows.size());
    for (size_t r = 0; r < before.rows.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(after.rows[r].isWrapped, before.rows[r].isWrapped);
        EXPECT_EQ(after.rows[r].cells, before.rows[r].cells);
    }
}

} // namespace
} // namespace pallux
