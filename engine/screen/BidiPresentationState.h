#pragma once

#include <cstdint>
#include <functional>

namespace pallux {

// Whether the terminal resolves the visual order of paragraphs itself (implicit) or shows rows as
// stored, reversed whole when right-to-left (explicit).
enum class BidiSupportMode : uint8_t { implicit, explicit_ };

enum class BidiDirection : uint8_t { leftToRight, rightToLeft };

// The view's own switch: respect what the rows ask for, or never reorder.
enum class BidiHostPolicy : uint8_t { respectTerminal, legacyLeftToRight };

enum class BidiPresentationMode : uint8_t {
    implicitLeftToRight,
    implicitRightToLeft,
    implicitAutoLeftToRight,
    implicitAutoRightToLeft,
    explicitLeftToRight,
    explicitRightToLeft,
};

// The bidi presentation the emulator stamps on every row.
struct BidiPresentationState {
    BidiSupportMode supportMode = BidiSupportMode::implicit;
    bool autodetectDirection = true;
    BidiDirection fallbackDirection = BidiDirection::leftToRight;
    bool boxMirroring = false;

    // implicit, autodetection on, left to right, no box mirroring.
    static constexpr BidiPresentationState defaultState() { return {}; }

    constexpr BidiPresentationMode presentationMode() const {
        const bool rtl = fallbackDirection == BidiDirection::rightToLeft;
        if (supportMode == BidiSupportMode::explicit_)
            return rtl ? BidiPresentationMode::explicitRightToLeft
                       : BidiPresentationMode::explicitLeftToRight;
        if (autodetectDirection)
            return rtl ? BidiPresentationMode::implicitAutoRightToLeft
                       : BidiPresentationMode::implicitAutoLeftToRight;
        return rtl ? BidiPresentationMode::implicitRightToLeft : BidiPresentationMode::implicitLeftToRight;
    }

    constexpr bool operator==(const BidiPresentationState&) const = default;
};

} // namespace pallux

template <> struct std::hash<pallux::BidiPresentationState> {
    size_t operator()(const pallux::BidiPresentationState& s) const noexcept {
        return (size_t(s.supportMode) << 24) | (size_t(s.autodetectDirection) << 16) |
               (size_t(s.fallbackDirection) << 8) | size_t(s.boxMirroring);
    }
};
