/*
 * Keeps one optional string for the whole process in a function-local static, with no value until
 * set or after a clear.
 */
#include "engine/view/FindPasteboard.h"

namespace pallux {

namespace {

std::optional<std::string>& storage() {
    static std::optional<std::string> value;
    return value;
}

} // namespace

std::optional<std::string> FindPasteboard::string() {
    return storage();
}

void FindPasteboard::setString(std::string text) {
    storage() = std::move(text);
}

void FindPasteboard::clear() {
    storage().reset();
}

} // namespace pallux
