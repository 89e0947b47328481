// Dirty-row bookkeeping for renderers and the value snapshot of the visible screen for hosts.
#include "engine/emulation/TerminalRenderSnapshot.h"

#include <algorithm>

#include "engine/emulation/Terminal.h"

namespace pallux {

namespace {

// Joins a recorded range with the rows the change tracker found by taking the smaller start and
// the larger end: 2 to 4 with tracked rows 0 to 3 gives 0 to 4. A start of INT64_MAX with an end
// of -1 means nothing was recorded, so without tracked rows the result is none.
std::optional<std::pair<int64_t, int64_t>> join(int64_t start, int64_t end, const std::optional<UpdateRows>& rows) {
    if (rows) {
        start = std::min(start, rows->startY);
        end = std::max(end, rows->endY);
    }
    if (start == INT64_MAX && end == -1) return std::nullopt;
    return std::make_pair(start, end);
}

// A blinking style blinks whatever the flag says; the flag decides only for the steady styles.
bool blinks(CursorStyle style, bool cursorBlink) {
    switch (style) {
    case CursorStyle::blinkBlock:
    case CursorStyle::blinkUnderline:
    case CursorStyle::blinkBar:
        return true;
    default:
        return cursorBlink;
    }
}

} // namespace

std::optional<std::pair<int64_t, int64_t>> Terminal::getUpdateRange() {
    return join(refreshStart_, refreshEnd_, lineChanges_.changedScreenRows(*buffer_, rows_));
}

std::optional<std::pair<int64_t, int64_t>> Terminal::getScrollInvariantUpdateRange() {
    return join(scrollInvariantRefreshStart_, scrollInvariantRefreshEnd_,
                lineChanges_.changedBufferRows(*buffer_, rows_));
}

// Puts both ranges back to the pair join reads as empty and records the present lines, so that
// later comparisons start from here. Snapshots never call this: the host does, once it has drawn.
void Terminal::clearUpdateRange() {
    refreshStart_ = INT64_MAX;
    refreshEnd_ = -1;
    scrollInvariantRefreshStart_ = INT64_MAX;
    scrollInvariantRefreshEnd_ = -1;
    lineChanges_.record(*buffer_, rows_);
}

RenderSnapshotCell Terminal::decodeCell(PackedCell cell) const {
    RenderSnapshotCell out;
    const uint8_t kind = cell.kind();
    const uint8_t state = cell.widthStateCode();
    if (kind >= 2) {
        out.attribute = CellArena::blankAttribute(cell);
    } else {
        out.attribute = cellArena_->attribute(cell.styleId());
        // Three kinds of cell keep an empty text: a right half, a zero content code, and a cluster
        // the arena no longer finds. Their attribute is still set, so the background is drawn.
        const bool empty = state == 2 || (kind == 0 && cell.content() == 0) ||
                           (kind == 1 && cellArena_->grapheme(cell.content()) == nullptr);
        if (!empty) out.text = cellArena_->text(cell);
    }
    out.widthState = state <= 2 ? static_cast<RenderSnapshotWidthState>(state) : RenderSnapshotWidthState::narrow;
    // A wide character counts both its columns in the left half, so the right half has width 0.
    out.width = state == 0 ? 1 : state == 1 ? 2 : 0;
    out.isProtected = cell.isProtected();
    out.semanticContent = SemanticContent::fromCode(cell.semanticContentCode());
    if (cell.payloadCode() != 0) out.payloadID = cell.payloadCode();
    return out;
}

TerminalRenderSnapshot Terminal::makeRenderSnapshot(RenderSnapshotScope scope) {
    return terminalLock_.withLock([&] {
        Buffer& b = *buffer_;
        auto& ring = b.lines();
        // Indexes are absolute in the ring. The viewport can reach past the lines it holds, and
        // such rows come back as null.
        auto lineAt = [&](int64_t index) -> BufferLinePointer {
            if (index < 0 || index >= ring.count()) return nullptr;
            return ring[index];
        };

        // Rows without a line count as single. The modes go into the metadata, so changing one
        // row's mode redraws the whole screen.
        std::vector<BufferLine::RenderLineMode> modes(static_cast<size_t>(rows_), BufferLine::RenderLineMode::single);
        for (int64_t i = 0; i < rows_; ++i)
            if (auto line = lineAt(b.yDisp() + i)) modes[static_cast<size_t>(i)] = line->renderMode();
        PortableRenderMetadata metadata{cols_, rows_, isCurrentBufferAlternate(), b.yDisp(), b.linesTop(),
                                        foregroundColor_, backgroundColor_, cursorColor_, ansiColors_,
                                        reverseColors_, modes};
        // This and the cursor updates below widen the dirty range, so they must run before
        // getUpdateRange is read. The first snapshot has no earlier metadata and is therefore
        // full.
        if (!portableRenderMetadata_ || *portableRenderMetadata_ != metadata) updateFullScreen();

        // The cursor's absolute row seen from the viewport. With y 2, yBase 3 and yDisp 0 on three
        // rows this is 5: reported as row 2, the last one, and hidden.
        const int64_t viewportRow = b.y() + b.yBase() - b.yDisp();
        RenderSnapshotCursor cursor;
        // The upper bound is cols_ and not cols_ - 1, so that a pending wrap can be told from a
        // cursor on the last column.
        cursor.x = std::min(std::max<int64_t>(b.x(), 0), cols_);
        cursor.y = std::min(std::max<int64_t>(viewportRow, 0), rows_ - 1);
        cursor.hidden = cursorHidden_ || viewportRow < 0 || viewportRow >= rows_;
        cursor.style = options_.cursorStyle;
        cursor.blink = blinks(cursor.style, cursorBlink_);
        if (!portableRenderCursor_) {
            updateRange(cursor.y, false);
        } else if (*portableRenderCursor_ != cursor) {
            // The row the cursor left must be redrawn too, or its old image would stay. After the
            // screen has shrunk that row may no longer exist.
            if (portableRenderCursor_->y >= 0 && portableRenderCursor_->y < rows_)
                updateRange(portableRenderCursor_->y, false);
            updateRange(cursor.y, false);
        }
        // metadata is moved from here and must not be read below; modes was copied into it and
        // stays usable for the rows.
        portableRenderMetadata_ = std::move(metadata);
        portableRenderCursor_ = cursor;

        TerminalRenderSnapshot snapshot;
        snapshot.cols = cols_;
        snapshot.rows = rows_;
        snapshot.isAlternateScreen = isCurrentBufferAlternate();
        if (scope == RenderSnapshotScope::full) {
            snapshot.dirtyKind = RenderSnapshotDirtyKind::full;
            snapshot.dirtyRange = RenderSnapshotRange{0, rows_ - 1};
        } else if (auto r = getUpdateRange(); r && r->second >= 0 && r->first < rows_) {
            const RenderSnapshotRange range{std::max<int64_t>(r->first, 0), std::min(r->second, rows_ - 1)};
            snapshot.dirtyRange = range;
            snapshot.dirtyKind = range.startY == 0 && range.endY == rows_ - 1 ? RenderSnapshotDirtyKind::full
                                                                             : RenderSnapshotDirtyKind::partial;
        }
        if (auto r = getScrollInvariantUpdateRange()) {
            // A range one past the viewport's last line is a whole screen given with an exclusive end.
            if (r->first == b.yDisp() && r->second == b.yDisp() + rows_) --r->second;
            snapshot.scrollDirtyRange = RenderSnapshotRange{r->first, r->second};
        }

        // Cache slots belong to viewport rows, so a new row count drops them all.
        if (static_cast<int64_t>(portableRenderCells_.size()) != rows_)
            portableRenderCells_.assign(static_cast<size_t>(rows_), std::nullopt);
        if (snapshot.dirtyRange) {
            for (int64_t l = snapshot.dirtyRange->startY; l <= snapshot.dirtyRange->endY; ++l) {
                const int64_t m = b.yDisp() + l;
                const auto line = lineAt(m);
                auto& cache = portableRenderCells_[static_cast<size_t>(l)];
                RenderSnapshotRow row;
                row.y = l;
                // After a scroll another line stands in this slot, which the identity check
                // notices; the size check notices a changed column count.
                if (line && cache && cache->identity == line->renderIdentity() &&
                    cache->generation == line->generation() && static_cast<int64_t>(cache->cells.size()) == cols_) {
                    row.cells = cache->cells;
                } else {
                    // Default cells fill the columns beyond the end of a line shorter than the
                    // screen.
                    row.cells.assign(static_cast<size_t>(cols_), RenderSnapshotCell{});
                    if (line) {
                        const int64_t n = std::min(cols_, line->count());
                        for (int64_t c = 0; c < n; ++c)
                            row.cells[static_cast<size_t>(c)] = decodeCell(line->packedCell(c));
                        // Stored after padding, so the size equals cols_ and the next lookup can
                        // match.
                        cache = PortableRenderCellCache{line->renderIdentity(), line->generation(), row.cells};
                    } else {
                        cache.reset();
                    }
                }
                row.isWrapped = line && line->isWrapped();
                // Looks one row past the viewport as well, so the last visible row can also say
                // that it continues.
                const auto next = lineAt(m + 1);
                row.wrapsToNext = next && next->isWrapped();
                row.renderMode = modes[static_cast<size_t>(l)];
                snapshot.lines.push_back(std::move(row));
            }
        }
        snapshot.foregroundColor = foregroundColor_;
        snapshot.backgroundColor = backgroundColor_;
        snapshot.cursorColor = cursorColor_;
        snapshot.palette = ansiColors_;
        snapshot.reverseVideo = reverseColors_;
        snapshot.synchronizedOutputActive = synchronizedOutputActive_;
        snapshot.cursor = cursor;
        return snapshot;
    });
}

} // namespace pallux
