#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>

#include <QImage>

#include "engine/frame/FrameRenderer.h"
#include "engine/frame/SnapshotRenderContext.h"
#include "engine/metal/BufferPool.h"
#include "engine/metal/GlyphAtlas.h"
#include "engine/metal/MetalCommandBuffer.h"
#include "engine/metal/MetalCursor.h"
#include "engine/metal/MetalCustomGlyphs.h"
#include "engine/metal/MetalDevice.h"
#include "engine/metal/MetalDrawData.h"
#include "engine/metal/MetalGlyphStore.h"
#include "engine/metal/MetalImages.h"
#include "engine/metal/MetalProfile.h"
#include "engine/metal/MetalRenderTarget.h"
#include "engine/metal/MetalShaders.h"
#include "platform/sync/Locked.h"
#include "platform/sync/LockedVoidCallback.h"

namespace pallux {

class TerminalSnapshot;
class MetalTerminalRenderer;
class SnapshotImage;

// Pending redraw and cursor-blink flags, shared with the completion thread.
struct MetalRedrawState {
    struct State {
        bool pendingRedraw = false;
        bool cursorBlinkOn = true;
        bool cursorBlinkWanted = false;
        bool callbackConfigured = false;
        std::function<void()> callback;
    };
    platform::Locked<State> state;
};

// One pass of a frame build: turns the snapshot into draw data with the renderer's atlases and
// caches. A pass that grows or resets an atlas tells the renderer (handleAtlasChange), which then
// runs another pass.
class MetalBuildPass {
public:
    virtual ~MetalBuildPass() = default;
    virtual DrawData buildDrawDataPass(MetalTerminalRenderer& renderer, const TerminalSnapshot& snapshot,
                                       const SnapshotRenderContext& context) = 0;
    // An atlas grew or was reset: texture coordinates of cached rows are stale.
    virtual void dropRowCache() {}
    // An atlas was reset: the glyphs placed in either atlas are gone.
    virtual void dropGlyphEntries() {}
};

// The GPU renderer of one terminal view: draws a terminal snapshot with seven GL pipelines from
// two glyph atlases into its target, one frame in flight. A frame asked for while one is in
// flight is replayed once when that frame completes.
class MetalTerminalRenderer final : public FrameRenderer {
public:
    // Made with the target's device, or a new 3.3 core context stored in the target. Without a
    // build pass the row-cache pass builds the frames. `completion` tells the renderer when a
    // frame's GPU work has finished; without one, fences waited for on a completion thread do.
    // Throws MetalError.
    MetalTerminalRenderer(MetalRenderTarget& target, std::unique_ptr<MetalBuildPass> buildPass = nullptr,
                          std::shared_ptr<FrameCompletionSource> completion = {});
    ~MetalTerminalRenderer() override;

    // FrameRenderer
    void setPreparedSnapshot(std::shared_ptr<TerminalSnapshot> snapshot, const SnapshotRenderContext& context) override;
    void clearPreparedSnapshot() override;
    bool hasPreparedSnapshot() const override;
    void render(FrameDrawable* frame) override;
    bool waitForFrameInFlight(Clock::time_point deadline) override;
    int64_t completedRenderCount() override;
    MetalProfileCounters profileCounters() override;
    void resetRenderCounter() override;

    // The host's request for a new frame; set once, right after the renderer was made.
    void configureRedrawCallback(std::function<void()> callback);
    MetalRedrawState& redrawState() { return *redrawState_; }
    // Called after every frame the GPU finished, on the completion thread; engine-wide.
    static platform::LockedVoidCallback& framePresentedHook();

    // The build with repeats: runs passes until one leaves the atlases unchanged, at most six,
    // the last with both atlases frozen.
    DrawData buildDrawData(const TerminalSnapshot& snapshot, const SnapshotRenderContext& context);
    // What a pass calls after every atlas reservation.
    void handleAtlasChange(GlyphAtlas& atlas, int64_t previousSize);
    // Starts an active counter set; (0, skipped) while statistics are off.
    std::pair<uint64_t, bool> beginProfileBuild();
    MetalProfileCounters& activeProfileCounters() { return activeProfileCounters_; }
    void updateCursorBlinkTimer(bool shouldBlink);

