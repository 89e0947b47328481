#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "engine/frame/CellColorMapping.h"
#include "engine/frame/SnapshotTextAttributes.h"
#include "engine/frame/TerminalSnapshot.h"
#include "engine/frame/ViewLineInfo.h"

namespace pallux {

// The font a text engine picks for a string that `base` may lack (a fallback by coverage). Null or
// absent: `base` draws it.
using FontForString = std::function<FontReference(const FontReference& base, std::u32string_view text)>;

// Turns rows of a snapshot into text with attributes for drawing. Every drawing path owns one and
// uses it from one thread at a time; its caches live as long as it does and are bounded by being
// emptied whole when full.
class SnapshotTextBuilder {
public:
    static constexpr int64_t defaultTrueColorCacheCapacity = 4096;

    // `trueColorCacheCapacity` is at least 1 (the program stops otherwise).
    explicit SnapshotTextBuilder(int64_t trueColorCacheCapacity = defaultTrueColorCacheCapacity,
                                 FontForString fontForString = nullptr);

    // ---- Colours
    // As the free mapColor, with true colours kept in a cache.
    FrameColor mapColor(Attribute::Color color, bool isFg, bool isBold, const SnapshotRenderContext& context);
    FrameColor platformColor(const PlainColor& color, const SnapshotRenderContext& context);
    bool sameColor(const PlainColor& a, const PlainColor& b, const SnapshotRenderContext& context);
    // Dim text: halfway toward its background; cached per pair.
    FrameColor dimmedColor(const PlainColor& foreground, const PlainColor& background,
                           const SnapshotRenderContext& context);
    // The foreground with the context's minimum contrast against the background; cached per pair
    // and ratio. A foreground that needs no change comes back as it was (an rgb value stays one).
    PlainColor contrastedColor(const PlainColor& foreground, const PlainColor& background,
                               const SnapshotRenderContext& context);

    // ---- Rows
    // The row as segments of equal column width with attribute runs, and the cells the engine
    // draws itself. `absoluteRow` is the row's buffer row (selection and link ranges use it).
    ViewLineInfo buildAttributedString(const TerminalSnapshot::Row& row, int64_t absoluteRow,
                                       const SnapshotRenderContext& context);
    // The same into `into`, whose storage is reused: a painter that builds every row into one
    // info allocates nothing per row once its rows have been seen.
    void buildAttributedString(const TerminalSnapshot::Row& row, int64_t absoluteRow,
                               const SnapshotRenderContext& context, ViewLineInfo& into);

    // The attribute set of a cell attribute (with a highlighted link or not) for the context.
    SnapshotTextAttributes buildAttributes(const Attribute& attribute, bool withUrl,
                                           const SnapshotRenderContext& context);
    // The shape colour of a set, else its foreground.
    static FrameColor shapeColor(const SnapshotTextAttributes& attributes);

    // Cache sizes, for the bounds.
    size_t trueColorCacheCount() const { return trueColorCache_.size(); }
    size_t dimmedColorCount() const { return dimmedColors_.size(); }
    size_t contrastedColorCount() const { return contrastedColors_.size(); }
    size_t packedAttributeCacheCount() const { return packedAttributeCache_.size(); }

private:
    struct PackedAttributeCacheKey {
        PackedAttributeKey attribute;
        bool withUrl = false;
        bool operator==(const PackedAttributeCacheKey&) const = default;
    };
    struct PackedAttributeCacheKeyHash {
        size_t operator()(const PackedAttributeCacheKey& k) const noexcept {
            return std::hash<uint64_t>()((uint64_t{k.attribute.rawValue} << 1) | (k.withUrl ? 1 : 0));
        }
    };
    struct ColorPairHash {
        size_t operator()(const std::pair<PlainColor, PlainColor>& p) const noexcept {
            return static_cast<size_t>(p.first.hash() * 0x100000001B3ull ^ p.second.hash());
        }
    };
    // The base font by identity; the key holds it so its address cannot be reused while it lives.
    struct FallbackFontKey {
        FontReference baseFont;
        std::u32string character;
        bool operator==(const FallbackFontKey&) const = default;
    };
    struct FallbackFontKeyHash {
        size_t operator()(const FallbackFontKey& k) const noexcept {
            return std::hash<const void*>()(k.baseFont.get()) * 31 ^ std::hash<std::u32string>()(k.character);
        }
    };
    struct GlyphFallback {
        FontReference font;
        TerminalGlyphPlacementPolicy policy;
    };

