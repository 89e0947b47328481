/*
 * Exercises the line ring by filling it with lines that each carry one letter, running an
 * operation, and reading the letters back in logical order, or in slot order where the storage
 * layout matters. Rings borrow the fixture's buffer as owner, so the buffer outlives them in each
 * test. Expected results are either short literal strings or come from a second source run beside
 * the ring: a plain string turned with std::rotate, one-line turns, or a splice. Tests that expect
 * refusals also compare the exact text written to stderr.
 */
#include "engine/screen/CircularBufferLineList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/screen/Buffer.h"

namespace pallux {
namespace {

// A buffer supplies the width, arena and owner reference of the lines a ring creates.
class LineRingTest : public ::testing::Test {
protected:
    Buffer buffer{10, 3, 8, 3, BidiPresentationState()};

    // Builds a blank line with c in its first cell; that one cell is what the checks below use to
    // tell lines apart.
    BufferLinePointer line(char32_t c) {
        auto l = buffer.getBlankLine(Attribute());
        l->storePacked(0, PackedCell::make(0, static_cast<uint32_t>(c), 0, 0, false, 0, 0));
        return l;
    }
    // Answers '-' for an empty slot, which keeps it distinct from a line whose first cell holds no
    // character (content 0).
    static char32_t first(const BufferLinePointer& l) {
        return l ? static_cast<char32_t>(l->packedCell(0).content()) : U'-';
    }
    // Reads through operator[], so it fills each empty slot it passes. Use physicalOrder to look
    // at slots without changing them.
    std::u32string order(CircularBufferLineList& ring) {
        std::u32string out;
        for (int64_t i = 0; i < ring.count(); ++i)
            out += first(ring[i]);
        return out;
    }
    std::u32string physicalOrder(const CircularBufferLineList& ring) {
        std::u32string out;
        for (const auto& l : ring.getArray())
            out += first(l);
        return out;
    }
    // Returns a pointer because the ring cannot be copied or moved. The owner is set before any
    // line goes in, since a live ring moves pushed lines into the owner's arena.
    std::unique_ptr<CircularBufferLineList> ownedRing(int64_t maxLength) {
        auto ring = std::make_unique<CircularBufferLineList>(maxLength);
        ring->setOwner(&buffer);
        ring->setIsLive(true);
        return ring;
    }
};

TEST_F(LineRingTest, FullRingKeepsTheNewestLines) {
    CircularBufferLineList ring(3);
    ring.setOwner(&buffer);
    for (char32_t c : U"ABCD") {
        // Iterating over a string literal also visits its terminating zero, which must not become
        // a fifth line.
        if (c) ring.push(line(c));
    }
    EXPECT_EQ(ring.count(), 3);
    // The fourth push overwrites slot 0 with D and advances the start to 1, so the slots read DBC
    // while the logical order is BCD.
    EXPECT_EQ(ring.startIndex(), 1);
    EXPECT_EQ(order(ring), U"BCD");
    EXPECT_EQ(physicalOrder(ring), U"DBC");
    ring.push(line('E'));
    ring.push(line('F'));
    ring.push(line('G'));
    EXPECT_EQ(order(ring), U"EFG");
    // Three more pushes are one whole turn of a ring of three, so the start passes 2 and 0 and is
    // back at 1.
    EXPECT_EQ(ring.startIndex(), 1);
    ring.trimStart(2);
    EXPECT_EQ(order(ring), U"G");
}

TEST_F(LineRingTest, EmptySlotsFillLazilyFromTheOwner) {
    CircularBufferLineList ring(4);
    ring.setOwner(&buffer);
    ring.push(line('A'));
    // A null line still counts as a row but leaves its slot empty; the read on the next line makes
    // the blank line.
    ring.push(nullptr);
    const auto& created = ring[1];
    ASSERT_TRUE(created);
    EXPECT_EQ(created->count(), 10);
    EXPECT_EQ(created->arena(), buffer.cellArena());
    EXPECT_EQ(created->owningBuffer(), &buffer);
    // The line is stored in its slot when made, so a second read answers the same object.
    EXPECT_EQ(created.get(), ring[1].get());

    ring.reset(2);
    EXPECT_EQ(ring.count(), 0);
    EXPECT_EQ(ring.capacity(), 2);
    for (const auto& l : ring.getArray())
        EXPECT_FALSE(l);
    // Reading is not limited by the count: the ring holds no rows here, yet slot 0 is filled with
    // a blank line.
    EXPECT_EQ(ring[0]->usedLength(), 0);
}

TEST_F(LineRingTest, LiveRingsAdoptLinesIntoTheirBuffer) {
    auto ringOwned = ownedRing(4);
    auto& ring = *ringOwned;
    // A separate arena, so that the checks on the arena below can tell whether a line was moved.
    auto foreignArena = std::make_shared<CellArena>(65535, 65535);
    Attribute red;
    red.fg = Attribute::Color::ansi256(1);
    auto foreign =
        BufferLine::make(10, PackedCell(), PackedCell(), false, BidiPresentationState(), foreignArena);
    foreign->set(0, CharData(red, 'r', 1));
    ring.push(foreign);
    // The checks look at the pushed object itself: it is adopted in place, and its attribute must
    // read the same through the new arena.
    EXPECT_EQ(foreign->arena(), buffer.cellArena());
    EXPECT_EQ(foreign->owningBuffer(), &buffer);
    EXPECT_EQ((*foreign)[0].attribute, red);

    // An owner alone does not cause adoption; with the live flag unset, the line keeps the arena
    // it came with.
    CircularBufferLineList notLive(4);
    notLive.setOwner(&buffer);
    auto other =
        BufferLine::make(10, PackedCell(), PackedCell(), false, BidiPresentationState(), foreignArena);
    notLive.push(other);
    EXPECT_EQ(other->arena(), foreignArena);
}

TEST_F(LineRingTest, ShiftElementsGuardsAndGrowth) {
    auto ringOwned = ownedRing(6);
    auto& ring = *ringOwned;
    for (char32_t c : std::u32string(U"ABCDE"))
        ring.push(line(c));

    struct Bad {
        int64_t start, count, offset;
        const char* message;
    };
    // Values are picked so that the named check is the one that fires: in the third row start +
    // offset is 2, which passes the first check and leaves the negative start to be reported.
    const Bad bad[] = {
        {0, 1, 0, "Assertion at start=0 count=1 offset=0: start+offset <= 0\n"},
        {1, -1, 1, "Assertion at start=1 count=-1 offset=1: count < 0\n"},
        {-1, 1, 3, "Assertion at start=-1 count=1 offset=3: start < 0\n"},
        {5, 1, 1, "Assertion at start=5 count=1 offset=1: start >= self.count\n"},
    };
    for (const auto& b : bad) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ring.shiftElements(b.start, b.count, b.offset));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), b.message);
    }
    // Refused calls must leave the lines as they were.
    EXPECT_EQ(order(ring), U"ABCDE");

    // D and E move from rows 3 and 4 to 4 and 5. The count grows to 6 to cover row 5, and row 3
    // still shows D.
    EXPECT_TRUE(ring.shiftElements(3, 2, 1));
    EXPECT_EQ(ring.count(), 6);
    EXPECT_EQ(order(ring), U"ABCDDE");

    auto fullOwned = ownedRing(5);
    auto& full = *fullOwned;
    for (char32_t c : std::u32string(U"ABCDE"))
        full.push(line(c));
    // The same shift needs a sixth row in a ring of five, so the oldest line, A, is dropped and
    // the start advances to 1.
    EXPECT_TRUE(full.shiftElements(3, 2, 1));
    EXPECT_EQ(full.count(), 5);
    EXPECT_EQ(full.startIndex(), 1);
    EXPECT_EQ(order(full), U"BCDDE");

    // A negative offset moves rows 2 and 3 down to 1 and 2, overwriting C; the count is
    // unaffected.
    EXPECT_TRUE(full.shiftElements(2, 2, -1));
    EXPECT_EQ(order(full), U"BDDDE");
}

