/*
 * Feeds escape sequences and text to a test terminal, refreshes a frame snapshot from it and
 * checks what the snapshot then holds for drawing. A shared fixture owns the terminal, the
 * snapshot and the view inputs, and takes the terminal lock around refreshes and direct buffer
 * edits. Tests usually feed, refresh, note pointers or counters, change one thing, refresh again
 * and compare. Two counters carry much of the meaning: a row's line generation moves when its
 * cells are copied, and its revision moves when it must be drawn again. The last two tests check
 * that work done without the lock ends the process.
 */
#include "engine/frame/TerminalSnapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/text/SelectionService.h"
#include "platform/unicode/Utf8.h"
#include "tests/support/FakeFontHandle.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using test_support::optionsOfSize;
using test_support::TerminalFixture;
using test_support::CSI;

using FakeFont = test_support::FakeFontHandle;

// The foreground, background, caret and caret text colours all differ, so a test that expects one
// of them cannot pass by being given another.
FrameViewState snapshotViewState() {
    FrameViewState s;
    s.fonts = FrameFontSet(std::make_shared<FakeFont>(1, U"abc"), std::make_shared<FakeFont>(2),
                           std::make_shared<FakeFont>(3), std::make_shared<FakeFont>(4));
    s.cellDimension = {8, 17};
    s.appearance.effectiveForegroundColor = {1, 1, 1, 1};
    s.appearance.effectiveBackgroundColor = {0, 0, 0, 1};
    s.appearance.caretColor = {0, 1, 0, 1};
    s.appearance.caretTextColor = {0, 0, 1, 1};
    return s;
}

// A terminal with a snapshot that is refreshed under its lock.
struct SnapshotFixture {
    // Declared before the snapshot, so the terminal is built first and destroyed last.
    TerminalFixture f;
    TerminalSnapshot snapshot;
    // Tests change this and the selection below between refreshes; nothing reaches the snapshot
    // until the next refresh passes them in.
    FrameViewState state = snapshotViewState();
    SnapshotSelectionState selection;

    explicit SnapshotFixture(TerminalOptions options = optionsOfSize(80, 24)) : f(std::move(options)) {}

    // Takes the lock for exactly one refresh and hands back its result. Must not be called from
    // inside locked(), which already holds the same lock.
    TerminalSnapshot::RefreshResult refresh() {
        return f.t().terminalLock().withLock(
            [&] { return snapshot.refresh(f.t(), state, selection, false); });
    }
    // For edits made straight on the buffer or arena, and for calls that require the lock. The
    // body's return value is dropped.
    template <class Body> void locked(Body&& body) { f.t().terminalLock().withLock(body); }
    // A snapshot row's text as drawing reads it, trailing spaces dropped.
    std::string rowText(size_t i) const {
        const TerminalSnapshot::Row& row = *snapshot.rows()[i];
        std::string out;
        const auto cells = row.line().cells();
        for (int64_t c = 0; c < int64_t(cells.size()); ++c) {
            // The tail is the second column of a wide character. Its text was already added from
            // the first column, so adding the tail would put something extra after it.
            if (cells[size_t(c)].widthState() == RenderSnapshotWidthState::spacerTail) continue;
            out += row.text(c, cells[size_t(c)]);
        }
        // For "ab  " the last non-space is at 1, so two bytes are kept. For a blank row
        // find_last_not_of gives npos, and npos + 1 wraps to 0, which yields an empty string.
        return out.substr(0, out.find_last_not_of(' ') + 1);
    }
};

