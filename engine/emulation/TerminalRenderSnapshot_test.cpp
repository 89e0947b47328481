/*
 * Feeds text and escape sequences to a small terminal and checks the snapshots it then hands out.
 * The dirty-range tests take one snapshot first and clear the range, because a terminal's first
 * snapshot is full whatever was fed. The others ask for the full scope, or look at the cursor, to
 * check decoded cells, wrapping and row reuse. Clearing and planting ranges is done under the
 * terminal lock, while makeRenderSnapshot takes that lock itself.
 */
#include "engine/emulation/TerminalRenderSnapshot.h"

#include <gtest/gtest.h>

#include "platform/unicode/Utf8.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TerminalTestAccess.h"

namespace pallux {
namespace {

using test_support::optionsOfSize;
using test_support::TerminalFixture;

TEST(TerminalRenderSnapshot, FirstSnapshotIsFullAndRangesStayUntilCleared) {
    TerminalFixture f(optionsOfSize(10, 4));
    f.feed("hi");
    auto first = f.t().makeRenderSnapshot(RenderSnapshotScope::dirty);
    EXPECT_EQ(first.dirtyKind, RenderSnapshotDirtyKind::full);
    ASSERT_EQ(first.lines.size(), 4u);
    EXPECT_EQ(first.lines[0].cells[0].text, "h");
    EXPECT_EQ(first.lines[0].cells.size(), 10u);
    // The snapshot does not clear: the same range comes back.
    auto second = f.t().makeRenderSnapshot(RenderSnapshotScope::dirty);
    EXPECT_EQ(second.dirtyRange, first.dirtyRange);

    f.t().terminalLock().withLock([&] { f.t().clearUpdateRange(); });
    auto clean = f.t().makeRenderSnapshot(RenderSnapshotScope::dirty);
    EXPECT_EQ(clean.dirtyKind, RenderSnapshotDirtyKind::clean);
    EXPECT_TRUE(clean.lines.empty());

    // The sequence counts from 1, so this is viewport row 2. No text changes: the range 0 to 2
    // comes from the row the cursor left and the row it entered, with row 1 between them because a
    // range has no gaps.
    f.feed("\x1b[3;1H");
    auto moved = f.t().makeRenderSnapshot(RenderSnapshotScope::dirty);
    EXPECT_EQ(moved.dirtyKind, RenderSnapshotDirtyKind::partial);
    EXPECT_EQ(moved.dirtyRange, (RenderSnapshotRange{0, 2}));
    EXPECT_EQ(moved.cursor.y, 2);
}

TEST(TerminalRenderSnapshot, ScrollingMakesTheNextSnapshotFull) {
    TerminalFixture f(optionsOfSize(10, 3));
    // Without this the later snapshot would be full merely for being the first.
    f.t().makeRenderSnapshot(RenderSnapshotScope::dirty);
    f.t().terminalLock().withLock([&] { f.t().clearUpdateRange(); });
    // Two line feeds reach the last of the three rows and the third scrolls, so yDisp changes and
    // the metadata no longer matches.
    f.feed("\r\n\r\n\r\n");
    auto s = f.t().makeRenderSnapshot(RenderSnapshotScope::dirty);
    EXPECT_EQ(s.dirtyKind, RenderSnapshotDirtyKind::full);
    ASSERT_TRUE(s.scrollDirtyRange.has_value());
    EXPECT_EQ(s.scrollDirtyRange->endY, f.b().yDisp() + 2);
}

TEST(TerminalRenderSnapshot, AbsoluteRangeOnePastTheViewportIsMadeInclusive) {
    TerminalFixture f(optionsOfSize(10, 3));
    // Four lines on three rows leave yDisp at 1. It must not be 0, or the second range below would
    // also start at the viewport and be shortened.
    f.feed("a\r\nb\r\nc\r\nd");
    // Settles metadata and cursor, so the next snapshot does not widen the planted range by
    // itself.
    f.t().makeRenderSnapshot(RenderSnapshotScope::dirty);
    f.t().terminalLock().withLock([&] {
        f.t().clearUpdateRange();
        TerminalTestAccess::setScrollInvariantRange(f.t(), f.b().yDisp(), f.b().yDisp() + 3);
    });
    EXPECT_EQ(f.t().makeRenderSnapshot(RenderSnapshotScope::dirty).scrollDirtyRange,
              (RenderSnapshotRange{f.b().yDisp(), f.b().yDisp() + 2}));
    // Any other range is reported as it stands.
    f.t().terminalLock().withLock([&] {
        f.t().clearUpdateRange();
        // Starts at 0 and not at yDisp, so its end is left alone.
        TerminalTestAccess::setScrollInvariantRange(f.t(), 0, f.b().yDisp() + 3);
    });
    EXPECT_EQ(f.t().makeRenderSnapshot(RenderSnapshotScope::dirty).scrollDirtyRange,
              (RenderSnapshotRange{0, f.b().yDisp() + 3}));
}

TEST(TerminalRenderSnapshot, DirtyKindRawValues) {
    EXPECT_EQ(renderSnapshotDirtyKindFromRawValue(0), RenderSnapshotDirtyKind::clean);
    EXPECT_EQ(renderSnapshotDirtyKindFromRawValue(2), RenderSnapshotDirtyKind::full);
    // The first value past the last enumerator.
    EXPECT_EQ(renderSnapshotDirtyKindFromRawValue(3), std::nullopt);
    EXPECT_EQ(renderSnapshotDirtyKindFromRawValue(UINT32_MAX), std::nullopt);
}

TEST(TerminalRenderSnapshot, CellsCursorAndRows) {
    TerminalFixture f(optionsOfSize(6, 3));
    // Protection on, a wide character in columns 0 and 1, protection off, a red x in column 2,
    // then a reset and the switch of the line to double width. Columns 3 to 5 stay blank.
    f.feed("\x1b[1\"q" + platform::Utf8::encode(U"\u4E2D") + "\x1b[0\"q\x1b[31mx\x1b[0m\x1b#6");
    auto s = f.t().makeRenderSnapshot(RenderSnapshotScope::full);
    const auto& cells = s.lines[0].cells;
    EXPECT_EQ(cells[0].text, platform::Utf8::encode(U"\u4E2D"));
    EXPECT_EQ(cells[0].width, 2);
    EXPECT_EQ(cells[0].widthState, RenderSnapshotWidthState::wide);
    EXPECT_TRUE(cells[0].isProtected);
    EXPECT_EQ(cells[1].text, "");
    EXPECT_EQ(cells[1].width, 0);
    EXPECT_EQ(cells[1].widthState, RenderSnapshotWidthState::spacerTail);
    EXPECT_EQ(cells[2].attribute.fg, Attribute::Color::ansi256(1));
    EXPECT_EQ(cells[3].text, "");
    EXPECT_EQ(cells[3].width, 1);
    EXPECT_EQ(s.lines[0].renderMode, BufferLine::RenderLineMode::doubleWidth);
    EXPECT_EQ(s.palette.size(), 256u);

    // Pending wrap keeps the cursor at cols; a cursor scrolled out of view is hidden.
    f.feed("\r\nabcdef");
    auto wrap = f.t().makeRenderSnapshot(RenderSnapshotScope::dirty);
    EXPECT_EQ(wrap.cursor.x, 6);
    EXPECT_TRUE(wrap.lines.size() > 0);
    // Four line feeds from row 1 put the cursor on absolute row 5. With the viewport moved back to
    // 0 it shows rows 0 to 2, so the cursor is held at 2 and hidden.
    f.feed("\r\n\r\n\r\n\r\n");
    f.b().setYDisp(0);
    f.t().setUserScrolling(true);
    auto back = f.t().makeRenderSnapshot(RenderSnapshotScope::dirty);
    EXPECT_TRUE(back.cursor.hidden);
    EXPECT_EQ(back.cursor.y, 2);
}

TEST(TerminalRenderSnapshot, RowsSayWhichOnesContinue) {
    TerminalFixture f(optionsOfSize(6, 3));
    // Eight characters on six columns: g and h go on to row 1.
    f.feed("abcdefgh");
    auto s = f.t().makeRenderSnapshot(RenderSnapshotScope::full);
    EXPECT_TRUE(s.lines[0].wrapsToNext);
    EXPECT_FALSE(s.lines[0].isWrapped);
    EXPECT_TRUE(s.lines[1].isWrapped);
    EXPECT_FALSE(s.lines[1].wrapsToNext);
}

TEST(TerminalRenderSnapshot, UnchangedRowsAreDecodedOnce) {
    TerminalFixture f(optionsOfSize(6, 3));
    f.feed("abc");
    auto one = f.t().makeRenderSnapshot(RenderSnapshotScope::full);
    // Nothing was fed in between, so rows taken from the cache must equal the rows first decoded.
    auto two = f.t().makeRenderSnapshot(RenderSnapshotScope::full);
    EXPECT_EQ(one.lines, two.lines);
    // Overwrites column 0 of row 0 only. That row must not come from the old cache entry, while
    // row 1 stays as it was.
    f.feed("\rX");
    auto three = f.t().makeRenderSnapshot(RenderSnapshotScope::full);
    EXPECT_EQ(three.lines[0].cells[0].text, "X");
    EXPECT_EQ(three.lines[1], one.lines[1]);
}

} // namespace
} // namespace pallux