TEST_F(LineRingTest, ShiftUpAndRecycle) {
    auto ringOwned = ownedRing(5);
    auto& ring = *ringOwned;
    for (char32_t c : std::u32string(U"ABCDE"))
        ring.push(line(c));
    testing::internal::CaptureStderr();
    EXPECT_EQ(ring.shiftUpAndRecycleLines(2, 1, PackedCell(), false, BidiPresentationState()), std::nullopt);
    EXPECT_EQ(ring.shiftUpAndRecycleLines(-1, 1, PackedCell(), false, BidiPresentationState()), std::nullopt);
    // Five lines end at row 4, so a bottom of 5 is the first value past the end.
    EXPECT_EQ(ring.shiftUpAndRecycleLines(0, 5, PackedCell(), false, BidiPresentationState()), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Assertion at top=2 bottom=1: bottom < top\nAssertion at top=-1 bottom=1: top < 0\n"
              "Assertion at top=0 bottom=5: bottom >= count\n");

    // Holding the line itself lets the test prove that row 3 later contains this very object and
    // not a fresh one.
    auto b = ring[1];
    const auto identity = b->renderIdentity();
    const uint64_t generation = b->generation();
    // False means the recycled line had no images; a refused call would answer nullopt instead.
    EXPECT_EQ(ring.shiftUpAndRecycleLines(1, 3, PackedCell(), true, BidiPresentationState()), false);
    // The zero is appended as a character because a literal with a zero inside would be cut off
    // there when converted to a string.
    EXPECT_EQ(order(ring), std::u32string(U"ACD") + char32_t(0) + U"E");
    EXPECT_EQ(ring[3], b);
    EXPECT_EQ(b->renderIdentity(), identity);
    EXPECT_EQ(b->generation(), generation + 1);
    EXPECT_EQ(b->recycleGeneration(), 1u);
    EXPECT_TRUE(b->isWrapped());
}

