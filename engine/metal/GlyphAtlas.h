#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pallux {

enum class GlyphAtlasFormat : uint8_t { grayscale, bgra };
// The atlas that holds a glyph.
enum class GlyphAtlasKind : uint8_t { grayscale, color };

// Writes a line of the atlas log ("MetalAtlas").
void writeAtlasLog(std::string_view line);

std::string_view glyphAtlasFormatName(GlyphAtlasFormat format);
inline int glyphAtlasBytesPerPixel(GlyphAtlasFormat format) { return format == GlyphAtlasFormat::grayscale ? 1 : 4; }

// A rectangle of texels, origin at the texture's first texel row (t = 0). Never includes the gutter.
struct AtlasRegion {
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
    bool operator==(const AtlasRegion&) const = default;
};

// One square atlas texture, `side` texels wide, of the atlas's pixel format.
class AtlasTexture {
public:
    virtual ~AtlasTexture() = default;
    virtual int64_t side() const = 0;
    // Replaces a rectangle with tightly packed texels, rows in texture order.
    virtual void replace(int64_t x, int64_t y, int64_t width, int64_t height, const uint8_t* texels) = 0;
    // Every texel, rows in texture order.
    virtual std::vector<uint8_t> readAll() const = 0;
    // The GL texture name; 0 for textures in ordinary memory.
    virtual unsigned glName() const { return 0; }
};

// Makes atlas textures; none when the memory cannot be had.
class AtlasTextureFactory {
public:
    virtual ~AtlasTextureFactory() = default;
    virtual std::unique_ptr<AtlasTexture> makeTexture(GlyphAtlasFormat format, int64_t side) = 0;
};

// Textures in ordinary memory, so packing, growth and resets run without a GPU.
class ByteAtlasTextureFactory final : public AtlasTextureFactory {
public:
    // Textures wider than `maxSide` cannot be made.
    explicit ByteAtlasTextureFactory(int64_t maxSide = INT64_MAX) : maxSide_(maxSide) {}
    std::unique_ptr<AtlasTexture> makeTexture(GlyphAtlasFormat format, int64_t side) override;
    void setMaxSide(int64_t side) { maxSide_ = side; }

private:
    int64_t maxSide_;
};

// Glyph bitmaps shelf-packed into one square texture that doubles when full, up to a limit, and
// is emptied whole at the limit. While frozen it neither grows nor resets.
class GlyphAtlas {
public:
    // The side limit for a new atlas: PALLUX_ATLAS_MAX's value (an optional sign, then digits)
    // clamped to 256 ... 16384 on a device with textures of 16384 texels, to 256 ... 8192 on
    // others; without a usable value 8192 for grayscale and 4096 for colour.
    static int64_t recommendedMaxSize(GlyphAtlasFormat format, int64_t deviceMaxTextureSize,
                                      std::optional<std::string_view> environmentValue);
    // The same, with the value read from the process environment.
    static int64_t recommendedMaxSize(GlyphAtlasFormat format, int64_t deviceMaxTextureSize);

    // The renderer's atlas of this format with its initial side and limit; none when its first
    // texture cannot be made.
    static std::unique_ptr<GlyphAtlas> makeForRenderer(AtlasTextureFactory& factory, GlyphAtlasFormat format,
                                                       int64_t deviceMaxTextureSize);
    // An atlas of `size` growing to `maxSize`; none when the first texture cannot be made.
    static std::unique_ptr<GlyphAtlas> make(AtlasTextureFactory& factory, GlyphAtlasFormat format, int64_t size,
                                            int64_t maxSize);

    // Reserves `width` x `height` texels with a one-texel gutter around them, growing or
    // resetting the atlas when it must; none when the region cannot be had.
    std::optional<AtlasRegion> ensureRegion(int64_t width, int64_t height);
    // Copies a bitmap of 4-byte pixels (blue, green, red, alpha; top row first) into the region,
    // bottom row at the region's first texel row, and repeats the edge texels into the gutter.
    void write(const AtlasRegion& region, std::span<const uint8_t> pixels, int64_t width, int64_t height);

    GlyphAtlasFormat format() const { return format_; }
    int64_t size() const { return size_; }
    int64_t maxSize() const { return maxSize_; }
    const AtlasTexture& texture() const { return *texture_; }
    bool didReset() const { return didReset_; }
    bool frozen() const { return frozen_; }
    void setFrozen(bool frozen) { frozen_ = frozen; }

private:
    GlyphAtlas(AtlasTextureFactory& factory, GlyphAtlasFormat format, int64_t size, int64_t maxSize,
               std::unique_ptr<AtlasTexture> texture);
    std::optional<AtlasRegion> reserve(int64_t width, int64_t height);
    void grow(int64_t side);
    void log(const std::string& line);

    AtlasTextureFactory& factory_;
    GlyphAtlasFormat format_;
    int64_t bytesPerPixel_;
    int64_t maxSize_;
    int64_t size_;
    std::unique_ptr<AtlasTexture> texture_;
    int64_t nextX_ = 0;
    int64_t nextY_ = 0;
    int64_t rowHeight_ = 0;
    bool didReset_ = false;
    bool frozen_ = false;
    bool loggedFrozenMiss_ = false;
    bool loggedResetOverflow_ = false;
};

} // namespace pallux