    // Empties the context-dependent caches when the context's identity is not the one they hold.
    void prepareAttributeCache(const SnapshotRenderContext& context);
    // The set of a cell style kept by its number, with the style's bits; null when none is.
    const std::shared_ptr<const SnapshotTextAttributes>* keptAttributeSet(PackedAttributeKey key, bool withUrl,
                                                                          const SnapshotRenderContext& context,
                                                                          CharacterStyle& style);
    // Starts bringing a kept set of a cell ahead into the cache: its slot (stage 0), where the map
    // holds it (1), the set itself (2).
    void prefetchAttributeSet(PackedAttributeKey key, int stage) const;
    const std::shared_ptr<const SnapshotTextAttributes>& attributeSet(PackedAttributeKey key,
                                                                      const Attribute& attribute,
                                                                      bool withUrl,
                                                                      const SnapshotRenderContext& context);
    std::optional<GlyphFallback> resolveGlyphFallback(std::u32string_view character,
                                                      const FontReference& styleFont,
                                                      const SnapshotRenderContext& context);
    FontReference resolvedFont(std::u32string_view character, const FontReference& base);

    FontForString fontForString_;
    std::unordered_map<std::pair<PlainColor, PlainColor>, FrameColor, ColorPairHash> dimmedColors_;
    std::unordered_map<std::pair<PlainColor, PlainColor>, PlainColor, ColorPairHash> contrastedColors_;
    double contrastRatio_ = 1.0;
    int64_t trueColorCacheCapacity_;
    std::unordered_map<uint32_t, FrameColor> trueColorCache_;
    std::unordered_map<FallbackFontKey, FontReference, FallbackFontKeyHash> fallbackFonts_;
    std::unordered_map<PackedAttributeCacheKey, std::shared_ptr<const SnapshotTextAttributes>,
                       PackedAttributeCacheKeyHash>
        packedAttributeCache_;
    // The map's sets of cell styles by style number and link state (style << 1 | link); cleared with it.
    static constexpr uint32_t styleKeyLimit = 0x10000;
    std::vector<const std::shared_ptr<const SnapshotTextAttributes>*> styleAttributeSets_;
    // The style bits of the attribute each kept slot's set was made from.
    std::vector<CharacterStyle> styleBits_;
    uint64_t attributeCacheContextID_ = UINT64_MAX;
    // The arena whose style numbers the sets above are kept by, and its collection epoch: a
    // collection hands freed numbers out again for other styles, so the sets go with it.
    std::shared_ptr<const CellArena::Identity> attributeCacheArena_;
    uint64_t attributeCacheEpoch_ = 0;
    void keepAttributeCacheFor(const CellArena& arena);
    // Whether a style font (0 normal, 1 bold, 2 italic, 3 any other) has a glyph for a scalar.
    std::unordered_map<uint64_t, bool> glyphCoverageCache_;
    // The provider's font for this context: none until asked, a null font for a remembered "none".
    std::optional<FontReference> cachedGlyphFallbackFont_;
    // Storage the row walk reuses: segments a shorter row left over, and the pending run's text.
    std::vector<ViewLineSegment> spareSegments_;
    std::u16string pending_;
    std::vector<int64_t> pendingLengths_;
    std::u32string cellText_;
    std::u32string cellCharacter_;
};

} // namespace pallux
