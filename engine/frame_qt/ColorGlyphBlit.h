#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/frame/GlyphSlotFit.h"
#include "engine/frame_qt/TwoGenerationMap.h"
#include "platform/text/TextFont.h"

namespace pallux {

// A colour glyph's picture as the raster engine draws it, scaled by its fit, at one device scale
// with the glyph's origin on a whole device pixel: the premultiplied pixels it leaves on transparent
// ones, `width` a row, cropped to those not transparent. `left` and `top` place the first pixel
// relative to the origin's device pixel. Empty for a glyph without pixels.
struct DeviceColorGlyph {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// Draws the picture of `glyph` of the colour bitmap font `font` as the row painter's painter draws
// it (drawFittedGlyphs, anti-aliased) at `fit`'s scale under a transform of scale `deviceScale`,
// into `scratch`, which grows as needed, and takes its pixels from there.
DeviceColorGlyph drawDeviceColorGlyph(const platform::TextFontRef& font, uint32_t glyph, const GlyphSlotFit& fit,
                                      double deviceScale, QImage& scratch);

// Colour glyph pictures at the device size they are drawn at, by font, glyph, fit scale and device
// scale, kept across frames, so that a frame blends them into the image as they are. Bounded: when
// the pictures of the newer of two generations hold `byteLimit` bytes the older goes and the newer
// takes its place; a picture found in the older moves into the newer. So pictures drawn lately stay
// and at most about twice `byteLimit` bytes are kept. Used on the painting thread only.
class DeviceColorGlyphCache {
public:
    static constexpr size_t defaultByteLimit = size_t(4) << 20;
    explicit DeviceColorGlyphCache(size_t byteLimit = defaultByteLimit) : pictures_(byteLimit) {}

    // The picture of `glyph` of `font` (a colour bitmap font) scaled by `fit` under a transform of
    // scale `deviceScale`; valid until the next call.
    const DeviceColorGlyph& glyph(const platform::TextFontRef& font, uint32_t glyph, const GlyphSlotFit& fit,
                                  double deviceScale);

    size_t count() const { return pictures_.size(); }
    // How many pictures were drawn by the engine.
    uint64_t drawn() const { return drawn_; }

private:
    struct Key {
        const platform::TextFont* font = nullptr;
        uint32_t glyph = 0;
        double scaleX = 1;
        double scaleY = 1;
        double deviceScale = 1;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const noexcept;
    };
    struct Entry {
        platform::TextFontRef font; // keeps the key's font alive
        DeviceColorGlyph glyph;
    };
    struct EntryBytes {
        size_t operator()(const Entry& entry) const noexcept;
    };

    TwoGenerationMap<Key, Entry, KeyHash, EntryBytes> pictures_;
    QImage scratch_;
    uint64_t drawn_ = 0;
};

} // namespace pallux
