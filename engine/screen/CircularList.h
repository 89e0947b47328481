#pragma once

#include "platform/log/Fatal.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace pallux {

// A fixed ring of optional elements addressed by logical index; logical index i lives in physical
// slot (startIndex + i) mod the slot count. Empty slots are filled on first read by `makeEmpty`, so
// a long ring costs nothing until it is used.
template <typename T> class CircularList {
public:
    using MakeEmpty = std::function<T(int64_t physicalIndex)>;

    explicit CircularList(int64_t maxLength, MakeEmpty makeEmpty = {})
        : maxLength_(maxLength), makeEmpty_(std::move(makeEmpty)) {
        PLATFORM_PRECONDITION(maxLength >= 0, "CircularList: negative maxLength");
        array_.resize(static_cast<size_t>(maxLength));
    }

    int64_t startIndex() const { return startIndex_; }
    void setStartIndex(int64_t v) { startIndex_ = v; }
    int64_t count() const { return count_; }
    void setCount(int64_t v) { count_ = v; }
    int64_t maxLength() const { return maxLength_; }
    const std::vector<std::optional<T>>& array() const { return array_; }

    // The element at logical index i, created by makeEmpty when its slot is still empty. The index
    // is not checked against count(): callers keep to their own rows.
    T& operator[](int64_t i) {
        const size_t p = physicalIndex(i);
        std::optional<T>& slot = array_[p];
        if (!slot) {
            if (!makeEmpty_) platform::fatalError("CircularList: empty slot read without makeEmpty");
            slot = makeEmpty_(static_cast<int64_t>(p));
        }
        return *slot;
    }

    void set(int64_t i, T value) { array_[physicalIndex(i)] = std::move(value); }

private:
    size_t physicalIndex(int64_t i) const {
        PLATFORM_PRECONDITION(!array_.empty(), "CircularList: access to a ring without slots");
        int64_t sum = 0;
        PLATFORM_PRECONDITION(!__builtin_add_overflow(startIndex_, i, &sum),
                              "CircularList: index plus startIndex overflows");
        const int64_t p = sum % static_cast<int64_t>(array_.size());
        PLATFORM_PRECONDITION(p >= 0, "CircularList: negative physical index");
        return static_cast<size_t>(p);
    }

    std::vector<std::optional<T>> array_;
    int64_t startIndex_ = 0;
    int64_t count_ = 0;
    int64_t maxLength_;
    MakeEmpty makeEmpty_;
};

} // namespace pallux
