#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace velm {

// One row of an agent-conversation picker.
struct SessionChoice {
    std::string id;
    // The cleaned label.
    std::optional<std::string> name;
    std::optional<std::chrono::system_clock::time_point> updatedAt;

    bool operator==(const SessionChoice&) const = default;

    // The label shown for a raw conversation name: control and format characters dropped, runs of
    // white space made one space, trimmed, and cut after 140 characters with "…". None when nothing
    // is left or what is left is a bare UUID.
    static std::optional<std::string> label(const std::optional<std::string>& raw);
};

} // namespace velm
