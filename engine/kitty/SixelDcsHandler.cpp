/*
 * Collects the bytes of a sixel string and turns them into one RGBA bitmap for the terminal's
 * delegate. A string starts with hook, grows through put and is parsed by unhook in two passes:
 * the first measures the picture and enforces the limits, the second draws into a bitmap of just
 * that size. Both passes move the shared cursor x_, y_ by the same rules, which the drawing relies
 * on for its bounds. Once invalid_ is set, the string is dropped until the next hook.
 */
#include "engine/kitty/SixelDcsHandler.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/emulation/Terminal.h"

namespace pallux {

namespace {

constexpr bool isDigit(uint8_t b) { return b >= '0' && b <= '9'; }
// A sixel character: six pixels of a column, the top one in bit 0.
constexpr bool isSixel(uint8_t b) { return b >= 0x3F && b <= 0x7E; }
// '?' gives 0, no pixels, and '~' gives 63, all six.
constexpr uint8_t sixelBits(uint8_t b) { return static_cast<uint8_t>(b - 0x3F); }

} // namespace

SixelDcsHandler::SixelDcsHandler(Terminal& terminal, Limits limits) : terminal_(terminal), limits_(limits) {}

// The parameters (aspect ratio, background, grid size) change nothing: pixels that are not drawn
// stay transparent.
void SixelDcsHandler::hook(std::span<const uint8_t>, const CsiParameters&, uint8_t) {
    data_.clear();
    pixels_.clear();
    palette_.clear();
    invalid_ = false;
    pixelWrites_ = 0;
}

void SixelDcsHandler::put(std::span<const uint8_t> data) {
    if (invalid_) return;
    // Comparing with the room left avoids a sum that could overflow. Input that is too long is
    // dropped whole, not cut short.
    if (int64_t(data.size()) > limits_.maximumInputBytes - int64_t(data_.size())) return becomeInvalid();
    data_.insert(data_.end(), data.begin(), data.end());
}

void SixelDcsHandler::becomeInvalid() {
    invalid_ = true;
    // Release the memory, not only the contents: a dropped 64 MiB string should not linger.
    std::vector<uint8_t>().swap(data_);
    std::vector<uint8_t>().swap(pixels_);
    palette_.clear();
}

// Unlike becomeInvalid, this leaves pixels_ alone.
void SixelDcsHandler::finish() {
    std::vector<uint8_t>().swap(data_);
    palette_.clear();
}

// Gives none in two cases: no digit at pos, which then stays put, or a number too large for 64
// bits. The latter also empties data_, so loops bounded by its size end.
std::optional<int64_t> SixelDcsHandler::nextInt(size_t& pos) {
    if (pos >= data_.size() || !isDigit(data_[pos])) return std::nullopt;
    int64_t value = 0;
    while (pos < data_.size() && isDigit(data_[pos])) {
        const int64_t digit = data_[pos] - '0';
        // Tested before multiplying, since signed overflow would be undefined.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
            becomeInvalid();
            pos = 0;
            return std::nullopt;
        }
        value = value * 10 + digit;
        ++pos;
    }
    return value;
}

std::vector<int64_t> SixelDcsHandler::nextIntArray(size_t& pos) {
    std::vector<int64_t> values;
    for (;;) {
        // A separator is skipped only if a byte follows it. An empty item ends the list: "1;;2"
        // gives just 1.
        if (pos + 1 < data_.size() && data_[pos] == ';') ++pos;
        const auto value = nextInt(pos);
        if (!value) break;
        if (values.size() == maximumListNumbers) {
            becomeInvalid();
            pos = 0;
            return {};
        }
        values.push_back(*value);
    }
    return values;
}

bool SixelDcsHandler::validDimensions(int64_t width, int64_t height) const {
    if (width < 0 || height < 0) return false;
    if (width > limits_.maximumPixels || height > limits_.maximumPixels) return false;
    // Dividing instead of multiplying keeps the comparison free of overflow; height 0 is let
    // through first because it cannot divide.
    return height == 0 || limits_.maximumPixels / height >= width;
}

uint32_t SixelDcsHandler::pctToByte(int64_t percent) {
    // Integer division rounds down: 50 percent gives 12750 / 100 = 127.
    return static_cast<uint32_t>(std::clamp<int64_t>(percent, 0, 100) * 255 / 100);
}

uint32_t SixelDcsHandler::sixelRgb(uint32_t red, uint32_t green, uint32_t blue) {
    // Red is in the top byte and an opaque alpha in the lowest, the order readPixels unpacks. A
    // defined colour is thus never 0, which registerColor uses for an unknown one.
    return red << 24 | green << 16 | blue << 8 | 255;
}

uint32_t SixelDcsHandler::sixelXrgb(uint32_t red, uint32_t green, uint32_t blue) {
    return red << 16 | green << 8 | blue;
}