// A copied row is told from an untouched one by its counters, while the addresses show that both
// kinds keep their Row object and cell storage.
TEST(TerminalSnapshot, OutputThatChangesOneRowCopiesOnlyThatRow) {
    SnapshotFixture s;
    // Cursor addresses count from 1, so i = 0 goes to row 1 and the row at index i reads "line i".
    // No line feed is sent, so nothing scrolls.
    for (int i = 0; i < 24; ++i)
        s.f.feed(CSI + std::to_string(i + 1) + ";1Hline " + std::to_string(i));
    ASSERT_EQ(s.refresh(), TerminalSnapshot::RefreshResult::refreshed);
    ASSERT_EQ(s.snapshot.rows().size(), 24u);
    // Holds addresses and counter values instead of row references, because rows are updated in
    // place and a reference would show the new state on both sides of the comparison.
    struct Seen {
        const TerminalSnapshot::Row* row;
        const PackedCell* cells;
        uint64_t lineGeneration;
        uint64_t revision;
    };
    std::vector<Seen> before;
    for (const auto& row : s.snapshot.rows())
        before.push_back({row.get(), row->line().cells().data(), row->line().generation(), row->revision()});

    s.f.feed(CSI + "4;1Hchanged");
    ASSERT_EQ(s.refresh(), TerminalSnapshot::RefreshResult::refreshed);
    EXPECT_FALSE(s.snapshot.appearanceChanged());
    for (size_t i = 0; i < 24; ++i) {
        const TerminalSnapshot::Row& row = *s.snapshot.rows()[i];
        EXPECT_EQ(&row, before[i].row) << i;
        EXPECT_EQ(row.line().cells().data(), before[i].cells) << i; // storage kept, also when copied into
        EXPECT_EQ(s.rowText(i), s.f.row(int64_t(i))) << i;
        if (i == 3) {
            EXPECT_NE(row.line().generation(), before[i].lineGeneration);
            // Exactly one more: a single refresh may count a row as changed once, however many
            // characters were written to it.
            EXPECT_EQ(row.revision(), before[i].revision + 1);
        } else {
            EXPECT_EQ(row.line().generation(), before[i].lineGeneration) << i;
            EXPECT_EQ(row.revision(), before[i].revision) << i;
        }
    }
    EXPECT_EQ(s.rowText(3), "changed");
}

