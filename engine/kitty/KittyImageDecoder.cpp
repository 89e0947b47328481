#include "engine/kitty/KittyImageDecoder.h"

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

void setKittyImageDecoder(std::shared_ptr<const KittyImageDecoder> decoder) {
    installedDecoder().store(std::move(decoder));
}

} // namespace pallux