uint32_t SixelDcsHandler::hls_to_rgb(int64_t hue, int64_t lum, int64_t sat) {
    if (sat == 0) {
        const uint32_t grey = pctToByte(lum);
        return sixelXrgb(grey, grey, grey);
    }
    // Sixel hues put blue at 0 degrees; turning by 240 puts red at 0, as the sectors below expect.
    const double h = double((hue + 240) % 360);
    const double l = double(lum);
    // Half the spread between the strongest and weakest channel, in percent. Lightness 50 with
    // saturation 100 gives 50, so the channels run from 0 to 100; at lightness 0 or 100 the spread
    // vanishes.
    const double e = (1 - std::fabs(2 * l / 100 - 1)) * double(sat) * 0.5;
    const double max = l + e;
    const double min = l - e;
    const double d = max - min;
    double r = 0;
    double g = 0;
    double b = 0;
    // In each 60 degree sector one channel is at max, one at min and the third moves between them.
    // Hue 0 turns into 240, sector 4, where red is still at min: pure blue.
    switch (static_cast<int>(h / 60)) {
    case 0:
        r = max, g = min + h / 60 * d, b = min;
        break;
    case 1:
        r = min + (120 - h) / 60 * d, g = max, b = min;
        break;
    case 2:
        r = min, g = max, b = min + (h - 120) / 60 * d;
        break;
    case 3:
        r = min, g = min + (240 - h) / 60 * d, b = max;
        break;
    case 4:
        r = min + (h - 240) / 60 * d, g = min, b = max;
        break;
    default:
        r = max, g = min, b = min + (360 - h) / 60 * d;
        break;
    }
    const auto channel = [](double v) { return pctToByte(static_cast<int64_t>(std::trunc(v))); };
    return sixelXrgb(channel(r), channel(g), channel(b));
}

void SixelDcsHandler::updatePaletteEntry(const std::vector<int64_t>& values) {
    // A definition needs a register, a colour space and three components; a shorter list defines
    // nothing.
    if (values.size() < 5) return;
    uint32_t red = 0;
    uint32_t green = 0;
    uint32_t blue = 0;
    switch (values[1]) {
    case 2:
        red = pctToByte(values[2]);
        green = pctToByte(values[3]);
        blue = pctToByte(values[4]);
        break;
    case 1: {
        // Clamping first keeps the hue's remainder from being negative and the sector within 0 to
        // 5.
        const uint32_t rgb = hls_to_rgb(std::clamp<int64_t>(values[2], 0, 360), std::clamp<int64_t>(values[3], 0, 100),
                                        std::clamp<int64_t>(values[4], 0, 100));
        red = rgb >> 16 & 0xFF;
        green = rgb >> 8 & 0xFF;
        blue = rgb & 0xFF;
        break;
    }
    default:
        return;
    }
    // Looked up before the size check, so a full palette can still redefine its registers.
    const auto entry = palette_.find(values[0]);
    if (entry != palette_.end()) {
        entry->second = sixelRgb(red, green, blue);
        return;
    }
    if (palette_.size() >= maximumPaletteEntries) return becomeInvalid();
    palette_.emplace(values[0], sixelRgb(red, green, blue));
}

// Measures up to the next '#' or the end without drawing. A repeat count holds for the next sixel
// character only and then falls back to 1.
void SixelDcsHandler::sizePixels(size_t& pos) {
    const int64_t maxPixels = limits_.maximumPixels;
    int64_t count = 1;
    while (!invalid_ && pos < data_.size()) {
        const uint8_t b = data_[pos];
        if (b == poundChar) return;
        ++pos;
        if (b == '!') {
            const auto n = nextInt(pos);
            if (!n) continue;
            if (*n > maxPixels) return becomeInvalid();
            count = std::max<int64_t>(*n, 1);
        } else if (b == '"') {
            // The third and fourth numbers announce a width and height. They are checked against
            // the limit but do not set the bitmap's size.
            const auto values = nextIntArray(pos);
            if (values.size() >= 4 && !validDimensions(values[2], values[3])) return becomeInvalid();
        } else if (b == '$') {
            // The width reached must be noted before the cursor returns to the left edge, where
            // another colour may draw over the same band.
            maxX_ = std::max(maxX_, x_);
            x_ = 0;
        } else if (b == '-') {
            if (y_ > maxPixels - 6) return becomeInvalid();
            y_ += 6;
            maxX_ = std::max(maxX_, x_);
            x_ = 0;
        } else if (isSixel(b)) {
            if (x_ > maxPixels - count) return becomeInvalid();
            const uint8_t bits = sixelBits(b);
            if (const int64_t k = std::popcount(bits); k > 0) {
                // Counts every pixel set, including those drawn over again after '$', which the
                // bitmap's size does not bound. "!1000~" costs 6000 writes.
                if ((limits_.maximumPixelWrites - pixelWrites_) / k < count) return becomeInvalid();
                pixelWrites_ += count * k;
            }
            x_ += count;
            if (bits != 0) {
                // The lowest pixel set decides how far down the band reaches.
                const int64_t bottom = y_ + std::bit_width(bits);
                if (bottom > maxPixels) return becomeInvalid();
                maxY_ = std::max(maxY_, bottom);
            }
            // Checked after each sixel, so an oversized picture stops the pass early, before
            // anything is allocated for it.
            const int64_t w = std::max(maxX_, x_);
            if (w > maxPixels || maxY_ > maxPixels || (maxY_ > 0 && maxPixels / maxY_ < w)) return becomeInvalid();
            count = 1;
        }
    }
}

