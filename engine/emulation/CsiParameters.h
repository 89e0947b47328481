#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace pallux {

// The parameters a CSI or DCS sequence collected: at most 24, each saturated at 65535. After a
// clear there is one parameter of 0, so a sequence without digits still has one.
struct CsiParameterStorage {
    static constexpr int64_t capacity = 24;
    static constexpr int64_t maximumValue = 65535;

    std::array<int64_t, capacity> storage{};
    int64_t count = 1;

    void clear() {
        storage[0] = 0;
        count = 1;
    }
};

// A read-only view of collected parameters, valid only during the call it is handed to.
class CsiParameters {
public:
    using value_type = int64_t;
    using const_iterator = const int64_t*;
    using iterator = const_iterator;

    constexpr CsiParameters() = default;
    constexpr CsiParameters(const int64_t* base, int64_t count) : base_(base), count_(count) {}
    explicit CsiParameters(const CsiParameterStorage& s) : base_(s.storage.data()), count_(s.count) {}

    // A view with no parameters, for ESC sequences that reach CSI handlers.
    static const CsiParameters& empty() {
        static constexpr CsiParameters none;
        return none;
    }

    int64_t count() const { return count_; }
    size_t size() const { return static_cast<size_t>(count_); }
    bool isEmpty() const { return count_ == 0; }
    int64_t operator[](int64_t i) const { return base_[i]; }
    // Parameter i, or `fallback` when the sequence has fewer.
    int64_t valueOr(int64_t i, int64_t fallback = 0) const { return i < count_ ? base_[i] : fallback; }
    const_iterator begin() const { return base_; }
    const_iterator end() const { return base_ + count_; }

private:
    const int64_t* base_ = nullptr;
    int64_t count_ = 0;
};

} // namespace pallux