// Cells hold ids into an arena, so a snapshot row reads correctly only through an arena copy in
// which its ids still mean the same. This follows one copy through appending, through ids being
// reused, and through being replaced.
TEST(TerminalSnapshot, TheArenaCopyIsBroughtLevelAlsoAcrossCollections) {
    SnapshotFixture s(optionsOfSize(20, 4, 10));
    s.f.feed(CSI + "1;31mR" + CSI + "0m");
    s.refresh();
    // Holding this pointer keeps the first copy alive, so no later arena can get its address and
    // the pointer comparisons below stay meaningful.
    const std::shared_ptr<CellArena> copy = s.snapshot.cellArenaSnapshot();
    ASSERT_TRUE(copy && copy->isSnapshotCopy());

    // New styles and clusters are appended to the same copy.
    s.f.feed(CSI + "3;38;2;1;2;3me\xcc\x81" + CSI + "0m");
    s.refresh();
    EXPECT_EQ(s.snapshot.cellArenaSnapshot(), copy);
    // Refers to the live arena for the rest of the test, so later reads through it see its current
    // counts and epoch.
    const CellArena& live = *s.f.t().cellArena();
    EXPECT_EQ(copy->attributeCount(), live.attributeCount());
    EXPECT_EQ(copy->graphemeCount(), live.graphemeCount());
    // The "R" took column 0, so the italic cluster is at column 1. This reference is used again
    // after the later refreshes, which rely on the Row object staying in place.
    const TerminalSnapshot::Row& row0 = *s.snapshot.rows()[0];
    EXPECT_EQ(row0.line().arena(), copy);
    Attribute italicRgb;
    italicRgb.fg = Attribute::Color::trueColor(1, 2, 3);
    italicRgb.style = CharacterStyle::italic;
    EXPECT_EQ(copy->attribute(row0.line().packedCell(1).styleId()), italicRgb);
    EXPECT_EQ(row0.text(1, row0.line().packedCell(1)), "e\xcc\x81");

    // `count` new styles of `style` (and as many new clusters) that nothing holds, interned
    // straight into the live arena: once a table is full, the next ones collect and hand ids out again.
    const auto internUnheld = [&](uint32_t count, CharacterStyle style, bool clusters) {
        // A failed ASSERT_TRUE in here returns from this inner lambda only. It marks the test as
        // failed, but the code after internUnheld still runs.
        s.locked([&] {
            CellArena& arena = *s.f.t().cellArena();
            for (uint32_t n = 0; n < count; ++n) {
                Attribute a;
                // Spreads n over the three channels so that each n gives its own colour: n = 65537
                // is 0x010001 and becomes (1, 0, 1). A repeated colour could find an existing
                // style and use up no id.
                a.fg = Attribute::Color::trueColor(uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n));
                a.style = style;
                ASSERT_TRUE(arena.intern(a));
                // With n up to 131071 the second scalar runs from 0x10000 to 0x2FFFF. That keeps
                // every cluster distinct, clear of the surrogates and below the Unicode limit.
                if (clusters) ASSERT_TRUE(arena.intern(std::vector<uint32_t>{'z', 0x10000 + n}));
            }
        });
    };
    // About a table's worth of ids handed out again in each table, which the live arena keeps for
    // copies to follow.
    internUnheld(2 * 65536, CharacterStyle::dim, true);
    // Proves that a collection really ran. Without one, no id would have been handed out again and
    // the checks below would pass without testing reuse.
    ASSERT_GT(live.collectionEpoch(), 0u);
    Attribute underlined;
    // SGR 35 selects palette entry 5, since 30 to 37 map to entries 0 to 7. The whole attribute is
    // compared, so the underline style has to be set as well as the underline flag.
    underlined.fg = Attribute::Color::ansi256(5);
    underlined.style = CharacterStyle::underline;
    underlined.underlineStyle = UnderlineStyle::single;
    s.f.feed(CSI + "2;1H" + CSI + "4;35mo\xcc\x88" + CSI + "0m");
    s.refresh();
    // The same copy, in the live arena's epoch, with the ids handed out again.
    EXPECT_EQ(s.snapshot.cellArenaSnapshot(), copy);
    EXPECT_EQ(copy->collectionEpoch(), live.collectionEpoch());
    EXPECT_TRUE(copy->preservesEncoding(live));
    const TerminalSnapshot::Row& row1 = *s.snapshot.rows()[1];
    EXPECT_EQ(row1.line().arena(), copy);
    EXPECT_EQ(copy->attribute(row1.line().packedCell(0).styleId()), underlined);
    EXPECT_EQ(row1.text(0, row1.line().packedCell(0)), "o\xcc\x88");
    // The unchanged row holds ids the live cells kept: it reads as before.
    EXPECT_EQ(s.rowText(0), "Re\xcc\x81");
    EXPECT_EQ(copy->attribute(row0.line().packedCell(1).styleId()), italicRgb);
    EXPECT_EQ(row0.text(1, row0.line().packedCell(1)), "e\xcc\x81");

    // Several tables' worth of new styles between two frames: the copy fell further behind than
    // the live arena keeps and is made again. The rows not copied again keep the copy they were
    // made with and read as before.
    internUnheld(4 * 65536, CharacterStyle::bold, false);
    // Only the third row is written, so the first two keep their lines and the old arena while
    // this one needs the new arena. The bold styles interned before it differ from the earlier dim
    // ones even where the colours repeat.
    s.f.feed(CSI + "3;1H" + CSI + "4;35mo\xcc\x88" + CSI + "0m");
    s.refresh();
    const std::shared_ptr<CellArena> rebuilt = s.snapshot.cellArenaSnapshot();
    EXPECT_NE(rebuilt, copy);
    EXPECT_EQ(rebuilt->collectionEpoch(), live.collectionEpoch());
    const TerminalSnapshot::Row& row2 = *s.snapshot.rows()[2];
    EXPECT_EQ(row2.line().arena(), rebuilt);
    EXPECT_EQ(rebuilt->attribute(row2.line().packedCell(0).styleId()), underlined);
    EXPECT_EQ(row2.text(0, row2.line().packedCell(0)), "o\xcc\x88");
    // The row shares ownership of the arena it was copied with. Reading its ids through the
    // rebuilt arena instead could give other styles or clusters.
    EXPECT_EQ(row0.line().arena(), copy);
    EXPECT_EQ(s.rowText(0), "Re\xcc\x81");
    EXPECT_EQ(copy->attribute(row0.line().packedCell(1).styleId()), italicRgb);
    EXPECT_EQ(copy->attribute(row1.line().packedCell(0).styleId()), underlined);
}

