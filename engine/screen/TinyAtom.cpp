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
    const auto stored = [&] {
        if (spare.empty()) return Value(value);
        Value text = std::move(spare.back());
        spare.pop_back();
        text.assign(value);
        return text;
    };
    if (auto code = free.take()) {
        map[*code] = stored();
        return code;
    }
    if (full()) return std::nullopt;
    ++lastUsed;
    map.emplace_back(stored());
    return lastUsed;
}

void TinyAtom::State::release(const std::vector<uint16_t>& codes) {
    for (uint16_t code : codes) {
        if (code >= map.size() || !map[code]) continue;
        if (spare.size() < maximumSpareValues && map[code]->capacity() <= maximumSpareCapacity)
            spare.push_back(std::move(*map[code]));
        map[code].reset();
        free.codes.push_back(code);
    }
}

std::optional<TinyAtom::Value> TinyAtom::State::target(uint16_t code) const {
    if (code == 0 || code >= map.size()) return std::nullopt;
    return map[code];
}

std::optional<TinyAtom> TinyAtom::Table::lookup(std::string_view value) {
    auto code = state_.withLock([&](State& s) { return s.lookup(value); });
    if (!code) return std::nullopt;
    return TinyAtom{*code};
}

bool TinyAtom::Table::full() const {
    return state_.withLock([](const State& s) { return s.full(); });
}

void TinyAtom::Table::release(const std::vector<uint16_t>& codes) {
    state_.withLock([&](State& s) { s.release(codes); });
}

std::optional<TinyAtom::Value> TinyAtom::Table::target(uint16_t code) const {
    if (code == 0) return std::nullopt;
    return state_.withLock([&](const State& s) { return s.target(code); });
}

} // namespace pallux
