#include "platform/ui/KeyEvent.h"

#include <algorithm>

#include "platform/unicode/Utf8.h"

namespace platform {

std::optional<char32_t> firstScalar(std::string_view utf8) {
    if (utf8.empty() || !Utf8::isValid(utf8)) return std::nullopt;
    // A scalar is at most four bytes.
    return Utf8::decode(utf8.substr(0, std::min<size_t>(utf8.size(), 4)))[0];
}

} // namespace platform