    MetalGlyphStore& glyphStore() { return *glyphStore_; }
    ShaperCache& shaperCache() { return shaperCache_; }
    MetalColorSIMDCache& colorCache() { return colorCache_; }
    // The grayscale-atlas entry of a geometry-drawn glyph (box drawing, block elements,
    // Powerline shapes) for a cell of that many pixels; none for other code points or without
    // atlas room.
    std::optional<GlyphEntry> customGlyphEntry(uint32_t codePoint, int64_t cellWidthPx, int64_t cellHeightPx,
                                               double scale, int64_t baseThicknessPx, bool antiAlias);
    // The texture of a row picture, made on first use; 0 when it has none.
    GLuint texture(const SnapshotImage& image) { return imageTextures_->texture(image); }
    MetalImageTextures& imageTextures() { return *imageTextures_; }
    // The cursor's triangles for this frame, at the context's rendering scale, into `data`.
    void buildCursorDrawData(const TerminalSnapshot& snapshot, const SnapshotRenderContext& context, DrawData& data);
    MetalCustomGlyphCache& customGlyphCache() { return *customGlyphs_; }
    // Main thread only; the view resets it after typing.
    MetalCursorBlinkController& cursorBlinkController() { return *blinkController_; }
    // The host's fallback fonts for the character under a block cursor; none by default.
    const platform::FontFallbackList* caretFallbackList = nullptr;

    GlyphAtlas& grayscaleAtlas() { return *grayscaleAtlas_; }
    GlyphAtlas& colorAtlas() { return *colorAtlas_; }
    MetalDevice& device() { return *device_; }
    GpuBufferDevice& bufferDevice() { return *bufferDevice_; }
    BufferPool& bufferPool() { return *bufferPool_; }

    // Waits for the GPU after every commit.
    bool waitForCompletionAfterCommit = false;
    // Keeps each frame's draw data.
    bool capturesDrawData = false;
    std::optional<DrawData> lastDrawData;
    // Keeps what each frame drew, read back from the drawable (top row first, premultiplied).
    bool capturesRenderedTexture = false;
    std::optional<QImage> lastRenderedTexture;
    // Lets rows of plain ASCII skip shaping (the row-cache pass reads it).
    bool plainTextEnabled = true;
    MetalBuildPass& buildPass() { return *buildPass_; }

private:
    void complete();
    void drawCells(const MetalPipeline& pipeline, std::span<const std::byte> bytes, size_t count,
                   MetalFloat2 viewport, GLuint texture);
    template <typename Record>
    void drawList(const MetalPipeline& pipeline, const std::vector<Record>& list, MetalFloat2 viewport,
                  GLuint texture = 0) {
        drawCells(pipeline, std::as_bytes(std::span(list)), list.size(), viewport, texture);
    }
    void drawFrameData(const FrameDrawData& data, const MetalPipeline& backgroundPipeline, MetalFloat2 viewport);
    void drawRows(const RowDrawBuffers& rows, const MetalPipeline& backgroundPipeline, MetalFloat2 viewport);
    void drawImageBatches(const std::vector<ImageDraw>& draws, MetalFloat2 viewport);
    void drawImageRows(const RowDrawBuffers& rows, std::vector<ImageDrawBuffer> RowBuffers::*list,
                       MetalFloat2 viewport);

    MetalRenderTarget& target_;
    std::shared_ptr<MetalDevice> device_;
    std::unique_ptr<MetalBuildPass> buildPass_;
    std::shared_ptr<FrameCompletionSource> completion_;
    std::unique_ptr<MetalPipelines> pipelines_;
    GLuint sampler_ = 0;
    std::unique_ptr<GpuBufferDevice> bufferDevice_;
    std::unique_ptr<BufferPool> bufferPool_;
    std::unique_ptr<AtlasTextureFactory> textureFactory_;
    std::unique_ptr<GlyphAtlas> grayscaleAtlas_;
    std::unique_ptr<GlyphAtlas> colorAtlas_;
    std::unique_ptr<MetalGlyphStore> glyphStore_;
    std::unique_ptr<MetalCustomGlyphCache> customGlyphs_;
    std::unique_ptr<MetalImageTextures> imageTextures_;
    ShaperCache shaperCache_{2048};
    MetalColorSIMDCache colorCache_{65536};
    bool atlasInvalidatedDuringBuild_ = false;
    // Shared with the completion handlers, which may outlive a frame's caller.
    std::shared_ptr<MetalRedrawState> redrawState_ = std::make_shared<MetalRedrawState>();
    std::shared_ptr<MetalCursorBlinkController> blinkController_ =
        std::make_shared<MetalCursorBlinkController>(redrawState_, 0.7);
    std::shared_ptr<std::binary_semaphore> frameSemaphore_ = std::make_shared<std::binary_semaphore>(1);

    std::mutex redrawLock_;
    MetalProfileCounters totalProfileCounters_;
    uint64_t profileResetGeneration_ = 0;
    int64_t completedRenderCount_ = 0;
    MetalProfileCounters activeProfileCounters_;

    std::shared_ptr<TerminalSnapshot> preparedSnapshot_;
    std::optional<SnapshotRenderContext> preparedContext_;
};

} // namespace pallux
