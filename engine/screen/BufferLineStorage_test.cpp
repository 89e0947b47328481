/*
 * Packed cells are followed here as they are copied between pages, moved between a line's own
 * block and the heap, and carried from one arena to another. A style or cluster id means something
 * only in the arena that gave it out, so copies across arenas are compared by unpacked meaning and
 * copies within one arena by raw bits. The later tests cover who owns a line's context, and the
 * widths and arenas that end the program when they do not fit.
 */
#include "engine/screen/BufferLine.h"

#include "engine/screen/Buffer.h"

#include <gtest/gtest.h>

#include <numeric>

namespace pallux {
namespace {

// Cells of a page owned by the test.
struct OwnedPage {
    std::vector<PackedCell> cells;
    std::shared_ptr<CellArena> arena;

    OwnedPage(std::shared_ptr<CellArena> a, size_t count) : cells(count), arena(std::move(a)) {}
    // The page refers to this object's cells and holds a bare arena pointer, so the OwnedPage has
    // to outlive it.
    CellStoragePage page() { return {cells, arena.get()}; }
    PackedCell& operator[](size_t i) { return cells[i]; }
};

std::vector<uint64_t> raw(OwnedPage& page) {
    std::vector<uint64_t> out;
    for (PackedCell c : page.cells)
        out.push_back(c.rawValue);
    return out;
}

// Cell i holds i + 1, so every cell is distinct and a result shows which source cell each value
// came from.
void fillCounting(OwnedPage& page) {
    for (size_t i = 0; i < page.cells.size(); ++i)
        page[i] = PackedCell{i + 1};
}

TEST(CellStoragePageTest, CopiesWithinOnePageSurviveOverlap) {
    auto arena = std::make_shared<CellArena>(16, 16);
    struct Case {
        size_t from, to;
        std::ptrdiff_t count;
        std::vector<uint64_t> expected;
    };
    // In the first case cells 0 to 4 go to 2 to 6. Copying one by one from the front would
    // overwrite cells 2 and 3 before they were read and give 1 2 1 2 1 2 1 8. The second case has
    // the same hazard from the other end, and a zero or negative count copies nothing.
    const Case cases[] = {
        {0, 2, 5, {1, 2, 1, 2, 3, 4, 5, 8}},  {2, 0, 5, {3, 4, 5, 6, 7, 6, 7, 8}},
        {1, 1, 4, {1, 2, 3, 4, 5, 6, 7, 8}},  {0, 4, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
        {0, 4, -3, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        OwnedPage page(arena, 8);
        fillCounting(page);
        page.page().copyCells(page.page(), c.from, c.to, c.count);
        EXPECT_EQ(raw(page), c.expected) << c.from << "->" << c.to;
    }
}

TEST(CellStoragePageTest, CopiesAcrossArenasTranslateIds) {
    auto a = std::make_shared<CellArena>(16, 16);
    auto b = std::make_shared<CellArena>(16, 16);
    Attribute red, blue;
    red.fg = Attribute::Color::ansi256(1);
    blue.fg = Attribute::Color::ansi256(4);
    ASSERT_EQ(b->intern(blue), 1); // so red gets a different id in b than in a

    CharData redX(red, 'x', 1);
    CharData accented(blue, 'e', 1);
    // A base letter with a combining accent is a cluster of two scalars, so its text has to be
    // carried into the other arena along with its style.
    accented.graphemeScalarValues = std::vector<uint32_t>{'e', 0x301};
    OwnedPage source(a, 3);
    source[0] = *a->pack(redX);
    source[1] = *a->pack(accented);
    source[2] = PackedCell{0x12};

    OwnedPage destination(b, 4);
    destination.page().copyCells(source.page(), 0, 1, 3);
    EXPECT_EQ(destination[0], PackedCell());
    // Blue already holds id 1 in b, so red arrives as 2; a plain bit copy would have turned the
    // red cell blue.
    EXPECT_EQ(destination[1].styleId(), 2);
    EXPECT_EQ(b->unpack(destination[1]), redX);
    EXPECT_EQ(b->unpack(destination[2]), accented);
    EXPECT_EQ(destination[3], PackedCell{0x12});

    OwnedPage sameArena(a, 3);
    sameArena.page().copyCells(source.page(), 0, 0, 3);
    // Within one arena the ids already mean the same, so the cells come across bit for bit.
    EXPECT_EQ(raw(sameArena), raw(source));
}

// A row made through `make` keeps its cells after the line object in one allocation; widening past
// that space moves them to the heap and narrowing brings them back, the content kept each way.
TEST(CellStoragePageTest, RowsMoveBetweenTheirOwnSpaceAndTheHeapKeepingCells) {
    auto arena = std::make_shared<CellArena>(16, 16);
    auto line = BufferLine::make(4, PackedCell{7}, std::nullopt, false, {}, arena);
    const auto* object = reinterpret_cast<const char*>(line.get());
    // This address is remembered to tell later whether the cells are back in the line's own block,
    // which has room for the 4 it was made with.
    const auto* cells = reinterpret_cast<const char*>(line->cells().data());
    EXPECT_EQ(cells, object + sizeof(BufferLine));
    for (int64_t i = 0; i < 4; ++i)
        line->storePacked(i, PackedCell{uint64_t(i + 1)});

    struct Step {
        int64_t cols;
        bool inOwnSpace;
        std::vector<uint64_t> expected;
    };
    // Each step starts from the result of the one before. Narrowing to 3 drops the 4 for good, so
    // widening to 8 fills column 3 with 0x12 and does not bring the old value back.
    const Step steps[] = {
        {6, false, {1, 2, 3, 4, 0x12, 0x12}},
        {3, true, {1, 2, 3}},
        {8, false, {1, 2, 3, 0x12, 0x12, 0x12, 0x12, 0x12}},
        {4, true, {1, 2, 3, 0x12}},
        {0, true, {}},
    };
    for (const auto& step : steps) {
        line->resize(step.cols, PackedCell{0x12});
        std::vector<uint64_t> got;
        for (PackedCell c : line->cells())
            got.push_back(c.rawValue);
        EXPECT_EQ(got, step.expected) << step.cols;
        EXPECT_EQ(reinterpret_cast<const char*>(line->cells().data()) == cells, step.inOwnSpace) << step.cols;
    }

    // A line made without `make` keeps its cells on the heap and behaves the same.
    BufferLine plain(3, PackedCell{5}, std::nullopt, false, {}, arena);
    plain.resize(5, PackedCell{6});
    EXPECT_EQ(plain.packedCell(2), PackedCell{5});
    EXPECT_EQ(plain.packedCell(4), PackedCell{6});
}

// A line keeps its context in the side record once it has one (marks, heap cells): taking another
// buffer's context, widening and recycling all keep the way back to the buffer and the arena, and the
// context is let go with the line.
TEST(CellStoragePageTest, ALineWithASideRecordKeepsItsContext) {
    Buffer buffer(6, 2, 8, 0, BidiPresentationState());
    const LineContextPointer& context = buffer.lineContext();
    const uint32_t owners = context.useCount();
    auto own = std::make_shared<CellArena>(16, 16);
    Attribute bold;
    bold.style = CharacterStyle::bold;
    const CharData boldX(bold, 'x', 1);
    {
        auto line = BufferLine::make(4, PackedCell(), PackedCell(), false, {}, own);
        // The bold style is interned in the line's first arena, so adopting the buffer's context
        // has to re-encode this cell for it to read the same afterwards.
        line->set(1, boldX);
        line->setSemanticMark(SemanticPromptKind::initial, 2, 9);
        line->adoptContext(context);
        EXPECT_EQ(context.useCount(), owners + 1);
        EXPECT_EQ(line->owningBuffer(), &buffer);
        EXPECT_EQ(line->arena(), buffer.cellArena());
        EXPECT_EQ((*line)[1], boldX);
        // Nine cells no longer fit the space for 4, so the cells move while the side record has to
        // stay with the line.
        line->resize(9, PackedCell());
        EXPECT_EQ((*line)[1], boldX);
        EXPECT_EQ(line->owningBuffer(), &buffer);
        EXPECT_FALSE(line->recycle(PackedCell(), false, BidiPresentationState()));
        EXPECT_TRUE(line->semanticMarks().empty());
        EXPECT_EQ(line->owningBuffer(), &buffer);
        // Adopting the context the line already holds must not count a second owner.
        line->adoptContext(context);
        EXPECT_EQ(context.useCount(), owners + 1);
    }
    EXPECT_EQ(context.useCount(), owners);
}

TEST(CellStoragePageDeathTest, RowsHaveAMaximumWidth) {
    auto arena = std::make_shared<CellArena>(16, 16);
    // The maximum itself is allowed; one cell more ends the program, which the death test observes
    // in a child process.
    EXPECT_EQ(
        BufferLine::make(BufferLine::maximumCells, PackedCell(), std::nullopt, false, {}, arena)->count(),
        BufferLine::maximumCells);
    EXPECT_DEATH(BufferLine::make(BufferLine::maximumCells + 1, PackedCell(), std::nullopt, false, {}, arena),
                 "too wide");
}

TEST(CellStoragePageDeathTest, BitCopyNeedsAnArenaThatKeepsTheEncoding) {
    auto arena = std::make_shared<CellArena>(16, 16);
    auto other = std::make_shared<CellArena>(16, 16);
    auto line = BufferLine::make(2, PackedCell(), std::nullopt, false, {}, arena);
    auto target = BufferLine::make(2, PackedCell(), std::nullopt, false, {}, other);
    EXPECT_DEATH(target->copyForSnapshot(*line, other), "behind");
    // The snapshot is taken before bold is interned, so it lacks an entry of the source arena.
    // That is enough to refuse the bit copy, although no cell of the line uses bold.
    auto stale = CellArena::snapshotOf(*arena);
    Attribute bold;
    bold.style = CharacterStyle::bold;
    arena->intern(bold);
    EXPECT_DEATH(target->copyForSnapshot(*line, stale), "behind");
}

} // namespace
} // namespace pallux
