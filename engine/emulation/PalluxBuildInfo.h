#pragma once

#include <string_view>

namespace pallux {

// What the build knew about itself: the project's release and the source revision, taken when the
// build was configured. The version report (XTVERSION) carries them. A tree without git metadata
// has "unknown" as its revision.
struct PalluxBuildInfo {
    // "v" and the project's version, e.g. "v0.1.0".
    static const std::string_view tag;
    // Empty: releases are not built from named branches.
    static const std::string_view branch;
    // The short source revision, or "unknown".
    static const std::string_view version;
    static const std::string_view commit;
    static const bool hasUncommittedChanges;
};

} // namespace pallux
