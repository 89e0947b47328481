#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QJsonValue>

namespace velm {

// One setting that travels through the sync file. The engine knows only its key, where it lives in
// the file and its two functions, never what it means.
struct SyncedSetting {
    // Where the value lives: "settings" (every system) or this system's section of
    // "system_settings".
    enum class Scope { shared, system };

    // The member name in the file.
    std::string key;
    Scope scope = Scope::shared;
    // This computer's value as the file should hold it (a text, a number or a boolean), or none.
    std::function<std::optional<QJsonValue>()> read;
    // Stores a value from the file when it has the right type and range; ignores anything else.
    std::function<void(const QJsonValue&)> write;
};

namespace SyncedValues {

// Whether two values of the file are the same: numbers by their value (13 is 13.0), everything
// else by type and content.
bool same(const QJsonValue& a, const QJsonValue& b);

} // namespace SyncedValues

} // namespace velm
