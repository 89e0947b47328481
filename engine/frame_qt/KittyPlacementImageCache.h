#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "engine/emulation/KittyGraphicsRenderSnapshot.h"
#include "platform/sync/Locked.h"

namespace pallux {

// What a cropped placement image depends on: the placement, its image's pixels and the part shown.
struct KittyPlacementImageKey {
    uint64_t token = 0;
    uint64_t contentGeneration = 0;
    KittyGraphicsPixelRect source;

    bool operator==(const KittyPlacementImageKey&) const = default;
};

struct KittyPlacementImageKeyHash {
    size_t operator()(const KittyPlacementImageKey& key) const noexcept {
        size_t h = std::hash<uint64_t>{}(key.token);
        for (const int64_t v : {int64_t(key.contentGeneration), key.source.x, key.source.y, key.source.width,
                                key.source.height})
            h = h * 1'099'511'628'211ULL ^ std::hash<int64_t>{}(v);
        return h;
    }
};

// A view's cropped placement images, premultiplied and owning their bytes, kept from draw to draw.
// The lock is taken for one lookup, one store or one pruning at a time.
using KittyPlacementImageCache =
    platform::Locked<std::unordered_map<KittyPlacementImageKey, QImage, KittyPlacementImageKeyHash>>;

} // namespace pallux
