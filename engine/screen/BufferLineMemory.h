#pragma once

#include <cstddef>
#include <optional>

namespace pallux::BufferLineMemory {

// Memory for the lines BufferLine::make builds, each one block holding the line (which counts its
// owners itself) and its cells. Blocks of one size are cut from slabs of several, so that a history
// of ten thousand lines costs a few hundred allocations instead of ten thousand, and the block a line
// leaves is the next line's. Slabs that empty are kept, up to BufferLine::keptLineMemoryBytes in the
// process, so that a terminal filling its history for the first time takes over the memory of one
// that went, already mapped, instead of having the kernel map and clear fresh pages line by line.
//
// Any thread may allocate and free. Each thread keeps a few free blocks of the size it used last
// without locking; the slabs themselves are shared under a lock.

// Blocks are aligned to this; the objects placed in them must not need more.
inline constexpr size_t alignment = 8;

void* allocate(size_t bytes);
void deallocate(void* block);
// The size of a block handed out (at least what was asked for).
size_t blockBytes(const void* block);
// Frees the kept empty slabs, and the free blocks the calling thread keeps at hand.
void releaseKept();

// What the slabs hold, over all sizes.
struct Usage {
    size_t slabs = 0;
    size_t slabBytes = 0;
    // In slabs with no block in use.
    size_t keptBytes = 0;
    // Blocks handed out (those a thread keeps at hand included).
    size_t blocksInUse = 0;
    // The most slabBytes reached since the last resetPeak.
    size_t peakSlabBytes = 0;
};
Usage usage();
// Starts a new peak at what the slabs hold now.
void resetPeak();

// For tests: from now on the calling thread may hold at most `bytes` more line memory than it does
// (blocks it gives back make room again); a block past that throws std::bad_alloc, as an exhausted
// system would. None lifts the limit.
void setThreadAllocationLimit(std::optional<size_t> bytes);

} // namespace pallux::BufferLineMemory
