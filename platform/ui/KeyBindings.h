#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/KeyEvent.h"

namespace platform {

// The standard key bindings of text input: what a key that reaches the text input system means.
// Editing keys stand for a command selector ("insertNewline:", "moveUp:", ...); other keys insert
// their characters when those are text.
namespace KeyBindings {

// None for a key bound to no command.
std::optional<std::string_view> commandSelector(const KeyEvent& event);

// The key's characters when they are text: not empty, no control character and no function-key
// character. Empty otherwise.
std::string insertedText(const KeyEvent& event);

} // namespace KeyBindings

} // namespace platform
