#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace pallux {

// How the view answers the bell.
enum class BellStyle : uint8_t { none, sound, visual, soundAndVisual };

namespace BellStyles {
// The stable text a setting stores, and the label a user interface shows.
std::string_view tagName(BellStyle style);
std::string_view displayName(BellStyle style);
// The style whose tag name is exactly `tagName`.
std::optional<BellStyle> fromTagName(std::string_view tagName);
} // namespace BellStyles

// The bell's rate limit, shared by the view and its event handling: at most one bell in 100 ms
// is let through, and none while the style is `none`. Safe from any thread.
class BellPolicy {
public:
    static constexpr uint64_t minimumIntervalNs = 100'000'000;

    // Whether a bell at `now` (monotonic nanoseconds) rings; a held-back bell is counted.
    bool shouldDeliver(uint64_t now);
    // A new style lets the next bell through at once; the same style keeps the timer.
    void setStyle(BellStyle style);
    BellStyle style() const;
    uint64_t lastDeliveryNs() const;
    int64_t suppressedCount() const;

private:
    mutable std::mutex lock_;
    BellStyle style_ = BellStyle::sound;
    // 0: never.
    uint64_t lastDeliveryNs_ = 0;
    int64_t suppressedCount_ = 0;
};

} // namespace pallux
