#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync/Locked.h"

namespace pallux {

// Released payload codes waiting to be handed out again, oldest first.
struct FreeAtomCodes {
    std::vector<uint16_t> codes;
    size_t head = 0;

    // The oldest released code, or none. Taken codes are compacted away lazily.
    std::optional<uint16_t> take() {
        const uint16_t code = takeCode();
        return code != 0 ? std::optional<uint16_t>(code) : std::nullopt;
    }
    // The same as a plain code, 0 for none: the link path answers in a register, not through an
    // optional's bytes in memory.
    uint16_t takeCode();
};

// A 16-bit code for a per-cell payload value (a hyperlink's text); 0 means none. A code means a
// value only in the table that handed it out: each terminal has its own, so one terminal's links
// never use up another's codes.
struct TinyAtom {
    using Value = std::string;

    uint16_t code = 0;

    // The rules of one table, without a lock.
    struct State {
        // Indexed by code. A released code's entry keeps its buffer (within the limits below) for
        // the value that takes the code next: a terminal that goes through many links allocates for
        // none of them once it runs on released codes.
        std::vector<Value> values{Value()};
        std::vector<bool> inUse{false};
        uint16_t lastUsed = 0;
        FreeAtomCodes free;
        // Released entries that still hold a buffer of their own. A terminal that goes through
        // links faster than its history keeps them frees a quarter of the table or so at a time;
        // keeping that many short buffers costs at most 4 MiB.
        size_t keptBuffers = 0;
        static constexpr size_t maximumSpareValues = 16384;
        static constexpr size_t maximumSpareCapacity = 256;

        std::optional<uint16_t> lookup(std::string_view value) {
            const uint16_t code = store(value);
            return code != 0 ? std::optional<uint16_t>(code) : std::nullopt;
        }
        // lookup() as a plain code, 0 when the table is full.
        uint16_t store(std::string_view value);
        bool full() const { return free.head >= free.codes.size() && lastUsed >= 65534; }
        void release(const std::vector<uint16_t>& codes);
        std::optional<Value> target(uint16_t code) const;
        bool holds(uint16_t code, std::string_view value) const {
            return code != 0 && code < values.size() && inUse[code] && values[code] == value;
        }
    };

    // One terminal's table behind its own lock, so that it can be read from any thread.
    class Table {
    public:
        // Stores a value and answers a new code for it; none when all 65,534 codes are in use.
        std::optional<TinyAtom> lookup(std::string_view value) {
            const uint16_t code = store(value);
            return code != 0 ? std::optional<TinyAtom>(TinyAtom{code}) : std::nullopt;
        }
        // lookup() as a plain code, 0 when the table is full.
        uint16_t store(std::string_view value);
        // Whether a lookup now would answer none, so a caller can skip building its value. Read
        // without the lock: a full table answers none at the cost of one load.
        bool full() const { return full_.load(std::memory_order_acquire); }
        void release(uint16_t code) { release(std::vector<uint16_t>{code}); }
        void release(const std::vector<uint16_t>& codes);
        // The value behind a code; none for code 0 or a code not in use.
        std::optional<Value> target(uint16_t code) const;
        // Whether the code is in use for exactly this value, without copying it out.
        bool holds(uint16_t code, std::string_view value) const;

    private:
        mutable platform::Locked<State> state_;
        // Mirrors state_.full(), written with the lock held.
        std::atomic<bool> full_{false};
    };

    // The value behind the code in `table`.
    std::optional<Value> target(const Table& table) const { return table.target(code); }

    bool operator==(const TinyAtom&) const = default;
};

} // namespace pallux
