#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/frame/GeometryGlyphItems.h"
#include "engine/frame/FrameColor.h"
#include "engine/frame/SnapshotImage.h"
#include "engine/frame/SnapshotTextAttributes.h"
#include "engine/kitty/KittyPlaceholder.h"

namespace pallux {

// One attribute run of a segment: a range of UTF-16 units of the segment's text and how it looks.
// Runs share their attribute sets with the builder's cache while no overlay changes them.
struct ViewLineRun {
    int64_t location = 0;
    int64_t length = 0;
    std::shared_ptr<const SnapshotTextAttributes> attributes;
};

// A half-open range of cell ordinals within a segment.
struct CellOrdinalRange {
    int64_t lowerBound = 0;
    int64_t upperBound = 0;

    bool operator==(const CellOrdinalRange&) const = default;
};

// Consecutive cells of one row that share a column width, as one piece of text with its runs.
struct ViewLineSegment {
    // Screen column of the first cell.
    int64_t column = 0;
    // Columns per cell ordinal: 1, or 2 for wide characters.
    int64_t columnWidth = 1;
    // Text pieces appended (one per cell, or one for a cell that has a segment of its own).
    int64_t characterCount = 0;
    std::u16string text;
    // Left to right, covering the text without gaps.
    std::vector<ViewLineRun> runs;
    // For each UTF-16 unit of the text, the ordinal (from 0, within the segment) of its cell.
    std::vector<int64_t> utf16ToCellOrdinal;

    // The cells covered by `length` UTF-16 units from `location`; a location past the end reads the
    // last cell, and an empty range gives 0..<0.
    CellOrdinalRange cellOrdinals(int64_t location, int64_t length) const;
};

// Builds one segment: text is appended with one UTF-16 length per cell it covers, so every cell
// owns at least one entry of the ordinal map, also when its text is empty.
class ViewLineSegmentBuilder {
public:
    ViewLineSegmentBuilder(int64_t column, int64_t columnWidth);
    // Builds into `into`, emptied first; its storage is reused.
    ViewLineSegmentBuilder(ViewLineSegment& into, int64_t column, int64_t columnWidth);
    ViewLineSegmentBuilder(const ViewLineSegmentBuilder&) = delete;
    ViewLineSegmentBuilder& operator=(const ViewLineSegmentBuilder&) = delete;

    int64_t column() const { return segment_->column; }
    int64_t columnWidth() const { return segment_->columnWidth; }
    void append(std::u16string_view text, const std::shared_ptr<const SnapshotTextAttributes>& attributes,
                std::span<const int64_t> cellUTF16Lengths);
    ViewLineSegment finish() { return std::move(*segment_); }

private:
    ViewLineSegment own_;
    ViewLineSegment* segment_ = &own_;
    int64_t nextCellOrdinal_ = 0;
};

// Cells the engine draws itself instead of from a font, at their visual column.

// One row built for drawing: its text segments left to right, its images, and the cells drawn by
// geometry (each of which keeps a space in the text, so cell ordinals need no special case).
struct ViewLineInfo {
    std::vector<ViewLineSegment> segments;
    std::vector<std::shared_ptr<SnapshotImage>> images;
    // Cells that show a piece of a kitty image; each keeps a space in the text.
    std::vector<KittyPlaceholderCell> kittyPlaceholders;
    std::vector<BlockElementRenderItem> blockElements;
    std::vector<BoxDrawingRenderItem> boxDrawings;
    std::vector<PowerlineRenderItem> powerlineGlyphs;
};

} // namespace pallux
