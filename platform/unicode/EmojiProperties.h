#pragma once

#include "platform/unicode/GraphemeBreakData.h"

// The Unicode 17.0 Emoji and Emoji_Presentation properties, from the grapheme tables.
namespace platform::Emoji {

inline bool hasEmoji(char32_t c) {
    return GraphemeBreakData::properties(c).emoji();
}

// Shown as emoji by default, without U+FE0F.
inline bool hasEmojiPresentation(char32_t c) {
    return GraphemeBreakData::properties(c).emojiPresentation();
}

} // namespace platform::Emoji
