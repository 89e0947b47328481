#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/screen/BidiPresentationState.h"
#include "engine/screen/BufferLine.h"
#include "platform/log/Fatal.h"

namespace pallux {

class Buffer;

// A buffer's rows, scrollback and screen alike, in a fixed-capacity ring indexed by logical row
// (0 = the oldest line kept). When full, pushing drops the oldest line. Slots fill lazily: an empty
// slot gets a blank line of the owner's width the first time it is read.
class CircularBufferLineList {
public:
    explicit CircularBufferLineList(int64_t maxLength);
    CircularBufferLineList(const CircularBufferLineList&) = delete;
    CircularBufferLineList& operator=(const CircularBufferLineList&) = delete;

    // The line at a logical index, created from the owner when the slot is empty. Inline: every
    // printed run and line feed reads the ring.
    const BufferLinePointer& operator[](int64_t index) {
        const size_t p = physical(index);
        if (const auto& chunk = chunks_[p >> chunkShift]) {
            if (const auto& slot = chunk[p & (chunkSize - 1)]) return slot;
        }
        return fillSlot(p);
    }
    // Stores a line in a slot; a live ring moves it into the owner's arena first.
    void set(int64_t index, BufferLinePointer line);

    void push(BufferLinePointer line);
    // A full ring's oldest line becomes its newest, in place: the caller resets it.
    BufferLine& rotateOldestToEnd() {
        PLATFORM_PRECONDITION(count_ == capacity_ && count_ > 0, "rotating a ring that is not full");
        // The start index always lies inside the ring.
        const auto oldest = static_cast<size_t>(startIndex_);
        startIndex_ = startIndex_ + 1 == capacity_ ? 0 : startIndex_ + 1;
        if (const auto& chunk = chunks_[oldest >> chunkShift]) {
            if (const auto& slot = chunk[oldest & (chunkSize - 1)]) return *slot;
        }
        return *fillSlot(oldest);
    }
    // Asks for the header of the line the above answers next, which has been out of use for the
    // whole history: a caller that rotates one line per line feed has it in by the next one.
    void prefetchOldest() const {
        const auto oldest = static_cast<size_t>(startIndex_);
        if (const auto& chunk = chunks_[oldest >> chunkShift])
            if (const BufferLine* line = chunk[oldest & (chunkSize - 1)].get()) {
                __builtin_prefetch(line);
                __builtin_prefetch(reinterpret_cast<const char*>(line) + sizeof(BufferLine) - 1);
            }
    }
    // Turns a full ring by n of its lines as n calls of the above do, calling `each` with every line
    // that comes round, oldest first: one walk over the slots in place of a lookup per line. The ring
    // has turned by all n when `each` first runs.
    template <class F> void rotateOldestToEnd(int64_t n, F&& each) {
        PLATFORM_PRECONDITION(count_ == capacity_ && n >= 0 && n <= count_,
                              "rotating a ring that is not full");
        auto p = static_cast<size_t>(startIndex_);
        startIndex_ = static_cast<int64_t>(physical(n));
        for (auto left = static_cast<size_t>(n); left > 0;) {
            const size_t offset = p & (chunkSize - 1);
            const size_t run = std::min(left, chunkLength(p >> chunkShift, capacity_) - offset);
            if (Slot* const chunkSlots = chunks_[p >> chunkShift].get()) {
                Slot* const first = chunkSlots + offset;
                for (Slot *slot = first, *const last = first + run; slot != last; ++slot) {
                    if (BufferLine* const line = slot->get()) [[likely]]
                        each(*line);
                    else
                        each(*fillSlot(p + static_cast<size_t>(slot - first)));
                }
            } else {
                for (size_t i = 0; i < run; ++i)
                    each(*fillSlot(p + i));
            }
            p += run;
            if (p == static_cast<size_t>(capacity_)) p = 0;
            left -= run;
        }
    }
    void trimStart(int64_t count);
    void reset(int64_t maxLength);
    // Gives the ring a new length keeping its lines in ring order: the first min(capacity, m) slots
    // move to the front of the new storage and the start index becomes 0. The caller brings the
    // count to m or below first.
    void setMaxLength(int64_t m);
    // Removes and returns the last line; the ring must hold one.
    BufferLinePointer pop();
    // Sets the number of lines directly, for callers that rewrite the slots themselves.
    void setCount(int64_t n);
    // All slots in physical order, for debugging views.
    std::vector<BufferLinePointer> getArray() const;
    // Calls `body` with every line held in a slot, stale slots beyond the count included, in physical
    // order. Chunks never allocated are skipped whole, so a huge empty history costs nothing.
    template <class F> void forEachStoredLine(F&& body) const {
        for (size_t c = 0; c < chunks_.size(); ++c) {
            if (!chunks_[c]) continue;
            const size_t end = chunkLength(c, capacity_);
            for (size_t i = 0; i < end; ++i)
                if (const auto& slot = chunks_[c][i]) body(static_cast<const BufferLine&>(*slot));
        }
    }
    // Empties the slots beyond the count (lines trimmed or moved away that still sit there), so
    // that only lines of the ring stay stored; a slot read later gets a blank line. Costs the
    // allocated chunks, like forEachStoredLine.
    void dropStaleLines();
    bool shiftElements(int64_t start, int64_t count, int64_t offset);
    // Moves the lines at logical indexes top...bottom up by n places in one pass: the line at
    // top + n comes to top, and the n lines that leave the top come back, in order, as the last n.
    // A negative n moves them down. Counts of a whole turn or more go round as their remainder.
    void rotate(int64_t top, int64_t bottom, int64_t n);
    // The slots of logical indexes top...bottom, in order, when they lie side by side in storage
    // (regions nearly always do); empty otherwise. A slot never read holds no line yet.
    std::span<const BufferLinePointer> adjacentSlots(int64_t top, int64_t bottom) {
        return adjacent(top, bottom);
    }
    // Scrolls top...bottom up by one and reuses the line leaving the top as the new bottom row.
    // None on bad arguments; else whether the recycled line carried images.
    std::optional<bool> shiftUpAndRecycleLines(int64_t top, int64_t bottom, PackedCell clearCell,
                                               bool isWrapped, const BidiPresentationState& bidiState);
    void splice(int64_t start, int64_t deleteCount, const std::vector<BufferLinePointer>& items,
                const std::function<void(int64_t)>& change);
    // What splice(index, 0, {line}) leaves, for an index past 0, moving only the lines from the
    // index on: the line goes in before them, and a full ring drops its oldest line. The caller
    // reports the changed slots, index ... count (the count before the insertion).
    void insert(int64_t index, BufferLinePointer line);

