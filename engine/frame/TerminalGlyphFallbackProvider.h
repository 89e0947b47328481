#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "engine/frame/FontHandle.h"
#include "engine/frame/FrameGeometry.h"

namespace pallux {

// Free margin inside a glyph slot, in fractions of one cell: top and bottom of the cell height,
// left and right of the width of one cell.
struct TerminalGlyphPadding {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;

    static constexpr TerminalGlyphPadding zero() { return {}; }
    bool operator==(const TerminalGlyphPadding&) const = default;
};

// How a glyph that a host's fallback font draws is fitted into its slot.
struct TerminalGlyphPlacementPolicy {
    enum class Placement : uint8_t { icon, cover, stretch, explicitWidth, grouped };

    Placement placement = Placement::icon;
    // At most this many cells; none: the run's column width.
    std::optional<int64_t> maximumCellWidth;
    // For grouped glyphs: where this glyph's ink lies in its group's box, in fractions of the box
    // (y counted down from the box's top).
    std::optional<FrameRect> relativeBounds;
    TerminalGlyphPadding padding;

    bool operator==(const TerminalGlyphPlacementPolicy&) const = default;
};

// The host's hook for fonts of chosen characters (an icon font, say). Held strongly by the view
// and by every frame that was captured with it.
class TerminalGlyphFallbackProvider {
public:
    virtual ~TerminalGlyphFallbackProvider() = default;

    // A value the provider changes whenever its answers change.
    virtual uint64_t identity() const { return 0; }
    // Keys every cache that depends on the provider: the provider object's own identity plus
    // `identity()` (wrapping), so it changes when the provider is replaced and when its answers
    // change.
    virtual uint64_t cacheIdentity() const { return uint64_t(std::hash<const void*>{}(this)) + identity(); }
    // None: the provider does not handle the scalar.
    virtual std::optional<TerminalGlyphPlacementPolicy> placementPolicy(char32_t scalar) const = 0;
    // The font that draws every scalar the provider handles, at that size; null for none. Asked
    // once per drawing context.
    virtual FontReference fallbackFont(double pointSize) const = 0;
};

} // namespace pallux
