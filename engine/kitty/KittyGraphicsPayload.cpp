#include "engine/kitty/KittyGraphicsPayload.h"

namespace pallux {

std::optional<size_t> kittyExpectedDataSize(const KittyGraphicsControl& control) {
    if (control.width < 1 || control.width > kittyMaximumImageSide || control.height < 1 ||
        control.height > kittyMaximumImageSide)
        return std::nullopt;
    const auto pixels = static_cast<size_t>(control.width) * static_cast<size_t>(control.height);
    if (control.format == 0 || control.format == 32) return pixels * 4;
    if (control.format == 24) return pixels * 3;
    return std::nullopt;
}

KittyGraphicsLoadResult loadKittyPayload(const KittyGraphicsControl&, const KittyGraphicsPayloadChunks&,
                                         const KittyGraphicsConfiguration&) {
    return KittyGraphicsLoadResult::failure("EINVAL: invalid data");
}

} // namespace pallux
