#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/metal/GlyphAtlas.h"
#include "engine/metal/GlyphCaches.h"

namespace pallux {

// A geometry glyph drawn for one cell size. Only integers, so a scale of 1.9 and one of 2.1 share
// an entry.
struct CustomGlyphKey {
    uint32_t codePoint = 0;
    int64_t cellWidthPx = 0;
    int64_t cellHeightPx = 0;
    int64_t baseThicknessPx = 0;
    // The rendering scale rounded, at least 1.
    int64_t scale = 1;
    bool antiAlias = false;

    static CustomGlyphKey make(uint32_t codePoint, int64_t cellWidthPx, int64_t cellHeightPx, double scale,
                               int64_t baseThicknessPx, bool antiAlias);
    bool operator==(const CustomGlyphKey&) const = default;
};

struct CustomGlyphKeyHash {
    size_t operator()(const CustomGlyphKey& key) const;
};

// Whether a code point is drawn from geometry rather than from a font: box drawing, the block
// elements the mapping lists, and the Powerline shapes.
bool isCustomGlyph(uint32_t codePoint);

// The glyph in white on a zeroed cellWidthPx x cellHeightPx bitmap of 4-byte pixels (blue, green,
// red, alpha, premultiplied; top row first), drawn at `scale` device pixels per point. None for a
// code point not drawn from geometry or a cell under one pixel. Box drawing is never anti-aliased;
// block elements are when `antiAlias` says so; Powerline shapes always are.
std::optional<std::vector<uint8_t>> renderCustomGlyphBitmap(uint32_t codePoint, int64_t cellWidthPx,
                                                            int64_t cellHeightPx, double scale,
                                                            int64_t baseThicknessPx, bool antiAlias);

// The grayscale-atlas entries of geometry glyphs, made on first use for each key and kept until an
// atlas reset empties them.
class MetalCustomGlyphCache {
public:
    // `atlasChanged` runs after every reservation, with the atlas's side before it.
    MetalCustomGlyphCache(GlyphAtlas& grayscale, std::function<void(GlyphAtlas&, int64_t)> atlasChanged);

    // The entry (region in the grayscale atlas, size in pixels); none when the code point is not
    // drawn from geometry, the cell is under one pixel or the atlas has no room.
    std::optional<GlyphEntry> entry(uint32_t codePoint, int64_t cellWidthPx, int64_t cellHeightPx, double scale,
                                    int64_t baseThicknessPx, bool antiAlias);
    void removeAll() { entries_.clear(); }
    size_t count() const { return entries_.size(); }

private:
    GlyphAtlas& grayscale_;
    std::function<void(GlyphAtlas&, int64_t)> atlasChanged_;
    std::unordered_map<CustomGlyphKey, GlyphEntry, CustomGlyphKeyHash> entries_;
};

} // namespace pallux
