#include "engine/screen/BufferLineMemory.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "engine/screen/BufferLine.h"
#include "platform/log/Fatal.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PALLUX_LINE_MEMORY_POISONING 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PALLUX_LINE_MEMORY_POISONING 1
#endif
#if defined(PALLUX_LINE_MEMORY_POISONING)
#include <sanitizer/asan_interface.h>
#endif

namespace pallux::BufferLineMemory {

namespace {

// Under the address sanitizer a free block is marked unusable, so that a line used after it went is
// still reported although its memory stays with the slab.
void poison([[maybe_unused]] void* p, [[maybe_unused]] size_t n) {
#if defined(PALLUX_LINE_MEMORY_POISONING)
    ASAN_POISON_MEMORY_REGION(p, n);
#endif
}

void unpoison([[maybe_unused]] void* p, [[maybe_unused]] size_t n) {
#if defined(PALLUX_LINE_MEMORY_POISONING)
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
}

// Slabs of small blocks are about this large; a block larger than that has a slab of its own.
constexpr size_t slabTargetBytes = size_t(64) << 10;
// A free block's first word links it to the next free block of its slab.
constexpr size_t linkBytes = sizeof(void*);

struct SizeClass;

// A slab's header sits at its start, its blocks right after. Blocks carry nothing of their own: a
// block given back finds its slab by address, in the ordered list of slabs.
struct Slab {
    SizeClass* sizeClass = nullptr;
    // Among the slabs of its size that have a free block.
    Slab* previous = nullptr;
    Slab* next = nullptr;
    // Blocks given back, linked through their first word.
    char* freeBlocks = nullptr;
    uint32_t used = 0;
    // Blocks from this index on have never been handed out.
    uint32_t untouched = 0;

    char* block(uint32_t index);
    char* end();
};

constexpr size_t slabHeaderBytes = (sizeof(Slab) + 15) & ~size_t(15);

struct SizeClass {
    size_t blockBytes = 0;
    uint32_t slabCapacity = 0;
    // Slabs with a free block, the most recently given back to first.
    Slab* withRoom = nullptr;

    size_t slabBytes() const { return slabHeaderBytes + blockBytes * slabCapacity; }
    bool listed(const Slab* slab) const { return slab->previous || withRoom == slab; }
    void list(Slab* slab) {
        slab->previous = nullptr;
        slab->next = withRoom;
        if (withRoom) withRoom->previous = slab;
        withRoom = slab;
    }
    void unlist(Slab* slab) {
        if (slab->previous)
            slab->previous->next = slab->next;
        else
            withRoom = slab->next;
        if (slab->next) slab->next->previous = slab->previous;
        slab->previous = slab->next = nullptr;
    }
};

char* Slab::block(uint32_t index) {
    return reinterpret_cast<char*>(this) + slabHeaderBytes + size_t(index) * sizeClass->blockBytes;
}

char* Slab::end() {
    return reinterpret_cast<char*>(this) + sizeClass->slabBytes();
}

struct State {
    std::mutex mutex;
    // Few sizes are in use at once: about one per terminal width.
    std::vector<std::unique_ptr<SizeClass>> sizes;
    // Every slab, by address.
    std::vector<Slab*> slabs;
    Usage usage;

