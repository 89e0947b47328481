#pragma once

#include <cstdint>

namespace pallux {

class Buffer;

// What a buffer asks of the terminal that owns it. A character written past the right edge of the
// region's last row wraps onto a new row, and only the terminal can make one: scrolling the region
// also moves selections and images, grows the scrollback and tells the host.
class BufferOwner {
public:
    // Scrolls the buffer's region up `lines` rows; `isWrapped` marks the new bottom row as the
    // continuation of the one above.
    virtual void scroll(Buffer& buffer, int64_t lines, bool isWrapped) = 0;

protected:
    BufferOwner() = default;
    BufferOwner(const BufferOwner&) = default;
    BufferOwner& operator=(const BufferOwner&) = default;
    ~BufferOwner() = default;
};

} // namespace pallux
