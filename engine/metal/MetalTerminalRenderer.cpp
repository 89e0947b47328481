/*
 * Turns a prepared terminal snapshot into GL draw calls and hands the finished frame to the GPU. A
 * snapshot is stored first, and render() then takes a frame slot, consumes the snapshot, builds
 * its draw data through the build pass, draws it layer by layer and commits. Building fills two
 * glyph atlases, and an atlas that resets or grows midway makes the build start over. The slot
 * comes back from a completion handler, which also starts a redraw that was asked for while the
 * slot was taken. That handler and the blink timer reach the renderer's state only through shared
 * objects, since they may run after the renderer is gone.
 */
#include "engine/metal/MetalTerminalRenderer.h"

#include <QOpenGLContext>

#include "engine/frame/TerminalSnapshot.h"
#include "engine/metal/MetalError.h"
#include "engine/metal/MetalGlResources.h"
#include "engine/metal/MetalRowCache.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Profiling.h"
#include "platform/log/Signpost.h"

namespace pallux {

namespace {

// Passes 0 to 4 are thrown away if an atlas changed under them; pass 5 runs with frozen atlases
// and its result stands. A frame therefore costs six passes at the most.
constexpr int maxBuildRepeats = 5;

void bump(MetalProfileCounters& counters, MetalProfileCounter which) { ++counter(counters, which); }

// The renderer's own begin/end signposts, only while PALLUX_PROFILE is on.
const platform::SignpostLog& profileLog() {
    static const platform::SignpostLog log{platform::Profiling::log().subsystem, "MetalProfile"};
    return log;
}

// Emits the begin in the constructor and the end in the destructor. The id is valid only if the
// begin was emitted, so the pair stays matched even when profiling is switched on or off inside
// the scope.
class MetalSignpost {
public:
    explicit MetalSignpost(std::string_view name) : name_(name) {
        if (platform::Profiling::signpostsEnabled()) {
            id_ = platform::Signposts::makeID();
            platform::Signposts::emit(profileLog(), platform::SignpostPhase::begin, name_, id_);
        }
    }
    ~MetalSignpost() {
        if (id_.isValid())
            platform::Signposts::emit(profileLog(), platform::SignpostPhase::end, name_, id_);
    }
    // A copy would emit a second end for the same id.
    MetalSignpost(const MetalSignpost&) = delete;
    MetalSignpost& operator=(const MetalSignpost&) = delete;

private:
    // Only a view: the text must outlive the object, which the string literals passed in this file
    // do.
    std::string_view name_;
    platform::SignpostID id_;
};

// Ends an interval on every way out of a scope.
struct IntervalScope {
    platform::ProfilingInterval interval;
    explicit IntervalScope(platform::ProfilingEvent event) : interval(platform::ProfilingInterval::begin(event)) {}
    ~IntervalScope() { interval.end(); }
    IntervalScope(const IntervalScope&) = delete;
    IntervalScope& operator=(const IntervalScope&) = delete;
};

} // namespace

// One hook for the whole process, not one per renderer, so a completion handler can call it
// without holding a renderer.
platform::LockedVoidCallback& MetalTerminalRenderer::framePresentedHook() {
    static platform::LockedVoidCallback hook;
    return hook;
}

// Leaves the renderer fully usable or throws. The context must be current before the atlases,
// pipelines and sampler are made, as each needs GL. The callbacks given to the glyph caches
// capture this, so the renderer must stay at its address for as long as they can be called.
MetalTerminalRenderer::MetalTerminalRenderer(MetalRenderTarget& target, std::unique_ptr<MetalBuildPass> buildPass,
                                             std::shared_ptr<FrameCompletionSource> completion)
    : target_(target), buildPass_(buildPass ? std::move(buildPass) : std::make_unique<MetalRowCachePass>()) {
    device_ = target.renderDevice ? target.renderDevice : MetalDevice::create();
    if (!device_ || !device_->makeCurrent())
        throw MetalError(MetalError::Kind::deviceUnavailable);
    // Kept on the target so that a later renderer over the same target takes up this device
    // instead of creating another.
    target.renderDevice = device_;
    bufferDevice_ = std::make_unique<GlBufferDevice>(device_);
    bufferPool_ = std::make_unique<BufferPool>(*bufferDevice_);
    completion_ = completion ? std::move(completion) : std::make_shared<GlFenceCompletion>(device_);
    device_->makeCurrent();

    textureFactory_ = std::make_unique<GlAtlasTextureFactory>(device_);
    grayscaleAtlas_ = GlyphAtlas::makeForRenderer(*textureFactory_, GlyphAtlasFormat::grayscale, device_->maxTextureSize());
    colorAtlas_ = GlyphAtlas::makeForRenderer(*textureFactory_, GlyphAtlasFormat::bgra, device_->maxTextureSize());
    if (!grayscaleAtlas_ || !colorAtlas_)
        throw MetalError(MetalError::Kind::atlasUnavailable);
    glyphStore_ = std::make_unique<MetalGlyphStore>(
        *grayscaleAtlas_, *colorAtlas_, [this](GlyphAtlas& atlas, int64_t previousSize) { handleAtlasChange(atlas, previousSize); });
    customGlyphs_ = std::make_unique<MetalCustomGlyphCache>(
        *grayscaleAtlas_, [this](GlyphAtlas& atlas, int64_t previousSize) { handleAtlasChange(atlas, previousSize); });

    pipelines_ = std::make_unique<MetalPipelines>(device_->gl());
    imageTextures_ = std::make_unique<MetalImageTextures>(device_);

    auto& gl = device_->gl();
    gl.glGenSamplers(1, &sampler_);
    if (!sampler_)
        throw MetalError(MetalError::Kind::samplerUnavailable);
    gl.glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Clamping keeps filtering at a texture's border from blending in texels of the opposite edge.
    gl.glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// The order matters: frames in flight are finished first, then GL objects go while the context is
// current, and the device collects garbage last, once the owners above have let go of theirs.
MetalTerminalRenderer::~MetalTerminalRenderer() {
    // Frames still on the GPU complete first; their handlers touch only shared state.
    completion_.reset();
    // GL calls need a current context, so without one the explicit deletion is skipped and the
    // members are left to their own destructors.
    if (!device_->makeCurrent())
        return;
    if (sampler_)
        device_->gl().glDeleteSamplers(1, &sampler_);
    pipelines_.reset();
    grayscaleAtlas_.reset();
    colorAtlas_.reset();
    imageTextures_.reset();
    // Cached rows and kept draw data hold buffers: they go while the context is current.
    buildPass_.reset();
    lastDrawData.reset();
    bufferPool_.reset();
    device_->collectGarbage();
}

// Replaces a snapshot that has not been drawn yet, so the latest one wins. Snapshot and context
// are set and cleared together, because render() checks only the snapshot before it reads the
// context. Neither is locked: callers must not run this at the same time as render().
void MetalTerminalRenderer::setPreparedSnapshot(std::shared_ptr<TerminalSnapshot> snapshot,
                                                const SnapshotRenderContext& context) {
    preparedSnapshot_ = std::move(snapshot);
    preparedContext_ = context;
}

void MetalTerminalRenderer::clearPreparedSnapshot() {
    preparedSnapshot_.reset();
    preparedContext_.reset();
}

bool MetalTerminalRenderer::hasPreparedSnapshot() const { return preparedSnapshot_ != nullptr; }

// The callback runs from a frame's completion handler, on whichever thread completes the frame,
// and only if a redraw is pending by then.
void MetalTerminalRenderer::configureRedrawCallback(std::function<void()> callback) {
    redrawState_->state.withLock([&](MetalRedrawState::State& state) {
        state.callback = std::move(callback);
        state.callbackConfigured = true;
    });
}

// Takes a frame slot and gives it straight back. True means that a slot was free at some moment
// before the deadline, not that it still is on return.
bool MetalTerminalRenderer::waitForFrameInFlight(Clock::time_point deadline) {
    if (!frameSemaphore_->try_acquire_until(deadline))
        return false;
    frameSemaphore_->release();
    return true;
}

// Counts frames whose draw calls were issued: render() adds one before it presents or commits, so
// the GPU may still be working on the latest.
int64_t MetalTerminalRenderer::completedRenderCount() {
    std::lock_guard guard(redrawLock_);
    return completedRenderCount_;
}

MetalProfileCounters MetalTerminalRenderer::profileCounters() {
    std::lock_guard guard(redrawLock_);
    return totalProfileCounters_;
}

void MetalTerminalRenderer::resetRenderCounter() {
    std::lock_guard guard(redrawLock_);
    completedRenderCount_ = 0;
    totalProfileCounters_ = {};
    // Makes a build already under way drop its counters. If it began at generation 3 and the reset
    // moves this to 4, the build finds the mismatch when it ends and adds nothing to the fresh
    // totals.
    ++profileResetGeneration_;
}

// With a frame passed in, the caller keeps charge of presenting it; with null, the drawable is
// taken from the target and presented here. Each early return after the slot is taken must release
// it, and from the commit on the completion handler does so.
void MetalTerminalRenderer::render(FrameDrawable* frame) {
    const IntervalScope drawInterval(platform::ProfilingEvent::frameDraw);
    const MetalSignpost drawSignpost("Metal.Draw");
    // Does not block: while no slot is free the request is only noted, and the prepared snapshot
    // stays in place for the redraw.
    if (!frameSemaphore_->try_acquire()) {
        redrawState_->state.withLock([](MetalRedrawState::State& state) { state.pendingRedraw = true; });
        return;
    }
    // Nothing to draw, so the slot goes back and no redraw is noted.
    if (!preparedSnapshot_) {
        frameSemaphore_->release();
        return;
    }
    // Moved into locals, so a snapshot is drawn once at most and stays alive through the build. It
    // counts as used even if the context or the drawable turns out to be unavailable below.
    const std::shared_ptr<TerminalSnapshot> snapshot = std::move(preparedSnapshot_);
    const SnapshotRenderContext context = std::move(*preparedContext_);
    preparedSnapshot_.reset();
    // Moving out of an optional's value leaves the optional engaged, so it has to be emptied
    // explicitly.
    preparedContext_.reset();

    if (!device_->makeCurrent()) {
        frameSemaphore_->release();
        return;
    }
    FrameDrawable* drawable = frame;
    if (!drawable) {
        const IntervalScope interval(platform::ProfilingEvent::metalDrawable);
        const MetalSignpost signpost("Metal.CurrentDrawable");
        drawable = target_.acquireDrawableFrame();
    }
    if (!drawable) {
        // The snapshot is already consumed, so this flag is what records that a draw is still
        // owed. The completion handler of a later frame picks it up.
        redrawState_->state.withLock([](MetalRedrawState::State& state) { state.pendingRedraw = true; });
        frameSemaphore_->release();
        return;
    }
    const MetalFloat2 viewport{float(drawable->width), float(drawable->height)};

    const auto& cursor = snapshot->cursor();
    const CursorStyle style = snapshot->cursorStyle();
    const bool blinkingStyle =
        style == CursorStyle::blinkBlock || style == CursorStyle::blinkUnderline || style == CursorStyle::blinkBar;
    glyphStore_->rasterizer.fontSmoothing = context.fontSmoothing;
    std::optional<DrawData> built;
    {
        const IntervalScope interval(platform::ProfilingEvent::metalBuildDrawData);
        const MetalSignpost signpost("Metal.BuildDrawData");
        // Runs before the build, which reads the blink phase: when blinking stops, the phase is
        // set back to on in time for this very frame. A cursor that is absent, hidden, steady or
        // without focus does not blink.
        updateCursorBlinkTimer(blinkingStyle && cursor && !cursor->hidden && context.cursorHasFocus);
        built = buildDrawData(*snapshot, context);
        if (capturesDrawData)
            lastDrawData = *built;
    }
    const DrawData& data = *built;

    IntervalScope encodeInterval(platform::ProfilingEvent::metalEncode);
    auto& gl = device_->gl();
    {
        // GL's counterpart of the drawable's render pass: its framebuffer and viewport.
        const MetalSignpost signpost("Metal.RenderPass");
        gl.glBindFramebuffer(GL_FRAMEBUFFER, drawable->framebuffer);
        gl.glViewport(0, 0, GLsizei(drawable->width), GLsizei(drawable->height));
    }
    // Held in an optional so that it can end before the commit signpost begins, rather than at the
    // end of the function.
    std::optional<MetalSignpost> encodeSignpost(std::in_place, "Metal.Encode");
    gl.glDisable(GL_BLEND);
    const FrameColor& background = context.effectiveBackgroundColor;
    const MetalFloat4 clear = premultipliedColor(background);
    gl.glClearColor(clear.x, clear.y, clear.z, clear.w);
    gl.glClear(GL_COLOR_BUFFER_BIT);

    auto commandBuffer = std::make_shared<MetalCommandBuffer>();
    bufferPool_->beginFrame();
    // The choice affects the cell background layer alone; powerline joins and decorations go
    // through cellColor either way.
    const MetalPipeline& backgroundPipeline = context.translucentCellBackgroundAlpha
                                                  ? pipelines_->cellBackgroundReplace
                                                  : pipelines_->cellColor;
    // The build delivers either one set of lists for the whole frame or buffers per row, and both
    // paths draw the same layers in the same order.
    if (data.frame)
        drawFrameData(*data.frame, backgroundPipeline, viewport);
    else
        drawRows(data.rows, backgroundPipeline, viewport);
    // The cursor comes after all the cell and image layers and so lands on top of them, its shape
    // first and its glyph over that.
    drawList(pipelines_->color, data.cursorColorVertices, viewport);
    drawList(pipelines_->textGray, data.cursorGlyphVerticesGray, viewport, grayscaleAtlas_->texture().glName());
    drawList(pipelines_->text, data.cursorGlyphVerticesColor, viewport, colorAtlas_->texture().glName());
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    encodeSignpost.reset();

    const MetalSignpost commitSignpost("Metal.Commit");
    {
        std::lock_guard guard(redrawLock_);
        ++completedRenderCount_;
    }
    // Read before presenting: a window's back buffer holds nothing defined once it is swapped.
    if (capturesRenderedTexture)
        lastRenderedTexture = readDrawablePixels(*device_, *drawable);
    if (!frame)
        target_.presentDrawable(*drawable);
    bufferPool_->commit(*commandBuffer);
    // After the pool's handler: the frame's buffers are back in the recycler before the next frame
    // may start and take buffers of its own.
    commandBuffer->addCompletedHandler([semaphore = frameSemaphore_, redraw = redrawState_] {
        // Presented before the frame is free, so whoever waits for it sees the hook's effect; the
        // redraw after, since it may start the next frame.
        framePresentedHook().call();
        semaphore->release();
        // Copied under the lock but called outside it, since the callback may lead back into
        // render(), which takes the same lock to note a pending redraw.
        std::function<void()> callback;
        redraw->state.withLock([&](MetalRedrawState::State& state) {
            if (state.pendingRedraw)
                callback = state.callback;
            // Cleared in the same locked step that reads it, so several requests made during one
            // frame lead to a single callback.
            state.pendingRedraw = false;
        });
        if (callback)
            callback();
    });
    // The handlers must be attached by now, as completion may follow at once.
    completion_->commit(commandBuffer);
    // Gives up after ten seconds and ignores the outcome, so a stalled GPU delays the caller but
    // does not hang it here.
    if (waitForCompletionAfterCommit)
        waitForFrameInFlight(Clock::now() + std::chrono::seconds(10));
}

// Uploads one list into a pooled buffer and draws it. An empty list costs no buffer, and if none
// can be had this list is left out while the rest of the frame goes on. The cast holds because the
// pool was built over a GlBufferDevice.
void MetalTerminalRenderer::drawCells(const MetalPipeline& pipeline, std::span<const std::byte> bytes, size_t count,
                                      MetalFloat2 viewport, GLuint texture) {
    if (count == 0)
        return;
    auto buffer = bufferPool_->makeBufferOfBytes(bytes.data(), bytes.size());
    if (!buffer)
        return;
    pipelines_->draw(pipeline, static_cast<GlBuffer&>(*buffer).name(), count, viewport, texture, sampler_);
}

// Paints back to front, so the order of the calls is the stacking order. drawRows() has to keep
// the same sequence, or a frame would look different depending on how it was built.
void MetalTerminalRenderer::drawFrameData(const FrameDrawData& data, const MetalPipeline& backgroundPipeline,
                                          MetalFloat2 viewport) {
    drawImageBatches(data.belowBackgroundImageDraws, viewport);
    drawList(backgroundPipeline, data.backgroundCells, viewport);
    drawImageBatches(data.underImageDraws, viewport);
    drawList(pipelines_->cellColor, data.powerlineJoinCells, viewport);
    drawList(pipelines_->cellTextGray, data.glyphCellsGray, viewport, grayscaleAtlas_->texture().glName());
    drawList(pipelines_->cellText, data.glyphCellsColor, viewport, colorAtlas_->texture().glName());
    drawList(pipelines_->cellColor, data.decorationCells, viewport);
    drawImageBatches(data.placeholderImageDraws, viewport);
    drawImageBatches(data.overImageDraws, viewport);
    drawImageBatches(data.otherImageDraws, viewport);
}

// Every image has its own texture and therefore needs its own draw call.
void MetalTerminalRenderer::drawImageBatches(const std::vector<ImageDraw>& draws, MetalFloat2 viewport) {
    for (const ImageDraw& draw : draws)
        drawList(pipelines_->text, draw.vertices, viewport, draw.texture);
}

// The member pointer picks which of a row's image lists to draw. The vertices already sit in the
// row's buffers, so nothing is uploaded here.
void MetalTerminalRenderer::drawImageRows(const RowDrawBuffers& rows, std::vector<ImageDrawBuffer> RowBuffers::*list,
                                          MetalFloat2 viewport) {
    for (const RowBuffers& row : rows)
        for (const ImageDrawBuffer& draw : row.*list)
            pipelines_->draw(pipelines_->text, static_cast<GlBuffer&>(*draw.buffer).name(), draw.vertexCount,
                             viewport, draw.texture, sampler_);
}

// Goes through all rows for one layer before it starts the next. With two rows the order is
// background 0, background 1, glyphs 0, glyphs 1; row by row, the background of row 1 would cover
// any part of a glyph reaching down from row 0.
void MetalTerminalRenderer::drawRows(const RowDrawBuffers& rows, const MetalPipeline& backgroundPipeline,
                                     MetalFloat2 viewport) {
    const auto layer = [&](RowLayerBuffer RowBuffers::*member, const MetalPipeline& pipeline, GLuint texture) {
        for (const RowBuffers& row : rows) {
            const RowLayerBuffer& entry = row.*member;
            // A row may have nothing in a layer, in which case its buffer can be null and must not
            // be dereferenced.
            if (entry.buffer && entry.count > 0)
                pipelines_->draw(pipeline, static_cast<GlBuffer&>(*entry.buffer).name(), entry.count, viewport,
                                 texture, sampler_);
        }
    };
    drawImageRows(rows, &RowBuffers::belowBackgroundImageDraws, viewport);
    layer(&RowBuffers::backgroundCells, backgroundPipeline, 0);
    drawImageRows(rows, &RowBuffers::underImageDraws, viewport);
    layer(&RowBuffers::powerlineJoinCells, pipelines_->cellColor, 0);
    layer(&RowBuffers::glyphCellsGray, pipelines_->cellTextGray, grayscaleAtlas_->texture().glName());
    layer(&RowBuffers::glyphCellsColor, pipelines_->cellText, colorAtlas_->texture().glName());
    layer(&RowBuffers::decorationCells, pipelines_->cellColor, 0);
    drawImageRows(rows, &RowBuffers::placeholderImageDraws, viewport);
    drawImageRows(rows, &RowBuffers::overImageDraws, viewport);
    drawImageRows(rows, &RowBuffers::otherImageDraws, viewport);
}

// Returns the reset generation at the start of the build, and whether counting is skipped. The
// store's counter pointer is cleared first, so that a build without profiling does not go on
// counting into the fields of an earlier one.
std::pair<uint64_t, bool> MetalTerminalRenderer::beginProfileBuild() {
    glyphStore_->counters = nullptr;
    if (!platform::ProfilingStats::enabled())
        return {0, true};
    activeProfileCounters_ = {};
    glyphStore_->counters = &activeProfileCounters_;
    std::lock_guard guard(redrawLock_);
    return {profileResetGeneration_, false};
}

// Repeats the build pass until one finishes with no atlas change, because draw data made before a
// change may refer to glyph positions that no longer hold. The last permitted pass freezes the
// atlases instead, and glyphs that do not fit are missing from that frame.
DrawData MetalTerminalRenderer::buildDrawData(const TerminalSnapshot& snapshot, const SnapshotRenderContext& context) {
    const auto [generation, skipped] = beginProfileBuild();
    // Does its work in the destructor, so that the counters are merged and the atlases thawed
    // however the build is left, by exception too.
    struct Finish {
        MetalTerminalRenderer& renderer;
        uint64_t generation;
        bool skipped;
        ~Finish() {
            if (!skipped) {
                std::lock_guard guard(renderer.redrawLock_);
                // A reset during the build has changed the generation; these counts belong to the
                // time before it and are dropped.
                if (renderer.profileResetGeneration_ == generation)
                    renderer.totalProfileCounters_.add(renderer.activeProfileCounters_);
            }
            renderer.grayscaleAtlas_->setFrozen(false);
            renderer.colorAtlas_->setFrozen(false);
        }
    } finish{*this, generation, skipped};

    for (int repeats = 0;; ++repeats) {
        if (repeats == maxBuildRepeats) {
            writeAtlasLog("glyph working set exceeds max atlas capacity; some glyphs will be skipped this frame");
            grayscaleAtlas_->setFrozen(true);
            colorAtlas_->setFrozen(true);
        }
        // Cleared for each pass, so the check below reflects only changes made during this one.
        atlasInvalidatedDuringBuild_ = false;
        DrawData data = buildPass_->buildDrawDataPass(*this, snapshot, context);
        if (!atlasInvalidatedDuringBuild_ || repeats >= maxBuildRepeats)
            return data;
        // handleAtlasChange() emptied the cache when the change happened, but the rest of the pass
        // could have stored rows after that, mixed from before and after.
        buildPass_->dropRowCache();
        if (!skipped)
            bump(activeProfileCounters_, MetalProfileCounter::atlasInvalidationBuildAttempts);
        writeAtlasLog("glyph atlas changed during frame build; rebuild pass " + std::to_string(repeats + 1) + "/" +
                      std::to_string(maxBuildRepeats));
    }
}

// Called by the glyph caches with the atlas size from before the change. A reset drops every
// cached glyph and row, since their places in the atlas are gone. Growth, say from 1024 to 2048,
// drops only the rows and keeps the glyph entries. With neither, nothing is invalidated.
void MetalTerminalRenderer::handleAtlasChange(GlyphAtlas& atlas, int64_t previousSize) {
    const bool profiling = platform::ProfilingStats::enabled();
    const bool color = &atlas == colorAtlas_.get();
    // Tested before the size, so an atlas that both reset and changed size gets the fuller
    // cleanup.
    if (atlas.didReset()) {
        glyphStore_->dropDrawables();
        customGlyphs_->removeAll();
        buildPass_->dropGlyphEntries();
        buildPass_->dropRowCache();
        atlasInvalidatedDuringBuild_ = true;
        if (profiling)
            bump(activeProfileCounters_,
                 color ? MetalProfileCounter::colorAtlasResets : MetalProfileCounter::grayscaleAtlasResets);
    } else if (atlas.size() != previousSize) {
        buildPass_->dropRowCache();
        atlasInvalidatedDuringBuild_ = true;
        if (profiling)
            bump(activeProfileCounters_,
                 color ? MetalProfileCounter::colorAtlasGrows : MetalProfileCounter::grayscaleAtlasGrows);
    }
}

std::optional<GlyphEntry> MetalTerminalRenderer::customGlyphEntry(uint32_t codePoint, int64_t cellWidthPx,
                                                                  int64_t cellHeightPx, double scale,
                                                                  int64_t baseThicknessPx, bool antiAlias) {
    return customGlyphs_->entry(codePoint, cellWidthPx, cellHeightPx, scale, baseThicknessPx, antiAlias);
}

// Fills only the three cursor lists and leaves the rest of the draw data alone. The blink phase is
// read once, so the whole cursor is built from the same value.
void MetalTerminalRenderer::buildCursorDrawData(const TerminalSnapshot& snapshot, const SnapshotRenderContext& context,
                                                DrawData& data) {
    const bool blinkOn =
        redrawState_->state.withLock([](MetalRedrawState::State& state) { return state.cursorBlinkOn; });
    MetalCursorGlyphs sources{*glyphStore_, *customGlyphs_, caretFallbackList};
    // The qualifier is needed: inside the class the member of the same name hides the free
    // function.
    CursorDrawData cursor = pallux::buildCursorDrawData(
        MetalCursorFrame::of(snapshot, context, context.renderingScale, blinkOn), context, sources);
    data.cursorColorVertices = std::move(cursor.colorVertices);
    data.cursorGlyphVerticesGray = std::move(cursor.glyphVerticesGray);
    data.cursorGlyphVerticesColor = std::move(cursor.glyphVerticesColor);
}

// Runs on every frame that gets as far as building, but queues a task for the main thread only
// when the wanted state flips.
void MetalTerminalRenderer::updateCursorBlinkTimer(bool shouldBlink) {
    const bool changed = redrawState_->state.withLock([&](MetalRedrawState::State& state) {
        if (state.cursorBlinkWanted == shouldBlink)
            return false;
        state.cursorBlinkWanted = shouldBlink;
        // A cursor that stops blinking in its off phase would otherwise stay invisible.
        if (!shouldBlink)
            state.cursorBlinkOn = true;
        return true;
    });
    if (!changed)
        return;
    // The controller lives on the main thread; the renderer may be gone before the task runs.
    platform::MainQueue::shared().async([weak = std::weak_ptr(blinkController_), shouldBlink] {
        if (auto controller = weak.lock())
            controller->apply(shouldBlink);
    });
}

} // namespace pallux
