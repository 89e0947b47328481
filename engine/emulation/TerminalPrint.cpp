// Printing text and the line controls that go with it.
#include "engine/emulation/Terminal.h"

namespace pallux {

// A plain writer until the full print path is in: printable ASCII goes into single-width cells at
// the cursor, stopping at the right edge; other bytes are skipped.
void Terminal::handlePrintBorrowed(std::span<const uint8_t> run, Buffer& buffer) {
    const int64_t row = buffer.yBase() + buffer.y();
    if (row < 0 || row >= buffer.lines().maxLength()) return;
    const auto& line = buffer.lines()[row];
    bool wrote = false;
    for (uint8_t byte : run) {
        if (byte < 0x20 || byte > 0x7E) continue;
        const int64_t x = buffer.x();
        if (x >= line->count()) break;
        line->storePacked(x, PackedCell::make(0, byte, curStyleID_, 0, characterProtection_, 0, 0));
        buffer.setX(x + 1);
        wrote = true;
    }
    if (wrote) {
        cursorStartsNewGrapheme_ = false;
        updateRange(buffer.y(), false);
    }
}

// Not handled yet: these controls are routed here and change nothing.
void Terminal::cmdLineFeedBasic(Buffer&) {}
void Terminal::cmdBackspace() {}
void Terminal::cmdCarriageReturn() {}

} // namespace pallux
