/*
 * Builds a row segment piece by piece and maps ranges of its text back to cells. Appending grows
 * the text, the attribute runs and the unit-to-cell map together, so the lengths passed for the
 * cells have to add up to the piece. The range lookup then works from that map alone and never
 * reads the text.
 */
#include "engine/frame/ViewLineInfo.h"

#include <algorithm>

namespace pallux {

CellOrdinalRange ViewLineSegment::cellOrdinals(int64_t location, int64_t length) const {
    if (length < 1) return {0, 0};
    const std::vector<int64_t>& map = utf16ToCellOrdinal;
    const int64_t k = int64_t(map.size());
    int64_t lower = 0;
    if (location >= 0 && location < k)
        lower = map[size_t(location)];
    else if (k > 0)
        lower = std::max<int64_t>(0, map[size_t(k - 1)]);
    // With the map 0, 0, 1, location 1 and length 2 give lower 0 and a last unit of 2, which is in
    // cell 1, so the result is 0..<2.
    const int64_t last = location + length - 1;
    int64_t up = 0;
    if (last >= 0 && last < k)
        up = map[size_t(last)];
    else if (k > 0 && map[size_t(k - 1)] >= 0)
        up = map[size_t(k - 1)];
    return {lower, std::max(up, lower) + 1};
}

ViewLineSegmentBuilder::ViewLineSegmentBuilder(int64_t column, int64_t columnWidth) {
    own_.column = column;
    own_.columnWidth = columnWidth;
}

ViewLineSegmentBuilder::ViewLineSegmentBuilder(ViewLineSegment& into, int64_t column, int64_t columnWidth)
    : segment_(&into) {
    into.column = column;
    into.columnWidth = columnWidth;
    into.characterCount = 0;
    into.text.clear();
    into.runs.clear();
    into.utf16ToCellOrdinal.clear();
}

void ViewLineSegmentBuilder::append(std::u16string_view text,
                                    const std::shared_ptr<const SnapshotTextAttributes>& attributes,
                                    std::span<const int64_t> cellUTF16Lengths) {
    ViewLineSegment& segment = *segment_;
    const int64_t location = int64_t(segment.text.size());
    segment.text.append(text);
    if (!text.empty()) {
        // A piece with the very same attribute set as the run before it extends that run.
        if (!segment.runs.empty() && segment.runs.back().attributes == attributes &&
            segment.runs.back().location + segment.runs.back().length == location)
            segment.runs.back().length += int64_t(text.size());
        else
            segment.runs.push_back({location, int64_t(text.size()), attributes});
    }
    // Counts calls, not cells: one append with three lengths adds 1 here and three ordinals below.
    segment.characterCount += 1;
    for (int64_t n : cellUTF16Lengths) {
        // Lengths 2 and 1 add the entries 0, 0, 1 to an empty map; a length of 0 counts as 1.
        segment.utf16ToCellOrdinal.insert(segment.utf16ToCellOrdinal.end(), size_t(std::max<int64_t>(n, 1)),
                                           nextCellOrdinal_);
        nextCellOrdinal_ += 1;
    }
}

} // namespace pallux