    // The slab a block handed out from one lies in.
    Slab* slabOf(char* block) const {
        const auto after = std::upper_bound(slabs.begin(), slabs.end(), block, [](char* b, Slab* slab) {
            return std::less<>()(b, reinterpret_cast<char*>(slab));
        });
        PLATFORM_PRECONDITION(after != slabs.begin(), "line memory: a block of no slab");
        Slab* slab = *(after - 1);
        PLATFORM_PRECONDITION(std::less<>()(block, slab->end()), "line memory: a block of no slab");
        return slab;
    }
};

State& state() {
    // Never destroyed: lines may go, and threads end, after static destruction has begun.
    static State* const instance = new State;
    return *instance;
}

SizeClass& sizeClassFor(State& s, size_t blockBytes) {
    for (const auto& c : s.sizes)
        if (c->blockBytes == blockBytes) return *c;
    auto c = std::make_unique<SizeClass>();
    c->blockBytes = blockBytes;
    c->slabCapacity =
        static_cast<uint32_t>(std::max<size_t>(1, (slabTargetBytes - slabHeaderBytes) / blockBytes));
    return *s.sizes.emplace_back(std::move(c));
}

void freeSlab(State& s, Slab* slab) {
    SizeClass& c = *slab->sizeClass;
    const size_t bytes = c.slabBytes();
    if (c.listed(slab)) c.unlist(slab);
    s.slabs.erase(std::lower_bound(s.slabs.begin(), s.slabs.end(), slab, std::less<>()));
    unpoison(slab, bytes);
    slab->~Slab();
    ::operator delete(slab);
    s.usage.slabs -= 1;
    s.usage.slabBytes -= bytes;
    s.usage.keptBytes -= bytes;
}

// With the lock held. The block comes back whole and usable.
char* takeBlock(State& s, SizeClass& c) {
    Slab* slab = c.withRoom;
    if (!slab) {
        void* memory = ::operator new(c.slabBytes());
        slab = new (memory) Slab;
        slab->sizeClass = &c;
        poison(slab->block(0), c.blockBytes * c.slabCapacity);
        c.list(slab);
        s.slabs.insert(std::upper_bound(s.slabs.begin(), s.slabs.end(), slab, std::less<>()), slab);
        s.usage.slabs += 1;
        s.usage.slabBytes += c.slabBytes();
        s.usage.keptBytes += c.slabBytes();
        s.usage.peakSlabBytes = std::max(s.usage.peakSlabBytes, s.usage.slabBytes);
    }
    char* block = nullptr;
    if (slab->freeBlocks) {
        block = slab->freeBlocks;
        slab->freeBlocks = *reinterpret_cast<char**>(block);
    } else {
        block = slab->block(slab->untouched++);
    }
    unpoison(block, c.blockBytes);
    if (slab->used == 0) s.usage.keptBytes -= c.slabBytes();
    slab->used += 1;
    s.usage.blocksInUse += 1;
    if (slab->used == c.slabCapacity) c.unlist(slab);
    return block;
}

// With the lock held.
void giveBack(State& s, Slab* slab, char* block) {
    SizeClass& c = *slab->sizeClass;
    unpoison(block, linkBytes);
    *reinterpret_cast<char**>(block) = slab->freeBlocks;
    poison(block + linkBytes, c.blockBytes - linkBytes);
    slab->freeBlocks = block;
    slab->used -= 1;
    s.usage.blocksInUse -= 1;
    if (!c.listed(slab)) c.list(slab);
    if (slab->used == 0) {
        s.usage.keptBytes += c.slabBytes();
        if (s.usage.keptBytes > BufferLine::keptLineMemoryBytes) freeSlab(s, slab);
    }
}

// What a thread keeps at hand: free blocks of the size it used last, ready to hand out without the
// lock, and blocks given back on it, not yet sorted back to their slabs. Both are still counted as in
// use by their slabs.
struct ThreadBlocks {
    static constexpr uint32_t capacity = 32;
    static constexpr uint32_t batch = 16;
    SizeClass* sizeClass = nullptr;
    std::array<char*, capacity> ready{};
    uint32_t readyCount = 0;
    std::array<char*, capacity> given{};
    uint32_t givenCount = 0;

