#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <vector>

namespace pallux {

// Released payload codes waiting to be handed out again, oldest first.
struct FreeAtomCodes {
    std::vector<uint16_t> codes;
    size_t head = 0;

    // The oldest released code, or none. Taken codes are compacted away lazily.
    std::optional<uint16_t> take();
};

// A 16-bit process-wide code for a per-cell payload value (a hyperlink, say); 0 means none.
struct TinyAtom {
    using Value = std::any;

    uint16_t code = 0;

    // The process-wide table. One instance lives behind a lock; the type is public so that the
    // table's rules can be exercised on a private instance.
    struct State {
        std::vector<std::optional<Value>> map{std::optional<Value>()};
        uint16_t lastUsed = 0;
        FreeAtomCodes free;

        std::optional<uint16_t> lookup(Value value);
        void release(const std::vector<uint16_t>& codes);
        std::optional<Value> target(uint16_t code) const;
    };

    // Stores a value and answers a new code for it; none when all 65,534 codes are in use.
    static std::optional<TinyAtom> lookup(Value value);
    static void release(uint16_t code);
    static void release(const std::vector<uint16_t>& codes);
    void release() const { release(code); }
    // The value behind the code; none for code 0 or a code not in use.
    std::optional<Value> target() const;

    bool operator==(const TinyAtom&) const = default;
};

} // namespace pallux