uint32_t SixelDcsHandler::registerColor(int64_t color) const {
    // The string's own definitions come before the terminal's default colours; a register found in
    // neither is fully transparent.
    if (const auto entry = palette_.find(color); entry != palette_.end()) return entry->second;
    const auto& defaults = terminal_.defaultAnsiColors();
    if (color >= 0 && color < int64_t(defaults.size())) {
        const Color& c = defaults[size_t(color)];
        return sixelRgb(c.red() >> 8, c.green() >> 8, c.blue() >> 8);
    }
    return 0;
}

// Follows the same cursor rules as sizePixels but leaves maxX_ fixed, because it is now the row
// length of the bitmap. Limits are not tested again.
void SixelDcsHandler::readPixels(size_t& pos, int64_t color) {
    const uint32_t c = registerColor(color);
    const uint8_t rgba[4] = {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
    int64_t count = 1;
    while (pos < data_.size()) {
        const uint8_t b = data_[pos];
        if (b == poundChar) return;
        ++pos;
        if (b == '!') {
            if (const auto n = nextInt(pos)) count = std::max<int64_t>(*n, 1);
        } else if (b == '"') {
            nextIntArray(pos);
        } else if (b == '$') {
            x_ = 0;
        } else if (b == '-') {
            x_ = 0;
            y_ += 6;
        } else if (b == '?') {
            x_ += count;
            count = 1;
        } else if (isSixel(b)) {
            // The sizing pass measured these same bytes, so every run lies inside the bitmap.
            const uint8_t bits = sixelBits(b);
            for (int bit = 0; bit < 6; ++bit) {
                // A clear bit leaves the pixel as it is, so colours drawn earlier in the band show
                // through.
                if (!(bits & (1 << bit))) continue;
                // Four bytes per pixel, row by row: with width 10, y_ 6, bit 2 and x_ 3 the run
                // starts at byte (8 * 10 + 3) * 4 = 332.
                uint8_t* run = pixels_.data() + ((y_ + bit) * maxX_ + x_) * 4;
                for (int64_t i = 0; i < count; ++i, run += 4)
                    std::memcpy(run, rgba, 4);
            }
            x_ += count;
            count = 1;
        }
    }
}

void SixelDcsHandler::unhook() {
    if (invalid_ || data_.empty()) return finish();
    palette_.clear();
    x_ = y_ = maxX_ = maxY_ = 0;
    pixelWrites_ = 0;

    // Sizing: colour lists are skipped here, and a "#" with no number ends the picture.
    size_t pos = 0;
    while (!invalid_ && pos < data_.size()) {
        if (data_[pos] == poundChar) {
            ++pos;
            if (nextIntArray(pos).empty()) break;
            continue;
        }
        const size_t start = pos;
        sizePixels(pos);
        // Without progress the loop would never end, so it stops here.
        if (pos == start) break;
    }
    // The last line need not end in '$' or '-', so its width is added here.
    maxX_ = std::max(maxX_, x_);
    if (invalid_ || maxX_ < 1 || maxY_ < 1) return finish();
    if (maxX_ > limits_.maximumPixels || maxY_ > limits_.maximumPixels || maxX_ > limits_.maximumPixels / maxY_)
        return becomeInvalid();

    // Zero bytes are transparent pixels, which is what undrawn places keep.
    pixels_.assign(size_t(maxX_ * maxY_ * 4), 0);

    // Drawing: definitions take effect in the order they come.
    x_ = y_ = 0;
    // The register used for sixels that come before the first '#'.
    int64_t color = 15;
    pos = 0;
    while (!invalid_ && pos < data_.size()) {
        if (data_[pos] == poundChar) {
            ++pos;
            const auto values = nextIntArray(pos);
            if (values.empty()) break;
            color = values[0];
            // A list that defines a colour also selects its register, so the sixels after it use
            // the new colour at once.
            if (values.size() >= 2) updatePaletteEntry(values);
            continue;
        }
        const size_t start = pos;
        readPixels(pos, color);
        if (pos == start) break;
    }
    // The sizing pass ignores definitions, so a palette with too many entries only shows up while
    // drawing; the picture is then dropped before the delegate sees it.
    if (invalid_) return finish();

    if (const auto delegate = terminal_.delegate())
        delegate->createImageFromBitmap(terminal_, pixels_, maxX_, maxY_);
    finish();
}

} // namespace pallux