TEST(TerminalSnapshot, ClustersAndInvalidScalarsAsDrawingReadsThem) {
    SnapshotFixture s(optionsOfSize(20, 4));
    // Columns: a, b and c at 0 to 2, the accented e at 3, a space at 4, and the wide character at
    // 5 with its tail at 6.
    s.f.feed("abce\xcc\x81 \xe4\xb8\x96");
    s.locked([&] {
        BufferLine& line = *s.f.b().lines()[0];
        // Written straight into the cell because well-formed UTF-8 cannot carry a surrogate.
        // Column 10 lies beyond the fed text.
        line.storePacked(10, PackedCell::make(PackedCell::scalar, 0xD800, 0, 0, false, 0, 0));
    });
    s.refresh();
    const TerminalSnapshot::Row& row = *s.snapshot.rows()[0];
    // Reads the row anew on each call, so after the later refresh it returns the new cells.
    const auto cell = [&](int64_t c) { return row.line().packedCell(c); };
    EXPECT_EQ(row.resolvedText().at(3), "e\xcc\x81");
    EXPECT_EQ(row.resolvedCharacters().at(3), U"e\u0301");
    EXPECT_EQ(row.text(3, cell(3)), "e\xcc\x81");
    EXPECT_EQ(row.character(5, cell(5)), U"\u4E16");
    EXPECT_EQ(row.character(10, cell(10)), U"\uFFFD");
    EXPECT_EQ(row.character(12, cell(12)), U" ");
    // Only the cluster at column 3 has an entry. The wide character and the surrogate are single
    // scalars and are worked out from the cell itself.
    EXPECT_EQ(row.resolvedText().size(), 1u);

    // The same surrogate under the cursor draws a space.
    s.f.feed(CSI + "1;11H");
    s.refresh();
    ASSERT_TRUE(s.snapshot.cursor());
    EXPECT_EQ(s.snapshot.cursor()->renderData.character, U" ");
    // The raw code survives although the drawn character was replaced, so the two fields can
    // disagree for an invalid scalar.
    EXPECT_EQ(s.snapshot.cursor()->renderData.code, 0xD800);

    // The row written again with other clusters elsewhere: what it resolved before is gone.
    s.f.feed(CSI + "1;1H" + CSI + "2K" + "x" + "o\xcc\x88\xcc\xa3" + "yy" + "a\xcc\x8a");
    s.refresh();
    const TerminalSnapshot::Row& again = *s.snapshot.rows()[0];
    EXPECT_EQ(&again, &row);
    // The new clusters are at columns 1 and 4: x, then o with two marks, then two y, then a with a
    // ring.
    EXPECT_EQ(again.resolvedText().size(), 2u);
    // Column 3 held the accented e and now holds a plain y. An entry left over from the previous
    // content would draw the old cluster there.
    EXPECT_EQ(again.resolvedText().find(3), nullptr);
    EXPECT_EQ(again.resolvedText().at(1), "o\xcc\x88\xcc\xa3");
    EXPECT_EQ(again.resolvedCharacters().at(4), U"a\u030A");
    EXPECT_EQ(again.text(3, cell(3)), "y");
    EXPECT_EQ(again.text(4, cell(4)), "a\xcc\x8a");
}

