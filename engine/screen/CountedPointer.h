#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace pallux {

// The number of owners an object of a CountedPointer has, kept inside the object: the pointer is
// one word and the object needs no separate block for its count. Any thread may add or drop an
// owner.
class ReferenceCount {
public:
    ReferenceCount() = default;
    ReferenceCount(const ReferenceCount&) = delete;
    ReferenceCount& operator=(const ReferenceCount&) = delete;

    void add() const { count_.fetch_add(1, std::memory_order_relaxed); }
    // Answers whether that was the last owner.
    bool drop() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    uint32_t value() const { return count_.load(std::memory_order_relaxed); }

private:
    mutable std::atomic<uint32_t> count_{0};
};

// A shared owner of a T that counts its owners itself: `referenceCount()` gives the count, and the
// static `T::destroy(T*)` ends the object when its last owner goes.
template <class T> class CountedPointer {
public:
    constexpr CountedPointer() noexcept = default;
    constexpr CountedPointer(std::nullptr_t) noexcept {}
    // One more owner of `object` (its first when the count is 0).
    explicit CountedPointer(T* object) noexcept : object_(object) {
        if (object_) object_->referenceCount().add();
    }
    CountedPointer(const CountedPointer& other) noexcept : CountedPointer(other.object_) {}
    CountedPointer(CountedPointer&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    CountedPointer& operator=(const CountedPointer& other) noexcept {
        CountedPointer(other).swap(*this);
        return *this;
    }
    CountedPointer& operator=(CountedPointer&& other) noexcept {
        CountedPointer(std::move(other)).swap(*this);
        return *this;
    }
    CountedPointer& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }
    ~CountedPointer() { reset(); }

    void reset() noexcept {
        if (T* old = std::exchange(object_, nullptr); old && old->referenceCount().drop()) T::destroy(old);
    }
    void swap(CountedPointer& other) noexcept { std::swap(object_, other.object_); }
    // Gives up the object without dropping its owner: the caller keeps that owner's place, to hand
    // it back through `adopt`.
    [[nodiscard]] T* release() noexcept { return std::exchange(object_, nullptr); }
    // Takes over an owner's place that `release` gave up.
    static CountedPointer adopt(T* object) noexcept {
        CountedPointer pointer;
        pointer.object_ = object;
        return pointer;
    }

    T* get() const noexcept { return object_; }
    T& operator*() const noexcept { return *object_; }
    T* operator->() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    // How many owners the object has (0 for none).
    uint32_t useCount() const noexcept { return object_ ? object_->referenceCount().value() : 0; }

    friend bool operator==(const CountedPointer& a, const CountedPointer& b) noexcept {
        return a.object_ == b.object_;
    }
    friend bool operator==(const CountedPointer& a, std::nullptr_t) noexcept { return a.object_ == nullptr; }

private:
    T* object_ = nullptr;
};

} // namespace pallux
