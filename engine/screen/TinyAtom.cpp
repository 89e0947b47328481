#include "engine/screen/TinyAtom.h"

#include "platform/sync/Locked.h"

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

std::optional<uint16_t> TinyAtom::State::lookup(Value value) {
    if (auto code = free.take()) {
        map[*code] = std::move(value);
        return code;
    }
    if (lastUsed >= 65534) return std::nullopt;
    ++lastUsed;
    map.emplace_back(std::move(value));
    return lastUsed;
}

void TinyAtom::State::release(const std::vector<uint16_t>& codes) {
    for (uint16_t code : codes) {
        if (code >= map.size() || !map[code]) continue;
        map[code].reset();
        free.codes.push_back(code);
    }
}

std::optional<TinyAtom::Value> TinyAtom::State::target(uint16_t code) const {
    if (code == 0 || code >= map.size()) return std::nullopt;
    return map[code];
}

namespace {
platform::Locked<TinyAtom::State>& sharedState() {
    // Never destroyed: cells may be resolved during static destruction of other objects.
    static auto* state = new platform::Locked<TinyAtom::State>();
    return *state;
}
} // namespace

std::optional<TinyAtom> TinyAtom::lookup(Value value) {
    auto code = sharedState().withLock([&](State& s) { return s.lookup(std::move(value)); });
    if (!code) return std::nullopt;
    return TinyAtom{*code};
}

void TinyAtom::release(uint16_t code) {
    release(std::vector<uint16_t>{code});
}

void TinyAtom::release(const std::vector<uint16_t>& codes) {
    sharedState().withLock([&](State& s) { s.release(codes); });
}

std::optional<TinyAtom::Value> TinyAtom::target() const {
    if (code == 0) return std::nullopt;
    return sharedState().withLock([&](const State& s) { return s.target(code); });
}

} // namespace pallux