    // With the lock held: sorts the given blocks out, keeping those of the ready size at hand.
    void sortGiven(State& s) {
        while (givenCount > 0) {
            char* block = given[--givenCount];
            Slab* slab = s.slabOf(block);
            if (slab->sizeClass == sizeClass && readyCount < capacity) {
                poison(block, sizeClass->blockBytes);
                ready[readyCount++] = block;
            } else {
                giveBack(s, slab, block);
            }
        }
    }
    // With the lock held.
    void giveBackAll(State& s) {
        sortGiven(s);
        while (readyCount > 0) {
            char* block = ready[--readyCount];
            giveBack(s, s.slabOf(block), block);
        }
    }
    ~ThreadBlocks();
};

// Set once the thread's blocks are gone, for lines that go later in the thread's end.
thread_local bool threadBlocksGone = false;
thread_local ThreadBlocks threadBlocks;

ThreadBlocks::~ThreadBlocks() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    giveBackAll(s);
    threadBlocksGone = true;
}

// What the thread may still take, when a test has limited it.
thread_local std::optional<size_t> allocationAllowance;

} // namespace

void setThreadAllocationLimit(std::optional<size_t> bytes) { allocationAllowance = bytes; }

void* allocate(size_t bytes) {
    const size_t blockBytes = std::max(linkBytes, (bytes + alignment - 1) / alignment * alignment);
    if (allocationAllowance) {
        if (*allocationAllowance < blockBytes) throw std::bad_alloc();
        *allocationAllowance -= blockBytes;
    }
    ThreadBlocks* mine = threadBlocksGone ? nullptr : &threadBlocks;
    if (mine && mine->readyCount > 0 && mine->sizeClass->blockBytes == blockBytes) {
        char* block = mine->ready[--mine->readyCount];
        unpoison(block, blockBytes);
        return block;
    }
    State& s = state();
    const std::lock_guard lock(s.mutex);
    SizeClass& c = sizeClassFor(s, blockBytes);
    if (!mine) return takeBlock(s, c);
    if (mine->sizeClass != &c) {
        mine->giveBackAll(s);
        mine->sizeClass = &c;
    }
    mine->sortGiven(s);
    if (mine->readyCount > 0) {
        char* block = mine->ready[--mine->readyCount];
        unpoison(block, c.blockBytes);
        return block;
    }
    // A slab hands out its blocks in address order; they are kept at hand so that they go out in
    // that order too. Lines made one after the other (a history filling up) then lie in memory in
    // the order they are read, which is what the processor's prefetching follows.
    char* const block = takeBlock(s, c);
    std::array<char*, ThreadBlocks::batch> next{};
    for (char*& b : next)
        b = takeBlock(s, c);
    for (size_t i = next.size(); i > 0; --i) {
        poison(next[i - 1], c.blockBytes);
        mine->ready[mine->readyCount++] = next[i - 1];
    }
    return block;
}

void deallocate(void* p) {
    char* block = static_cast<char*>(p);
    if (allocationAllowance) *allocationAllowance += blockBytes(block);
    // Marked free (under the sanitizer) once sorted back, when its size is known.
    ThreadBlocks* mine = threadBlocksGone ? nullptr : &threadBlocks;
    if (mine && mine->givenCount < ThreadBlocks::capacity) {
        mine->given[mine->givenCount++] = block;
        return;
    }
    State& s = state();
    const std::lock_guard lock(s.mutex);
    if (!mine) {
        giveBack(s, s.slabOf(block), block);
        return;
    }
    mine->sortGiven(s);
    mine->given[mine->givenCount++] = block;
}

size_t blockBytes(const void* block) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    return s.slabOf(static_cast<char*>(const_cast<void*>(block)))->sizeClass->blockBytes;
}

void releaseKept() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    if (!threadBlocksGone) threadBlocks.giveBackAll(s);
    for (const auto& c : s.sizes) {
        for (Slab* slab = c->withRoom; slab;) {
            Slab* next = slab->next;
            if (slab->used == 0) freeSlab(s, slab);
            slab = next;
        }
    }
}

void resetPeak() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.usage.peakSlabBytes = s.usage.slabBytes;
}

Usage usage() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    return s.usage;
}

} // namespace pallux::BufferLineMemory
