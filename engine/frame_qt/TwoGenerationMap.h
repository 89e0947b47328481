#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace pallux {

// One for each entry: a map bounded by how many entries it keeps.
struct EachEntryCountsOne {
    template <class Value> size_t operator()(const Value&) const noexcept { return 1; }
};

// Values kept by key in two generations, bounded by what the newer holds: once the newer's entries
// cost `limit` together (`Cost` tells an entry's cost), the older goes and the newer takes its place
// at the next miss or insert; an entry found in the older moves into the newer. So entries used
// lately stay, and the two keep at most about twice `limit`. A kept entry stays where it is in
// memory until its generation goes: `rotations()` counts those, for pointers held to entries.
template <class Key, class Value, class Hash, class Cost = EachEntryCountsOne>
class TwoGenerationMap {
public:
    explicit TwoGenerationMap(size_t limit) : limit_(limit) {}

    // The entry of `key`, moved into the newer generation if the older held it; null if neither does.
    Value* find(const Key& key) {
        if (auto it = newer_.find(key); it != newer_.end()) return &it->second;
        rotateIfFull();
        auto node = older_.extract(key);
        if (!node) return nullptr;
        newerCost_ += Cost()(node.mapped());
        // Moved, not copied: the value stays where it is.
        return &newer_.insert(std::move(node)).position->second;
    }
    // Keeps `value` under `key`, which neither generation holds, in the newer one.
    Value& insert(const Key& key, Value value) {
        rotateIfFull();
        newerCost_ += Cost()(value);
        return newer_.try_emplace(key, std::move(value)).first->second;
    }
    bool contains(const Key& key) const { return newer_.contains(key) || older_.contains(key); }
    size_t size() const { return newer_.size() + older_.size(); }
    uint64_t rotations() const { return rotations_; }

private:
    using Generation = std::unordered_map<Key, Value, Hash>;

    void rotateIfFull() {
        if (newerCost_ < limit_) return;
        older_ = std::move(newer_);
        newer_ = Generation();
        newerCost_ = 0;
        ++rotations_;
    }

    size_t limit_;
    Generation newer_;
    Generation older_;
    size_t newerCost_ = 0;
    uint64_t rotations_ = 0;
};

} // namespace pallux
