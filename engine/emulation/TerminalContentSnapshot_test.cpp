/*
 * Checks that snapshots of a terminal's input state and content, and the related text reads, agree
 * with what was fed to it. Most tests build a TerminalFixture of a chosen size, feed it text and
 * escape sequences, take one read and compare that with literal values or with the live buffer.
 * Content rows go by absolute number, counted from the first line written, so the expected ranges
 * follow from screen height, scrollback room and trimmed lines. Plain snapshot calls are made
 * without the terminal lock, while the Locked variants and getBufferAsData must run inside
 * withLock or the program stops.
 */
#include "engine/emulation/TerminalContentSnapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TerminalFixture.h"

namespace pallux {
namespace {

using test_support::optionsOfSize;
using test_support::TerminalFixture;
using ActiveBufferKind = Terminal::BufferKind;

// Writes "L0", "L1", ... one per line; the cursor stays at the end of the last one.
void writeLabelledLines(TerminalFixture& f, int64_t first, int64_t count) {
    std::string text;
    for (int64_t i = first; i < first + count; ++i) {
        // The break goes before a label, not after it, so no empty line follows the last one. A
        // cursor away from column 0 also asks for a break before the first label, which lets calls
        // follow each other: (0, 130) and then (130, 100) give L0 to L229, one per line.
        if (i > first || f.b().x() > 0) text += "\r\n";
        text += "L" + std::to_string(i);
    }
    f.feed(text);
}

// Uses the read that is called without holding the lock. The kind defaults to whichever buffer is
// active at the time of the call.
TerminalContentSnapshot snapshot(TerminalFixture& f, const TerminalContentRegion& region,
                                 ActiveBufferKind kind = ActiveBufferKind::active) {
    return f.t().contentSnapshot(region, kind);
}

// Copies byte for byte, so expected values can be written as string literals even where the bytes
// are not valid UTF-8, as with the Latin-1 results.
std::string bytesText(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// getBufferAsData stops the program when the lock is not held, so the call runs inside withLock
// and only the finished bytes leave it.
std::vector<uint8_t> bufferData(TerminalFixture& f, ActiveBufferKind kind, TerminalTextEncoding encoding) {
    return f.t().terminalLock().withLock([&] { return f.t().getBufferAsData(kind, encoding); });
}

// The line is an index into the ring, not an absolute row: callers pass yBase() for the first
// screen line. The buffer is also looked up inside the lock.
std::string displayText(TerminalFixture& f, int64_t line, int64_t columns) {
    return f.t().terminalLock().withLock([&] { return f.t().displayText(f.b(), line, columns); });
}

// ---- Input state

TEST(TerminalInputStateSnapshot, EachModeLandsInItsOwnField) {
    // The function sets just the fields that the input should change and leaves the others at
    // their defaults. As whole snapshots are compared, a mode that lands in a wrong field, or in a
    // second one, fails the test.
    struct Case {
        const char* input;
        void (*expect)(TerminalInputStateSnapshot&);
    };
    const Case cases[] = {
        {"", [](TerminalInputStateSnapshot&) {}},
        {"\x1b[?1h", [](TerminalInputStateSnapshot& s) { s.applicationCursor = true; }},
        {"\x1b=", [](TerminalInputStateSnapshot& s) { s.applicationKeypad = true; }},
        {"\x1b[?2004h", [](TerminalInputStateSnapshot& s) { s.bracketedPasteMode = true; }},
        {"\x1b[?1004h", [](TerminalInputStateSnapshot& s) { s.focusReportingEnabled = true; }},
        {"\x1b[?9h", [](TerminalInputStateSnapshot& s) { s.mouseMode = MouseMode::x10; }},
        {"\x1b[?1000h", [](TerminalInputStateSnapshot& s) { s.mouseMode = MouseMode::vt200; }},
        {"\x1b[?1002h", [](TerminalInputStateSnapshot& s) { s.mouseMode = MouseMode::buttonEventTracking; }},
        {"\x1b[?1003h", [](TerminalInputStateSnapshot& s) { s.mouseMode = MouseMode::anyEvent; }},
        {"\x1b[?1049h", [](TerminalInputStateSnapshot& s) { s.isAlternateBuffer = true; }},
        {"\x1b[=5u",
         [](TerminalInputStateSnapshot& s) {
             // The flags are bits: 5 is 1 + 4, so disambiguate and reportAlternates are expected
             // together.
             s.keyboardEnhancementFlags =
                 KittyKeyboardFlags::disambiguate | KittyKeyboardFlags::reportAlternates;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // A new terminal for each case keeps the modes of one input out of the next comparison.
        TerminalFixture f(optionsOfSize(12, 4));
        f.feed(c.input);
        TerminalInputStateSnapshot expected;
        expected.dimensions = {12, 4};
        c.expect(expected);
        EXPECT_EQ(f.t().inputStateSnapshot(), expected);
    }
}

// Each screen has its own keyboard flags. The 1 pushed on the normal screen is out of sight while
// the alternate screen is shown, which begins with none, and it is back once that screen is left.
TEST(TerminalInputStateSnapshot, KeyboardFlagsFollowTheActiveScreen) {
    TerminalFixture f;
    f.feed("\x1b[>1u");
    EXPECT_EQ(f.t().inputStateSnapshot().keyboardEnhancementFlags, KittyKeyboardFlags::disambiguate);
    f.feed("\x1b[?1049h");
    EXPECT_EQ(f.t().inputStateSnapshot().keyboardEnhancementFlags, KittyKeyboardFlags::none);
    // 24 is 8 + 16, all keys and text. These flags belong to the alternate screen and must not
    // show after the switch back.
    f.feed("\x1b[>24u");
    EXPECT_EQ(f.t().inputStateSnapshot().keyboardEnhancementFlags,
              KittyKeyboardFlags::reportAllKeys | KittyKeyboardFlags::reportText);
    f.feed("\x1b[?1049l");
    EXPECT_EQ(f.t().inputStateSnapshot().keyboardEnhancementFlags, KittyKeyboardFlags::disambiguate);
}

TEST(TerminalInputStateSnapshot, DimensionsFollowAResize) {
    TerminalFixture f(optionsOfSize(20, 5));
    // The resize is done under the lock, which is released again before the snapshot is taken.
    f.t().terminalLock().withLock([&] { f.t().resize(33, 9); });
    EXPECT_EQ(f.t().inputStateSnapshot().dimensions, (TerminalDimensions{33, 9}));
}

// ---- Regions

TEST(TerminalContentSnapshotRegions, CapturedRowsMatchTheRegion) {
    // 3 screen rows and 5 lines of scrollback, nothing trimmed: ring index = absolute row.
    struct Case {
        const char* name;
        TerminalContentRegion region;
        // The lower bound is included and the upper one is not: {5, 8} means rows 5, 6 and 7.
        TerminalAbsoluteRowRange expected;
    };
    // history(n) begins n lines above the live screen, so 2 gives 5 - 2 = 3; a negative count acts
    // as 0 and a large one stops at row 0. rows(a, b) is clamped to what the ring holds, and a
    // pair that is reversed or wholly outside gives an empty range, not an error: (5, 2) becomes
    // {5, 5} and (20, 30) becomes {8, 8}.
    const Case cases[] = {
        {"history 0 is the screen", TerminalContentRegion::history(0), {5, 8}},
        {"negative history is the screen", TerminalContentRegion::history(-3), {5, 8}},
        {"history 2", TerminalContentRegion::history(2), {3, 8}},
        {"history beyond the scrollback", TerminalContentRegion::history(99), {0, 8}},
        {"all", TerminalContentRegion::all(), {0, 8}},
        {"rows inside", TerminalContentRegion::rows(2, 4), {2, 4}},
        {"rows past the end", TerminalContentRegion::rows(6, 50), {6, 8}},
        {"rows before the start", TerminalContentRegion::rows(-5, 1), {0, 1}},
        {"rows reversed", TerminalContentRegion::rows(5, 2), {5, 5}},
        {"rows entirely past the end", TerminalContentRegion::rows(20, 30), {8, 8}},
        {"viewport", TerminalContentRegion::viewport(), {5, 8}},
    };
    TerminalFixture f(optionsOfSize(10, 3, 100));
    writeLabelledLines(f, 0, 8);
    // The expected ranges rest on exactly 8 stored lines, so there is no point in going on without
    // them.
    ASSERT_EQ(f.b().lines().count(), 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TerminalContentSnapshot s = snapshot(f, c.region);
        EXPECT_EQ(s.capturedRange, c.expected);
        ASSERT_EQ(static_cast<int64_t>(s.rows.size()), c.expected.count());
        for (size_t i = 0; i < s.rows.size(); ++i) {
            EXPECT_EQ(s.rows[i].absoluteRow, c.expected.lowerBound + static_cast<int64_t>(i));
            EXPECT_EQ(s.rows[i].text(), "L" + std::to_string(s.rows[i].absoluteRow));
        }
        // These values describe the live buffer and stay the same for each region: 8 lines less 3
        // screen rows put the top at 5, the cursor is on the last line, 7, and column 2 is the
        // place after the two characters of "L7".
        EXPECT_EQ(s.liveTopRow, 5);
        EXPECT_EQ(s.cursorRow, 7);
        EXPECT_EQ(s.cursorColumn, 2);
    }
}

TEST(TerminalContentSnapshotRegions, ViewportFollowsTheDisplayOffset) {
    TerminalFixture f(optionsOfSize(10, 3, 100));
    writeLabelledLines(f, 0, 8);
    // Scrolls the view back so that it begins at ring index 1; with 3 screen rows it then covers
    // rows 1, 2 and 3.
    f.b().setYDisp(1);
    const TerminalContentSnapshot s = snapshot(f, TerminalContentRegion::viewport());
    EXPECT_EQ(s.capturedRange, (TerminalAbsoluteRowRange{1, 4}));
    ASSERT_EQ(s.rows.size(), 3u);
    EXPECT_EQ(s.rows.front().text(), "L1");
    // The live screen and the cursor do not move with the view.
    EXPECT_EQ(s.liveTopRow, 5);
    EXPECT_EQ(s.cursorRow, 7);
}

TEST(TerminalContentSnapshotRegions, AbsoluteRowsCountTrimmedLines) {
    // Room for 2 scrollback lines: after 10 lines the 5 oldest are gone.
    TerminalFixture f(optionsOfSize(10, 3, 2));
    writeLabelledLines(f, 0, 10);
    const int64_t top = f.b().linesTop();
    // With nothing trimmed, ring index and absolute row would be equal and the checks below could
    // not tell them apart.
    ASSERT_GT(top, 0);

    // A range that lies wholly in trimmed rows collapses to an empty one at the oldest row still
    // held. It does not slide on to the rows that are left.
    const TerminalContentSnapshot trimmed = snapshot(f, TerminalContentRegion::rows(0, top));
    EXPECT_EQ(trimmed.capturedRange, (TerminalAbsoluteRowRange{top, top}));
    EXPECT_TRUE(trimmed.rows.empty());

    // Four rows are asked for and two come back: the trimmed part is cut off and the rest keep
    // their numbers.
    const TerminalContentSnapshot straddling = snapshot(f, TerminalContentRegion::rows(top - 2, top + 2));
    EXPECT_EQ(straddling.capturedRange, (TerminalAbsoluteRowRange{top, top + 2}));
    const TerminalContentSnapshot all = snapshot(f, TerminalContentRegion::all());
    EXPECT_EQ(all.capturedRange.lowerBound, top);
    for (const auto& row : all.rows)
        EXPECT_EQ(row.text(), "L" + std::to_string(row.absoluteRow));
    // The rows begin at top, so the index of an absolute row is that row minus top. With the live
    // screen at row 7 and a top of 5 it is index 2, which must be the first row on the screen.
    EXPECT_EQ(all.rows.at(static_cast<size_t>(all.liveTopRow - top)).text(), f.row(0));
    EXPECT_EQ(all.cursorRow, 9);
}

TEST(TerminalContentSnapshotRegions, AbsoluteRowsKeepNamingTheSameLinesWhileOutputScrolls) {
    // The first 130 lines fit into 150 lines of scrollback and 5 screen rows, but the 230 after
    // the second call do not, so lines are trimmed between the two snapshots.
    TerminalFixture f(optionsOfSize(10, 5, 150));
    writeLabelledLines(f, 0, 130);
    const TerminalContentSnapshot before = snapshot(f, TerminalContentRegion::all());
    writeLabelledLines(f, 130, 100);
    const TerminalContentSnapshot after = snapshot(f, TerminalContentRegion::all());
    ASSERT_GT(after.capturedRange.lowerBound, before.capturedRange.lowerBound);

    int64_t shared = 0;
    for (const auto& old : before.rows) {
        // Rows trimmed since the first snapshot have no counterpart in the second one.
        if (old.absoluteRow < after.capturedRange.lowerBound) continue;
        // The second snapshot holds its rows without gaps, so the distance from its lower bound is
        // the index. at() throws if that ever points past the end.
        const auto& now =
            after.rows.at(static_cast<size_t>(old.absoluteRow - after.capturedRange.lowerBound));
        EXPECT_EQ(now.absoluteRow, old.absoluteRow);
        EXPECT_EQ(now.text(), old.text());
        ++shared;
    }
    // Without this the test would also pass when the loop skipped each row and compared nothing.
    EXPECT_GT(shared, 0);
}

// ---- Buffers

TEST(TerminalContentSnapshotBuffers, EachKindReadsItsBuffer) {
    TerminalFixture f(optionsOfSize(10, 3));
    // The sequence after the switch moves the cursor home, so "alt" begins in the first column
    // whatever place the cursor had after "main".
    f.feed("main\x1b[?1049h\x1b[Halt");
    struct Case {
        ActiveBufferKind asked;
        // The kind is stored resolved: a request for active is recorded as the buffer that was
        // active when the snapshot was taken.
        ActiveBufferKind stored;
        const char* firstRow;
    };
    const Case cases[] = {
        {ActiveBufferKind::active, ActiveBufferKind::alt, "alt"},
        {ActiveBufferKind::alt, ActiveBufferKind::alt, "alt"},
        {ActiveBufferKind::normal, ActiveBufferKind::normal, "main"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.asked));
        const TerminalContentSnapshot s = snapshot(f, TerminalContentRegion::viewport(), c.asked);
        EXPECT_EQ(s.bufferKind, c.stored);
        ASSERT_FALSE(s.rows.empty());
        EXPECT_EQ(s.rows.front().text(), c.firstRow);
        // The input state describes the live terminal, not the buffer asked for, so it reports the
        // alternate screen even in a snapshot of the normal one.
        EXPECT_TRUE(s.inputState.isAlternateBuffer);
    }
    // Back on the normal screen, active resolves to normal, while the alternate buffer can still
    // be read by name.
    f.feed("\x1b[?1049l");
    EXPECT_EQ(snapshot(f, TerminalContentRegion::all(), ActiveBufferKind::active).bufferKind, ActiveBufferKind::normal);
    EXPECT_EQ(snapshot(f, TerminalContentRegion::all(), ActiveBufferKind::alt).bufferKind, ActiveBufferKind::alt);
}

TEST(TerminalContentSnapshotBuffers, CellsCarryTextWidthAndAttribute) {
    TerminalFixture f(optionsOfSize(10, 3));
    f.feed("\x1b[1;31ma");
    // The attribute is picked up right after the sequence that sets it, so the cells can be
    // compared with what the terminal itself was using when it wrote them.
    const Attribute bold = f.t().currentAttribute();
    f.feed("\x1b[0m");
    const Attribute plain = f.t().currentAttribute();
    // A character two columns wide, then "e" with a combining accent, which share one cell. The
    // literal is split because a hex escape takes in any hex digit that follows it, and "e" is
    // one.
    f.feed("\xe6\xbc\xa2"
           "e\xcc\x81");
    const TerminalContentSnapshot s = snapshot(f, TerminalContentRegion::rows(0, 1));
    ASSERT_EQ(s.rows.size(), 1u);
    const auto& cells = s.rows[0].cells;
    // A row carries a cell for each column, untouched ones included, so a cell's index is its
    // column.
    ASSERT_EQ(cells.size(), 10u);
    EXPECT_EQ(cells[0], (TerminalCellSnapshot{"a", 1, bold}));
    EXPECT_EQ(cells[1].text, "\xe6\xbc\xa2");
    EXPECT_EQ(cells[1].width, 2);
    // The second column of a wide character has a cell of its own, with width 0 and a NUL as text.
    // It keeps indexes and columns in step, counts as blank and adds nothing to the row's text.
    EXPECT_EQ(cells[2].text, std::string(1, '\0'));
    EXPECT_EQ(cells[2].width, 0);
    EXPECT_TRUE(cells[2].isBlank());
    EXPECT_EQ(cells[3].text, "e\xcc\x81");
    EXPECT_EQ(cells[3].attribute, plain);
    EXPECT_NE(plain, bold);
    EXPECT_TRUE(cells[9].isBlank());
    EXPECT_EQ(s.rows[0].text(), "a\xe6\xbc\xa2"
                                "e\xcc\x81");
}

TEST(TerminalContentSnapshotBuffers, WrappedRowsAreFlagged) {
    TerminalFixture f(optionsOfSize(5, 3));
    // Seven characters at a width of 5 fill row 0 and put "fg" on row 1. The flag belongs to the
    // row that continues, not to the one that ran over; row 2 follows a real line break and has
    // none.
    f.feed("abcdefg\r\nx");
    const TerminalContentSnapshot s = snapshot(f, TerminalContentRegion::all());
    ASSERT_EQ(s.rows.size(), 3u);
    EXPECT_FALSE(s.rows[0].isWrapped);
    EXPECT_TRUE(s.rows[1].isWrapped);
    EXPECT_FALSE(s.rows[2].isWrapped);
    EXPECT_EQ(s.rows[1].text(), "fg");
}

TEST(TerminalContentSnapshotBuffers, PaletteAndDefaultColoursAreTheLiveOnes) {
    TerminalFixture f;
    // Default colours first: with a derived palette, changing them rebuilds every entry.
    f.feed("\x1b]10;rgb:01/02/03\x1b\\\x1b]11;rgb:fe/fd/fc\x1b\\\x1b]4;1;rgb:12/34/56\x1b\\");
    const TerminalContentSnapshot s = snapshot(f, TerminalContentRegion::viewport());
    // Being equal to the live palette would not show that the sequences took effect, so entry 1
    // and both default colours are also compared with the values fed.
    EXPECT_EQ(s.palette, f.t().ansiColors());
    ASSERT_GT(s.palette.size(), 1u);
    EXPECT_EQ(s.palette[1], Color::fromRed8(0x12, 0x34, 0x56));
    EXPECT_EQ(s.foregroundColor, Color::fromRed8(0x01, 0x02, 0x03));
    EXPECT_EQ(s.backgroundColor, Color::fromRed8(0xfe, 0xfd, 0xfc));
}

TEST(TerminalContentSnapshotRecord, ConstructorResolvesKindAndDimensions) {
    TerminalInputStateSnapshot input;
    input.dimensions = {80, 24};
    // Builds a record without rows in which just the kind and the dimensions vary. When no
    // dimensions are given, the record takes those of the input state, here 80 by 24; given ones
    // win.
    auto make = [&](ActiveBufferKind kind, std::optional<TerminalDimensions> dimensions) {
        return TerminalContentSnapshot(input, kind, dimensions, {}, 0, {}, 0, 0, {}, std::nullopt,
                                       std::nullopt);
    };
    // The record resolves active by itself: with this input state it becomes normal, and the two
    // named kinds are kept.
    EXPECT_EQ(make(ActiveBufferKind::active, std::nullopt).bufferKind, ActiveBufferKind::normal);
    EXPECT_EQ(make(ActiveBufferKind::normal, std::nullopt).bufferKind, ActiveBufferKind::normal);
    EXPECT_EQ(make(ActiveBufferKind::alt, std::nullopt).bufferKind, ActiveBufferKind::alt);
    EXPECT_EQ(make(ActiveBufferKind::alt, std::nullopt).dimensions, (TerminalDimensions{80, 24}));
    EXPECT_EQ(make(ActiveBufferKind::alt, TerminalDimensions{10, 2}).dimensions, (TerminalDimensions{10, 2}));

    const TerminalContentRowSnapshot row(7, {TerminalCellSnapshot{"x", 1, {}}}, true);
    EXPECT_EQ(row.absoluteRow, 7);
    EXPECT_TRUE(row.isWrapped);
    EXPECT_EQ(row.text(), "x");
}

// ---- Row text

TEST(TerminalContentSnapshotText, BuildsThePlainTextOfCells) {
    // Built from a length and a character, because a literal holding just a NUL would end at once
    // and give a string with no characters.
    const std::string nul(1, '\0');
    const std::string wide = "\xe6\xbc\xa2";
    struct Case {
        const char* name;
        std::vector<TerminalCellSnapshot> cells;
        std::string expected;
    };
    // Blanks after the last character are dropped, while those before or between characters become
    // one space each. A typed space is a character and stays, even at the end. The zero-width cell
    // behind a wide character adds nothing, but the next cell is not skipped blindly: a wide
    // character followed directly by "x" keeps the "x".
    const Case cases[] = {
        {"no cells", {}, ""},
        {"only blanks", {{nul, 1, {}}, {"", 1, {}}}, ""},
        {"inner blanks become spaces",
         {{"a", 1, {}}, {nul, 1, {}}, {"", 1, {}}, {"b", 1, {}}, {nul, 1, {}}},
         "a  b"},
        {"real trailing spaces stay", {{"a", 1, {}}, {" ", 1, {}}, {" ", 1, {}}, {nul, 1, {}}}, "a  "},
        {"wide character once", {{wide, 2, {}}, {nul, 0, {}}, {nul, 1, {}}}, wide},
        {"wide character in the last cell", {{"a", 1, {}}, {wide, 2, {}}}, "a" + wide},
        {"leading blank then wide",
         {{nul, 1, {}}, {wide, 2, {}}, {nul, 0, {}}, {"x", 1, {}}},
         " " + wide + "x"},
        {"a character after a wide one is kept", {{wide, 2, {}}, {"x", 1, {}}}, wide + "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(terminalContentSnapshotText(c.cells), c.expected);
    }
}

// ---- Display text

TEST(TerminalDisplayText, TextOfOneLineWithinAColumnLimit) {
    struct Case {
        const char* input;
        int64_t columns;
        std::string expected;
    };
    // A limit of 0 or less gives no text. Cells jumped over by a cursor move read as spaces once a
    // character follows them. A wide character that begins inside the limit is taken whole: in the
    // case with a limit of 2 it begins in column 1 and reaches past the limit, yet it is kept.
    const Case cases[] = {
        {"ab", 80, "ab"},
        {"a b", 80, "a b"},
        {"ab", 1, "a"},
        {"ab", 0, ""},
        {"ab", -4, ""},
        {"", 80, ""},
        {"a\x1b[3Cb", 80, "a   b"},
        {"a\xe6\xbc\xa2z", 80, "a\xe6\xbc\xa2z"},
        {"a\xe6\xbc\xa2z", 2, "a\xe6\xbc\xa2"},
        // A character beyond the limit must not pull blanks inside it into the text.
        {"ab\x1b[20Gz", 5, "ab"},
        // Erased cells that only carry a background colour hold no character.
        {"a\x1b[41m\x1b[K", 80, "a"},
        {"e\xcc\x81x", 80, "e\xcc\x81x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " / " + std::to_string(c.columns));
        TerminalFixture f(optionsOfSize(80, 3));
        f.feed(c.input);
        EXPECT_EQ(displayText(f, f.b().yBase(), c.columns), c.expected);
    }
}

TEST(TerminalDisplayText, LinesOutsideTheRingGiveNothing) {
    TerminalFixture f(optionsOfSize(10, 3));
    f.feed("abc");
    // Valid indexes run from 0 to count - 1, so the nearest index on either side is tried. The
    // last check makes sure that such a read does not add lines to the ring.
    const int64_t count = f.b().lines().count();
    EXPECT_EQ(displayText(f, -1, 10), "");
    EXPECT_EQ(displayText(f, count, 10), "");
    EXPECT_EQ(f.b().lines().count(), count);
}

// ---- Whole buffer

TEST(TerminalBufferData, EveryLineTrimmedAndEndedByALineFeed) {
    // With no scrollback, the data is just the 3 screen rows. The untouched third row still gives
    // its line feed, hence the two 0x0A bytes at the end.
    TerminalFixture f(optionsOfSize(4, 3, 0));
    f.feed("a\r\nb");
    EXPECT_EQ(bufferData(f, ActiveBufferKind::active, TerminalTextEncoding::utf8),
              (std::vector<uint8_t>{0x61, 0x0A, 0x62, 0x0A, 0x0A}));

    TerminalFixture g(optionsOfSize(5, 4, 0));
    // Rows 0 and 1 are one wrapped line, but each gets a line feed of its own. The spaces typed
    // after "x" stay, and the two columns jumped over before "y" come out as spaces.
    g.feed("abcdefg\r\nx  \r\n\xe6\xbc\xa2\x1b[2Cy");
    EXPECT_EQ(bytesText(bufferData(g, ActiveBufferKind::active, TerminalTextEncoding::utf8)),
              "abcde\nfg\nx  \n\xe6\xbc\xa2  y\n");
}

TEST(TerminalBufferData, LinesTheEncodingCannotHoldAreLeftOut) {
    struct Case {
        TerminalTextEncoding encoding;
        std::string expected;
    };
    // A line with a character that the encoding cannot hold goes as a whole, line feed included;
    // nothing is put in its place. Latin-1 loses just the line with the wide character, ASCII also
    // the one with the accent.
    const Case cases[] = {
        {TerminalTextEncoding::utf8, "plain\ncaf\xc3\xa9\n\xe6\xbc\xa2\nend\n"},
        {TerminalTextEncoding::ascii, "plain\nend\n"},
        {TerminalTextEncoding::isoLatin1, "plain\ncaf\xe9\nend\n"},
    };
    TerminalFixture f(optionsOfSize(10, 4, 0));
    f.feed("plain\r\ncaf\xc3\xa9\r\n\xe6\xbc\xa2\r\nend");
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.encoding));
        EXPECT_EQ(bytesText(bufferData(f, ActiveBufferKind::active, c.encoding)), c.expected);
    }
}

TEST(TerminalBufferData, ReadsTheBufferOfTheKindAsked) {
    TerminalFixture f(optionsOfSize(6, 2, 0));
    f.feed("main\x1b[?1049h\x1b[Halt");
    // The screen has 2 rows, so the second line feed is that of the empty row below the text.
    EXPECT_EQ(bytesText(bufferData(f, ActiveBufferKind::normal, TerminalTextEncoding::utf8)), "main\n\n");
    EXPECT_EQ(bytesText(bufferData(f, ActiveBufferKind::alt, TerminalTextEncoding::utf8)), "alt\n\n");
    EXPECT_EQ(bytesText(bufferData(f, ActiveBufferKind::active, TerminalTextEncoding::utf8)), "alt\n\n");
}

// A host that shows every "x" as "*".
class MaskingTerminal : public Terminal {
public:
    using Terminal::Terminal;
    // Other cells go on to the base class. The stars appear in the data only if getBufferAsData
    // asks this method for the text of each cell and does not read the characters by itself.
    std::string getText(const CharData& cell) const override {
        return cell.code == 'x' ? std::string("*") : Terminal::getText(cell);
    }
};

TEST(TerminalBufferData, CellTextComesFromTheOverridableHook) {
    auto host = std::make_shared<test_support::SendRecorder>();
    auto t = std::make_shared<MaskingTerminal>(host, optionsOfSize(6, 1, 0));
    // Feeding and reading share one hold of the lock, which getBufferAsData needs.
    const auto data = t->terminalLock().withLock([&] {
        t->feed("axbx");
        return t->getBufferAsData(ActiveBufferKind::active, TerminalTextEncoding::utf8);
    });
    EXPECT_EQ(bytesText(data), "a*b*\n");
}

TEST(TerminalTextEncodingTest, ConvertsOnlyWhatTheEncodingHolds) {
    struct Case {
        std::string text;
        TerminalTextEncoding encoding;
        // No value means that the encoding refuses the text, which is different from a result
        // without bytes.
        std::optional<std::string> expected;
    };
    // The cases sit on the borders: 0x7F is the last ASCII character and U+0080 the first beyond
    // it; U+00FF is the last in Latin-1, as the single byte 0xFF, and U+0100 the first beyond it.
    const Case cases[] = {
        {"", TerminalTextEncoding::ascii, ""},
        {"A~\x7f", TerminalTextEncoding::ascii, "A~\x7f"},
        {"\xc2\x80", TerminalTextEncoding::ascii, std::nullopt},
        {"\xc3\xbf", TerminalTextEncoding::isoLatin1, "\xff"},
        {"\xc4\x80", TerminalTextEncoding::isoLatin1, std::nullopt},
        {"\xf0\x9f\x98\x80", TerminalTextEncoding::utf8, "\xf0\x9f\x98\x80"},
        // Broken input is refused, never passed through or patched.
        {"a\xff", TerminalTextEncoding::utf8, std::nullopt},
        {"a\xff", TerminalTextEncoding::isoLatin1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto bytes = encodeTerminalText(c.text, c.encoding);
        // This must end the test on a mismatch, because reading *c.expected below is undefined
        // when it holds no value.
        ASSERT_EQ(bytes.has_value(), c.expected.has_value());
        if (bytes) {
            EXPECT_EQ(bytesText(*bytes), *c.expected);
        }
    }
}

// ---- Locking

class TerminalContentSnapshotDeathTest : public ::testing::Test {
protected:
    // In this style GoogleTest starts the test program anew for each death check instead of going
    // on in a plain fork, so the child does not inherit the locks and threads of this process.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TerminalContentSnapshotDeathTest, LockedReadsWithoutTheLockStopTheProgram) {
    TerminalFixture f;
    // The second argument is matched against the child's error output, so these texts have to
    // change together with the messages in the terminal.
    EXPECT_DEATH(f.t().inputStateSnapshotLocked(), "inputStateSnapshotLocked needs the terminal lock");
    EXPECT_DEATH(f.t().contentSnapshotLocked(TerminalContentRegion::all(), ActiveBufferKind::active),
                 "contentSnapshotLocked needs the terminal lock");
    // This read carries no Locked in its name but makes the same demand.
    EXPECT_DEATH(f.t().getBufferAsData(ActiveBufferKind::active, TerminalTextEncoding::utf8),
                 "getBufferAsData needs the terminal lock");
}

TEST(TerminalContentSnapshotLocking, LockedReadsMatchThePlainOnesUnderTheLock) {
    TerminalFixture f(optionsOfSize(10, 3, 20));
    writeLabelledLines(f, 0, 6);
    // Nothing is fed between the two reads, so a difference could come only from the way of
    // reading.
    const auto plain = snapshot(f, TerminalContentRegion::history(1));
    const auto locked = f.t().terminalLock().withLock(
        [&] { return f.t().contentSnapshotLocked(TerminalContentRegion::history(1), ActiveBufferKind::active); });
    EXPECT_EQ(plain, locked);
    EXPECT_EQ(f.t().inputStateSnapshot(),
              f.t().terminalLock().withLock([&] { return f.t().inputStateSnapshotLocked(); }));
}

} // namespace
} // namespace pallux
