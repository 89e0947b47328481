#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <QByteArray>
#include <QUrl>

#include "app/services/SystemVersion.h"

namespace platform {
class UserDefaults;
}

namespace velm {

// The update manifest the maker publishes: the newest build, where to get it and what it needs.
struct UpdateManifest {
    std::string version;
    int64_t build = 0;
    QUrl download;
    std::optional<QUrl> file;
    std::optional<QUrl> notes;
    std::optional<std::string> minimumOS;
    bool critical = false;

    // The manifest in a JSON text: "version", "build" and "download" are needed, "file", "notes",
    // "minimum_os" and "critical" may be absent or null. A missing needed member, or any member of
    // the wrong type, gives none; other members are ignored.
    static std::optional<UpdateManifest> decode(const QByteArray& json);

    // The published build is greater than the running one and its minimum system is not above the
    // running system's. The minimum's pieces between points are signed decimal integers (a piece
    // that is not one counts as 0; empty pieces are dropped), padded to three with zeros.
    bool isNewer(int64_t runningBuild, const SystemVersion& running) const;
    // The minimum as three numbers, as `isNewer` reads it.
    static SystemVersion minimumOf(const std::string& text);

    bool operator==(const UpdateManifest&) const = default;
};

// What the user was told about updates, kept across launches.
struct UpdateAnnouncement {
    using Date = std::chrono::system_clock::time_point;
    struct CriticalAlert {
        int64_t build = 0;
        Date date;
        bool operator==(const CriticalAlert&) const = default;
    };

    // The build of the last update alert; 0 when none was shown.
    int64_t announcedBuild = 0;
    // The build and moment of the last alert of a critical update.
    std::optional<CriticalAlert> criticalAlert;

    static UpdateAnnouncement read(const platform::UserDefaults& defaults);
    void write(platform::UserDefaults& defaults) const;

    bool operator==(const UpdateAnnouncement&) const = default;
};

} // namespace velm
