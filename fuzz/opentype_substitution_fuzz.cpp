// Fuzzes the glyph substitution table reader: whatever the bytes, every read stays inside the
// table (ASan) and the answer is true, false or malformed, never a crash or a hang.
//
// Input layout: [glyph count n] [n glyph ids, 2 bytes each, big-endian] table bytes...
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_set>

#include "engine/frame/OpenTypeSubstitutionCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const size_t count = data[0];
    size_t at = 1;
    std::unordered_set<uint32_t> glyphs;
    for (size_t i = 0; i < count && at + 1 < size; ++i, at += 2)
        glyphs.insert(uint32_t(data[at]) << 8 | data[at + 1]);
    if (at > size)
        at = size;
    pallux::OpenTypeSubstitutionCheck::canChange(glyphs, std::span(data + at, size - at));
    return 0;
}
