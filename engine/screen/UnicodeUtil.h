#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/screen/RegionalIndicatorWidth.h"
#include "engine/screen/UnicodeWidthData.h"
#include "platform/log/Fatal.h"
#include "platform/unicode/EmojiProperties.h"

namespace pallux::UnicodeUtil {

// How a printed scalar relates to the cell before the cursor: a new cell, appended to it, or
// appended only when the result is still one grapheme cluster.
enum class GraphemeJoin : uint8_t { none, join, joinIfSingleCluster };

// One inclusive range of code points.
struct LH {
    uint32_t lo;
    uint32_t hi;

    friend bool operator==(const LH&, const LH&) = default;
};

// 1 when rune lies in one of table[0...max], 0 otherwise. The table is sorted and disjoint; max is
// the index of its last entry.
inline int bisearch(uint32_t rune, std::span<const LH> table, int max) {
    PLATFORM_PRECONDITION(max >= 0 && static_cast<size_t>(max) < table.size(), "range table index");
    if (rune < table[0].lo || rune > table[static_cast<size_t>(max)].hi)
        return 0;
    int low = 0;
    int high = max;
    while (low <= high) {
        const int mid = (low + high) / 2;
        const LH& range = table[static_cast<size_t>(mid)];
        if (range.hi < rune)
            low = mid + 1;
        else if (rune >= range.lo)
            return 1;
        else
            high = mid - 1;
    }
    return 0;
}

// Columns that a printed code point takes: 0, 1 or 2, and -1 for a control, which is never printed.
inline int columnWidth(uint32_t c, RegionalIndicatorWidth regionalIndicatorWidth) {
    const int widthClass = UnicodeWidthData::widthClass(c);
    if (widthClass == UnicodeWidthData::wideClass && regionalIndicatorWidth == RegionalIndicatorWidth::narrow &&
        c >= 0x1F1E6 && c <= 0x1F1FF)
        return 1;
    return widthClass - 1;
}

// Whether a one-scalar grapheme above U+00FF is an emoji that shows as text unless asked otherwise;
// renderers draw it with the text font.
inline bool prefersTextPresentation(std::u32string_view grapheme) {
    if (grapheme.size() != 1 || grapheme[0] <= 0xFF) return false;
    return platform::Emoji::hasEmoji(grapheme[0]) && !platform::Emoji::hasEmojiPresentation(grapheme[0]);
}

} // namespace pallux::UnicodeUtil
