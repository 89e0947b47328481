// What holds the cell arena's style and cluster ids, for the collection that frees the rest when a
// table fills, and the caches that go when it frees ids.
#include "engine/emulation/Terminal.h"

namespace pallux {

namespace {

void markLine(CellArena::Marks& marks, const BufferLine& line) {
    marks.cells(line.cells());
    // Columns past the stored cells read as the tail blank.
    marks.cell(line.tailBlankCell());
}

} // namespace

int64_t Terminal::arenaRootCellCount() const {
    int64_t cells = 0;
    for (const Buffer* buffer : {normalBuffer_.get(), altBuffer_.get()})
        cells += buffer->lines().count() * buffer->cols();
    return cells;
}

void Terminal::markArenaRoots(CellArena::Marks& marks) {
    for (Buffer* buffer : {normalBuffer_.get(), altBuffer_.get()}) {
        auto& ring = buffer->lines();
        // Slots beyond the count hold lines that left the screen and the history (a cleared
        // scrollback, say). They go rather than keep ids alive; such a slot read again gets a
        // blank line.
        ring.dropStaleLines();
        ring.forEachStoredLine([&](const BufferLine& line) { markLine(marks, line); });
        // Held by the buffer even after it left the ring.
        if (const auto& line = buffer->semanticPromptStartLine()) markLine(marks, *line);
        // DECRC makes the saved attribute current again; it keeps its id for that.
        marks.attribute(buffer->savedAttr());
    }
    marks.style(curStyleID_);
    marks.attribute(curAttr_);
    marks.attribute(currentEraseAttribute_);
    marks.cell(currentEraseBlankCell_);
    marks.cell(currentEraseSpaceCell_);
}

void Terminal::arenaCollected(CellArena::Table table) {
    if (table == CellArena::Table::graphemes) {
        // Emptied in place, never freed: the print path may hold an entry of either cache across
        // the intern that collected, and writes it afterwards with what it interned then.
        if (joinCache_) joinCache_->fill(JoinCacheEntry{});
        if (clusterCache_) clusterCache_->fill(ClusterCacheSet{});
        return;
    }
    // Keyed by a style id that may now name another attribute.
    wideSpacer_ = WideSpacer{};
}

} // namespace pallux
