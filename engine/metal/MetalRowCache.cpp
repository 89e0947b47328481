/*
 * Builds a frame's draw data from a terminal snapshot, preparing again just the visible rows whose
 * inputs changed. A signature of frame-wide values is compared first, and a difference empties the
 * row cache. Each visible row is then looked up by its line identity and reused as it stands,
 * placed again at a new screen row, or prepared afresh. Placing leaves either cell lists or row
 * buffers in the entry, depending on the buffering mode, and that form is copied into the draw
 * data. The cache is built anew in each pass, so rows that are no longer visible drop out, and the
 * cursor is added once the rows are done.
 */
#include "engine/metal/MetalRowCache.h"

#include <algorithm>

#include "engine/frame/GlyphSlotFit.h"
#include "engine/frame_qt/TextFontHandle.h"
#include "engine/metal/MetalImages.h"
#include "engine/metal/MetalProfile.h"
#include "engine/metal/MetalRowPlacement.h"
#include "platform/log/Profiling.h"

namespace pallux {

// Entries keep placed output beside the prepared form, so values that placing reads belong here
// too. The view height is one: y counts up from the view's bottom, so a taller view shifts every
// row even when no text changed.
CacheSignature CacheSignature::of(const TerminalSnapshot& snapshot, const SnapshotRenderContext& context) {
    CacheSignature s;
    s.scale = context.renderingScale;
    s.cellWidth = context.cellDimension.width;
    s.cellHeight = context.cellDimension.height;
    s.viewWidth = context.viewBounds.width;
    s.viewHeight = context.viewBounds.height;
    s.rows = snapshot.rowCount();
    s.cols = snapshot.cols();
    const FontReference& normal = context.fonts.normal();
    // The face index is part of the name because one font file can hold several faces; face 2 of a
    // file ends in "#2".
    if (const platform::TextFontRef font = TextFontHandle::textFont(normal))
        s.fontName = font->filePath().toStdString() + "#" + std::to_string(font->faceIndex());
    s.fontSize = normal ? normal->pointSize() : 0;
    s.isAltBuffer = snapshot.isAltBuffer();
    const KittyGraphicsRenderSnapshot& kitty = snapshot.kitty().renderSnapshot;
    // Two counts and the storage generation stand in for comparing images and placements one by
    // one.
    s.kittyStamp = {int64_t(kitty.imagesById.size()), int64_t(kitty.placements.size()), kitty.storageGeneration};
    s.bidiHostPolicy = context.bidiHostPolicy;
    s.attributeContextIdentity = context.identity;
    // A missing provider counts as identity 0.
    s.glyphFallbackIdentity = context.glyphFallbackProvider ? context.glyphFallbackProvider->cacheIdentity() : 0;
    s.textBlinkVisible = context.textBlinkVisible;
    s.linkHighlightMode = context.linkHighlightMode;
    s.enableOsc8Hyperlinks = context.enableOsc8Hyperlinks;
    // The modifier is recorded just for the two modes that depend on it, so pressing the key in
    // plain hover mode does not empty the row cache.
    s.linkModifierActive = (context.linkHighlightMode == LinkHighlightMode::hoverWithModifier ||
                            context.linkHighlightMode == LinkHighlightMode::alwaysWithModifier) &&
                           context.commandActive;
    s.customBlockGlyphs = context.customBlockGlyphs;
    s.antiAliasCustomBlockGlyphs = context.antiAliasCustomBlockGlyphs;
    s.imageScale = context.imageScale;
    return s;
}

// Gathers what can differ from row to row. `absoluteRow` is a buffer row, not a screen row,
// because the selection and the hovered ranges are looked up by it.
RowCacheInputs RowCacheInputs::of(const TerminalSnapshot::Row& row, int64_t absoluteRow,
                                  const SnapshotRenderContext& context) {
    RowCacheInputs inputs;
    inputs.selection = context.selection.columns(absoluteRow);
    // Only the hover modes draw the hovered range; the others draw links from the attributes.
    const bool hovering = context.linkHighlightMode == LinkHighlightMode::hover ||
                          (context.linkHighlightMode == LinkHighlightMode::hoverWithModifier && context.commandActive);
    // Outside the hover modes `link` stays empty, so a moving pointer does not make rows differ.
    // The first range on this row is taken and the search ends there.
    if (hovering && context.linkHighlightRange)
        for (const auto& range : *context.linkHighlightRange)
            if (range.row == absoluteRow) {
                inputs.link = range.range;
                break;
            }
    inputs.images = row.images();
    // Only the presence of a layout is recorded, not its content; buildDrawDataPass makes up for
    // that by also requiring an equal revision and screen row for such rows.
    inputs.hasBidiLayout = row.bidiLayout().has_value();
    return inputs;
}

bool RowCacheInputs::operator==(const RowCacheInputs& other) const {
    if (selection != other.selection || link != other.link || hasBidiLayout != other.hasBidiLayout ||
        images.size() != other.images.size())
        return false;
    // The size check above keeps the index within both lists. Order counts: the same pictures in
    // another order make the inputs unequal.
    for (size_t i = 0; i < images.size(); ++i) {
        const auto& a = images[i];
        const auto& b = other.images[i];
        // Equal pointers, two nulls included, match at once. Different pointers match only if
        // neither is null and both show the same slice.
        if (a != b && (!a || !b || !a->sameSlice(*b)))
            return false;
    }
    return true;
}

// Gives inclusive absolute rows, or nothing when the snapshot has no rows to show.
std::optional<VisibleRowRange> visibleRowRange(const TerminalSnapshot& snapshot) {
    if (snapshot.linesCount() < 1 || snapshot.rowCount() < 1 || snapshot.rows().empty())
        return std::nullopt;
    const int64_t first = snapshot.firstRow();
    const int64_t shown = std::min<int64_t>(int64_t(snapshot.rows().size()), snapshot.rowCount());
    // The range is cut by the rows held, the viewport's height and the end of the buffer. With
    // first 90, 30 rows held, a rowCount of 24 and 100 lines, shown is 24 and last is min(113, 99)
    // = 99, so ten rows are drawn.
    const int64_t last = std::min(first + shown - 1, snapshot.linesCount() - 1);
    // Happens when the first row lies past the last line of the buffer.
    if (last < first)
        return std::nullopt;
    return VisibleRowRange{first, last, snapshot.yDisp()};
}

// Turns a placed row into buffers, one per layer. A layer added to RowDrawData needs a line here
// and one in appendRow, or it is missing in one of the two buffering modes.
RowBuffers makeRowBuffers(GpuBufferDevice& device, const RowDrawData& data, const RowBuffers* reusing) {
    const auto layer = [&](const auto& list, RowLayerBuffer RowBuffers::*member) {
        using Record = typename std::decay_t<decltype(list)>::value_type;
        // The member pointer selects the same layer in the old row, so a list is offered only a
        // buffer that held the same kind of record. Without an old row, null is passed.
        const StaticBuffer made = makeStaticBuffer<Record>(device, std::span(list),
                                                           reusing ? (reusing->*member).buffer : nullptr);
        return RowLayerBuffer{made.buffer, made.count};
    };
    RowBuffers buffers;
    buffers.backgroundCells = layer(data.backgroundCells, &RowBuffers::backgroundCells);
    buffers.powerlineJoinCells = layer(data.powerlineJoinCells, &RowBuffers::powerlineJoinCells);
    buffers.glyphCellsGray = layer(data.glyphCellsGray, &RowBuffers::glyphCellsGray);
    buffers.glyphCellsColor = layer(data.glyphCellsColor, &RowBuffers::glyphCellsColor);
    buffers.decorationCells = layer(data.decorationCells, &RowBuffers::decorationCells);
    // Picture buffers are made anew with every placing.
    buffers.belowBackgroundImageDraws = makeImageDrawBuffers(device, data.belowBackgroundImageDraws);
    buffers.underImageDraws = makeImageDrawBuffers(device, data.underImageDraws);
    buffers.placeholderImageDraws = makeImageDrawBuffers(device, data.placeholderImageDraws);
    buffers.overImageDraws = makeImageDrawBuffers(device, data.overImageDraws);
    buffers.otherImageDraws = makeImageDrawBuffers(device, data.otherImageDraws);
    return buffers;
}

namespace {

template <typename Record> void appendAll(std::vector<Record>& to, const std::vector<Record>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// Joins each list to the frame's list of the same layer. Rows are appended in the order of the
// calls, which in the build pass runs from the first visible row to the last.
void appendRow(FrameDrawData& frame, const RowDrawData& row) {
    appendAll(frame.backgroundCells, row.backgroundCells);
    appendAll(frame.powerlineJoinCells, row.powerlineJoinCells);
    appendAll(frame.glyphCellsGray, row.glyphCellsGray);
    appendAll(frame.glyphCellsColor, row.glyphCellsColor);
    appendAll(frame.decorationCells, row.decorationCells);
    appendAll(frame.belowBackgroundImageDraws, row.belowBackgroundImageDraws);
    appendAll(frame.underImageDraws, row.underImageDraws);
    appendAll(frame.placeholderImageDraws, row.placeholderImageDraws);
    appendAll(frame.overImageDraws, row.overImageDraws);
    appendAll(frame.otherImageDraws, row.otherImageDraws);
}

} // namespace

MetalRowCachePass::MetalRowCachePass(std::shared_ptr<const platform::FontFallbackList> fallback)
    : fallback_(fallback ? std::move(fallback) : platform::FontFallbackList::system()) {}

// Control runs from the signature check through the row loop to the cursor. The local `cache`
// collects this frame's entries while rowCache_ still holds those of the last one.
DrawData MetalRowCachePass::buildDrawDataPass(MetalTerminalRenderer& renderer, const TerminalSnapshot& snapshot,
                                              const SnapshotRenderContext& context) {
    // Reset before the early return, so a pass with nothing visible reports no rebuilt rows.
    lastRebuilt_ = 0;
    preparer_.plain.plainTextEnabled = renderer.plainTextEnabled;
    DrawData data;
    const double cellWidth = context.cellDimension.width;
    const double cellHeight = context.cellDimension.height;
    const double scale = context.renderingScale;
    const FontReference& normal = context.fonts.normal();
    const double yOffset =
        normal ? cellBaselineOffset(normal->ascent(), normal->descent(), normal->leading(), cellHeight) : 0;

    const KittyGraphicsRenderSnapshot& kitty = snapshot.kitty().renderSnapshot;
    // Even when nothing is visible: textures of images that are gone go now.
    renderer.imageTextures().prune(kitty);
    const std::optional<VisibleRowRange> range = visibleRowRange(snapshot);
    // Returning here leaves the cached rows and the signature as they were, and no cursor data is
    // built.
    if (!range)
        return data;

    const CacheSignature signature = CacheSignature::of(snapshot, context);
    // The first pass has no signature and drops both fonts and rows. Later, a change of the column
    // count alone empties the rows but keeps the fonts.
    if (!cacheSignature_ || *cacheSignature_ != signature) {
        // Another fallback provider may give the same text other fonts.
        if (!cacheSignature_ || cacheSignature_->glyphFallbackIdentity != signature.glyphFallbackIdentity)
            renderer.glyphStore().dropFonts();
        rowCache_.clear();
        cacheSignature_ = signature;
    }

    // The services refer to the renderer and hold a raw pointer to the fallback list, so they are
    // made for this pass and must not outlive either.
    MetalRowServices services{renderer.glyphStore(), renderer.colorCache(), renderer.shaperCache(), fallback_.get(),
                              [&renderer](uint32_t codePoint, int64_t w, int64_t h, int64_t s, int64_t thickness,
                                          bool antiAlias) {
                                  return renderer.customGlyphEntry(codePoint, w, h, s, thickness, antiAlias);
                              },
                              [&renderer](const SnapshotImage& image) { return renderer.texture(image); }};
    const bool aggregated = context.metalBufferingMode == MetalBufferingMode::perFrameAggregated;
    // The presence of `frame` marks the aggregated mode for `emit` below.
    if (aggregated)
        data.frame.emplace();

    // Everything but screenRow is the same for the whole frame; `place` sets that field before
    // each row. The kitty pointer refers into the snapshot, which must outlive this object.
    RowPlacementGeometry geometry;
    geometry.viewHeight = context.viewBounds.height;
    geometry.cellWidth = cellWidth;
    geometry.cellHeight = cellHeight;
    geometry.yOffset = yOffset;
    geometry.viewWidthPx = context.viewBounds.width * scale;
    geometry.scale = scale;
    geometry.antiAliasCustomBlockGlyphs = context.antiAliasCustomBlockGlyphs;
    geometry.translucentCellBackgroundAlpha = context.translucentCellBackgroundAlpha;
    geometry.kitty = &kitty;
    geometry.imageScale = context.imageScale;
    geometry.kittyTexture = [&renderer, &kitty](uint32_t imageId) {
        return renderer.imageTextures().kittyTexture(imageId, kitty);
    };

    std::unordered_map<uint64_t, RowCacheEntry> cache;
    cache.reserve(size_t(range->last - range->first + 1));
    // Gives an entry its placed form for the current mode.
    const auto place = [&](RowCacheEntry& entry, int64_t screenRow) {
        geometry.screenRow = screenRow;
        RowDrawData placed = placeRow(entry.prepared, geometry);
        if (aggregated) {
            entry.data = std::move(placed);
            // Dropping the other mode's form is what lets the reuse check notice, after a switch
            // of modes, that the entry must be placed again.
            entry.buffers.reset();
        } else {
            // The old buffers stay in the entry until the new ones are made, so they can be
            // offered for rewriting.
            entry.buffers = makeRowBuffers(renderer.bufferDevice(), placed, entry.buffers ? &*entry.buffers : nullptr);
            entry.data.reset();
        }
        entry.screenRow = screenRow;
    };
    const auto emit = [&](const RowCacheEntry& entry) {
        if (entry.buffers)
            data.rows.push_back(*entry.buffers);
        if (entry.data && data.frame)
            appendRow(*data.frame, *entry.data);
    };

    int64_t rebuilt = 0;
    for (int64_t a = range->first; a <= range->last; ++a) {
        const int64_t index = a - snapshot.firstRow();
        if (index >= int64_t(snapshot.rows().size()))
            break;
        const TerminalSnapshot::Row& row = *snapshot.rows()[size_t(index)];
        const int64_t screenRow = a - range->yDisp;
        RowCacheInputs inputs = RowCacheInputs::of(row, a, context);
        const std::optional<BufferLine::RenderIdentity>& identity = row.sourceIdentityToken();

        std::optional<RowCacheEntry> entry;
        // The entry is taken out of the old map, so a second row with the same identity in this
        // frame finds nothing and is prepared on its own. The later of the two is then the one
        // kept.
        if (identity)
            if (auto found = rowCache_.find(identity->value()); found != rowCache_.end()) {
                entry = std::move(found->second);
                rowCache_.erase(found);
            }
        // A row without a bidi layout may move and still be reused: going from screen row 5 to 4,
        // it is only placed again. A row with one must also keep its revision and screen row,
        // otherwise it is prepared afresh.
        const bool reusable = entry && entry->sourceGeneration == row.sourceGeneration() && entry->inputs == inputs &&
                              (!inputs.hasBidiLayout ||
                               (entry->revision == row.revision() && entry->screenRow == screenRow));
        if (reusable) {
            // Placing is needed when the row moved, or when the entry holds the form of the other
            // buffering mode.
            if (screenRow != entry->screenRow || (aggregated ? !entry->data : !entry->buffers)) {
                const auto interval = platform::ProfilingInterval::begin(platform::ProfilingEvent::metalRowPlace);
                place(*entry, screenRow);
                interval.end();
            }
            // Without a bidi layout the revision is not part of the check, so a reused entry may
            // still carry an older one.
            entry->revision = row.revision();
        } else {
            const auto interval = platform::ProfilingInterval::begin(platform::ProfilingEvent::metalRowBuild);
            RowCacheEntry fresh;
            fresh.sourceGeneration = row.sourceGeneration();
            fresh.revision = row.revision();
            fresh.inputs = std::move(inputs);
            fresh.prepared = preparer_.prepareRow(row, a, context, cellWidth, cellHeight, yOffset, scale, services);
            // The old entry's buffers are rewritten when long enough, whatever made it unusable.
            if (entry && !aggregated)
                fresh.buffers = std::move(entry->buffers);
            place(fresh, screenRow);
            entry = std::move(fresh);
            // Counts prepared rows; rows that were only placed again are not included.
            ++rebuilt;
            interval.end();
        }
        // Must come before the entry is moved into the new cache, since the move takes its lists
        // and buffers away.
        emit(*entry);
        if (identity)
            cache.insert_or_assign(identity->value(), std::move(*entry));
    }
    // Entries still left in the old map belong to lines not drawn in this frame and are released
    // here.
    rowCache_ = std::move(cache);
    lastRebuilt_ = rebuilt;
    if (platform::ProfilingStats::enabled())
        counter(renderer.activeProfileCounters(), MetalProfileCounter::rowsRebuilt) += rebuilt;

    renderer.buildCursorDrawData(snapshot, context, data);
    return data;
}

} // namespace pallux
