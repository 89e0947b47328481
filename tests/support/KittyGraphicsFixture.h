#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/emulation/Terminal.h"
#include "engine/kitty/KittyExtensions.h"
#include "engine/kitty/KittyGraphicsStore.h"
#include "tests/support/TerminalFixture.h"

namespace pallux::test_support {

inline std::string base64(const std::vector<uint8_t>& bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        for (int k = 3; k >= 0; --k) out += alphabet[(v >> (6 * k)) & 63];
    }
    if (i + 1 == bytes.size()) {
        const uint32_t v = uint32_t(bytes[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// w x h pixels of one colour, RGBA.
inline std::vector<uint8_t> solidPixels(int64_t w, int64_t h, uint32_t rgba = 0xff0000ffu) {
    std::vector<uint8_t> out;
    out.reserve(size_t(w * h * 4));
    for (int64_t i = 0; i < w * h; ++i)
        for (int shift : {24, 16, 8, 0}) out.push_back(uint8_t(rgba >> shift));
    return out;
}

// A green picture placed with or without cell counts, in cells of 10 x 20 pixels at scale 1, and
// the pixels it must cover: without counts its own pixel size over the cells it needs; with one
// count that count in its own proportions; with both stretched over them.
struct KittySizingCase {
    const char* keys;
    int64_t width, height;
    int x, y, w, h;
    bool covers(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    std::string name() const { return std::string(keys) + " " + std::to_string(width) + "x" + std::to_string(height); }
    // Transmits and places it at the cursor, which stays.
    std::string command() const {
        return "\x1b_Ga=T,q=2,i=1,f=32,C=1,s=" + std::to_string(width) + ",v=" + std::to_string(height) +
               (*keys ? std::string(",") + keys : std::string()) + ";" +
               base64(solidPixels(width, height, 0x00ff00ffu)) + "\x1b\\";
    }
};
inline const KittySizingCase kittySizingCases[] = {
    {"", 25, 30, 0, 0, 25, 30},     {"", 2, 2, 0, 0, 2, 2},      {"X=4,Y=6", 10, 10, 4, 6, 10, 10},
    {"c=2", 10, 5, 0, 0, 20, 10},   {"r=1", 5, 10, 0, 0, 10, 20}, {"c=2,r=1", 10, 5, 0, 0, 20, 20},
};

// A host with cells of 10 x 20 pixels (none when `cell` is reset) that counts animation wake-ups.
class KittyHost : public SendRecorder {
public:
    std::optional<CellSize> cell = CellSize{10, 20};
    int animationWakeups = 0;
    std::function<void()> onAnimationWakeup;
    std::optional<CellSize> cellSizeInPixels(Terminal&) override { return cell; }
    void kittyAnimationAdvanced(Terminal&) override {
        ++animationWakeups;
        if (onAnimationWakeup) onAnimationWakeup();
    }
};

// A terminal with the kitty extensions, an 80 x 24 screen by default, a synthetic clock and a timer
// queue the test runs by hand.
struct KittyFixture {
    std::shared_ptr<KittyHost> host = std::make_shared<KittyHost>();
    std::shared_ptr<Terminal> terminal;
    uint64_t now = 1'000'000'000;
    std::vector<std::pair<uint64_t, std::function<void()>>> timers;

    explicit KittyFixture(TerminalOptions options = optionsOfSize(80, 24))
        : terminal(std::make_shared<Terminal>(host, std::move(options))) {
        installKittyExtensions(*terminal);
        KittyGraphicsStore& s = store();
        s.setClock([this] { return now; });
        s.setTimerScheduler([this](uint64_t deadline, std::function<void()> work) {
            timers.emplace_back(deadline, std::move(work));
        });
    }

    Terminal& t() { return *terminal; }
    Buffer& b() { return terminal->buffer(); }
    KittyGraphicsStore& store() { return *KittyGraphicsStore::of(*terminal); }
    const KittyGraphicsScreenState& screen() { return store().active(); }
    void feed(std::string_view s) { terminal->terminalLock().withLock([&] { terminal->feed(s); }); }
    // One graphics command; the payload, when given, goes base64-encoded after the ";".
    void command(std::string_view control, const std::vector<uint8_t>& payload = {}) {
        std::string text = "\x1b_G" + std::string(control);
        if (!payload.empty()) text += ";" + base64(payload);
        text += "\x1b\\";
        feed(text);
    }
    // Stores a w x h image under the control keys given (a=t unless they say otherwise), quietly.
    void image(std::string_view keys, int64_t w, int64_t h, uint32_t rgba = 0xff0000ffu) {
        command("f=32,s=" + std::to_string(w) + ",v=" + std::to_string(h) + "," + std::string(keys),
                solidPixels(w, h, rgba));
    }
    // Everything sent to the child since the last call, joined.
    std::string replies() {
        std::string all;
        for (const auto& s : host->sent) all += s;
        host->sent.clear();
        return all;
    }
    static std::string reply(std::string_view text) { return "\x1b_" + std::string(text) + "\x1b\\"; }
    KittyGraphicsRenderSnapshot snapshot() {
        return terminal->terminalLock().withLock([&] { return terminal->kittyGraphicsRenderSnapshot(); });
    }
    // Runs the timers due by `now`, in deadline order, as the timer queue would.
    void runDueTimers() {
        while (true) {
            auto due = std::find_if(timers.begin(), timers.end(), [&](const auto& t) { return t.first <= now; });
            if (due == timers.end()) return;
            auto work = std::move(due->second);
            timers.erase(due);
            work();
        }
    }
    std::vector<KittyPlacementRecord> placements() {
        std::vector<KittyPlacementRecord> out;
        for (const auto& [key, record] : screen().placementsByKey) out.push_back(record);
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.insertionOrder < b.insertionOrder; });
        return out;
    }
    bool hasImage(uint32_t id) { return screen().imagesById.contains(id); }
};

} // namespace pallux::test_support
