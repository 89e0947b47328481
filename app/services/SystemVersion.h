#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velm {

// The running system's version as three numbers. On Linux it is the kernel release, which the
// manifest's minimum, the count and the review speak of.
struct SystemVersion {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;

    // The leading numbers of a kernel release: "6.1.0-18-amd64" is 6.1.0, "5.15" is 5.15.0; reading
    // stops at the first character that is neither a digit nor a point.
    static SystemVersion fromRelease(std::string_view release);
    // The release `uname` reports for this computer.
    static SystemVersion running();

    // Major and minor joined by a point, and the patch after a second point when it is above 0.
    std::string text() const;

    auto operator<=>(const SystemVersion&) const = default;
};

} // namespace velm
