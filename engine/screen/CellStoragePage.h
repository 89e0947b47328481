#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "engine/screen/CellArena.h"
#include "engine/screen/PackedCell.h"

namespace pallux {

// A fixed-length run of packed cells bound to the arena that gives their style and cluster ids
// meaning. A line owns one page; the arena is shared by every page of a terminal.
class CellStoragePage {
public:
    CellStoragePage(std::shared_ptr<CellArena> arena, size_t count, PackedCell fill = PackedCell());
    CellStoragePage(const CellStoragePage&) = delete;
    CellStoragePage& operator=(const CellStoragePage&) = delete;

    // Same arena, a copy of the cells.
    static std::unique_ptr<CellStoragePage> copying(const CellStoragePage& source);
    // A bit-for-bit copy bound to `arena`, which must preserve the source arena's encoding.
    static std::unique_ptr<CellStoragePage> copyingPacked(const CellStoragePage& source,
                                                          std::shared_ptr<CellArena> arena);

    // A page of `length` cells: all `fill`, then the first min(length, count) copied from this one.
    std::unique_ptr<CellStoragePage> resized(size_t length, PackedCell fill) const;

    // Copies `count` cells (nothing when count <= 0). Across arenas each cell is unpacked and packed
    // again; within one page overlapping ranges are safe.
    void copyCells(const CellStoragePage& source, size_t sourceStart, size_t destinationStart,
                   std::ptrdiff_t count);

    std::span<PackedCell> cells() { return {cells_.get(), count_}; }
    std::span<const PackedCell> cells() const { return {cells_.get(), count_}; }
    size_t count() const { return count_; }
    PackedCell& operator[](size_t i) { return cells_[i]; }
    PackedCell operator[](size_t i) const { return cells_[i]; }
    const std::shared_ptr<CellArena>& arena() const { return arena_; }

private:
    std::unique_ptr<PackedCell[]> cells_;
    size_t count_ = 0;
    std::shared_ptr<CellArena> arena_;
};

} // namespace pallux
