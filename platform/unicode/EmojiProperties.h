#pragma once

#include <string_view>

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

// Whether a grapheme cluster shows as an emoji picture: it asks for emoji presentation with
// U+FE0F, or starts with a character shown as emoji by default and does not ask for text with
// U+FE0E. Joined sequences, flags, keycaps and modifier sequences all start or continue that way.
inline bool presentsAsEmoji(std::u32string_view cluster) {
    if (cluster.empty() || cluster.find(U'\uFE0E') != std::u32string_view::npos) return false;
    if (cluster.size() > 1 && cluster.find(U'\uFE0F') != std::u32string_view::npos && hasEmoji(cluster[0]))
        return true;
    return hasEmojiPresentation(cluster[0]);
}

} // namespace platform::Emoji