TEST(TerminalSnapshot, CursorRecordCases) {
    // setUp may be null, and runs under the lock after the feed. When present is false, the
    // expectations after it are not read.
    struct Case {
        const char* name;
        std::string feed;
        std::function<void(Buffer&)> setUp;
        bool present;
        int64_t logicalCol;
        int width;
        int64_t columnWidth;
        std::u32string character;
    };
    // The fixture is 80 columns wide, so a cursor set to x = 120 is recorded at column 79. On a
    // wide character the left half gives width 2 over two columns, while the right half gives
    // width 0, one column and a space.
    const std::vector<Case> cases = {
        {"beyond the line", "x", [](Buffer& b) { b.setX(120); }, true, 79, 1, 1, U" "},
        {"left half of a wide character", "\xe4\xb8\x96" + CSI + "1;1H", nullptr, true, 0, 2, 2, U"\u4E16"},
        {"right half of a wide character", "\xe4\xb8\x96" + CSI + "1;2H", nullptr, true, 1, 0, 1, U" "},
        {"a cluster", "e\xcc\x81" + CSI + "1;1H", nullptr, true, 0, 1, 1, U"e\u0301"},
        {"a line without cells", "",
         [](Buffer& b) {
             // Replaces the cursor's own line, at yBase + y, with one of zero columns. There is no
             // cell to describe, so no cursor is recorded.
             b.lines().set(b.yBase() + b.y(),
                           BufferLine::make(0, PackedCell(), PackedCell(), false,
                                            BidiPresentationState::defaultState(), b.cellArena()));
         },
         false, 0, 0, 0, U""},
    };
    for (const Case& c : cases) {
        SnapshotFixture s;
        s.f.feed(c.feed);
        if (c.setUp) s.locked([&] { c.setUp(s.f.b()); });
        s.refresh();
        ASSERT_EQ(s.snapshot.cursor().has_value(), c.present) << c.name;
        // The optional is empty here, so it must not be dereferenced below.
        if (!c.present) continue;
        const SnapshotCursor& cursor = *s.snapshot.cursor();
        EXPECT_EQ(cursor.logicalCol, c.logicalCol) << c.name;
        // None of the cases feeds right-to-left text, so the visual column equals the logical one.
        EXPECT_EQ(cursor.visualCol, c.logicalCol) << c.name;
        EXPECT_EQ(cursor.renderData.width, c.width) << c.name;
        EXPECT_EQ(cursor.columnWidth, c.columnWidth) << c.name;
        EXPECT_EQ(cursor.renderData.character, c.character) << c.name;
        EXPECT_EQ(cursor.renderData.cursorColor, s.state.appearance.caretColor) << c.name;
    }
}

TEST(TerminalSnapshot, CursorPositionStyleAndVisibilityFollowTheTerminal) {
    SnapshotFixture s(optionsOfSize(20, 4, 50));
    // Five line feeds on a four-row screen move the cursor to the bottom row and scroll two lines
    // off the top. After "abc" the cursor is at column 3, and CSI D takes it back to 2, onto the
    // inverse c.
    s.f.feed(CSI + "1;31m" + "\r\n\r\n\r\n\r\n\r\nab" + CSI + "7mc" + CSI + "D");
    s.f.feed(CSI + "6 q");
    s.refresh();
    EXPECT_EQ(s.snapshot.cursorStyle(), CursorStyle::steadyBar);
    const SnapshotCursor& cursor = *s.snapshot.cursor();
    EXPECT_EQ(cursor.absoluteRow, s.f.b().yBase() + 3);
    EXPECT_EQ(cursor.screenRow, 3);
    EXPECT_EQ(cursor.logicalCol, 2);
    EXPECT_FALSE(cursor.hidden);
    EXPECT_EQ(cursor.renderData.code, 'c');
    // An inverse cell exchanges the caret's colours.
    EXPECT_EQ(cursor.renderData.attributes.foregroundColor, s.state.appearance.caretTextColor);
    EXPECT_EQ(cursor.renderData.attributes.backgroundColor, s.state.appearance.caretColor);
    // The cell's own attribute is kept next to the caret colours: SGR 31 is palette entry 1.
    EXPECT_EQ(cursor.renderData.cellAttribute.fg, Attribute::Color::ansi256(1));

    s.f.feed(CSI + "3 q" + CSI + "?25l");
    // Shows the two lines that scrolled off, which moves the viewport but not the cursor.
    s.locked([&] { s.f.b().setYDisp(s.f.b().yBase() - 2); });
    s.refresh();
    EXPECT_EQ(s.snapshot.cursorStyle(), CursorStyle::blinkUnderline);
    EXPECT_TRUE(s.snapshot.cursor()->hidden);
    // The cursor is at yBase + 3 and the viewport starts at yBase - 2, so it is 5 rows down. That
    // is past the last visible row, 3: the value is not clamped to the screen.
    EXPECT_EQ(s.snapshot.cursor()->screenRow, 5);
}

