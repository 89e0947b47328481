#include "engine/screen/TinyAtom.h"

namespace pallux {

uint16_t FreeAtomCodes::takeCode() {
    if (head >= codes.size()) return 0;
    const size_t oldHead = head;
    const uint16_t code = codes[head++];
    if (oldHead >= 64 && head > codes.size() / 2) {
        codes.erase(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }
    return code;
}

uint16_t TinyAtom::State::store(std::string_view value) {
    const auto keep = [&](uint16_t code) {
        Value& entry = values[code];
        if (entry.capacity() > Value().capacity()) --keptBuffers;
        // The entry is empty; append() copies without assign()'s check for overlapping bytes.
        entry.append(value);
        inUse[code] = true;
        return code;
    };
    if (const uint16_t code = free.takeCode()) {
        // Released codes come back oldest first, so their entries and the buffers these keep have
        // long left the caches: the entry of the code after next is asked for now, and the buffer
        // of the next one (its entry asked for by the lookup before), so that a terminal going
        // through many links waits for neither.
        if (free.head + 1 < free.codes.size())
            __builtin_prefetch(&values[free.codes[free.head + 1]], 1);
        if (free.head < free.codes.size()) __builtin_prefetch(values[free.codes[free.head]].data(), 1);
        return keep(code);
    }
    if (full()) return 0;
    ++lastUsed;
    values.emplace_back();
    inUse.push_back(false);
    return keep(lastUsed);
}

void TinyAtom::State::release(const std::vector<uint16_t>& codes) {
    for (uint16_t code : codes) {
        if (code >= values.size() || !inUse[code]) continue;
        inUse[code] = false;
        Value& entry = values[code];
        if (entry.capacity() > Value().capacity()) {
            if (keptBuffers < maximumSpareValues && entry.capacity() <= maximumSpareCapacity) {
                entry.clear();
                ++keptBuffers;
            } else {
                Value().swap(entry);
            }
        } else {
            entry.clear();
        }
        free.codes.push_back(code);
    }
}

std::optional<TinyAtom::Value> TinyAtom::State::target(uint16_t code) const {
    if (code == 0 || code >= values.size() || !inUse[code]) return std::nullopt;
    return values[code];
}

uint16_t TinyAtom::Table::store(std::string_view value) {
    if (full()) return 0;
    return state_.withLock([&](State& s) {
        const uint16_t code = s.store(value);
        if (s.full()) full_.store(true, std::memory_order_release);
        return code;
    });
}

void TinyAtom::Table::release(const std::vector<uint16_t>& codes) {
    state_.withLock([&](State& s) {
        s.release(codes);
        full_.store(s.full(), std::memory_order_release);
    });
}

std::optional<TinyAtom::Value> TinyAtom::Table::target(uint16_t code) const {
    if (code == 0) return std::nullopt;
    return state_.withLock([&](const State& s) { return s.target(code); });
}

bool TinyAtom::Table::holds(uint16_t code, std::string_view value) const {
    if (code == 0) return false;
    return state_.withLock([&](const State& s) { return s.holds(code, value); });
}

} // namespace pallux
