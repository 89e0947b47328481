#pragma once

#include <optional>

#include "engine/screen/Color.h"

namespace pallux {

class Terminal;

// The terminal's default colours as the delegate's default behaviour reaches them. The setters are
// the terminal's own, so their re-entry guards stop a default from notifying the delegate again.
class TerminalColorAccess {
public:
    virtual void setForegroundColor(const Color& color) = 0;
    virtual void setBackgroundColor(const Color& color) = 0;
    // None resets the cursor colour.
    virtual void setCursorColor(std::optional<Color> color) = 0;
    virtual const Color& foregroundColor() const = 0;
    virtual const Color& backgroundColor() const = 0;

protected:
    ~TerminalColorAccess() = default;
};

// Defined beside the terminal, which implements the interface; this keeps the delegate free of the
// terminal's definition.
TerminalColorAccess& colorAccess(Terminal& terminal);

} // namespace pallux