TEST(TerminalSnapshot, SynchronizedOutputLeavesTheLastFrameAsItWas) {
    SnapshotFixture s(optionsOfSize(20, 4));
    s.f.feed("before");
    s.refresh();
    const std::vector<std::string> text = {s.rowText(0), s.rowText(1)};
    const uint64_t revision = s.snapshot.rows()[0]->revision();
    // A copy, since a reference into the snapshot would be compared with itself after the refresh.
    const SnapshotCursor cursor = *s.snapshot.cursor();
    const uint64_t identity = s.snapshot.renderContext()->identity;

    // Mode 2026 opens synchronized output. The text and the cursor style that follow reach the
    // terminal but must not show until the mode is reset.
    s.f.feed(CSI + "?2026h" + "\r\nX" + CSI + "5 q");
    // The selection comes from the view and not from the terminal, yet a deferred refresh has to
    // hold it back too, or the old rows would be drawn with a new selection.
    s.selection.active = true;
    s.selection.end = {3, 0};
    EXPECT_EQ(s.refresh(), TerminalSnapshot::RefreshResult::deferredBySynchronizedOutput);
    EXPECT_EQ(s.rowText(0), text[0]);
    EXPECT_EQ(s.rowText(1), text[1]);
    EXPECT_EQ(s.snapshot.rows()[0]->revision(), revision);
    EXPECT_EQ(*s.snapshot.cursor(), cursor);
    EXPECT_FALSE(s.snapshot.style().selectionActive);
    EXPECT_EQ(s.snapshot.cursorStyle(), CursorStyle::blinkBlock);
    EXPECT_EQ(s.snapshot.renderContext()->identity, identity);

    // Ending the mode releases everything at once: the next refresh brings the text, the selection
    // and the cursor style together.
    s.f.feed(CSI + "?2026l");
    EXPECT_EQ(s.refresh(), TerminalSnapshot::RefreshResult::refreshed);
    EXPECT_EQ(s.rowText(1), "X");
    EXPECT_TRUE(s.snapshot.style().selectionActive);
    EXPECT_EQ(s.snapshot.cursorStyle(), CursorStyle::blinkBar);
}

TEST(TerminalSnapshot, StyleAndPaletteChangesRedrawEveryRowWithoutCopying) {
    SnapshotFixture s(optionsOfSize(20, 4));
    s.f.feed("one\r\ntwo");
    s.refresh();
    EXPECT_TRUE(s.snapshot.appearanceChanged()); // the first frame draws everything
    // A refresh with nothing new must clear the flag, otherwise the checks for true below would
    // prove nothing.
    s.refresh();
    EXPECT_FALSE(s.snapshot.appearanceChanged());

    // Pairs each row's revision with its line generation, so redrawing and copying can be judged
    // separately.
    const auto revisions = [&] {
        std::vector<std::pair<uint64_t, uint64_t>> out;
        for (const auto& row : s.snapshot.rows())
            out.emplace_back(row->revision(), row->line().generation());
        return out;
    };
    // Expects exactly one redraw per row, so before has to be taken ahead of a single appearance
    // change. The blank rows below the text count as well.
    const auto expectAllRedrawnNoneCopied = [&](const auto& before, const char* what) {
        const auto after = revisions();
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].first, before[i].first + 1) << what << " row " << i;
            EXPECT_EQ(after[i].second, before[i].second) << what << " row " << i;
        }
    };

    auto before = revisions();
    s.selection.active = true;
    s.selection.start = {0, 0};
    s.selection.end = {2, 1};
    s.refresh();
    EXPECT_TRUE(s.snapshot.appearanceChanged());
    EXPECT_EQ(s.snapshot.style().selectionEnd, (Position{2, 1}));
    expectAllRedrawnNoneCopied(before, "selection");
    s.refresh();
    EXPECT_FALSE(s.snapshot.appearanceChanged());

    before = revisions();
    const uint64_t identity = s.snapshot.renderContext()->identity;
    // OSC 4 sets palette entry 1. The cells refer to the entry by number, so their content stays
    // the same and only the resolved colours change.
    s.f.feed("\x1b]4;1;rgb:12/34/56\x1b\\");
    s.refresh();
    EXPECT_TRUE(s.snapshot.appearanceChanged());
    expectAllRedrawnNoneCopied(before, "palette");
    EXPECT_EQ(s.snapshot.renderContext()->ansiColors[1], FrameColor::of(Color::fromRed8(0x12, 0x34, 0x56)));
    EXPECT_NE(s.snapshot.renderContext()->identity, identity);
    s.refresh();
    EXPECT_FALSE(s.snapshot.appearanceChanged());
}

