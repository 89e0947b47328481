#pragma once

#include <string>

#include "app/model/LaunchEnvironment.h"
#include "app/model/LaunchRequest.h"

namespace velm::Profiles {

// One field value of the request, trimmed. Throws LaunchError "Enter a valid <field title>. Type
// options in a shell instead." when it is empty, begins with "-" (which ssh, scp and sftp would read
// as an option) or holds a control or format character.
std::string field(const LaunchRequest& request, const std::string& key);

// The executable, arguments and argv[0] of the request's profile. `skipPermissions` is the agent
// profile's permission-bypass setting. Only the fields are ever passed to ssh, scp and sftp, and the
// programs' existence is not checked here. Throws LaunchError.
LaunchCommand resolve(const LaunchRequest& request, bool skipPermissions,
                      const LaunchEnvironment& environment);

} // namespace velm::Profiles
