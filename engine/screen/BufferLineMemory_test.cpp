/*
 * Stamped blocks, slab usage counts and line contents are checked here against the allocator that
 * BufferLine::make draws on. The slab figures cover the whole process, so a test takes a baseline
 * after releaseKept and compares against it once its blocks are back. The last test works one
 * level higher, resizing a Buffer to see which rows move into a new block and what they take
 * along.
 */
#include "engine/screen/BufferLineMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "engine/screen/Buffer.h"
#include "engine/screen/BufferLine.h"

namespace pallux {
namespace {

namespace M = BufferLineMemory;

struct Block {
    unsigned char* p = nullptr;
    size_t size = 0;
    unsigned char tag = 0;
};

void stamp(Block& b) {
    std::memset(b.p, b.tag, b.size);
}

// A block that overlapped this one would have written its own tag over part of these bytes.
bool intact(const Block& b) {
    for (size_t i = 0; i < b.size; ++i)
        if (b.p[i] != b.tag) return false;
    return true;
}

TEST(BufferLineMemoryTest, BlocksOfEverySizeNeverOverlap) {
    // Sizes of a few line widths, and one larger than a slab.
    const size_t sizes[] = {88 + 80 * 8, 88 + 120 * 8, 88 + 121 * 8, 88 + 10000 * 8};
    std::mt19937 random(9);
    std::vector<Block> live;
    for (int round = 0; round < 3000; ++round) {
        if (!live.empty() && random() % 3 == 0) {
            const size_t i = random() % live.size();
            ASSERT_TRUE(intact(live[i])) << "round " << round;
            M::deallocate(live[i].p);
            // Removal by overwriting with the last element; the order of live blocks does not
            // matter, and when i is the last index this assigns the element to itself.
            live[i] = live.back();
            live.pop_back();
            continue;
        }
        Block b;
        b.size = sizes[random() % 4];
        b.p = static_cast<unsigned char*>(M::allocate(b.size));
        // The tag is the low byte of the round, so round 300 stamps 300 - 256 = 44.
        b.tag = static_cast<unsigned char>(round);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(b.p) % M::alignment, 0u);
        stamp(b);
        live.push_back(b);
    }
    for (const Block& b : live) {
        EXPECT_TRUE(intact(b));
        M::deallocate(b.p);
    }
}

TEST(BufferLineMemoryTest, EmptySlabsAreKeptUpToTheLimitAndGivenBackOnRequest) {
    M::releaseKept();
    const M::Usage before = M::usage();
    // Twice the limit in blocks of a line's size.
    const size_t size = 88 + 120 * 8;
    std::vector<void*> blocks;
    // Each block asks for 88 + 960 = 1048 bytes, and the loop ends once the requests add up to at
    // least twice the limit.
    for (size_t total = 0; total < 2 * BufferLine::keptLineMemoryBytes; total += size)
        blocks.push_back(M::allocate(size));
    EXPECT_GE(M::usage().slabBytes - before.slabBytes, 2 * BufferLine::keptLineMemoryBytes);
    for (void* p : blocks)
        M::deallocate(p);
    M::Usage after = M::usage();
    // Blocks kept at hand by this thread still count as in use; everything else went back.
    EXPECT_LE(after.blocksInUse - before.blocksInUse, 64u);
    EXPECT_LE(after.keptBytes, BufferLine::keptLineMemoryBytes);
    // A slab with even one block at hand is not empty and so not in keptBytes; the extra 1 MiB
    // leaves room for such slabs.
    EXPECT_LE(after.slabBytes - before.slabBytes, BufferLine::keptLineMemoryBytes + (size_t(1) << 20));
    // Reused, not allocated again.
    std::vector<void*> again;
    // A quarter of the blocks needs about half the limit, which the kept slabs can serve without a
    // new one.
    for (size_t i = 0; i < blocks.size() / 4; ++i)
        again.push_back(M::allocate(size));
    EXPECT_EQ(M::usage().slabs, after.slabs);
    for (void* p : again)
        M::deallocate(p);
    M::releaseKept();
    after = M::usage();
    EXPECT_EQ(after.keptBytes, 0u);
    EXPECT_EQ(after.blocksInUse, before.blocksInUse);
    EXPECT_EQ(after.slabBytes, before.slabBytes);
}

TEST(BufferLineMemoryTest, LinesMadeOnOneThreadGoOnAnother) {
    M::releaseKept();
    const size_t inUse = M::usage().blocksInUse;
    std::vector<BufferLinePointer> lines;
    auto arena = std::make_shared<CellArena>(16, 16);
    for (int i = 0; i < 500; ++i)
        lines.push_back(
            BufferLine::make(120, PackedCell(), PackedCell(), false, BidiPresentationState(), arena));
    // Four threads make and drop lines of their own while a fifth drops the first thread's.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, arena] {
            std::vector<BufferLinePointer> mine;
            for (int i = 0; i < 2000; ++i) {
                // The widths are 40, 80, 120 and 160, so the threads use different block sizes,
                // and the thread with t = 2 shares its size with the lines being dropped by the
                // fifth.
                mine.push_back(BufferLine::make(40 + 40 * t, PackedCell(), PackedCell(), false,
                                                BidiPresentationState(), arena));
                if (i % 3 == 0) mine.erase(mine.begin());
            }
        });
    }
    // The vector is moved into the thread, so the last owner of each of these lines lets go there
    // and not on the thread that allocated them.
    threads.emplace_back([moved = std::move(lines)]() mutable { moved.clear(); });
    for (auto& thread : threads)
        thread.join();
    // Threads that ended gave back what they kept at hand.
    M::releaseKept();
    EXPECT_EQ(M::usage().blocksInUse, inUse);
}

TEST(BufferLineMemoryTest, AWideningLineOnlyTheRingHoldsMovesWithEverythingItCarries) {
    Buffer buffer(80, 4, 8, 0, BidiPresentationState());
    buffer.fillViewportRows();
    auto& ring = buffer.lines();
    ring[0]->storePacked(3, PackedCell::make(0, 'x', 0, 0, false, 0, 0));
    ring[0]->setSemanticMark(SemanticPromptKind::initial, 5, 7);
    ring[0]->setIsWrapped(true);
    const auto identity = ring[0]->renderIdentity();
    const uint64_t generation = ring[0]->generation();
    // Row 1 is held elsewhere too, so it stays the object it is.
    const BufferLinePointer held = ring[1];
    // Row 0 has the ring as its one owner and may be replaced by a new object with room for 120
    // cells, so it is read from the ring again afterwards.
    buffer.resize(120, 4);
    EXPECT_EQ(ring[1].get(), held.get());
    EXPECT_EQ(held->count(), 120);
    EXPECT_EQ(held->owningBuffer(), &buffer);
    const auto& moved = ring[0];
    EXPECT_TRUE(moved->fitsInline(120));
    EXPECT_EQ(moved->renderIdentity(), identity);
    EXPECT_GT(moved->generation(), generation);
    EXPECT_EQ(moved->count(), 120);
    EXPECT_EQ(moved->packedCell(3).content(), uint32_t('x'));
    EXPECT_EQ(moved->semanticMarks(), (std::vector<SemanticMark>{{SemanticPromptKind::initial, 5, 7}}));
    EXPECT_TRUE(moved->isWrapped());
    EXPECT_EQ(moved->owningBuffer(), &buffer);
}

} // namespace
} // namespace pallux
