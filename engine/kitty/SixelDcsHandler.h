#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/emulation/DcsHandler.h"
#include "engine/emulation/TerminalExtensions.h"

namespace pallux {

class Terminal;

// Decodes one sixel DCS string (DCS ... q data ST) for its terminal. The string is buffered whole;
// at its end a first pass measures the picture, the bitmap is allocated once at exactly that size,
// a second pass draws it, and the terminal's delegate gets it through createImageFromBitmap. The
// limits bound the input, the picture's size and the work of drawing it: a string that breaks any
// of them, or a number list that is malformed, drops the whole picture, silently.
//
// Runs on the parse path with the terminal lock held.
class SixelDcsHandler final : public DcsHandler {
public:
    using Limits = TerminalExtensions::SixelLimits;

    // The most colour registers one picture may define. A program needs a few hundred at most;
    // without a bound, a string of nothing but definitions of distinct registers would make the
    // palette several times as large as the input.
    static constexpr size_t maximumPaletteEntries = 65536;

    SixelDcsHandler(Terminal& terminal, Limits limits);

    void hook(std::span<const uint8_t> collect, const CsiParameters& parameters, uint8_t flag) override;
    void put(std::span<const uint8_t> data) override;
    void unhook() override;

    const Limits& limits() const { return limits_; }
    Terminal& terminal() const { return terminal_; }
    const std::vector<uint8_t>& data() const { return data_; }
    bool invalid() const { return invalid_; }
    // The registers this picture defined, each colour as red << 24 | green << 16 | blue << 8 | 255.
    const std::unordered_map<int64_t, uint32_t>& palette() const { return palette_; }
    // The last picture's bitmap, kept until the next string begins: RGBA, rows top to bottom.
    const std::vector<uint8_t>& pixels() const { return pixels_; }
    int64_t x() const { return x_; }
    int64_t y() const { return y_; }
    int64_t maxX() const { return maxX_; }
    int64_t maxY() const { return maxY_; }

    // A percentage 0 ... 100 as a byte 0 ... 255 (integer division: 50 is 127).
    static uint32_t pctToByte(int64_t percent);
    // Packed colours: red << 24 | green << 16 | blue << 8 | 255, and red << 16 | green << 8 | blue.
    static uint32_t sixelRgb(uint32_t red, uint32_t green, uint32_t blue);
    static uint32_t sixelXrgb(uint32_t red, uint32_t green, uint32_t blue);
    // A colour in the hue, lightness, saturation model of the sixel colour introducer (hue in
    // degrees 0 ... 360 with blue at 0, red at 120 and green at 240; lightness and saturation in
    // percent) as red << 16 | green << 8 | blue.
    static uint32_t hls_to_rgb(int64_t hue, int64_t lum, int64_t sat);

private:
    static constexpr uint8_t poundChar = '#';
    // A colour list holds at most this many numbers; one more drops the picture.
    static constexpr size_t maximumListNumbers = 32;

    // Numbers at `pos`, which they advance. nextInt answers none at a non-digit (not moving) and on
    // overflow (the handler becomes invalid).
    std::optional<int64_t> nextInt(size_t& pos);
    // The list is empty when no number follows; invalid past maximumListNumbers.
    std::vector<int64_t> nextIntArray(size_t& pos);
    void updatePaletteEntry(const std::vector<int64_t>& values);
    bool validDimensions(int64_t width, int64_t height) const;
    // The sizing pass over one run of sixel data, up to the next "#" or the end.
    void sizePixels(size_t& pos);
    // The drawing pass over one run, in the colour of `color` register.
    void readPixels(size_t& pos, int64_t color);
    // The colour a register draws in, as 4 RGBA bytes packed big-endian.
    uint32_t registerColor(int64_t color) const;
    void becomeInvalid();
    // The data and the palette go; the bitmap of the last picture stays.
    void finish();

    Terminal& terminal_;
    Limits limits_;
    std::vector<uint8_t> data_;
    bool invalid_ = false;
    int64_t pixelWrites_ = 0;
    std::unordered_map<int64_t, uint32_t> palette_;
    std::vector<uint8_t> pixels_;
    int64_t x_ = 0;
    int64_t y_ = 0;
    int64_t maxX_ = 0;
    int64_t maxY_ = 0;
};

} // namespace pallux
