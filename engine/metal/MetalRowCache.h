#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/frame/SnapshotRenderContext.h"
#include "engine/frame/TerminalSnapshot.h"
#include "engine/metal/MetalDrawData.h"
#include "engine/metal/MetalPreparedRow.h"
#include "engine/metal/MetalRowPreparation.h"
#include "engine/metal/MetalTerminalRenderer.h"
#include "platform/text/FontFallback.h"

namespace pallux {

// The kitty images of a frame as far as cached rows depend on them.
struct KittyCacheStamp {
    int64_t imagesCount = 0;
    int64_t placementsCount = 0;
    uint64_t generation = 0;
    bool operator==(const KittyCacheStamp&) const = default;
};

// Everything frame-wide that a cached row was built with; any change empties the row cache.
struct CacheSignature {
    double scale = 1;
    double cellWidth = 0;
    double cellHeight = 0;
    double viewWidth = 0;
    double viewHeight = 0;
    int64_t rows = 0;
    int64_t cols = 0;
    std::string fontName;
    double fontSize = 0;
    bool isAltBuffer = false;
    KittyCacheStamp kittyStamp;
    BidiHostPolicy bidiHostPolicy = BidiHostPolicy::respectTerminal;
    uint64_t attributeContextIdentity = 0;
    uint64_t glyphFallbackIdentity = 0;
    bool textBlinkVisible = true;
    LinkHighlightMode linkHighlightMode = LinkHighlightMode::hover;
    bool enableOsc8Hyperlinks = true;
    bool linkModifierActive = false;
    bool customBlockGlyphs = true;
    bool antiAliasCustomBlockGlyphs = false;
    double imageScale = 1;

    static CacheSignature of(const TerminalSnapshot& snapshot, const SnapshotRenderContext& context);
    bool operator==(const CacheSignature&) const = default;
};

// A row's own inputs besides its content that a cached row must match.
struct RowCacheInputs {
    std::optional<ColumnRange> selection;
    std::optional<ColumnRange> link;
    std::vector<std::shared_ptr<SnapshotImage>> images;
    bool hasBidiLayout = false;

    static RowCacheInputs of(const TerminalSnapshot::Row& row, int64_t absoluteRow,
                             const SnapshotRenderContext& context);
    // Pictures compare by their image object, size and column.
    bool operator==(const RowCacheInputs& other) const;
};

// A cached row: its prepared form, where it was last placed, and what that placing gave in the
// current buffering mode (lists when rows are gathered per frame, buffers when rows keep theirs).
struct RowCacheEntry {
    uint64_t sourceGeneration = 0;
    uint64_t revision = 0;
    RowCacheInputs inputs;
    PreparedRow prepared;
    int64_t screenRow = 0;
    std::optional<RowDrawData> data;
    std::optional<RowBuffers> buffers;
};

// The absolute rows a frame draws, and the viewport's first buffer row.
struct VisibleRowRange {
    int64_t first = 0;
    int64_t last = 0;
    int64_t yDisp = 0;
};
std::optional<VisibleRowRange> visibleRowRange(const TerminalSnapshot& snapshot);

// The five cell lists of a placed row in buffers it keeps, each rewriting the matching buffer of
// `reusing` when that is long enough.
RowBuffers makeRowBuffers(GpuBufferDevice& device, const RowDrawData& data, const RowBuffers* reusing);

// The renderer's build pass: every visible row from the row cache, keyed by the render identity of
// the buffer line it was copied from. A row whose line, selection, hovered link, pictures or bidi
// layout changed is prepared again; one that only moved is placed again; a row without an identity
// is prepared every frame and never cached.
class MetalRowCachePass final : public MetalBuildPass {
public:
    explicit MetalRowCachePass(std::shared_ptr<const platform::FontFallbackList> fallback = nullptr);

    DrawData buildDrawDataPass(MetalTerminalRenderer& renderer, const TerminalSnapshot& snapshot,
                               const SnapshotRenderContext& context) override;
    void dropRowCache() override { rowCache_.clear(); }

    MetalRowPreparer& preparer() { return preparer_; }
    size_t cachedRowCount() const { return rowCache_.size(); }
    // Rows prepared in the last pass.
    int64_t lastRebuiltCount() const { return lastRebuilt_; }

private:
    std::unordered_map<uint64_t, RowCacheEntry> rowCache_;
    std::optional<CacheSignature> cacheSignature_;
    MetalRowPreparer preparer_;
    std::shared_ptr<const platform::FontFallbackList> fallback_;
    int64_t lastRebuilt_ = 0;
};

} // namespace pallux
