#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velm::UUIDText {

// The lower-case hyphenated text of a UUID given as exactly 36 characters in the 8-4-4-4-12 form (hex
// digits of either case); none for anything else, braces included.
std::optional<std::string> canonical(const std::optional<std::string>& text);
// Whether `text` is a UUID in that form.
bool isUUID(std::string_view text);
// A fresh random UUID in lower case.
std::string random();

} // namespace velm::UUIDText
