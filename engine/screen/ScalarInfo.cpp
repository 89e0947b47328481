#include "engine/screen/ScalarInfo.h"

#include <algorithm>

#include "engine/screen/UnicodeUtil.h"

namespace pallux::ScalarInfo {

namespace W = UnicodeWidthData;

uint16_t compute(uint32_t c) {
    const uint8_t cls = W::widthClass(c);
    const bool modifier = isEmojiModifier(c);
    const bool unbatched = cls < W::narrowClass || c == 0x200D || isRegionalIndicator(c) ||
                           isVariationSelector(c) || (c >= 0x180B && c <= 0x180D) || c == 0x180F || modifier;
    const auto& bases = W::emojiModifierBase;
    const bool base = UnicodeUtil::bisearch(c, bases, static_cast<int>(bases.size()) - 1) != 0;
    return static_cast<uint16_t>(W::graphemeProperty(c) | (cls << widthShift) |
                                 (isRegionalIndicator(c) ? regionalIndicator : 0) |
                                 (modifier ? emojiModifier : 0) | (unbatched ? unbatchable : 0) |
                                 (base ? emojiModifierBase : 0));
}

namespace {

void fill(Table& t) {
    // Outside the pages that hold the scalars the flags name, what a page holds follows from its
    // width and property pages alone: each such pair is computed once.
    std::vector<uint16_t> byPages(W::widthPageCount * W::graphemePageCount, UINT16_MAX);
    // In page order, so that the first page is stored first (`ofFirstPage` reads it so).
    for (uint32_t page = 0; page < W::codePagesCount; ++page) {
        const bool named = page == 0x18 || page == 0x20 || page == 0xFE || page == 0x1F1 || page == 0x1F3 ||
                           page == 0xE01 ||
                           std::any_of(W::emojiModifierBase.begin(), W::emojiModifierBase.end(),
                                       [page](const UnicodeUtil::LH& r) { return r.lo >> 8 <= page && page <= r.hi >> 8; });
        uint16_t* known = named ? nullptr
                                : &byPages[size_t(W::widthPageIndices[page]) * W::graphemePageCount +
                                           W::graphemePageIndices[page]];
        if (known && *known != UINT16_MAX) {
            t.pageIndices[page] = *known;
            continue;
        }
        PLATFORM_PRECONDITION(t.pageCount < Table::maximumPages,
                              "scalar info: more distinct pages than room");
        t.pageIndices[page] = static_cast<uint16_t>(t.pageCount);
        if (known) *known = t.pageIndices[page];
        for (uint32_t low = 0; low < 256; ++low)
            t.pages[t.pageCount * 256 + low] = compute(page << 8 | low);
        ++t.pageCount;
    }
}

} // namespace

Table table;

namespace {
const bool filled = (fill(table), true);
} // namespace

} // namespace pallux::ScalarInfo
