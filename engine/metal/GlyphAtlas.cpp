/*
 * Packs glyph images into one square texture that grows on demand. ensureRegion finds room, by
 * growing or, at the largest size, by starting over from the top, and write then copies the pixels
 * into the region it returned. Regions are laid out in rows from left to right, and the cursor
 * nextX_, nextY_ and rowHeight_ is the whole record of what is taken, so single glyphs cannot be
 * freed. After each ensureRegion the caller has to look at didReset_: once it is set, regions
 * handed out before may be overwritten.
 */
#include "engine/metal/GlyphAtlas.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/log/Log.h"

namespace pallux {

namespace {

class ByteAtlasTexture final : public AtlasTexture {
public:
    ByteAtlasTexture(int64_t side, int64_t bytesPerPixel)
        : side_(side), bytesPerPixel_(bytesPerPixel), texels_(size_t(side * side * bytesPerPixel)) {}
    int64_t side() const override { return side_; }
    // The source rows are packed without gaps, while the target rows are a whole side apart. The
    // rectangle must lie inside the texture; it is not checked here.
    void replace(int64_t x, int64_t y, int64_t width, int64_t height, const uint8_t* texels) override {
        const size_t row = size_t(width * bytesPerPixel_);
        for (int64_t i = 0; i < height; ++i)
            std::memcpy(&texels_[size_t(((y + i) * side_ + x) * bytesPerPixel_)], texels + size_t(i) * row, row);
    }
    std::vector<uint8_t> readAll() const override { return texels_; }

private:
    int64_t side_;
    int64_t bytesPerPixel_;
    std::vector<uint8_t> texels_;
};

// An optional sign, then decimal digits only, within range.
std::optional<int64_t> parseAtlasLimit(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    bool negative = false;
    // The sign is taken off by hand because from_chars accepts no '+'. A second sign fails the
    // digit test below.
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int64_t value = 0;
    // Digits above the 64-bit range are reported as an error, so such a text counts as no limit
    // instead of wrapping around.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return negative ? -value : value;
}

} // namespace

std::string_view glyphAtlasFormatName(GlyphAtlasFormat format) {
    return format == GlyphAtlasFormat::grayscale ? "grayscale" : "bgra";
}

std::unique_ptr<AtlasTexture> ByteAtlasTextureFactory::makeTexture(GlyphAtlasFormat format, int64_t side) {
    if (side <= 0 || side > maxSide_)
        return nullptr;
    return std::make_unique<ByteAtlasTexture>(side, glyphAtlasBytesPerPixel(format));
}

int64_t GlyphAtlas::recommendedMaxSize(GlyphAtlasFormat format, int64_t deviceMaxTextureSize,
                                       std::optional<std::string_view> environmentValue) {
    if (environmentValue) {
        // A text that is no number falls through to the defaults below. A number is only clamped:
        // 100 becomes 256, 3000 stays, and 20000 becomes 16384 or 8192, depending on the device.
        if (const auto value = parseAtlasLimit(*environmentValue)) {
            const int64_t limit = deviceMaxTextureSize >= 16384 ? 16384 : 8192;
            return std::min(std::max(*value, int64_t(256)), limit);
        }
    }
    return format == GlyphAtlasFormat::grayscale ? 8192 : 4096;
}

int64_t GlyphAtlas::recommendedMaxSize(GlyphAtlasFormat format, int64_t deviceMaxTextureSize) {
    const char* value = std::getenv("PALLUX_ATLAS_MAX");
    return recommendedMaxSize(format, deviceMaxTextureSize,
                              value ? std::optional<std::string_view>(value) : std::nullopt);
}

std::unique_ptr<GlyphAtlas> GlyphAtlas::makeForRenderer(AtlasTextureFactory& factory, GlyphAtlasFormat format,
                                                        int64_t deviceMaxTextureSize) {
    const int64_t limit = recommendedMaxSize(format, deviceMaxTextureSize);
    // A grayscale atlas starts at 1024, or at the limit if that is lower: a limit of 512 gives a
    // texture of 512 that cannot grow. Colour atlases start at 256.
    if (format == GlyphAtlasFormat::grayscale) {
        const int64_t initial = std::clamp(limit, int64_t(256), int64_t(1024));
        return make(factory, format, initial, std::max(limit, initial));
    }
    return make(factory, format, 256, std::max(limit, int64_t(256)));
}

std::unique_ptr<GlyphAtlas> GlyphAtlas::make(AtlasTextureFactory& factory, GlyphAtlasFormat format, int64_t size,
                                             int64_t maxSize) {
    auto texture = factory.makeTexture(format, size);
    if (!texture)
        return nullptr;
    return std::unique_ptr<GlyphAtlas>(new GlyphAtlas(factory, format, size, maxSize, std::move(texture)));
}

GlyphAtlas::GlyphAtlas(AtlasTextureFactory& factory, GlyphAtlasFormat format, int64_t size, int64_t maxSize,
                       std::unique_ptr<AtlasTexture> texture)
    : factory_(factory), format_(format), bytesPerPixel_(glyphAtlasBytesPerPixel(format)), maxSize_(maxSize),
      size_(size), texture_(std::move(texture)) {}

void writeAtlasLog(std::string_view line) { platform::Log::write("MetalAtlas: " + std::string(line)); }

void GlyphAtlas::log(const std::string& line) { writeAtlasLog(line); }

// Takes the next place in the current row, or opens a new row below the tallest region of this
// one. With a side of 256, two regions 100 wide go to x 0 and 100; a third would end at 300, so it
// goes to x 0 of the next row. The new row stays open even if the height then does not fit, and
// ensureRegion works out the growth it needs from that nextY_.
std::optional<AtlasRegion> GlyphAtlas::reserve(int64_t width, int64_t height) {
    if (size_ < width || size_ < height)
        return std::nullopt;
    if (nextX_ + width > size_) {
        nextX_ = 0;
        nextY_ += rowHeight_;
        rowHeight_ = 0;
    }
    if (nextY_ + height > size_)
        return std::nullopt;
    const AtlasRegion region{nextX_, nextY_, width, height};
    nextX_ += width;
    rowHeight_ = std::max(rowHeight_, height);
    return region;
}

std::optional<AtlasRegion> GlyphAtlas::ensureRegion(int64_t width, int64_t height) {
    didReset_ = false;
    if (width <= 0 || height <= 0)
        return std::nullopt;
    // One texel of gutter on each side. The caller gets the inner region, which write later widens
    // again.
    const int64_t pw = width + 2;
    const int64_t ph = height + 2;
    const auto inner = [&](const AtlasRegion& padded) {
        return AtlasRegion{padded.x + 1, padded.y + 1, width, height};
    };
    if (const auto padded = reserve(pw, ph))
        return inner(*padded);
    const std::string name(glyphAtlasFormatName(format_));
    // While frozen the atlas neither grows nor starts over, so regions already handed out stay
    // valid. The glyph is left out, and this is logged once until the atlas next grows.
    if (frozen_) {
        if (!loggedFrozenMiss_) {
            loggedFrozenMiss_ = true;
            log("glyph atlas (" + name + ") frozen and full; glyphs will be skipped this frame");
        }
        return std::nullopt;
    }
    // Tested before the reset below: a glyph that cannot fit at any size must not cost the others
    // their places.
    if (maxSize_ < pw || maxSize_ < ph)
        return std::nullopt;
    if (size_ < maxSize_) {
        int64_t side = size_;
        // Doubles until the glyph fits below the rows in use. With a side of 256, nextY_ 250 and a
        // padded height of 34, 284 are needed, so the side becomes 512. The largest size need not
        // be a power of two, hence the min afterwards.
        while (!(side >= std::max(pw, ph) && side >= nextY_ + ph) && side < maxSize_)
            side *= 2;
        side = std::min(side, maxSize_);
        if (side > size_) {
            grow(side);
            if (const auto padded = reserve(pw, ph))
                return inner(*padded);
        }
    }
    if (!loggedResetOverflow_) {
        loggedResetOverflow_ = true;
        log("glyph atlas (" + name + ") reset at size " + std::to_string(size_) +
            ": glyph working set exceeds capacity");
    }
    // Only the cursor goes back; the old texels stay until new glyphs are written over them. This
    // is also the way out when growing failed.
    nextX_ = 0;
    nextY_ = 0;
    rowHeight_ = 0;
    didReset_ = true;
    if (const auto padded = reserve(pw, ph))
        return inner(*padded);
    return std::nullopt;
}

// The old contents are copied to the same corner, so regions keep their texel positions, but
// coordinates taken as a fraction of the side change. The size and the texture are replaced only
// once the new texture exists; if it cannot be made, the atlas stays as it was.
void GlyphAtlas::grow(int64_t side) {
    if (size_ >= side)
        return;
    const std::string name(glyphAtlasFormatName(format_));
    auto texture = factory_.makeTexture(format_, side);
    if (!texture) {
        log("glyph atlas (" + name + ") grow to " + std::to_string(side) + " failed: texture allocation");
        return;
    }
    log("glyph atlas (" + name + ") grow: " + std::to_string(size_) + " -> " + std::to_string(side));
    const std::vector<uint8_t> old = texture_->readAll();
    texture->replace(0, 0, size_, size_, old.data());
    size_ = side;
    texture_ = std::move(texture);
    // Lets each message be logged once more at the new size.
    loggedFrozenMiss_ = false;
    loggedResetOverflow_ = false;
}

// `pixels` has 4 bytes per pixel for both formats. A size that differs from the region's, or too
// few bytes, writes nothing.
void GlyphAtlas::write(const AtlasRegion& region, std::span<const uint8_t> pixels, int64_t width, int64_t height) {
    if (region.width != width || region.height != height || width <= 0 || height <= 0 ||
        pixels.size() < size_t(width * height * 4))
        return;
    // The rectangle with its gutter, cut off at the texture's edges. For a region from
    // ensureRegion, left and top are 1; for one at x 0, left is 0 and there is no gutter on that
    // side.
    const int64_t x0 = std::max(region.x - 1, int64_t(0));
    const int64_t y0 = std::max(region.y - 1, int64_t(0));
    const int64_t x1 = std::min(region.x + width + 1, size_);
    const int64_t y1 = std::min(region.y + height + 1, size_);
    const int64_t left = region.x - x0;
    const int64_t top = region.y - y0;
    const int64_t stagingWidth = x1 - x0;
    const int64_t stagingHeight = y1 - y0;
    const int64_t bpp = bytesPerPixel_;
    std::vector<uint8_t> staging(size_t(stagingWidth * stagingHeight * bpp), 0);
    const auto texel = [&](int64_t row, int64_t column) { return &staging[size_t((row * stagingWidth + column) * bpp)]; };

    // The image's bottom row goes to the region's first texel row: v grows with y, upwards.
    for (int64_t i = 0; i < height; ++i) {
        // With a height of 3, target row 0 reads source row 2.
        const uint8_t* source = pixels.data() + size_t((height - 1 - i) * width * 4);
        uint8_t* target = texel(top + i, left);
        if (bpp == 4) {
            std::memcpy(target, source, size_t(width * 4));
        } else {
            // Grayscale keeps the fourth byte of each pixel, its alpha.
            for (int64_t c = 0; c < width; ++c)
                target[c] = source[c * 4 + 3];
        }
    }
    // Edge texels repeated into the gutter, so linear sampling at an edge never reaches a neighbour.
    const size_t glyphRowBytes = size_t(width * bpp);
    for (int64_t row = 0; row < top; ++row)
        std::memcpy(texel(row, left), texel(top, left), glyphRowBytes);
    for (int64_t row = top + height; row < stagingHeight; ++row)
        std::memcpy(texel(row, left), texel(top + height - 1, left), glyphRowBytes);
    // Runs after the rows above and below were filled and covers them too, which gives the corners
    // of the gutter their colour.
    for (int64_t row = 0; row < stagingHeight; ++row) {
        for (int64_t column = 0; column < left; ++column)
            std::memcpy(texel(row, column), texel(row, left), size_t(bpp));
        for (int64_t column = left + width; column < stagingWidth; ++column)
            std::memcpy(texel(row, column), texel(row, left + width - 1), size_t(bpp));
    }
    // Glyph and gutter go to the texture in a single upload.
    texture_->replace(x0, y0, stagingWidth, stagingHeight, staging.data());
}

} // namespace pallux
