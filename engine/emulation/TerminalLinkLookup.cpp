// Link lookups and the kitty image state as the drawing side and the view ask for them: OSC 8 runs
// of one payload code, and URLs and paths found in the text.
#include <algorithm>

#include "engine/emulation/Terminal.h"

namespace pallux {

namespace {

// No character: a never-written or background-only cell, or a missing or NUL-led cluster.
bool isContentLessCell(const BufferLine& line, PackedCell cell) {
    if (cell.kind() == PackedCell::scalar) return cell.content() == 0;
    if (cell.kind() != PackedCell::grapheme) return true;
    const auto* scalars = line.arena()->grapheme(cell.content());
    return !scalars || scalars->empty() || (*scalars)[0] == 0;
}

// The payload code of a cell; the right half of a wide character has its left half's.
std::optional<uint16_t> payloadCodeAt(const BufferLine& line, int64_t col) {
    const PackedCell cell = line.packedCell(col);
    if (cell.payloadCode() != 0) return cell.payloadCode();
    if (col > 0 && isContentLessCell(line, cell) && line.packedCell(col - 1).width() == 2) {
        const uint16_t left = line.packedCell(col - 1).payloadCode();
        if (left != 0) return left;
    }
    return std::nullopt;
}

} // namespace

std::optional<Position> Terminal::resolveLinkLocation(const LinkLookupLocation& location,
                                                      const Buffer& buffer) const {
    const int64_t lineCount = buffer.lines().count();
    if (lineCount <= 0) return std::nullopt;
    Position p = location.position;
    if (location.kind == LinkLookupLocation::Kind::screen) p.row += buffer.yDisp();
    p.col = std::clamp<int64_t>(p.col, 0, std::max<int64_t>(cols_ - 1, 0));
    p.row = std::clamp<int64_t>(p.row, 0, lineCount - 1);
    return p;
}

std::optional<Terminal::LinkMatch> Terminal::explicitLinkMatch(Position at, Buffer& buffer) {
    if (!options_.enableOsc8Hyperlinks) return std::nullopt;
    if (at.row < 0 || at.row >= buffer.lines().count()) return std::nullopt;
    const BufferLine& line = *buffer.lines()[at.row];
    const int64_t width = std::min(line.count(), cols_);
    if (width <= 0) return std::nullopt;
    const int64_t col = std::clamp<int64_t>(at.col, 0, width - 1);
    const auto code = payloadCodeAt(line, col);
    if (!code) return std::nullopt;
    // The run of cells with the same code; a link that wraps is matched on this row only.
    int64_t start = col;
    while (start > 0 && line.packedCell(start - 1).payloadCode() == *code)
        --start;
    int64_t end = col;
    while (end < width && line.packedCell(end).payloadCode() == *code)
        ++end;
    if (end <= start) end = start + 1;
    auto payload = stringPayload(line.packedCell(col));
    if (!payload && col > 0) payload = stringPayload(line.packedCell(col - 1));
    if (!payload) return std::nullopt;
    auto uri = parseHyperlinkPayload(*payload);
    if (!uri) return std::nullopt;
    LinkMatch match;
    match.text = std::move(*uri);
    match.row = at.row;
    match.range = {start, end};
    match.isExplicit = true;
    match.rowRanges = {{at.row, {start, end}}};
    return match;
}

std::optional<Terminal::LinkMatch> Terminal::implicitLinkMatch(Position, Buffer&) {
    return std::nullopt;
}

KittyGraphicsRenderSnapshot Terminal::kittyGraphicsRenderSnapshot() const {
    // Images are not decoded yet, so every screen is one with no images and no placements: its
    // generation and nothing else.
    const KittyGraphicsScreenState& screen =
        kittyGraphicsState_.activeIsAlternate ? kittyGraphicsState_.alternate : kittyGraphicsState_.primary;
    KittyGraphicsRenderSnapshot snapshot;
    snapshot.storageGeneration = screen.placementGeneration;
    return snapshot;
}

} // namespace pallux