TEST(TerminalSnapshot, OnlyAnotherNormalFontOrBidiPolicyLaysEveryRowOutAgain) {
    // Both fonts are built with the same argument but are separate objects, so the "another font"
    // case shows that such a font still counts as a different one.
    const FontReference fontA = std::make_shared<FakeFont>(1);
    const FontReference fontB = std::make_shared<FakeFont>(1);
    struct Case {
        const char* what;
        FontReference first;
        FontReference second;
        BidiHostPolicy secondPolicy;
        bool redrawn;
    };
    // Each case draws one frame with the first font and one with the second font and policy. Only
    // the last three expect the rows to be laid out again.
    for (const Case& c : {Case{"same font", fontA, fontA, BidiHostPolicy::respectTerminal, false},
                          // A view state made before any font is known keeps it that way.
                          Case{"no font", nullptr, nullptr, BidiHostPolicy::respectTerminal, false},
                          Case{"another font", fontA, fontB, BidiHostPolicy::respectTerminal, true},
                          Case{"font arrives", nullptr, fontA, BidiHostPolicy::respectTerminal, true},
                          Case{"policy", fontA, fontA, BidiHostPolicy::legacyLeftToRight, true}}) {
        SCOPED_TRACE(c.what);
        SnapshotFixture s(optionsOfSize(20, 4));
        s.f.feed("one\r\ntwo");
        s.state.fonts = FrameFontSet(c.first, nullptr, nullptr, nullptr);
        s.refresh();
        std::vector<std::pair<uint64_t, uint64_t>> before;
        for (const auto& row : s.snapshot.rows())
            before.emplace_back(row->revision(), row->line().generation());
        s.state.fonts = FrameFontSet(c.second, nullptr, nullptr, nullptr);
        // The first frame ran with the view state's default policy, so the cases that expect no
        // redraw rely on that default being respectTerminal.
        s.state.bidiHostPolicy = c.secondPolicy;
        s.refresh();
        // Laying rows out again shows in their revisions, not in this flag, so a caller watching
        // only the flag would miss it.
        EXPECT_FALSE(s.snapshot.appearanceChanged());
        for (size_t i = 0; i < before.size(); ++i) {
            const TerminalSnapshot::Row& row = *s.snapshot.rows()[i];
            EXPECT_EQ(row.revision(), before[i].first + (c.redrawn ? 1 : 0)) << "row " << i;
            EXPECT_EQ(row.line().generation(), before[i].second) << "row " << i; // nothing copied
        }
    }
}

// Rows that the viewport no longer needs go to a pool and are taken from it when it grows again.
TEST(TerminalSnapshot, RowsFollowTheViewportAndWaitInThePool) {
    SnapshotFixture s(optionsOfSize(20, 24, 100));
    for (int i = 0; i < 40; ++i)
        s.f.feed("line " + std::to_string(i) + "\r\n");
    s.refresh();
    ASSERT_EQ(s.snapshot.rows().size(), 24u);
    const int64_t lines = s.f.b().lines().count();
    // Leaves only ten lines from the top of the viewport to the end of the buffer. The snapshot
    // then has 10 rows instead of 24, and the other 14 wait in the pool.
    s.locked([&] { s.f.b().setYDisp(lines - 10); });
    s.refresh();
    EXPECT_EQ(s.snapshot.rows().size(), 10u);
    EXPECT_EQ(s.snapshot.rowPoolSize(), 14u);
    EXPECT_EQ(s.snapshot.firstRow(), lines - 10);
    // The rows cover absolute lines from lines - 10 up to and including lines - 1; one step
    // outside either end gives null.
    EXPECT_EQ(s.snapshot.rowAtAbsolute(lines - 11), nullptr);
    EXPECT_EQ(s.snapshot.rowAtAbsolute(lines), nullptr);
    ASSERT_NE(s.snapshot.rowAtAbsolute(lines - 1), nullptr);

    s.locked([&] { s.f.b().setYDisp(10); });
    s.refresh();
    ASSERT_EQ(s.snapshot.rows().size(), 24u);
    EXPECT_EQ(s.snapshot.rowPoolSize(), 0u);
    for (size_t i = 0; i < 24; ++i)
        EXPECT_EQ(s.rowText(i), "line " + std::to_string(10 + i)) << i;
}