    int64_t count() const { return count_; }
    int64_t maxLength() const { return maxLength_; }
    int64_t capacity() const { return capacity_; }
    int64_t startIndex() const { return startIndex_; }
    Buffer* owner() const { return owner_; }
    void setOwner(Buffer* owner) { owner_ = owner; }
    bool isLive() const { return isLive_; }
    void setIsLive(bool live) { isLive_ = live; }

private:
    // Slots are allocated in chunks on first use, so a ring with a huge history costs memory only
    // for the part of it that holds lines. The last chunk has only the slots the ring reaches.
    using Slot = BufferLinePointer;
    static constexpr int chunkShift = 12;
    static constexpr size_t chunkSize = size_t(1) << chunkShift;
    using Chunk = std::unique_ptr<Slot[]>;
    // Slots in chunk `c` of a ring of `capacity`.
    static size_t chunkLength(size_t c, int64_t capacity) {
        return std::min(chunkSize, static_cast<size_t>(capacity) - (c << chunkShift));
    }

    size_t physical(int64_t index) const {
        PLATFORM_PRECONDITION(capacity_ > 0, "line ring of capacity 0");
        int64_t p = startIndex_ + index;
        // Indexes inside the ring need at most one wrap; a division only for the rest.
        if (p >= capacity_) p -= capacity_;
        if (p < 0 || p >= capacity_) return wrapFar(p);
        return static_cast<size_t>(p);
    }
    size_t wrapFar(int64_t p) const;
    std::span<Slot> adjacent(int64_t top, int64_t bottom) {
        const size_t first = physical(top);
        const size_t last = first + static_cast<size_t>(bottom - top);
        if (bottom < top || last >= static_cast<size_t>(capacity_) ||
            (first >> chunkShift) != (last >> chunkShift))
            return {};
        return {&slotAt(first), static_cast<size_t>(bottom - top + 1)};
    }
    Slot& slotAt(size_t p) {
        if (auto& chunk = chunks_[p >> chunkShift]) return chunk[p & (chunkSize - 1)];
        return allocateChunk(p);
    }
    // Makes the chunk of physical slot p and answers that slot.
    Slot& allocateChunk(size_t p);
    // The slot's line, made from the owner when the slot is empty.
    const BufferLinePointer& fillSlot(size_t physicalIndex);
    void allocateSlots(int64_t capacity);
    void enterLive(BufferLine& line);

    std::vector<Chunk> chunks_;
    int64_t capacity_ = 0;
    int64_t startIndex_ = 0;
    int64_t count_ = 0;
    int64_t maxLength_ = 0;
    Buffer* owner_ = nullptr;
    bool isLive_ = false;
};

} // namespace pallux
