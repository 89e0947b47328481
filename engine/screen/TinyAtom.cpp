#include "engine/screen/TinyAtom.h"

namespace pallux {

std::optional<uint16_t> FreeAtomCodes::take() {
    if (head >= codes.size()) return std::nullopt;
    const size_t oldHead = head;
    const uint16_t code = codes[head++];
    if (oldHead >= 64 && head > codes.size() / 2) {
        codes.erase(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }
    return code;
}

std::optional<uint16_t> TinyAtom::State::lookup(std::string_view value) {
    const auto store = [&](uint16_t code) {
        Value& entry = values[code];
        if (entry.capacity() > Value().capacity()) --keptBuffers;
        // The entry is empty; append() copies without assign()'s check for overlapping bytes.
        entry.append(value);
        inUse[code] = true;
        return code;
    };
    if (auto code = free.take()) return store(*code);
    if (full()) return std::nullopt;
    ++lastUsed;
    values.emplace_back();
    inUse.push_back(false);
    return store(lastUsed);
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

std::optional<TinyAtom> TinyAtom::Table::lookup(std::string_view value) {
    if (full()) return std::nullopt;
    auto code = state_.withLock([&](State& s) {
        auto code = s.lookup(value);
        if (s.full()) full_.store(true, std::memory_order_release);
        return code;
    });
    if (!code) return std::nullopt;
    return TinyAtom{*code};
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
