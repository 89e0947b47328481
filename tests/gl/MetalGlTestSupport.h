#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/metal/MetalDevice.h"
#include "platform/log/Log.h"
#include "platform/text/FontFallback.h"

namespace pallux {

// Collects the log lines written while it lives.
struct GlLogCapture {
    std::vector<std::string> lines;
    std::mutex mutex;
    GlLogCapture() {
        platform::Log::setSink([this](std::string_view line) {
            std::lock_guard guard(mutex);
            lines.emplace_back(line);
        });
    }
    ~GlLogCapture() { platform::Log::setSink({}); }
    int count(std::string_view text) {
        std::lock_guard guard(mutex);
        int n = 0;
        for (const auto& line : lines)
            n += line.find(text) != std::string::npos;
        return n;
    }
};

// The pixel at (x, y) of a read-back frame, counted from the top-left, as 0...255 components.
inline std::array<int, 4> pixelAt(const QImage& image, int x, int y) {
    const uchar* p = image.constScanLine(y) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

inline const QString notoMonoPath = "/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf";
inline const QString dejaVuMonoPath = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// The same stand-in fonts on every machine: CJK and colour emoji.
inline std::shared_ptr<const platform::FontFallbackList> testFallbackFonts() {
    static const auto list = platform::FontFallbackList::fromFiles(
        {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
         "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"});
    return list;
}

// The ink of `cols` cells from (col, row) of a frame over black: pixels brighter than the
// background, and whether any of them has colour (channels far apart).
struct CellInk {
    int pixels = 0;
    bool colored = false;
    int minX = INT32_MAX, maxX = -1, minY = INT32_MAX, maxY = -1;
};
inline CellInk cellInk(const QImage& image, int col, int row, int cellWidth, int cellHeight, int cols = 1) {
    CellInk ink;
    for (int y = row * cellHeight; y < (row + 1) * cellHeight && y < image.height(); ++y)
        for (int x = col * cellWidth; x < (col + cols) * cellWidth && x < image.width(); ++x) {
            const auto p = pixelAt(image, x, y);
            if (std::max({p[0], p[1], p[2]}) < 48)
                continue;
            ++ink.pixels;
            ink.colored = ink.colored || std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 60;
            ink.minX = std::min(ink.minX, x);
            ink.maxX = std::max(ink.maxX, x);
            ink.minY = std::min(ink.minY, y);
            ink.maxY = std::max(ink.maxY, y);
        }
    return ink;
}

} // namespace pallux
