// The terminal's two buffers as a whole: switching screens, resizing, scrollback, host access to
// lines and cells, update ranges and the bookkeeping of registered selections.
#include <algorithm>
#include <new>

#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalExtensions.h"
#include "engine/emulation/TerminalLimits.h"
#include "engine/emulation/TerminalModeTable.h"
#include "engine/emulation/TerminalSelection.h"
#include "platform/log/Log.h"

namespace pallux {

// Switching screens

void Terminal::activateAltBuffer(const std::optional<Attribute>& fillAttr) {
    if (buffer_ == altBuffer_.get()) return;
    semanticNoteAlternateScreenSwitch();
    Buffer& from = *buffer_;
    if (from.x() >= 0) altBuffer_->setX(from.x());
    if (from.y() >= 0) altBuffer_->setY(from.y());
    altBuffer_->fillViewportRows(fillAttr);
    buffer_ = altBuffer_.get();
    dropAlternateKittyPlacements();
    scheduleKittyAnimationTimer();
}

void Terminal::activateNormalBuffer(bool clearAlt) {
    if (buffer_ == normalBuffer_.get()) return;
    semanticNoteAlternateScreenSwitch();
    resizeNormalBufferToCurrentGridIfNeeded();
    if (altBuffer_->x() >= 0) normalBuffer_->setX(altBuffer_->x());
    if (altBuffer_->y() >= 0) normalBuffer_->setY(altBuffer_->y());
    if (clearAlt) {
        dropAlternateKittyPlacements();
        altBuffer_->clear();
    }
    buffer_ = normalBuffer_.get();
    scheduleKittyAnimationTimer();
}

void Terminal::dropAlternateKittyPlacements() {
    if (kittyGraphics_) kittyGraphics_->clearAlternateScreen();
}

void Terminal::resetNormalBuffer() {
    auto fresh = std::make_unique<Buffer>(cols_, rows_, tabStopWidth_, options_.scrollback, currentBidiState_,
                                          cellArena_);
    fresh->setTerminal(this);
    TerminalModeTable::adoptBuffer(*this, *fresh);
    fresh->fillViewportRows();
    fresh->setupTabStops(-1, tabStopWidth_);
    // The active buffer must never point at a buffer that is gone: while the old normal screen is
    // shown, the alternate one stands in until the caller activates the fresh buffer.
    if (buffer_ == normalBuffer_.get()) buffer_ = altBuffer_.get();
    normalBuffer_ = std::move(fresh);
}

// Resizing

void Terminal::resize(int64_t cols, int64_t rows, std::optional<TerminalDelegate::CellSize> committedCellSize) {
    endSynchronizedOutput();
    const int64_t newCols = std::clamp(cols, MINIMUM_COLS, TerminalLimits::maximumColumns);
    const int64_t newRows = std::clamp(rows, MINIMUM_ROWS, TerminalLimits::maximumRows);
    if (newCols != cols_ || newRows != rows_) {
        const int64_t oldCols = cols_;
        resizeBuffers(newCols, newRows);
        cols_ = newCols;
        rows_ = newRows;
        options_.cols = newCols;
        options_.rows = newRows;
        if (normalBuffer_->cols() == newCols) normalBuffer_->setupTabStops(oldCols, tabStopWidth_);
        altBuffer_->setupTabStops(oldCols, tabStopWidth_);
        updateRange(0, false);
        updateRange(newRows - 1, false);
    }
    if (committedCellSize) {
        pixelGeometry_ = TerminalPixelGeometry{rows_, cols_, committedCellSize->width, committedCellSize->height};
    } else if (pixelGeometry_) {
        pixelGeometry_->rows = rows_;
        pixelGeometry_->columns = cols_;
    }
    if (inBandSizeReportsEnabled_) reportInBandSizeIfAvailable();
}

void Terminal::resizeNormalBufferKeepingSavedRow(int64_t newCols, int64_t newRows) {
    resizeBufferOrRebuild(normalBuffer_, newCols, newRows, [&] {
        Buffer& b = *normalBuffer_;
        const int64_t distance = b.savedY() - b.y();
        b.resize(newCols, newRows);
        b.setSavedY(distance + b.y());
    });
}

void Terminal::resizeBuffers(int64_t newColumns, int64_t newRows) {
    if (buffer_ == normalBuffer_.get()) resizeNormalBufferKeepingSavedRow(newColumns, newRows);
    resizeBufferOrRebuild(altBuffer_, newColumns, newRows, [&] { altBuffer_->resize(newColumns, newRows); });
}

namespace {

// The rows a buffer shows at its bottom, copied.
std::vector<BufferLinePointer> copyOfScreen(Buffer& b) {
    std::vector<BufferLinePointer> rows;
    const int64_t end = std::min(b.yBase() + b.rows(), b.lines().count());
    rows.reserve(static_cast<size_t>(std::max<int64_t>(end - b.yBase(), 0)));
    for (int64_t i = std::max<int64_t>(b.yBase(), 0); i < end; ++i)
        rows.push_back(BufferLine::from(*b.lines()[i]));
    return rows;
}

} // namespace

void Terminal::resizeBufferOrRebuild(std::unique_ptr<Buffer>& buffer, int64_t newCols, int64_t newRows,
                                     const std::function<void()>& resize) {
    // A resize that runs out of memory stops with rows half moved, so the screen is kept aside
    // first: one screen, small beside the history a reflow moves.
    std::vector<BufferLinePointer> screen;
    const int64_t cursorX = buffer->x();
    const int64_t cursorY = buffer->y();
    try {
        screen = copyOfScreen(*buffer);
    } catch (const std::bad_alloc&) {
        screen.clear();
    }
    try {
        resize();
        return;
    } catch (const std::bad_alloc&) {
    }
    platform::Log::writeFormatted("Terminal: out of memory resizing to %lld x %lld; the %s screen keeps %zu rows "
                                  "and loses its history",
                                  static_cast<long long>(newCols), static_cast<long long>(newRows),
                                  buffer == normalBuffer_ ? "normal" : "alternate", screen.size());
    rebuildBuffer(buffer, newCols, newRows, std::move(screen), cursorX, cursorY);
}

void Terminal::rebuildBuffer(std::unique_ptr<Buffer>& buffer, int64_t newCols, int64_t newRows,
                             std::vector<BufferLinePointer> screen, int64_t cursorX, int64_t cursorY) {
    const bool active = buffer_ == buffer.get();
    const std::optional<int64_t> scrollback =
        buffer->hasScrollback() ? buffer->scrollback() : std::optional<int64_t>();
    // The old rows go first, to make room for the new ones.
    if (active) buffer_ = buffer == normalBuffer_ ? altBuffer_.get() : normalBuffer_.get();
    buffer->setTerminal(nullptr);
    buffer.reset();
    auto fresh = std::make_unique<Buffer>(newCols, newRows, tabStopWidth_, scrollback, currentBidiState_, cellArena_);
    fresh->setTerminal(this);
    TerminalModeTable::adoptBuffer(*this, *fresh);
    fresh->fillViewportRows();
    fresh->setupTabStops(-1, tabStopWidth_);
    // The rows around the cursor stay on the screen.
    const int64_t first = std::max<int64_t>(0, cursorY - (newRows - 1));
    for (int64_t r = 0; r < newRows && first + r < static_cast<int64_t>(screen.size()); ++r) {
        BufferLinePointer& line = screen[static_cast<size_t>(first + r)];
        // Cut to the new width, a row no longer continues the one above it: a later widening must
        // not join what the cut left of the two.
        line->resize(newCols, PackedCell());
        line->setIsWrapped(false);
        fresh->lines().set(fresh->yBase() + r, std::move(line));
    }
    fresh->setX(std::clamp<int64_t>(cursorX, 0, newCols - 1));
    fresh->setY(std::clamp<int64_t>(cursorY - first, 0, newRows - 1));
    fresh->recalculateLinesWithImagesCount();
    buffer = std::move(fresh);
    if (active) buffer_ = buffer.get();
    updateFullScreen();
}

void Terminal::resizeNormalBufferToCurrentGridIfNeeded() {
    Buffer& b = *normalBuffer_;
    if (b.cols() == cols_ && b.rows() == rows_) return;
    const int64_t oldCols = b.cols();
    resizeNormalBufferKeepingSavedRow(cols_, rows_);
    b.setupTabStops(oldCols, tabStopWidth_);
}

void Terminal::updatePixelGeometry(int64_t cellWidth, int64_t cellHeight) {
    if (cellWidth <= 0 || cellHeight <= 0) return;
    const TerminalPixelGeometry geometry{rows_, cols_, cellWidth, cellHeight};
    if (pixelGeometry_ == geometry) return;
    endSynchronizedOutput();
    pixelGeometry_ = geometry;
    if (inBandSizeReportsEnabled_) reportInBandSizeIfAvailable();
}

// Scrollback

// Both drop lines from the top of the normal buffer's ring: a selection on the normal screen moves up
// with its text, one that reached into the dropped lines goes. A selection on the alternate screen
// has nothing to do with those lines.
void Terminal::changeScrollback(std::optional<int64_t> lines) {
    const int64_t count = normalBuffer_->lines().count();
    normalBuffer_->changeHistorySize(lines);
    if (const int64_t dropped = count - normalBuffer_->lines().count();
        dropped > 0 && !isCurrentBufferAlternate())
        adjustSelectionsForInPlaceScroll(0, count - 1, dropped);
    options_.scrollback = lines.value_or(0);
    updateRange(0, false);
    updateRange(rows_ - 1, false);
}

void Terminal::clearScrollback() {
    const int64_t count = normalBuffer_->lines().count();
    normalBuffer_->clearScrollback();
    if (const int64_t dropped = count - normalBuffer_->lines().count();
        dropped > 0 && !isCurrentBufferAlternate())
        adjustSelectionsForInPlaceScroll(0, count - 1, dropped);
    updateRange(0, false);
    updateRange(rows_ - 1, false);
}

// Screen access

BufferLinePointer Terminal::getLine(int64_t row) {
    if (row < 0 || row >= rows_) return nullptr;
    const int64_t index = buffer_->yDisp() + row;
    if (index >= buffer_->lines().maxLength()) return nullptr;
    return buffer_->lines()[index];
}

BufferLinePointer Terminal::getScrollInvariantLine(int64_t row) {
    const int64_t top = buffer_->linesTop();
    if (row < top || row >= top + buffer_->lines().count()) return nullptr;
    return buffer_->lines()[row - top];
}

std::optional<CharData> Terminal::getCharData(int64_t col, int64_t row) {
    if (col < 0 || col >= cols_) return std::nullopt;
    auto line = getLine(row);
    if (!line || col >= line->count()) return std::nullopt;
    return (*line)[col];
}

std::optional<std::string> Terminal::getText(int64_t col, int64_t row) {
    auto cell = getCharData(col, row);
    if (!cell) return std::nullopt;
    return cell->getText();
}

std::optional<std::u32string> Terminal::getCharacter(int64_t col, int64_t row) {
    auto cell = getCharData(col, row);
    if (!cell) return std::nullopt;
    // A never-written cell holds NUL; hosts read it as the space it shows.
    auto character = cell->getCharacter();
    if (character == std::u32string(1, U'\0')) return U" ";
    return character;
}

// Update ranges

void Terminal::updateFullScreen() {
    // Inclusive, like every other update range.
    refreshStart_ = 0;
    refreshEnd_ = rows_ - 1;
    scrollInvariantRefreshStart_ = buffer_->yDisp();
    scrollInvariantRefreshEnd_ = buffer_->yDisp() + rows_ - 1;
}

// Selections

namespace {

// Holds the terminal lock for a scope unless the calling thread already does.
class LockUnlessOwned {
public:
    explicit LockUnlessOwned(TerminalLock& lock) : lock_(lock), taken_(!lock.isOwnedByCurrentThread()) {
        if (taken_) lock_.lock();
    }
    ~LockUnlessOwned() {
        if (taken_) lock_.unlock();
    }
    LockUnlessOwned(const LockUnlessOwned&) = delete;
    LockUnlessOwned& operator=(const LockUnlessOwned&) = delete;

private:
    TerminalLock& lock_;
    bool taken_;
};

} // namespace

void Terminal::registerSelection(TerminalSelection& selection) {
    LockUnlessOwned hold(terminalLock_);
    for (const auto& slot : selections_)
        if (slot.value == &selection) return;
    selections_.push_back(SelectionSlot{&selection});
    if (selection.active()) ++activeSelectionCount_;
}

void Terminal::unregisterSelection(TerminalSelection& selection) {
    LockUnlessOwned hold(terminalLock_);
    auto it = std::find_if(selections_.begin(), selections_.end(),
                           [&](const SelectionSlot& s) { return s.value == &selection; });
    if (it == selections_.end()) return;
    selections_.erase(it);
    if (selection.active()) --activeSelectionCount_;
}

void Terminal::selectionActiveDidChange(bool nowActive) { activeSelectionCount_ += nowActive ? 1 : -1; }

void Terminal::selectionsInvalidateForColumnRestrictedScroll(int64_t top, int64_t bottom, int64_t left,
                                                             int64_t right) {
    if (activeSelectionCount_ <= 0) return;
    // Deactivating may notify a host that registers or drops selections; walk a copy.
    const auto slots = selections_;
    for (const auto& slot : slots) {
        TerminalSelection* s = slot.value;
        if (!s || !s->active()) continue;
        s->invalidateForColumnRestrictedScroll(top, bottom, left, right);
        if (!s->active()) s->setPivot(std::nullopt);
    }
}

void Terminal::repairWideCellsForColumnRestrictedShift(int64_t row) {
    const auto& line = buffer_->lines()[row];
    line->repairWideSeam(buffer_->marginLeft());
    if (buffer_->marginRight() != INT64_MAX) line->repairWideSeam(buffer_->marginRight() + 1);
}

} // namespace pallux
