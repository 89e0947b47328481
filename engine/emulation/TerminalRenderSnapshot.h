#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/emulation/CursorStyle.h"
#include "engine/screen/Attribute.h"
#include "engine/screen/BufferLine.h"
#include "engine/screen/Color.h"
#include "engine/screen/PackedCell.h"
#include "engine/screen/SemanticContent.h"

namespace pallux {

// A value copy of the visible screen for hosts that draw it themselves.

struct RenderSnapshotRange {
    int64_t startY = 0;
    int64_t endY = 0; // inclusive
    bool operator==(const RenderSnapshotRange&) const = default;
};

enum class RenderSnapshotDirtyKind : uint32_t { clean = 0, partial = 1, full = 2 };

constexpr std::optional<RenderSnapshotDirtyKind> renderSnapshotDirtyKindFromRawValue(uint32_t raw) {
    if (raw > 2) return std::nullopt;
    return static_cast<RenderSnapshotDirtyKind>(raw);
}
enum class RenderSnapshotScope : uint8_t { dirty, full };

struct RenderSnapshotCursor {
    int64_t x = 0;
    int64_t y = 0; // viewport row
    bool hidden = false;
    CursorStyle style = CursorStyle::blinkBlock;
    bool blink = false;
    bool operator==(const RenderSnapshotCursor&) const = default;
};

struct RenderSnapshotCell {
    // The grapheme cluster; empty for blanks and right halves.
    std::string text;
    int8_t width = 1;
    RenderSnapshotWidthState widthState = RenderSnapshotWidthState::narrow;
    Attribute attribute;
    bool isProtected = false;
    SemanticContent semanticContent;
    std::optional<uint16_t> payloadID;
    bool operator==(const RenderSnapshotCell&) const = default;
};

struct RenderSnapshotRow {
    int64_t y = 0;
    bool isWrapped = false;
    bool wrapsToNext = false;
    BufferLine::RenderLineMode renderMode = BufferLine::RenderLineMode::single;
    std::vector<RenderSnapshotCell> cells;
    bool operator==(const RenderSnapshotRow&) const = default;
};

struct TerminalRenderSnapshot {
    int64_t cols = 0;
    int64_t rows = 0;
    bool isAlternateScreen = false;
    RenderSnapshotDirtyKind dirtyKind = RenderSnapshotDirtyKind::clean;
    std::optional<RenderSnapshotRange> dirtyRange;
    std::optional<RenderSnapshotRange> scrollDirtyRange;
    Color foregroundColor{0, 0, 0};
    Color backgroundColor{0, 0, 0};
    std::optional<Color> cursorColor;
    std::vector<Color> palette;
    bool reverseVideo = false;
    bool synchronizedOutputActive = false;
    RenderSnapshotCursor cursor;
    std::vector<RenderSnapshotRow> lines;
};

// What the last snapshot saw globally; a difference makes the next one full.
struct PortableRenderMetadata {
    int64_t cols = 0;
    int64_t rows = 0;
    bool alternate = false;
    int64_t yDisp = 0;
    int64_t linesTop = 0;
    Color foreground{0, 0, 0};
    Color background{0, 0, 0};
    std::optional<Color> cursorColor;
    std::vector<Color> palette;
    bool reverse = false;
    std::vector<BufferLine::RenderLineMode> modes;
    bool operator==(const PortableRenderMetadata&) const = default;
};

// The decoded cells of one row as last built, valid while the line and its generation are the same.
struct PortableRenderCellCache {
    BufferLine::RenderIdentity identity;
    uint64_t generation = 0;
    std::vector<RenderSnapshotCell> cells;
};

} // namespace pallux
