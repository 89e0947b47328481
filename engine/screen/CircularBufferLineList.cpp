/*
 * Keeps terminal lines in a ring: logical index 0 lies at startIndex_, and indices wrap at
 * capacity_. Storage is split into chunks that are allocated when first needed, so a long ring
 * with few lines stays small. Shrinking the count does not clear slots, so stale lines can remain
 * outside it until they are overwritten or dropStaleLines removes them. In a live ring with an
 * owner, lines stored from outside first adopt the owner's context through enterLive. Scrolling
 * and insertion move slots with rotate and leave the lines themselves in place.
 */
#include "engine/screen/CircularBufferLineList.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/screen/Buffer.h"
#include "platform/log/Fatal.h"
#include "platform/log/Log.h"

namespace pallux {

CircularBufferLineList::CircularBufferLineList(int64_t maxLength)
    : maxLength_(std::max<int64_t>(maxLength, 0)) {
    allocateSlots(maxLength_);
}

// Drops every chunk and sizes the list for the new capacity, rounding up: if chunkSize were 256,
// 300 slots would take (300 + 255) >> 8 = 2 chunks. startIndex_ and count_ are left to the caller,
// which must make them fit.
void CircularBufferLineList::allocateSlots(int64_t capacity) {
    capacity_ = capacity;
    chunks_.clear();
    chunks_.resize((static_cast<size_t>(capacity) + chunkSize - 1) >> chunkShift);
}

// The remainder takes the sign of p, so negatives need a second step: with a capacity of 10, -3
// stays -3 and then becomes 7. The capacity must not be zero.
size_t CircularBufferLineList::wrapFar(int64_t p) const {
    p %= capacity_;
    if (p < 0) p += capacity_;
    return static_cast<size_t>(p);
}

// The high bits of p pick the chunk and the low bits the slot within it. A new chunk starts with
// all its slots empty.
CircularBufferLineList::Slot& CircularBufferLineList::allocateChunk(size_t p) {
    auto& chunk = chunks_[p >> chunkShift];
    if (!chunk) chunk = std::make_unique<Slot[]>(chunkLength(p >> chunkShift, capacity_));
    return chunk[p & (chunkSize - 1)];
}

void CircularBufferLineList::enterLive(BufferLine& line) {
    if (!isLive_ || !owner_) return;
    line.adoptContext(owner_->lineContext());
}

// Reading an empty slot creates its blank line at the owner's current width and stores it, so
// later reads return the same line.
const BufferLinePointer& CircularBufferLineList::fillSlot(size_t p) {
    auto& slot = slotAt(p);
    if (!slot) {
        PLATFORM_PRECONDITION(owner_ != nullptr, "line ring read of an empty slot without an owner");
        slot = owner_->makeBlankLine(owner_->cols(), PackedCell(), false, std::nullopt);
    }
    return slot;
}

// Replaces the slot without touching count_ or the owner's count of lines with images. A null line
// empties the slot.
void CircularBufferLineList::set(int64_t index, BufferLinePointer line) {
    if (line) enterLive(*line);
    slotAt(physical(index)) = std::move(line);
}

void CircularBufferLineList::push(BufferLinePointer line) {
    if (line) enterLive(*line);
    // Asked before the move below, which leaves the pointer with nothing to ask.
    const bool carriesImages = line && line->hasImages();
    // In a full ring index count_ wraps round to the oldest line, so this write replaces it. With
    // capacity 4 and start 1, slot (1 + 4) % 4 = 1 is overwritten and the start then moves to 2.
    slotAt(physical(count_)) = std::move(line);
    if (count_ == capacity_) {
        startIndex_ += 1;
        // Here count_ equals capacity_, so this is the wrap at the end of the storage.
        if (startIndex_ == count_) startIndex_ = 0;
    } else {
        count_ += 1;
        PLATFORM_PRECONDITION(count_ <= maxLength_, "line ring grew past its length");
    }
    if (isLive_ && owner_ && carriesImages)
        owner_->setLinesWithImagesCount(owner_->linesWithImagesCount() + 1);
}

void CircularBufferLineList::trimStart(int64_t n) {
    // Asked for more than it holds, the ring simply becomes empty.
    n = std::clamp<int64_t>(n, 0, count_);
    if (n == 0) return;
    // Only the start and the count move; the trimmed lines stay in their slots as stale ones.
    startIndex_ = static_cast<int64_t>(physical(n));
    count_ -= n;
}

void CircularBufferLineList::reset(int64_t maxLength) {
    maxLength = std::max<int64_t>(maxLength, 0);
    // The owner's count has to be lowered now, while the lines can still be asked; allocateSlots
    // below lets go of them.
    if (isLive_ && owner_) {
        int64_t withImages = 0;
        for (size_t ci = 0; ci < chunks_.size(); ++ci) {
            if (!chunks_[ci]) continue;
            for (size_t i = 0; i < chunkLength(ci, capacity_); ++i)
                if (const auto& line = chunks_[ci][i]; line && line->hasImages()) ++withImages;
        }
        owner_->setLinesWithImagesCount(owner_->linesWithImagesCount() - withImages);
    }
    startIndex_ = 0;
    count_ = 0;
    maxLength_ = maxLength;
    // Every slot ends up empty whatever the length, so the old chunks simply go.
    allocateSlots(maxLength);
}

// Rebuilds the storage so that logical index 0 lands in physical slot 0. Lines within the count
// keep their logical index, and a length below the count is refused because it would lose some of
// them.
void CircularBufferLineList::setMaxLength(int64_t m) {
    m = std::max<int64_t>(m, 0);
    PLATFORM_PRECONDITION(count_ <= m, "line ring shortened below its count");
    if (m == maxLength_ && m == capacity_ && startIndex_ == 0) return;
    std::vector<Chunk> old = std::move(chunks_);
    const int64_t oldCapacity = capacity_;
    const int64_t oldStart = startIndex_;
    allocateSlots(m);
    // Covers slots beyond the count too, so stale lines may be carried along. If the old capacity
    // is 0 the loop does not run, and its modulo never divides by zero.
    const int64_t carried = std::min(oldCapacity, m);
    // Walks the old slots in ring order, skipping chunks that were never allocated so the cost
    // follows the slots in use, not the ring length.
    for (int64_t i = 0; i < carried;) {
        const auto p = static_cast<size_t>((oldStart + i) % oldCapacity);
        const auto& chunk = old[p >> chunkShift];
        const auto runInChunk = static_cast<int64_t>(chunkSize - (p & (chunkSize - 1)));
        // A run ends at the chunk edge, at the end of the old storage or when enough is carried.
        // With chunks of 4, capacity 6 and start 3, the runs are slot 3, slots 4 to 5, then slots
        // 0 to 2.
        const int64_t run = std::min({runInChunk, carried - i, oldCapacity - static_cast<int64_t>(p)});
        if (chunk) {
            for (int64_t k = 0; k < run; ++k) {
                Slot& from = chunk[(p & (chunkSize - 1)) + static_cast<size_t>(k)];
                // Empty slots are passed over, so that they do not make the new storage allocate a
                // chunk for nothing.
                if (from) slotAt(static_cast<size_t>(i + k)) = std::move(from);
            }
        }
        i += run;
    }
    startIndex_ = 0;
    maxLength_ = m;
}

// Takes the last line out of its slot. Unlike a read, it does not create a blank line for an empty
// slot but stops.
BufferLinePointer CircularBufferLineList::pop() {
    PLATFORM_PRECONDITION(count_ > 0, "pop from an empty line ring");
    Slot& slot = slotAt(physical(count_ - 1));
    PLATFORM_PRECONDITION(slot != nullptr, "pop of an empty line ring slot");
    count_ -= 1;
    return std::move(slot);
}

// Changes the number alone. Raising it brings back whatever the slots hold: a stale line, or
// nothing, in which case reading creates a blank.
void CircularBufferLineList::setCount(int64_t n) {
    PLATFORM_PRECONDITION(n >= 0 && n <= maxLength_ && n <= capacity_, "line ring count out of range");
    count_ = n;
}

// Returns the slots in storage order, not ring order, with null for empty ones; it creates no
// blank lines.
std::vector<BufferLinePointer> CircularBufferLineList::getArray() const {
    std::vector<BufferLinePointer> out(static_cast<size_t>(capacity_));
    for (size_t p = 0; p < out.size(); ++p) {
        const auto& chunk = chunks_[p >> chunkShift];
        if (chunk) out[p] = chunk[p & (chunkSize - 1)];
    }
    return out;
}

void CircularBufferLineList::dropStaleLines() {
    // In a full ring each slot lies within the count, so nothing can be stale.
    if (count_ == capacity_) return;
    int64_t withImages = 0;
    for (size_t c = 0; c < chunks_.size(); ++c) {
        if (!chunks_[c]) continue;
        const size_t end = chunkLength(c, capacity_);
        for (size_t i = 0; i < end; ++i) {
            Slot& slot = chunks_[c][i];
            if (!slot) continue;
            // The logical index of physical slot p: the ring starts at startIndex_.
            const auto p = static_cast<int64_t>((c << chunkShift) + i);
            // With capacity 8 and start 6, slot 1 is logical index 1 + 8 - 6 = 3, so it is stale
            // when the count is 3 or less.
            const int64_t logical = p >= startIndex_ ? p - startIndex_ : p + capacity_ - startIndex_;
            if (logical < count_) continue;
            withImages += slot->hasImages();
            slot.reset();
        }
    }
    // Whether a stale line was still counted among the lines with images depends on how it went
    // stale; counting the ring again settles it.
    if (isLive_ && owner_ && withImages > 0) owner_->recalculateLinesWithImagesCount();
}

// Copies a run of slots by the offset and returns false, after logging, if the arguments are out
// of range. A target of exactly 0 is refused as well: start 2 with offset -2 fails.
bool CircularBufferLineList::shiftElements(int64_t start, int64_t count, int64_t offset) {
    const char* reason = nullptr;
    if (count < 0)
        reason = "count < 0";
    else if (start < 0)
        reason = "start < 0";
    else if (start >= count_)
        reason = "start >= self.count";
    else if (start + offset <= 0)
        reason = "start+offset <= 0";
    if (reason) {
        platform::Log::writeFormatted("Assertion at start=%lld count=%lld offset=%lld: %s",
                                      static_cast<long long>(start), static_cast<long long>(count),
                                      static_cast<long long>(offset), reason);
        return false;
    }
    // Downward shifts copy from the front and upward ones from the back. Moving 2, 3, 4 up by one
    // must store 4 in 5 first, or index 3 would be overwritten before it is read.
    if (offset < 1) {
        for (int64_t j = 0; j < count; ++j)
            slotAt(physical(start + j + offset)) = slotAt(physical(start + j));
        return true;
    }
    for (int64_t j = count - 1; j >= 0; --j)
        slotAt(physical(start + j + offset)) = slotAt(physical(start + j));
    // An upward shift can lengthen the ring. With a maximum of 10 and a new end of 12, the start
    // moves on by two and the count stays at 10.
    const int64_t newEnd = start + count + offset;
    if (newEnd > count_) {
        if (newEnd > maxLength_) {
            for (int64_t k = 0; k < newEnd - maxLength_; ++k)
                startIndex_ = static_cast<int64_t>(physical(1));
            count_ = maxLength_;
        } else {
            count_ = newEnd;
        }
    }
    return true;
}

// Scrolls the region up one line and reuses the line that leaves the top as the cleared bottom
// line, so a line already in the ring needs no replacement. Returns what recycle answers, or
// nothing if the region is out of range.
std::optional<bool> CircularBufferLineList::shiftUpAndRecycleLines(int64_t top, int64_t bottom,
                                                                   PackedCell clearCell, bool isWrapped,
                                                                   const BidiPresentationState& bidiState) {
    const char* reason = nullptr;
    if (top < 0)
        reason = "top < 0";
    else if (bottom < top)
        reason = "bottom < top";
    else if (bottom >= count_)
        reason = "bottom >= count";
    if (reason) {
        platform::Log::writeFormatted("Assertion at top=%lld bottom=%lld: %s", static_cast<long long>(top),
                                      static_cast<long long>(bottom), reason);
        return std::nullopt;
    }
    rotate(top, bottom, 1);
    // A slot never read before gets its blank line now, in its new place.
    return (*this)[bottom]->recycle(clearCell, isWrapped, bidiState);
}

// Moves the slots of top to bottom round by n places, towards lower indices for positive n: A B C
// D becomes B C D A for 1 and D A B C for -1. Neither the count nor the start changes.
void CircularBufferLineList::rotate(int64_t top, int64_t bottom, int64_t n) {
    PLATFORM_PRECONDITION(0 <= top && top <= bottom && bottom - top < capacity_,
                          "line ring rotation out of range");
    const int64_t height = bottom - top + 1;
    n %= height;
    // Brings n into 0 to height - 1: for four lines, -1 becomes 3, which is the single step down
    // handled below.
    if (n < 0) n += height;
    if (n == 0) return;
    // Regions are short next to a chunk, so their slots nearly always lie side by side.
    if (const auto side = adjacent(top, bottom); !side.empty()) {
        Slot* const slots = side.data();
        if (n == 1) {
            // The line feed's case: one line round, the rest one place up.
            Slot leaving = std::move(slots[0]);
            std::move(slots + 1, slots + height, slots);
            slots[height - 1] = std::move(leaving);
        } else if (n == height - 1) {
            Slot leaving = std::move(slots[height - 1]);
            std::move_backward(slots, slots + height - 1, slots + height);
            slots[0] = std::move(leaving);
        } else {
            std::rotate(slots, slots + n, slots + height);
        }
        return;
    }
    // Across a chunk edge or the end of the storage: through a copy of the region's slots.
    std::vector<Slot> moved(static_cast<size_t>(height));
    for (int64_t i = 0; i < height; ++i)
        moved[static_cast<size_t>(i)] = std::move(slotAt(physical(top + i)));
    for (int64_t i = 0; i < height; ++i) {
        // With height 5 and n = 2, place 3 takes the slot from 3 + 2 - 5 = 0.
        const int64_t from = i + n < height ? i + n : i + n - height;
        slotAt(physical(top + i)) = std::move(moved[static_cast<size_t>(from)]);
    }
}

// Puts the line before the one at index; an index equal to the count appends. Index 0 is not
// accepted.
void CircularBufferLineList::insert(int64_t index, BufferLinePointer line) {
    PLATFORM_PRECONDITION(0 < index && index <= count_, "line ring insertion out of range");
    if (count_ < capacity_) {
        push(std::move(line));
        // The new line was pushed to the end and is brought round to its index, which moves the
        // lines from there on up by one.
        rotate(index, count_ - 1, -1);
        return;
    }
    // Full: the oldest line's slot becomes the last, every other line one index lower; the lines
    // from the index on move back up, and the oldest line's slot takes the new one.
    if (line) enterLive(*line);
    // Inserting X at 2 into a full A B C D: moving the start gives B C D A, the rotation B A C D,
    // and X then replaces A for B X C D. X ends at index 1 because the oldest line has gone.
    startIndex_ = startIndex_ + 1 == capacity_ ? 0 : startIndex_ + 1;
    rotate(index - 1, count_ - 1, -1);
    slotAt(physical(index - 1)) = std::move(line);
}

void CircularBufferLineList::splice(int64_t start, int64_t deleteCount,
                                    const std::vector<BufferLinePointer>& items,
                                    const std::function<void(int64_t)>& change) {
    if (deleteCount > 0) {
        // Closes the gap from the front. With six lines, start 1 and two deleted, 3, 4 and 5 move
        // to 1, 2 and 3; the last two slots keep their pointers beyond the new count.
        for (int64_t j = start; j < count_ - deleteCount; ++j) {
            slotAt(physical(j)) = slotAt(physical(j + deleteCount));
            change(j);
        }
        count_ -= deleteCount;
        PLATFORM_PRECONDITION(count_ <= maxLength_, "line ring grew past its length");
    }
    const auto n = static_cast<int64_t>(items.size());
    for (int64_t i = count_ - 1; i >= start; --i) {
        slotAt(physical(i + n)) = slotAt(physical(i));
        change(i + n);
    }
    for (int64_t k = 0; k < n; ++k) {
        // For the new items the callback runs before the slot is written, for moved lines after
        // it.
        change(start + k);
        if (items[k]) enterLive(*items[k]);
        slotAt(physical(start + k)) = items[k];
    }
    int64_t newCount = count_ + n;
    if (newCount > capacity_) {
        startIndex_ = static_cast<int64_t>(physical(newCount - capacity_));
        newCount = capacity_;
    }
    count_ = newCount;
    PLATFORM_PRECONDITION(count_ <= maxLength_, "line ring grew past its length");
}

} // namespace pallux