TEST_F(LineRingTest, SpliceReportsEveryChangedSlot) {
    auto ringOwned = ownedRing(5);
    auto& ring = *ringOwned;
    for (char32_t c : std::u32string(U"ABCD"))
        ring.push(line(c));
    std::vector<int64_t> changed;
    auto record = [&](int64_t i) { changed.push_back(i); };

    ring.splice(1, 1, {}, record);
    EXPECT_EQ(order(ring), U"ACD");
    EXPECT_EQ(changed, (std::vector<int64_t>{1, 2, 2, 1})); // moved down, then every row from the start again

    changed.clear();
    ring.splice(1, 0, {line('X'), line('Y')}, record);
    EXPECT_EQ(order(ring), U"AXYCD");
    // D and C move first, to rows 4 and 3, and the two new lines are reported after them in rows 1
    // and 2.
    EXPECT_EQ(changed, (std::vector<int64_t>{4, 3, 1, 2}));

    // Nothing inserted, nothing deleted: the rows from the start on are still reported.
    changed.clear();
    ring.splice(3, 0, {}, record);
    EXPECT_EQ(changed, (std::vector<int64_t>{4, 3}));

    // Deleting and inserting together, as line insertion inside a region does, keeps the count.
    changed.clear();
    ring.splice(3, 2, {line('P'), line('Q')}, record);
    EXPECT_EQ(order(ring), U"AXYPQ");
    EXPECT_EQ(ring.count(), 5);
}

