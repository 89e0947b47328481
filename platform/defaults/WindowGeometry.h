#pragma once

#include <optional>
#include <string>

#include <QByteArray>

#include "platform/defaults/UserDefaults.h"

namespace platform {

// A window's frame kept in the settings store under a name, as the window's own saveGeometry()
// gives it, so the next launch puts the window back where the user left it.
void saveGeometry(UserDefaults& defaults, const std::string& name, const QByteArray& geometry);
// The frame saved under `name`, none when there is none or it is not one.
std::optional<QByteArray> restoreGeometry(const UserDefaults& defaults, const std::string& name);

} // namespace platform
