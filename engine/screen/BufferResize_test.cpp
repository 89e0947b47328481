#include "engine/screen/Buffer.h"

#include <gtest/gtest.h>

#include "engine/screen/BufferLineMemory.h"

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace pallux {
namespace {

constexpr char32_t wideChar = U'\u4E2D';

PackedCell narrowCell(char32_t c) {
    return PackedCell::make(PackedCell::scalar, c, 0, 0, false, 0, 0);
}
PackedCell wideLead(char32_t c) {
    return PackedCell::make(PackedCell::scalar, c, 0, 1, false, 0, 0);
}
PackedCell wideTail() {
    return PackedCell::make(PackedCell::scalar, 0, 0, 2, false, 0, 0);
}

// Writes one row from a picture: '+' first marks a continuation row, '@' is a wide character
// (lead and tail), '_' leaves a NUL cell, anything else is itself.
void writeRow(BufferLine& line, const std::string& picture) {
    size_t i = 0;
    if (!picture.empty() && picture[0] == '+') {
        line.setIsWrapped(true);
        i = 1;
    }
    int64_t col = 0;
    for (; i < picture.size(); ++i) {
        const char c = picture[i];
        if (c == '@') {
            line.storePacked(col++, wideLead(wideChar));
            line.storePacked(col++, wideTail());
        } else if (c == '_') {
            ++col;
        } else {
            line.storePacked(col++, narrowCell(static_cast<unsigned char>(c)));
        }
    }
}

std::string wide() {
    return "\xE4\xB8\xAD";
}

std::string rowText(Buffer& b, int64_t ringIndex) {
    return b.lines()[ringIndex]->translateToString(true, 0, -1, true);
}

std::vector<std::string> ringTexts(Buffer& b) {
    std::vector<std::string> out;
    for (int64_t i = 0; i < b.lines().count(); ++i)
        out.push_back(std::string(b.lines()[i]->isWrapped() ? "+" : "") + rowText(b, i));
    return out;
}

// A buffer whose ring holds exactly `pictures`; the last `rows` of them are the screen.
std::unique_ptr<Buffer> makeBuffer(int64_t cols, int64_t rows, std::optional<int64_t> scrollback,
                                   const std::vector<std::string>& pictures, int64_t cursorY) {
    auto b = std::make_unique<Buffer>(cols, rows, 8, scrollback, BidiPresentationState());
    for (const auto& p : pictures) {
        auto line = b->makeBlankLine(cols, PackedCell(), false, std::nullopt);
        writeRow(*line, p);
        b->lines().push(line);
    }
    while (b->lines().count() < rows)
        b->lines().push(b->makeBlankLine(cols, PackedCell(), false, std::nullopt));
    b->setYBase(b->lines().count() - rows);
    b->setYDisp(b->yBase());
    b->setY(cursorY);
    return b;
}

TEST(BufferResizeWiderTest, JoinsWrappedLineAndScrollsHistoryIntoView) {
    for (const bool viewportAtBottom : {true, false}) {
        SCOPED_TRACE(viewportAtBottom);
        auto b = makeBuffer(10, 4, 10, {"h0", "h1", "abcdefghij", "+klmno", "below", "cur"}, 3);
        if (!viewportAtBottom) b->setYDisp(0);
        b->setSavedY(3);
        b->resize(15, 4);
        EXPECT_EQ(ringTexts(*b), (std::vector<std::string>{"h0", "h1", "abcdefghijklmno", "below", "cur"}));
        EXPECT_EQ(b->yBase(), 1);
        EXPECT_EQ(b->yDisp(), viewportAtBottom ? 1 : 0);
        EXPECT_EQ(b->y(), 3);
        EXPECT_EQ(rowText(*b, b->yBase() + b->y()), "cur");
        EXPECT_EQ(b->savedY(), 3); // the screen scrolled, the saved row's text did not move on screen
        EXPECT_EQ(b->cols(), 15);
        for (int64_t i = 0; i < b->lines().count(); ++i)
            EXPECT_EQ(b->lines()[i]->count(), 15);
    }
}

TEST(BufferResizeWiderTest, WithoutHistoryCursorMovesUpAndBlankRowIsAdded) {
    auto b = makeBuffer(10, 4, 10, {"abcdefghij", "+klmno", "below", "cur"}, 3);
    b->setSavedY(2);
    b->resize(15, 4);
    EXPECT_EQ(ringTexts(*b), (std::vector<std::string>{"abcdefghijklmno", "below", "cur", ""}));
    EXPECT_EQ(b->yBase(), 0);
    EXPECT_EQ(b->y(), 2);
    EXPECT_EQ(rowText(*b, b->y()), "cur");
    EXPECT_EQ(b->savedY(), 1);
    EXPECT_EQ(rowText(*b, b->savedY()), "below");
}

TEST(BufferResizeWiderTest, CursorLogicalLineIsNeverJoined) {
    for (const int64_t cursorY : {0, 1}) {
        SCOPED_TRACE(cursorY);
        auto b = makeBuffer(10, 4, 10, {"abcdefghij", "+klmno", "below", ""}, cursorY);
        b->resize(15, 4);
        EXPECT_EQ(ringTexts(*b), (std::vector<std::string>{"abcdefghij", "+klmno", "below", ""}));
        EXPECT_EQ(b->y(), cursorY);
        EXPECT_EQ(b->lines()[1]->count(), 15);
    }
}

TEST(BufferResizeWiderTest, EmptyColumnLeftByWideCharacterIsNotCounted) {
    auto b = makeBuffer(10, 3, 10, {"abcdefghi_", "+@xy", "cur"}, 2);
    b->resize(20, 3);
    EXPECT_EQ(ringTexts(*b), (std::vector<std::string>{"abcdefghi" + wide() + "xy", "cur", ""}));
    EXPECT_EQ(b->lines()[0]->packedCell(9), wideLead(wideChar));
    EXPECT_EQ(b->lines()[0]->packedCell(13).rawValue, 0u);
}

TEST(BufferResizeWiderTest, WideCharacterAtTheNewEdgeMovesToTheNextRow) {
    // Re-laid at 7 columns, the wide character would take columns 6-7 of the first row.
    auto b = makeBuffer(6, 4, 10, {"abcdef", "+@ghij", "+kl", "cur"}, 3);
    b->resize(7, 4);
    EXPECT_EQ(rowText(*b, 0), "abcdef");
    EXPECT_EQ(b->lines()[0]->packedCell(6).rawValue, 0u);
    EXPECT_EQ(rowText(*b, 1), wide() + "ghijk");
    EXPECT_TRUE(b->lines()[1]->isWrapped());
    EXPECT_EQ(rowText(*b, 2), "l");
    EXPECT_TRUE(b->lines()[2]->isWrapped());
    EXPECT_EQ(rowText(*b, 3), "cur");
}

TEST(BufferResizeNarrowerTest, SplitsLongRowAndCursorFollows) {
    struct Case {
        int64_t cursorY;
        std::vector<std::string> screen;
        std::vector<std::string> expected;
        int64_t yBase, y, savedY;
    };
    const Case cases[] = {
        // room below the cursor: it moves down with its text and the last line goes
        {1, {"abcdefghij", "x", "", ""}, {"abcde", "+fghij", "x", ""}, 0, 2, 2},
        // cursor on the last row: the top row goes into the history instead
        {3, {"abcdefghij", "x", "", "cur"}, {"abcde", "+fghij", "x", "", "cur"}, 1, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cursorY);
        auto b = makeBuffer(10, 4, 10, c.screen, c.cursorY);
        b->setSavedY(1);
        b->resize(5, 4);
        EXPECT_EQ(ringTexts(*b), c.expected);
        EXPECT_EQ(b->yBase(), c.yBase);
        EXPECT_EQ(b->yDisp(), c.yBase);
        EXPECT_EQ(b->y(), c.y);
        EXPECT_EQ(b->savedY(), c.savedY);
        EXPECT_EQ(rowText(*b, b->yBase() + b->y()), c.screen[static_cast<size_t>(c.cursorY)]);
        for (int64_t i = 0; i < b->lines().count(); ++i)
            EXPECT_EQ(b->lines()[i]->count(), 5);
    }
}

TEST(BufferResizeNarrowerTest, CursorLogicalLineIsOnlyCut) {
    auto b = makeBuffer(10, 3, 10, {"abcdefghij", "", ""}, 0);
    b->resize(5, 3);
    EXPECT_EQ(ringTexts(*b), (std::vector<std::string>{"abcde", "", ""}));
    EXPECT_EQ(b->y(), 0);
}

TEST(BufferResizeNarrowerTest, WideCharacterThatWouldStraddleStartsTheNextRow) {
    auto b = makeBuffer(10, 4, 10, {"abcd@fghi", "", "", "cur"}, 3);
    b->resize(5, 4);
    EXPECT_EQ(rowText(*b, 0), "abcd");
    EXPECT_EQ(b->lines()[0]->packedCell(4).rawValue, 0u);
    EXPECT_EQ(rowText(*b, 1), wide() + "fgh");
    EXPECT_TRUE(b->lines()[1]->isWrapped());
    EXPECT_EQ(rowText(*b, 2), "i");
    EXPECT_TRUE(b->lines()[2]->isWrapped());
    EXPECT_EQ(rowText(*b, b->yBase() + b->y()), "cur");
}

TEST(BufferResizeNarrowerTest, AlternateBufferKeepsLongLinesAndShowsThemWhenWidenedBack) {
    auto b = makeBuffer(10, 3, std::nullopt, {"abcdefghij", "klm", "cur"}, 2);
    b->resize(5, 3);
    EXPECT_EQ(b->lines().count(), 3);
    EXPECT_EQ(b->lines()[0]->count(), 10);
    EXPECT_FALSE(b->lines()[1]->isWrapped());
    EXPECT_EQ(b->x(), 0);
    b->resize(10, 3);
    EXPECT_EQ(ringTexts(*b), (std::vector<std::string>{"abcdefghij", "klm", "cur"}));
    EXPECT_EQ(b->lines().maxLength(), 3);
}

TEST(BufferResizeRowsTest, GrowingPullsHistoryDownOnlyWithCursorOnLastLine) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int64_t cursorY;
        int64_t yBase, y;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"history, cursor last", {"h0", "h1", "a", "b", "c"}, 2, 0, 4, {"h0", "h1", "a", "b", "c"}},
        {"history, lines below", {"h0", "h1", "a", "b", "c"}, 0, 2, 0, {"h0", "h1", "a", "b", "c", "", ""}},
        {"no history", {"a", "b", "c"}, 2, 0, 2, {"a", "b", "c", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = makeBuffer(10, 3, 10, c.lines, c.cursorY);
        b->setSavedY(c.cursorY);
        const std::string cursorText = rowText(*b, b->yBase() + b->y());
        b->resize(10, 5);
        EXPECT_EQ(b->savedY(), c.y); // the saved row moves with its text, as the cursor does
        EXPECT_EQ(ringTexts(*b), c.expected);
        EXPECT_EQ(b->yBase(), c.yBase);
        EXPECT_EQ(b->yDisp(), c.yBase);
        EXPECT_EQ(b->y(), c.y);
        EXPECT_EQ(rowText(*b, b->yBase() + b->y()), cursorText);
        EXPECT_EQ(b->scrollBottom(), 4);
    }
}

TEST(BufferResizeRowsTest, ShrinkingRemovesLinesBelowCursorFirst) {
    struct Case {
        int64_t cursorY;
        int64_t count, yBase, y;
    };
    const Case cases[] = {{1, 3, 0, 1}, {3, 4, 1, 2}, {4, 5, 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cursorY);
        auto b = makeBuffer(10, 5, 10, {"a", "b", "c", "d", "e"}, c.cursorY);
        b->resize(10, 3);
        EXPECT_EQ(b->lines().count(), c.count);
        EXPECT_EQ(b->yBase(), c.yBase);
        EXPECT_EQ(b->yDisp(), c.yBase);
        EXPECT_EQ(b->y(), c.y);
        EXPECT_EQ(rowText(*b, b->yBase() + b->y()), std::string(1, static_cast<char>('a' + c.cursorY)));
    }
}

TEST(BufferResizeRowsTest, ShrinkingAFullRingDropsTheOldestLines) {
    auto b = makeBuffer(10, 3, 2, {"a", "b", "c", "d", "e"}, 2);
    b->setSavedY(1);
    b->resize(10, 2);
    EXPECT_EQ(b->lines().maxLength(), 4);
    EXPECT_EQ(ringTexts(*b), (std::vector<std::string>{"b", "c", "d", "e"}));
    EXPECT_EQ(b->yBase(), 2);
    EXPECT_EQ(b->y(), 1);
    EXPECT_EQ(rowText(*b, b->yBase() + b->y()), "e");
    EXPECT_EQ(b->savedY(), 0); // still on "d", which is now the top row
}

TEST(BufferResizeTest, SavedCursorStaysInsideTheGrid) {
    auto b = makeBuffer(10, 5, 10, {"a", "b", "c", "d", "e"}, 4);
    b->setSavedX(9);
    b->setSavedY(4);
    b->setX(9);
    b->resize(5, 3);
    EXPECT_EQ(b->savedX(), 4);
    EXPECT_EQ(b->x(), 4);
    EXPECT_EQ(b->savedY(), 2);
    EXPECT_EQ(b->marginRight(), 4);
    EXPECT_EQ(b->tabStops().size(), 5u);
    b->resize(12, 3);
    EXPECT_EQ(b->tabStops().size(), 12u);
    EXPECT_FALSE(b->tabStops()[8]); // new columns come without stops
}

TEST(BufferHistorySizeTest, DroppingScrollbackKeepsScreenAndSavedRow) {
    auto b = makeBuffer(10, 3, 10, {"h0", "h1", "h2", "h3", "h4", "a", "b", "c"}, 2);
    b->setSavedY(1);
    b->changeHistorySize(std::nullopt);
    EXPECT_FALSE(b->hasScrollback());
    EXPECT_EQ(b->lines().maxLength(), 3);
    EXPECT_EQ(ringTexts(*b), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(b->yBase(), 0);
    EXPECT_EQ(b->yDisp(), 0);
    EXPECT_EQ(b->savedY(), 1);
}

TEST(BufferHistorySizeTest, GrowingKeepsRingOrderAndCaps) {
    auto b = makeBuffer(10, 3, 1, {"a", "b", "c", "d", "e", "f"}, 2); // ring of 4 that wrapped
    ASSERT_NE(b->lines().startIndex(), 0);
    b->changeHistorySize(5);
    EXPECT_EQ(b->lines().maxLength(), 8);
    EXPECT_EQ(b->lines().startIndex(), 0);
    EXPECT_EQ(ringTexts(*b), (std::vector<std::string>{"c", "d", "e", "f"}));
    b->lines().push(b->makeBlankLine(10, PackedCell(), false, std::nullopt));
    EXPECT_EQ(b->lines().count(), 5);

    b->changeHistorySize(Buffer::maximumRingLength - 1);
    EXPECT_EQ(b->lines().maxLength(), Buffer::maximumRingLength);
    EXPECT_EQ(rowText(*b, 0), "c");
    b->changeHistorySize(-5);
    EXPECT_EQ(b->scrollback(), 0);
    EXPECT_EQ(b->lines().maxLength(), 3);
    EXPECT_EQ(ringTexts(*b), (std::vector<std::string>{"e", "f", ""}));
}

TEST(BufferHistorySizeTest, LongWrappedRingKeepsOrderAcrossSlotChunks) {
    auto b = std::make_unique<Buffer>(10, 3, 8, 5000, BidiPresentationState());
    for (int i = 0; i < 6000; ++i) {
        auto line = b->makeBlankLine(10, PackedCell(), false, std::nullopt);
        writeRow(*line, std::to_string(i));
        b->lines().push(line);
    }
    ASSERT_EQ(b->lines().count(), 5003);
    b->changeHistorySize(9000);
    EXPECT_EQ(b->lines().maxLength(), 9003);
    for (const int64_t i : {0, 1, 4095, 4096, 5002})
        EXPECT_EQ(rowText(*b, i), std::to_string(997 + i));
    b->setYBase(5000);
    b->changeHistorySize(100);
    EXPECT_EQ(b->lines().maxLength(), 103);
    EXPECT_EQ(b->lines().count(), 103);
    EXPECT_EQ(b->yBase(), 100);
    for (int64_t i = 0; i < 103; ++i)
        ASSERT_EQ(rowText(*b, i), std::to_string(5897 + i));
}

TEST(BufferResizeNarrowerTest, FullRingDropsTheOldestRowsOfTheSplit) {
    auto b = makeBuffer(10, 3, 0, {"abcdefghij", "x", "cur"}, 2);
    b->resize(5, 3);
    EXPECT_EQ(ringTexts(*b), (std::vector<std::string>{"+fghij", "x", "cur"}));
    EXPECT_EQ(b->yBase(), 0);
    EXPECT_EQ(b->y(), 2);
}

TEST(BufferResizeNarrowerTest, WithoutScrollbackTheCursorReachingTheLastRowKeepsTheScreenAtTheTop) {
    // The split pushes the cursor down to the last row, then past it: the rows above it have
    // nowhere to go but out of the ring, so yBase must stay 0.
    auto b = makeBuffer(4, 4, 0, {"abcd", "+efgh", "cur", ""}, 2);
    b->resize(2, 4);
    EXPECT_EQ(ringTexts(*b), (std::vector<std::string>{"+cd", "+ef", "+gh", "cu"}));
    EXPECT_EQ(b->yBase(), 0);
    EXPECT_EQ(b->y(), 3);
}

TEST(BufferResizeNarrowerTest, ContinuationRowAtTheTopOfTheRing) {
    struct Case {
        std::string top;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"+abcdefghij", {"+abcde", "+fghij", "x", "cur"}},
        {"+", {"+", "x", "cur"}}, // its head was trimmed away and it holds no text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.top);
        auto b = makeBuffer(10, 3, 10, {c.top, "x", "cur"}, 2);
        b->resize(5, 3);
        EXPECT_EQ(ringTexts(*b), c.expected);
        EXPECT_EQ(rowText(*b, b->yBase() + b->y()), "cur");
    }
}

// The text of every logical line, each row read up to the cells that carry text.
std::vector<std::u32string> logicalLines(Buffer& b, int64_t skipRow) {
    std::vector<std::u32string> out;
    const int64_t count = b.lines().count();
    for (int64_t y = 0; y < count;) {
        int64_t end = y + 1;
        while (end < count && b.lines()[end]->isWrapped())
            ++end;
        if (skipRow < y || skipRow >= end) {
            std::u32string text;
            for (int64_t r = y; r < end; ++r) {
                const BufferLine& line = *b.lines()[r];
                const BufferLine* next = r + 1 < end ? b.lines()[r + 1].get() : nullptr;
                const int64_t len = Buffer::getWrappedLineTrimmedLength(line, next, b.cols());
                for (int64_t c = 0; c < len; ++c) {
                    const PackedCell cell = line.packedCell(c);
                    if (cell.widthStateCode() != 2)
                        text += cell.content() == 0 ? U' ' : char32_t(cell.content());
                }
            }
            while (!text.empty() && text.back() == U' ')
                text.pop_back();
            out.push_back(text);
        }
        y = end;
    }
    return out;
}

// Lays logical lines out over rows as the print path would: a wide character that does not fit
// the last column starts the next row.
void printLines(Buffer& b, const std::vector<std::u32string>& texts) {
    const int64_t cols = b.cols();
    for (const auto& text : texts) {
        auto line = b.makeBlankLine(cols, PackedCell(), false, std::nullopt);
        int64_t col = 0;
        for (const char32_t c : text) {
            const bool isWide = c == wideChar;
            if (col + (isWide ? 2 : 1) > cols) {
                b.lines().push(line);
                line = b.makeBlankLine(cols, PackedCell(), true, std::nullopt);
                col = 0;
            }
            if (isWide) {
                line->storePacked(col++, wideLead(c));
                line->storePacked(col++, wideTail());
            } else {
                line->storePacked(col++, narrowCell(c));
            }
        }
        b.lines().push(line);
    }
}

TEST(BufferResizeReflowTest, RandomTextSurvivesWidthChanges) {
    for (const unsigned seed : {1u, 7u, 42u, 2024u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::vector<std::u32string> texts;
        for (int i = 0; i < 60; ++i) {
            std::u32string t;
            const int length = std::uniform_int_distribution<int>(0, 260)(rng);
            for (int k = 0; k < length; ++k) {
                const int pick = std::uniform_int_distribution<int>(0, 99)(rng);
                t += pick < 12 ? wideChar : char32_t(std::uniform_int_distribution<int>(33, 126)(rng));
            }
            texts.push_back(t);
        }
        texts.push_back(U"$ "); // the cursor's line

        const int64_t rows = 24;
        Buffer b(80, rows, 8, 5000, BidiPresentationState());
        printLines(b, texts);
        b.setYBase(b.lines().count() - rows);
        b.setYDisp(b.yBase());
        b.setY(rows - 1);
        b.setX(2);

        const auto expected = logicalLines(b, b.yBase() + b.y());
        int64_t previousCount = b.lines().count();
        for (const int64_t width : {120, 40, 80}) {
            SCOPED_TRACE(width);
            const int64_t oldWidth = b.cols();
            b.resize(width, rows);
            // Rows really were joined or split.
            if (width > oldWidth)
                EXPECT_LT(b.lines().count(), previousCount);
            else
                EXPECT_GT(b.lines().count(), previousCount);
            previousCount = b.lines().count();
            EXPECT_EQ(logicalLines(b, b.yBase() + b.y()), expected);
            EXPECT_EQ(rowText(b, b.yBase() + b.y()), "$ ");
            EXPECT_EQ(b.yBase() + rows, b.lines().count());
        }
    }
}

// ---- Memory of a resize

// `count` logical lines of `length` letters, each laid out in rows of `cols` as printing leaves them.
std::vector<std::string> wrappedPictures(int64_t count, int64_t length, int64_t cols) {
    std::vector<std::string> pictures;
    for (int64_t i = 0; i < count; ++i) {
        std::string text;
        for (int64_t c = 0; c < length; ++c)
            text += char('a' + (i + c) % 26);
        for (int64_t at = 0; at < length; at += cols)
            pictures.push_back((at > 0 ? "+" : "") + text.substr(static_cast<size_t>(at), static_cast<size_t>(cols)));
    }
    return pictures;
}

// The line memory's own accounting across a resize, with no memory kept for later lines.
struct ResizeMemory {
    size_t before = 0;
    size_t peak = 0;
    size_t after = 0;
};

ResizeMemory measureResize(Buffer& b, int64_t cols, int64_t rows) {
    namespace M = BufferLineMemory;
    BufferLine::releaseKeptLineMemory();
    ResizeMemory m;
    m.before = M::usage().slabBytes;
    M::resetPeak();
    b.resize(cols, rows);
    BufferLine::releaseKeptLineMemory();
    m.peak = M::usage().peakSlabBytes;
    m.after = M::usage().slabBytes;
    return m;
}

// A resize holds at most the history before it, the history after it and one screen of the wider
// width; rows a narrowing makes are as wide as they end, a cut row gives its memory back, and
// rows the ring drops or a join removes are never made at all.
TEST(BufferResizeMemoryTest, ResizeNeverHoldsMoreThanTheHistoryBeforeAndAfterAndOneWideScreen) {
    struct Case {
        const char* name;
        int64_t fromCols, fromRows, toCols, toRows;
        int64_t lines, length;
    };
    const Case cases[] = {
        // Each line becomes eight rows, of which the ring keeps one in eight.
        {"narrow 400 to 40", 400, 10, 40, 5, 2000, 300},
        // Each group of four rows becomes one row, ten times as wide.
        {"widen 17 to 400", 17, 5, 400, 10, 2000, 60},
        // Every character a row of its own: nearly all of it falls off the top of the ring.
        {"narrow 400 to 1", 400, 10, 1, 400, 2000, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BufferLine::releaseKeptLineMemory();
        const size_t elsewhere = BufferLineMemory::usage().slabBytes;
        // The cursor on a blank last row, under the history.
        auto pictures = wrappedPictures(c.lines, c.length, c.fromCols);
        pictures.push_back("");
        auto b = makeBuffer(c.fromCols, c.fromRows, 2000, pictures, c.fromRows - 1);
        const ResizeMemory m = measureResize(*b, c.toCols, c.toRows);
        const int64_t wider = std::max(c.fromCols, c.toCols);
        const size_t screen =
            size_t(std::max(c.fromRows, c.toRows)) * (sizeof(BufferLine) + size_t(wider) * sizeof(PackedCell));
        // Slabs are taken 64 KiB at a time for each line width in use.
        const size_t slabSlack = 4 * (size_t(64) << 10);
        EXPECT_LE(m.peak, m.before + m.after + screen + slabSlack)
            << "before " << m.before << " after " << m.after << " peak " << m.peak;
        // Afterwards the buffer holds its rows at their width, and no more.
        const size_t rowBytes = sizeof(BufferLine) + size_t(c.toCols) * sizeof(PackedCell);
        EXPECT_LE(m.after - elsewhere, size_t(b->lines().count()) * rowBytes * 11 / 10 + slabSlack)
            << "after " << m.after - elsewhere << " for " << b->lines().count() << " rows";
        for (int64_t i = 0; i < b->lines().count(); ++i)
            ASSERT_GE(b->lines()[i]->count(), c.toCols);
    }
}

// A narrowing that overflows the ring keeps what a ring with room for everything holds at its end.
TEST(BufferResizeMemoryTest, NarrowingAFullRingKeepsTheNewestRowsOfTheSplit) {
    for (const int64_t newCols : {1, 7, 40}) {
        SCOPED_TRACE(newCols);
        const auto pictures = wrappedPictures(300, 97, 80);
        auto small = makeBuffer(80, 6, 150, pictures, 5);
        auto roomy = makeBuffer(80, 6, 100000, pictures, 5);
        small->resize(newCols, 4);
        roomy->resize(newCols, 4);
        const auto all = ringTexts(*roomy);
        const auto kept = ringTexts(*small);
        ASSERT_EQ(kept.size(), 154u);
        EXPECT_EQ(kept, std::vector<std::string>(all.end() - static_cast<std::ptrdiff_t>(kept.size()), all.end()));
        EXPECT_EQ(small->yBase(), small->lines().count() - 4);
        EXPECT_EQ(small->y(), roomy->y());
        EXPECT_EQ(rowText(*small, small->yBase() + small->y()), rowText(*roomy, roomy->yBase() + roomy->y()));
    }
}

} // namespace
} // namespace pallux