TEST_F(LineRingTest, RotationMovesARangeOfSlotsAsOneTurn) {
    // Rings small enough to wrap at the end of their storage, and one longer than a chunk of slots,
    // with the range across the chunk edge; the start index is moved by pushing past the length.
    struct Ring {
        int64_t length;
        int64_t pushes;
    };
    // The fixed seed makes every run try the same ranges, so a failure can be repeated.
    std::mt19937 random(5);
    // Pushes beyond the length set the start index: 11 into 7 leaves it at 4, 25 into 9 at 16 mod
    // 9 = 7, and the last ring at 4090.
    for (const Ring& r : {Ring{7, 7}, Ring{7, 11}, Ring{9, 25}, Ring{4100, 4100 + 4090}}) {
        auto ringOwned = ownedRing(r.length);
        auto& ring = *ringOwned;
        std::u32string model;
        for (int64_t i = 0; i < r.pushes; ++i) {
            const auto c = static_cast<char32_t>(U'A' + i % 50000);
            ring.push(line(c));
            model += c;
            if (static_cast<int64_t>(model.size()) > r.length) model.erase(0, 1);
        }
        for (int trial = 0; trial < 60; ++trial) {
            const int64_t top = r.length > 100 && trial % 2 ? 4000 + int64_t(random() % 90) : random() % r.length;
            // The range holds 1 to 200 rows and cannot run past the last row. Trials build on each
            // other, as the ring is not refilled in between.
            const int64_t bottom = top + random() % std::min<int64_t>(r.length - top, 200);
            const int64_t height = bottom - top + 1;
            // Either way, and whole turns and more.
            const int64_t n = int64_t(random() % (3 * height + 1)) - int64_t(height);
            ring.rotate(top, bottom, n);
            // Brings n into 0 to height - 1 for std::rotate, as % keeps the sign: with height 4, n
            // = -1 becomes 3, and three places up equals one down.
            const int64_t k = ((n % height) + height) % height;
            std::rotate(model.begin() + top, model.begin() + top + k, model.begin() + bottom + 1);
            ASSERT_EQ(order(ring), model) << "length " << r.length << ", rows " << top << "-" << bottom << " by " << n;
        }
    }
}

TEST_F(LineRingTest, TurningByManyLinesHandsThemOutAsSingleTurnsWould) {
    // A ring longer than a chunk of slots, with slots never filled, turned across the chunk edge and
    // the end of its storage: the lines handed out, the lines made for empty slots and the order
    // after must be those of one turn at a time.
    for (const int64_t n : {int64_t(0), int64_t(1), int64_t(150), int64_t(4100)}) {
        std::unique_ptr<CircularBufferLineList> rings[2] = {ownedRing(4100), ownedRing(4100)};
        for (auto& ring : rings) {
            // Both rings get equal contents, with every seventh push null. The start ends at 8130
            // - 4100 = 4030, so a turn by 150 passes the chunk edge at 4096 and the end of storage
            // at 4100.
            for (int64_t i = 0; i < 4100 + 4030; ++i)
                ring->push(i % 7 == 3 ? BufferLinePointer() : line(static_cast<char32_t>(U'A' + i)));
        }
        auto& [single, batch] = rings;
        std::vector<const BufferLine*> expected;
        for (int64_t i = 0; i < n; ++i)
            expected.push_back(&single->rotateOldestToEnd());
        std::vector<const BufferLine*> handedOut;
        batch->rotateOldestToEnd(n, [&](BufferLine& l) { handedOut.push_back(&l); });
        ASSERT_EQ(handedOut.size(), expected.size()) << n;
        for (size_t i = 0; i < handedOut.size(); ++i) {
            // The two rings hold different objects, so lines are compared by their first cell and
            // not by address.
            EXPECT_EQ(handedOut[i]->packedCell(0), expected[i]->packedCell(0)) << n << " line " << i;
            EXPECT_EQ(handedOut[i]->owningBuffer(), &buffer);
        }
        EXPECT_EQ(batch->startIndex(), single->startIndex()) << n;
        EXPECT_EQ(order(*batch), order(*single)) << n;
    }
}

TEST_F(LineRingTest, InsertingOneLineEndsAsASpliceDoes) {
    for (const int64_t pushes : {3, 5, 8}) {
        // Starts at 1 because insert takes only indexes past 0, and goes up to the count, where
        // the line is added at the end.
        for (int64_t index = 1; index <= std::min<int64_t>(pushes, 5); ++index) {
            auto spliced = ownedRing(5);
            auto inserted = ownedRing(5);
            for (int64_t i = 0; i < pushes; ++i) {
                spliced->push(line(static_cast<char32_t>(U'A' + i)));
                inserted->push(line(static_cast<char32_t>(U'A' + i)));
            }
            // The change reports are ignored; only the resulting lines and count are compared.
            spliced->splice(index, 0, {line('X')}, [](int64_t) {});
            inserted->insert(index, line('X'));
            EXPECT_EQ(order(*inserted), order(*spliced)) << pushes << " lines, at " << index;
            EXPECT_EQ(inserted->count(), spliced->count());
        }
    }
}

} // namespace
} // namespace pallux
