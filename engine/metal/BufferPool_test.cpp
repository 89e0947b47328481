/*
 * Checks the buffer pool, its recycler and the static buffers with a device that keeps buffers in
 * host memory and counts those it makes. Frames are played by hand: beginFrame, makeBuffer,
 * commit, and then complete() on the command buffer in place of the GPU. Whether a buffer was
 * reused is read from pointer equality and from the device's count.
 */
#include "engine/metal/BufferPool.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/metal/MetalRecords.h"

namespace pallux {
namespace {

// Colour cells take 32 bytes and text cells 48. 128 colour cells fill 4,096 bytes exactly, and one
// more makes 4,128 and needs the next class, as do 86 text cells. 5,000 text cells are 240,000
// bytes, which land in 262,144.
TEST(BufferPool, BuffersComeInSizeClassesByRecordStride) {
    struct Case {
        size_t colorCells;
        size_t textCells;
        size_t bufferLength;
    };
    for (const Case c : {Case{128, 0, 4096}, Case{129, 0, 8192}, Case{0, 86, 8192}, Case{1, 0, 4096},
                         Case{0, 5000, 262144}}) {
        HostBufferDevice device;
        BufferPool pool(device);
        pool.beginFrame();
        std::shared_ptr<GpuBuffer> buffer;
        if (c.colorCells)
            buffer = pool.makeBuffer(std::span<const ColorCell>(std::vector<ColorCell>(c.colorCells)));
        else
            buffer = pool.makeBuffer(std::span<const TextCell>(std::vector<TextCell>(c.textCells)));
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->length(), c.bufferLength) << c.colorCells << " colour cells, " << c.textCells << " text cells";
    }
    EXPECT_EQ(BufferPool::sizeClass(4097), 8192u);
    EXPECT_EQ(BufferPool::sizeClass(240000), 262144u);
}

TEST(BufferPool, RecordsAreCopiedAndEmptyListsMakeNoBuffer) {
    HostBufferDevice device;
    BufferPool pool(device);
    pool.beginFrame();
    EXPECT_FALSE(pool.makeBuffer(std::span<const ColorVertex>()));
    std::vector<ColorVertex> vertices(2);
    vertices[1].color = {0.25f, 0.5f, 0.75f, 1};
    auto buffer = pool.makeBuffer(std::span<const ColorVertex>(vertices));
    ASSERT_TRUE(buffer);
    const auto& bytes = static_cast<HostBuffer&>(*buffer).bytes();
    float color[4];
    // 32 bytes skip the first vertex and 16 more lead to the colour of the second.
    std::memcpy(color, bytes.data() + 32 + 16, sizeof color);
    EXPECT_EQ(color[1], 0.5f);
    EXPECT_EQ(color[2], 0.75f);
    EXPECT_EQ(pool.frameBufferCount(), 1u);

    // The two vertices need 64 bytes, but the pool asks for its smallest class, 4,096, which this
    // device does not give. The failed request must not be counted for the frame.
    HostBufferDevice full(1024);
    BufferPool starved(full);
    EXPECT_FALSE(starved.makeBuffer(std::span<const ColorVertex>(vertices)));
    EXPECT_EQ(starved.frameBufferCount(), 0u);
}

// A buffer is reused only after the frame that used it completed; until then a new one is made.
TEST(BufferPool, BuffersReturnOnlyWhenTheirFrameCompletes) {
    HostBufferDevice device;
    BufferPool pool(device);
    const std::vector<ColorCell> cells(10);

    pool.beginFrame();
    auto first = pool.makeBuffer(std::span<const ColorCell>(cells));
    MetalCommandBuffer frame1;
    pool.commit(frame1);
    ASSERT_TRUE(frame1.hasHandlers());

    pool.beginFrame();
    auto second = pool.makeBuffer(std::span<const ColorCell>(cells));
    EXPECT_NE(first, second);
    EXPECT_EQ(device.buffersMade(), 2);

    frame1.complete();
    // Clears `second` from the frame without a commit, so it does not reach the recycler and
    // `first` is the one idle buffer.
    pool.beginFrame();
    auto third = pool.makeBuffer(std::span<const ColorCell>(cells));
    EXPECT_EQ(third, first);
    EXPECT_EQ(device.buffersMade(), 2);

    // A frame that made nothing commits no batch.
    pool.beginFrame();
    MetalCommandBuffer empty;
    pool.commit(empty);
    EXPECT_FALSE(empty.hasHandlers());
}

TEST(BufferPool, RecyclerKeepsFourIdleBuffersPerLength) {
    HostBufferDevice device;
    MetalBufferRecycler recycler;
    std::vector<std::shared_ptr<GpuBuffer>> buffers;
    for (int i = 0; i < 5; ++i)
        buffers.push_back(device.makeBuffer(8192));
    // A weak pointer, so that watching the buffer does not keep it alive. The test's own
    // references go with buffers.clear() below, which leaves the recycler as the last owner.
    std::weak_ptr<GpuBuffer> fifth = buffers[4];
    const auto batch = recycler.retainUntilCompletion(buffers);
    ASSERT_TRUE(batch);
    buffers.clear();
    EXPECT_FALSE(recycler.retainUntilCompletion({}));

    // An unknown batch number must leave the pending one alone.
    recycler.complete(*batch + 100);
    EXPECT_EQ(recycler.pendingBatchCount(), 1u);
    recycler.complete(*batch);
    EXPECT_EQ(recycler.availableCount(8192), 4u);
    EXPECT_TRUE(fifth.expired());
    EXPECT_EQ(recycler.pendingBatchCount(), 0u);
    EXPECT_FALSE(recycler.take(4096));
    EXPECT_TRUE(recycler.take(8192));
}

TEST(BufferPool, StaticBuffersAreRewrittenInPlaceWhenLongEnough) {
    HostBufferDevice device;
    auto old = device.makeBuffer(4096);
    // 100 text cells need 4,800 bytes, more than the old 4,096. The new buffer has exactly that
    // length, with no size class.
    const auto grown = makeStaticBuffer(device, std::span<const TextCell>(std::vector<TextCell>(100)), old);
    ASSERT_TRUE(grown.buffer);
    EXPECT_NE(grown.buffer, old);
    EXPECT_EQ(grown.buffer->length(), 4800u);
    EXPECT_EQ(grown.count, 100u);

    // 80 cells need 3,840 bytes and fit.
    const auto reused = makeStaticBuffer(device, std::span<const TextCell>(std::vector<TextCell>(80)), grown.buffer);
    EXPECT_EQ(reused.buffer, grown.buffer);
    EXPECT_EQ(reused.count, 80u);

    // An empty list gives no buffer even when one is offered for reuse.
    const auto none = makeStaticBuffer(device, std::span<const TextCell>(), old);
    EXPECT_FALSE(none.buffer);
    EXPECT_EQ(none.count, 0u);
}

} // namespace
} // namespace pallux
