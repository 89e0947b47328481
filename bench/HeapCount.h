#pragma once

// Heap bytes in use and their peak, counted at operator new and delete by the usable size of each
// block, for benchmarks that report memory. The allocator's own totals (mallinfo2) also count blocks
// that its per-thread caches keep after they were freed, which made a process's first terminal seem
// to hold several KiB more than the next. Over-aligned allocations keep the library's own operators;
// the engine makes none. Include it in one source file of a benchmark program: it replaces the
// program's global operators.

#include <cstdint>

#if defined(__GLIBC__)
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<int64_t> liveHeapBytes{0};
std::atomic<int64_t> peakHeapBytes{0};

void notePeak(int64_t live) {
    int64_t peak = peakHeapBytes.load(std::memory_order_relaxed);
    while (live > peak && !peakHeapBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {}
}

void* countedAllocation(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    notePeak(liveHeapBytes.fetch_add(int64_t(malloc_usable_size(p)), std::memory_order_relaxed) +
             int64_t(malloc_usable_size(p)));
    return p;
}

void* countedAllocation(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return countedAllocation(size);
    } catch (...) {
        return nullptr;
    }
}

void countedRelease(void* p) noexcept {
    if (!p) return;
    liveHeapBytes.fetch_sub(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}
} // namespace

void* operator new(std::size_t size) { return countedAllocation(size); }
void* operator new[](std::size_t size) { return countedAllocation(size); }
void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept { return countedAllocation(size, tag); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return countedAllocation(size, tag); }
void operator delete(void* p) noexcept { countedRelease(p); }
void operator delete[](void* p) noexcept { countedRelease(p); }
void operator delete(void* p, std::size_t) noexcept { countedRelease(p); }
void operator delete[](void* p, std::size_t) noexcept { countedRelease(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { countedRelease(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { countedRelease(p); }
#endif