TEST(TerminalSnapshot, LinkHighlightIsLookedUpAgainOnlyWithoutOsc8Links) {
    SnapshotFixture s(optionsOfSize(20, 4));
    s.f.feed("see here");
    // The screen has 20 columns, so 25 to 30 lies outside it, while 4 to 8 falls on the word
    // "here".
    const std::vector<TerminalLinkMatch::RowRange> beyond = {{0, {25, 30}}};
    const std::vector<TerminalLinkMatch::RowRange> inside = {{0, {4, 8}}};
    s.state.linkHighlightRange = beyond;
    s.refresh();
    EXPECT_EQ(s.snapshot.style().linkHighlightRange, beyond); // the view's own, unchanged

    s.locked([&] { s.f.t().setEnableOsc8Hyperlinks(false); });
    // With OSC 8 off, the view's range is not taken as it stands. "see here" contains no link, so
    // neither range survives, not even the one that falls on text.
    for (const auto& range : {beyond, inside}) {
        s.state.linkHighlightRange = range;
        s.refresh();
        EXPECT_FALSE(s.snapshot.style().linkHighlightRange.has_value());
        EXPECT_FALSE(s.snapshot.style().enableOsc8Hyperlinks);
    }
}

TEST(TerminalSnapshot, NativeColoursAreMadeOncePerAppearanceAndPalette) {
    SnapshotFixture s(optionsOfSize(20, 4));
    s.refresh();
    const FrameAppearance appearance = s.state.appearance;
    // Compares addresses, so equal colours in a newly built object would not pass.
    const SnapshotNativeColors* first = &s.snapshot.nativeColors(appearance);
    EXPECT_EQ(first, &s.snapshot.nativeColors(appearance));
    ASSERT_EQ(first->ansiColors.size(), s.f.t().ansiColors().size());
    EXPECT_EQ(first->ansiColors[4], FrameColor::of(s.f.t().ansiColors()[4]));
    EXPECT_EQ(first->caretColor, appearance.caretColor);

    // Differs from the first appearance in the link colour alone, so a cache that ignored that
    // field would return the wrong colours. Asking for the first appearance again must not return
    // the linked ones.
    FrameAppearance linked = appearance;
    linked.linkColor = FrameColor{0.5, 0.5, 1, 1};
    EXPECT_EQ(s.snapshot.nativeColors(linked).linkColor, linked.linkColor);
    EXPECT_FALSE(s.snapshot.nativeColors(appearance).linkColor.has_value());
}

TEST(TerminalSnapshot, SelectionStateIsCopiedUnderTheLock) {
    SnapshotFixture s(optionsOfSize(20, 4));
    SelectionService selection(s.f.terminal, false);
    s.f.feed("abc");
    SnapshotSelectionState state;
    s.locked([&] {
        selection.selectAll();
        // Start and end are copied here, so the state can be read later without the lock.
        state = SnapshotSelectionState(&selection);
    });
    EXPECT_TRUE(state.active);
    EXPECT_EQ(state.start, selection.start());
    EXPECT_EQ(state.end, selection.end());
    // Without a service the state is inactive, and making it does not need the lock.
    EXPECT_FALSE(SnapshotSelectionState(nullptr).active);
    // Made outside the lock, this ends the process, which the death test observes in a child
    // process. The braces matter: with parentheses the statement would parse as declaring a
    // reference named selection.
    EXPECT_DEATH(SnapshotSelectionState{&selection}, "");
}

TEST(TerminalSnapshot, RefreshingWithoutTheTerminalLockStopsTheProgram) {
    SnapshotFixture s(optionsOfSize(20, 4));
    // Calls the snapshot directly because the fixture's refresh() would take the lock.
    EXPECT_DEATH(s.snapshot.refresh(s.f.t(), s.state, s.selection, false), "");
}

} // namespace
} // namespace pallux
