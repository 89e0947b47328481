#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/defaults/UserDefaults.h"

namespace velm {

// Process-wide facts the application asks about itself: whether it runs under the test runner or was
// started offline, and the name, version and build it was built with.
namespace AppVariant {

// True when the environment holds VELM_TESTING, whatever its value (an empty value counts). Read
// once; later changes of the environment have no effect.
bool isTesting();
// The launch argument `-orvaneOffline <value>` of the standard settings store, read once; false when
// absent. Needs the application object.
bool isOffline();

// The display name, "Orvane Velm" when the build gave none.
std::string name();
// The version text, empty when the build gave none.
std::string version();
// The build number; 0 when the build's text is empty or not a plain decimal integer.
int64_t build();
// `name()` without a leading "Orvane ".
std::string shortName();

// The pieces of the above that take their input as a parameter.
// A display name without the leading "Orvane " (seven characters, the space included).
std::string shortNameOf(std::string_view name);
// A build text read as a decimal integer: an optional single "+" or "-" then one or more digits and
// nothing else; anything else, or a value outside the 64-bit range, gives 0.
int64_t buildNumber(std::optional<std::string_view> text);
// The boolean reading of a text: true when, after optional spaces and zeros, it begins with Y, y,
// T, t or a digit 1 to 9.
bool textIsTrue(std::string_view text);
// The offline flag from the argument domain's value: a text by its boolean reading, a boolean as
// it is, anything else or nothing false.
bool offlineFlag(const std::optional<platform::DefaultsValue>& value);

} // namespace AppVariant

} // namespace velm
