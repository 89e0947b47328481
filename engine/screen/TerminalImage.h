#pragma once

#include <cstdint>

namespace pallux {

// An image slice attached to a line. Lines carry these for the image code and never look inside.
class TerminalImage {
public:
    virtual ~TerminalImage() = default;
    virtual int64_t pixelWidth() const = 0;
    virtual int64_t pixelHeight() const = 0;
    virtual int64_t col() const = 0;
    virtual void setCol(int64_t col) = 0;
};

} // namespace pallux
