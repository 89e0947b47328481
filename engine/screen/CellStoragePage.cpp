/*
 * Holds a fixed-length run of packed cells and shares ownership of the arena that gives their
 * style and cluster ids meaning. Cells move between pages as raw words where ids mean the same on
 * both sides, and are unpacked and packed again where the arenas differ. Resizing builds a new
 * page and leaves the old one as it was.
 */
#include "engine/screen/CellStoragePage.h"

#include <algorithm>
#include <cstring>

#include "platform/log/Fatal.h"

namespace pallux {

CellStoragePage::CellStoragePage(std::shared_ptr<CellArena> arena, size_t count, PackedCell fill)
    : cells_(std::make_unique_for_overwrite<PackedCell[]>(count)), count_(count), arena_(std::move(arena)) {
    PLATFORM_PRECONDITION(arena_ != nullptr, "a cell page needs an arena");
    std::fill_n(cells_.get(), count_, fill);
}

std::unique_ptr<CellStoragePage> CellStoragePage::copying(const CellStoragePage& source) {
    auto page = std::make_unique<CellStoragePage>(source.arena_, source.count_);
    std::copy_n(source.cells_.get(), source.count_, page->cells_.get());
    return page;
}

std::unique_ptr<CellStoragePage> CellStoragePage::copyingPacked(const CellStoragePage& source,
                                                                std::shared_ptr<CellArena> arena) {
    // Ids are copied untouched, so the new arena must read them as the old one does, as a snapshot
    // copy level with its source can.
    PLATFORM_PRECONDITION(arena && arena->preservesEncoding(*source.arena_),
                          "bit copy into an arena that does not keep the source's encoding");
    auto page = std::make_unique<CellStoragePage>(std::move(arena), source.count_);
    std::copy_n(source.cells_.get(), source.count_, page->cells_.get());
    return page;
}

std::unique_ptr<CellStoragePage> CellStoragePage::resized(size_t length, PackedCell fill) const {
    // Filling the whole page first means that growing from 4 to 6 cells leaves the fill in the
    // last 2; shrinking drops the tail.
    auto page = std::make_unique<CellStoragePage>(arena_, length, fill);
    std::copy_n(cells_.get(), std::min(length, count_), page->cells_.get());
    return page;
}

void CellStoragePage::copyCells(const CellStoragePage& source, size_t sourceStart, size_t destinationStart,
                                std::ptrdiff_t count) {
    if (count <= 0) return;
    const auto n = static_cast<size_t>(count);
    // Testing n first keeps the subtractions from wrapping: with 10 cells and n = 4, a start may
    // be at most 6.
    PLATFORM_PRECONDITION(n <= source.count_ && sourceStart <= source.count_ - n && n <= count_ &&
                              destinationStart <= count_ - n,
                          "cell copy out of range");
    if (source.arena_ != arena_) {
        for (size_t i = 0; i < n; ++i) {
            // An id from one arena means nothing in another. If this arena has no room for a
            // style, pack falls back to the default one and the copy goes on.
            auto packed = arena_->pack(source.arena_->unpack(source.cells_[sourceStart + i]));
            PLATFORM_PRECONDITION(packed.has_value(), "re-packing an unpacked cell failed");
            cells_[destinationStart + i] = *packed;
        }
        return;
    }
    // One block move; memmove also keeps overlapping ranges of one page intact.
    if (&source == this && sourceStart == destinationStart) return;
    std::memmove(cells_.get() + destinationStart, source.cells_.get() + sourceStart, n * sizeof(PackedCell));
}

} // namespace pallux
