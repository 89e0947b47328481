#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pallux::test_support {

// One write of `requests` whole-screen checksum requests, each after a character printed at a
// place of its own, with a cursor report after every tenth: the answers depend on the screen at
// the moment each request is read, and the cursor reports show the order among the replies.
inline std::string checksumStorm(int64_t requests, int64_t cols, int64_t rows) {
    std::string s;
    for (int64_t i = 0; i < requests; ++i) {
        s += "\x1b[" + std::to_string(i % rows + 1) + ";" + std::to_string(i * 7 % cols + 1) + "H";
        s += static_cast<char>('A' + i % 26);
        s += "\x1b[" + std::to_string(i) + ";1;1;1;" + std::to_string(rows) + ";" + std::to_string(cols) + "*y";
        if (i % 10 == 0) s += "\x1b[6n";
    }
    return s;
}

inline int64_t checksumReplies(const std::vector<std::string>& sent) {
    int64_t n = 0;
    for (const auto& reply : sent)
        if (reply.find("!~") != std::string::npos) ++n;
    return n;
}

} // namespace pallux::test_support
