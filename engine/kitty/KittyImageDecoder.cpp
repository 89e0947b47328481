/*
 * Keeps one process-wide image decoder behind an atomic shared pointer, so terminals can load it
 * while a host replaces it, and converts premultiplied pixels to straight alpha.
 */
#include "engine/kitty/KittyImageDecoder.h"

#include <algorithm>
#include <atomic>

namespace pallux {

namespace {

// Installed once by a host, read by every terminal's parse thread.
std::atomic<std::shared_ptr<const KittyImageDecoder>>& installedDecoder() {
    static std::atomic<std::shared_ptr<const KittyImageDecoder>> decoder;
    return decoder;
}

} // namespace

std::shared_ptr<const KittyImageDecoder> kittyImageDecoder() { return installedDecoder().load(); }

void undoPremultipliedAlpha(std::span<uint8_t> rgba) {
    for (size_t p = 0; p + 3 < rgba.size(); p += 4) {
        const uint32_t a = rgba[p + 3];
        if (a == 255) continue;
        // Adding a / 2 rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128, not 127.
        for (size_t c = 0; c < 3; ++c)
            rgba[p + c] = a == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (rgba[p + c] * 255u + a / 2) / a));
    }
}

void setKittyImageDecoder(std::shared_ptr<const KittyImageDecoder> decoder) {
    installedDecoder().store(std::move(decoder));
}

} // namespace pallux
