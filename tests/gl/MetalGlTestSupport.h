#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <string>
#include <vector>

#include "engine/metal/MetalDevice.h"
#include "platform/log/Log.h"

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

} // namespace pallux
