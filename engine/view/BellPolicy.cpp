/*
 * Looks up the fixed texts of the bell styles in one table and decides under a mutex whether a
 * bell may ring. The time of the last delivered bell links shouldDeliver, which compares against
 * it and sets it, with setStyle, which resets it.
 */
#include "engine/view/BellPolicy.h"

#include <array>

namespace pallux {

namespace {

struct BellStyleNames {
    BellStyle style;
    std::string_view tagName;
    std::string_view displayName;
};

// Indexed by the enum's value, so the rows must keep the order of BellStyle.
constexpr std::array<BellStyleNames, 4> names{{
    {BellStyle::none, "none", "None"},
    {BellStyle::sound, "sound", "Sound"},
    {BellStyle::visual, "visual", "Visual"},
    {BellStyle::soundAndVisual, "soundAndVisual", "Sound and Visual"},
}};

} // namespace

std::string_view BellStyles::tagName(BellStyle style) {
    return names[static_cast<size_t>(style)].tagName;
}

std::string_view BellStyles::displayName(BellStyle style) {
    return names[static_cast<size_t>(style)].displayName;
}

std::optional<BellStyle> BellStyles::fromTagName(std::string_view tagName) {
    for (const auto& n : names)
        if (n.tagName == tagName) return n.style;
    return std::nullopt;
}

bool BellPolicy::shouldDeliver(uint64_t now) {
    std::lock_guard guard(lock_);
    // Measured from the last bell let through, not the last one asked for: bells at 5, 55 and 105
    // ms give true, false, true.
    if (style_ != BellStyle::none && (lastDeliveryNs_ == 0 || now - lastDeliveryNs_ >= minimumIntervalNs)) {
        lastDeliveryNs_ = now;
        return true;
    }
    ++suppressedCount_;
    return false;
}

void BellPolicy::setStyle(BellStyle style) {
    std::lock_guard guard(lock_);
    if (style_ == style) return;
    style_ = style;
    // Back to "never", so the interval does not hold the next bell back.
    lastDeliveryNs_ = 0;
}

BellStyle BellPolicy::style() const {
    std::lock_guard guard(lock_);
    return style_;
}

uint64_t BellPolicy::lastDeliveryNs() const {
    std::lock_guard guard(lock_);
    return lastDeliveryNs_;
}

int64_t BellPolicy::suppressedCount() const {
    std::lock_guard guard(lock_);
    return suppressedCount_;
}

} // namespace pallux
