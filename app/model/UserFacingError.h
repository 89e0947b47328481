#pragma once

#include <stdexcept>
#include <string>

namespace velm {

// A failure the application shows to the user as it stands: `what()` is the translated message.
class UserFacingError : public std::runtime_error {
public:
    explicit UserFacingError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

} // namespace velm
