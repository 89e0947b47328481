#include "platform/unicode/Graphemes.h"

#include <unicode/ubrk.h>
#include <unicode/utf16.h>

#include <memory>
#include <vector>

namespace platform::Graphemes {

size_t firstClusterLength(std::u32string_view scalars) {
    if (scalars.empty()) return 0;
    std::vector<UChar> utf16;
    utf16.reserve(scalars.size() * 2);
    for (char32_t c : scalars) {
        uint32_t v = c;
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) v = 0xFFFD;
        if (v >= 0x10000) {
            utf16.push_back(U16_LEAD(v));
            utf16.push_back(U16_TRAIL(v));
        } else {
            utf16.push_back(static_cast<UChar>(v));
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> it(
        ubrk_open(UBRK_CHARACTER, "", utf16.data(), static_cast<int32_t>(utf16.size()), &status),
        &ubrk_close);
    if (U_FAILURE(status) || !it) return 1;
    int32_t end = ubrk_following(it.get(), 0);
    if (end == UBRK_DONE) return scalars.size();
    // Count the scalars in the first `end` UTF-16 units.
    size_t count = 0;
    for (int32_t i = 0; i < end; ++count)
        i += U16_IS_LEAD(utf16[i]) && i + 1 < end ? 2 : 1;
    return count;
}

} // namespace platform::Graphemes
