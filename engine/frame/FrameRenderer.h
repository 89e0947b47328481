#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

namespace pallux {

class TerminalSnapshot;
struct SnapshotRenderContext;

// The surface a GPU frame is drawn into, when the caller already holds one; the renderer's own
// backend defines it.
struct FrameDrawable;

// The GPU renderer's statistics, in the order of the view diagnostics' renderer counters.
struct MetalProfileCounters {
    static constexpr size_t count = 35;
    // The places of the three high-water marks (negative cache, raster font registry, metrics font
    // registry), which take the larger value when counters are added.
    static constexpr std::array<size_t, 3> highWaterMarks{15, 19, 24};
    std::array<int64_t, count> values{};

    // Adds `other` field by field; a high-water mark becomes the larger of the two.
    void add(const MetalProfileCounters& other) {
        for (size_t i = 0; i < count; ++i) {
            const bool mark = std::find(highWaterMarks.begin(), highWaterMarks.end(), i) != highWaterMarks.end();
            values[i] = mark ? std::max(values[i], other.values[i]) : values[i] + other.values[i];
        }
    }
    bool operator==(const MetalProfileCounters&) const = default;
};

// What the render owner asks of the GPU renderer installed in its renderer slot. The owner calls
// every member with its renderer-slot lock held, so the renderer never races the snapshot it is
// handed: the pair stays untouched until the next frame preparation, which runs under the same lock.
class FrameRenderer {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~FrameRenderer() = default;

    // The pair to draw next, replacing one not drawn yet.
    virtual void setPreparedSnapshot(std::shared_ptr<TerminalSnapshot> snapshot,
                                     const SnapshotRenderContext& context) = 0;
    virtual void clearPreparedSnapshot() = 0;
    virtual bool hasPreparedSnapshot() const = 0;
    // Draws the prepared pair, taking and clearing it, into `frame` or, when null, into a surface
    // the renderer acquires itself. Never waits: with a frame still in flight it only marks a
    // redraw for the completion of that frame.
    virtual void render(FrameDrawable* frame) = 0;
    // Waits until no frame is in flight or `deadline` passes; true when none is in flight any more.
    // The caller must not hold the terminal lock: a frame in flight may need it.
    virtual bool waitForFrameInFlight(Clock::time_point deadline) = 0;
    // Statistics, under the renderer's own lock.
    virtual int64_t completedRenderCount() = 0;
    virtual MetalProfileCounters profileCounters() = 0;
    // Sets the completed-render count and the profile totals to 0.
    virtual void resetRenderCounter() = 0;

protected:
    FrameRenderer() = default;
    FrameRenderer(const FrameRenderer&) = default;
    FrameRenderer& operator=(const FrameRenderer&) = default;
};

} // namespace pallux
