#pragma once

namespace pallux {

// Whether the terminal's own replies start with 8-bit C1 introducers instead of ESC and a letter.
struct CC {
    bool send8bit = false;
};

} // namespace pallux
