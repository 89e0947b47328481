// Scrolling the active buffer: the one-line scroll behind line feed, index and auto-wrap, reverse
// index, and SU/SD.
#include <algorithm>
#include <cstdio>

#include "engine/emulation/PlainLines.h"
#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalSelection.h"
#include "platform/log/Log.h"

namespace pallux {

namespace {

const char* yesNo(bool v) { return v ? "true" : "false"; }

// int64_t is plain long on some platforms, while %lld takes a long long, and a variadic call
// doesn't convert between them.
long long ll(int64_t v) { return static_cast<long long>(v); }

} // namespace

// During parsing this just leaves a mark, so a burst of scrolls doesn't call out once per line.
// The flag is cleared before the callback and not after it, so a scroll raised from within the
// callback isn't wiped out.
void Terminal::notifyScrollPositionChanged() {
    hasPendingScrollNotification_ = true;
    if (parseDepth_ != 0) return;
    hasPendingScrollNotification_ = false;
    scrollPositionChanged();
}

// Positive lines mean the text moved up, negative that it moved down. Rows are ring indices, not
// screen rows.
void Terminal::adjustSelectionsForInPlaceScroll(int64_t top, int64_t bottom, int64_t lines) {
    if (activeSelectionCount_ <= 0) return;
    // The loop runs over a copy, so it stays valid even if an adjustment changes the list of
    // selections.
    const auto slots = selections_;
    for (const auto& slot : slots)
        if (slot.value) slot.value->adjustForInPlaceScroll(top, bottom, lines);
}

// Ends a scroll in which the ring kept its length: yBase stays where it is, and linesTop counts
// the lines that have dropped off the front. All rows of the screen are marked for refresh, since
// each now shows other text.
void Terminal::finishRecyclingScroll(Buffer& b, int64_t lines) {
    b.setLinesTop(b.linesTop() + lines);
    if (b.yDisp() >= 0) b.setYDisp(b.yBase());
    refreshStart_ = std::min<int64_t>(refreshStart_, 0);
    refreshEnd_ = std::max(refreshEnd_, rows_ - 1);
    notifyScrollPositionChanged();
}

bool Terminal::rotateRegionUp(Buffer& b, int64_t topRow, int64_t bottomRow, PackedCell fill, bool isWrapped,
                              const BidiPresentationState& bidi) {
    auto& ring = b.lines();
    // The result has two levels: empty means the ring refused the rows, otherwise its value tells
    // whether the recycled line has to come off the count of lines with images. That count is kept
    // for a live ring alone.
    const auto reused = ring.shiftUpAndRecycleLines(topRow, bottomRow, fill, isWrapped, bidi);
    if (!reused) {
        platform::Log::writeFormatted(
            "Assertion on scroll, state was: bottomRow=%lld topRow=%lld yDisp=%lld linesTop=%lld "
            "isAlternate=%s",
            ll(bottomRow), ll(topRow), ll(b.yDisp()), ll(b.linesTop()), yesNo(isCurrentBufferAlternate()));
        return false;
    }
    if (*reused && ring.isLive()) b.setLinesWithImagesCount(b.linesWithImagesCount() - 1);
    return true;
}

// Scrolls by one line, trying the cheap ways first: reuse the oldest line as the new last one,
// then turn the region within the ring, and last the general path, which also looks after margins,
// selections, image placements and a view the user has scrolled back.
void Terminal::scroll(Buffer& b, int64_t /*lines*/, bool isWrapped) {
    auto& ring = b.lines();
    const int64_t topRow = b.yBase() + b.scrollTop();
    const int64_t bottomRow = b.yBase() + b.scrollBottom();
    // A wrapped line continues the one at the bottom and so takes over its bidi state. It must be
    // read before the ring moves, when that index still means the old bottom line.
    const BidiPresentationState bidi =
        isWrapped && bottomRow < ring.count() ? ring[bottomRow]->bidiState() : currentBidiState_;
    const PackedCell fill = currentEraseBlankCell_;

    if (scrollRecyclesOldestLine(b)) {
        recycleOldestLineAsLast(b, fill, isWrapped, bidi);
        finishRecyclingScroll(b, 1);
        return;
    }
    if (scrollRotatesRegionInPlace(b)) {
        rotateRegionUp(b, topRow, bottomRow, fill, isWrapped, bidi);
        // The view can be put back to the bottom here because the check above refuses while the
        // user is scrolling.
        if (b.yDisp() >= 0) b.setYDisp(b.yBase());
        notifyScrollPositionChanged();
        return;
    }
    scrollGeneral(b, isWrapped, topRow, bottomRow, bidi);
}

// Margins, selections, placements and a scrolled-back view all need adjusting that just turning
// the lines doesn't do, so each of them rules this path out.
bool Terminal::scrollRotatesRegionInPlace(Buffer& b) const {
    if (marginMode_ || activeSelectionCount_ > 0 || hasKittyPlacements_ || userScrolling_) return false;
    const int64_t count = b.lines().count();
    const int64_t bottomRow = b.yBase() + b.scrollBottom();
    // A region that starts below the first row sends nothing into the history, so turning it is
    // enough. One that starts at row 0 qualifies if there is no history and it ends before or
    // after the ring's last line; ending exactly there is left to the paths that extend or recycle
    // the ring.
    if (b.scrollTop() > 0) return bottomRow < count;
    return bottomRow != count - 1 && !b.hasScrollback();
}

// True for a region at the top of the screen with fixed rows below it, in a buffer with history:
// lines leaving the region are kept while the rows below stay in place.
bool Terminal::scrollMovesRegionTopIntoHistory(Buffer& b) const {
    if (marginMode_ || activeSelectionCount_ > 0 || hasKittyPlacements_ || userScrolling_) return false;
    return b.scrollTop() == 0 && b.hasScrollback() && b.yBase() + b.scrollBottom() < b.lines().count() - 1;
}

// Returns how many bytes were dealt with. 0 means that nothing was changed and the whole run is
// still to be processed another way. The conditions are checked once and then relied on for the
// whole run.
size_t Terminal::printRegionLines(std::span<const uint8_t> data) {
    Buffer& b = *buffer_;
    if (scrollRotatesRegionInPlace(b)) return printLinesRotatingRegion(data);
    if (scrollMovesRegionTopIntoHistory(b)) return printLinesIntoHistory(data);
    return 0;
}

// When the rest of the run holds more lines than the region, the text of its first lines would be
// printed on rows that the same run clears again before it ends; those lines only move the cursor,
// and the region turns by their number. The row the last of them leaves at the bottom is cleared as
// their line feed would have cleared it, and the lines after them clear every other row, so the
// region ends exactly as line-by-line processing leaves it.
size_t Terminal::printLinesRotatingRegion(std::span<const uint8_t> data) {
    Buffer& b = *buffer_;
    auto& ring = b.lines();
    const int64_t top = b.yBase() + b.scrollTop();
    const int64_t bottom = b.yBase() + b.scrollBottom();
    const int64_t height = bottom - top + 1;
    // Also protects the divisions by height below.
    if (top < 0 || height < 1) return 0;
    const PlainLineCursor cursor{cols_, lineFeedMode_};
    // Style, fill and bidi state are read once, so nothing within the run may change them.
    const PackedCell base = PackedCell::make(0, 0, curStyleID_, 0, false, 0, b.semanticContent().code());
    const PackedCell fill = currentEraseBlankCell_;
    const BidiPresentationState bidi = currentBidiState_;
    // After this many lines the run checks whether the rest is a flood longer than the region.
    constexpr int64_t floodProbe = 64;

    // The region's slots move once, when the run ends. Until then the ring is as it was, and the
    // line that the k-th line feed of the run clears (for the next line to print on) is the one
    // k - 1 rows below the region's top, counting round the region.
    const auto slots = ring.adjacentSlots(top, bottom);
    // The next row to clear, counted from the region's top. With a height of 3 it goes 0, 1, 2 and
    // back to 0, so after 4 line feeds it is 1.
    int64_t turned = 0;
    // The first line is printed on the bottom row without a look at the cursor's row, so the
    // cursor has to be there already when this is called.
    int64_t row = bottom;
    BufferLine* line = ring[row].get();
    auto scrollOne = [&] {
        // Row and line are changed together, because clearing images needs the index and printing
        // needs the line itself.
        row = top + turned;
        const auto& slot = slots.empty() ? ring[row] : slots[static_cast<size_t>(turned)];
        line = slot ? slot.get() : ring[row].get();
        if (line->recycle(fill, false, bidi) && ring.isLive())
            b.setLinesWithImagesCount(b.linesWithImagesCount() - 1);
        turned = turned + 1 == height ? 0 : turned + 1;
    };

    const uint8_t* const start = data.data();
    const uint8_t* const end = start + data.size();
    const uint8_t* p = start;
    int64_t x = b.x();
    int64_t lines = 0;
    PlainLine plain;
    while (true) {
        // Checked once, as lines moves past the probe whichever way this goes. The average line so
        // far decides whether the rest is likely to fill the region: if 64 lines took 640 bytes
        // and the region has 24 rows, at least 240 bytes must remain. Multiplying both sides
        // avoids a division.
        if (lines == floodProbe && end - p >= height && (p - start) * height <= (end - p) * lines) {
            std::vector<LineCheckpoint> checkpoints;
            // Keeps the last height lines for real printing; a result of 0 or less means there is
            // nothing to skip.
            const int64_t skipped = countPlainLines({p, x}, end, cursor, checkpoints) - height;
            if (skipped > 0) {
                const LinePosition at = positionAfterLines(checkpoints, skipped, cursor, end);
                p = at.at;
                x = at.x;
                lines += skipped;
                // Stops one short, since scrollOne then clears the row of the last skipped line
                // and takes the final step. With height 5, turned 4 and 7 skipped, this gives 0,
                // the call makes it 1, and (4 + 7) % 5 is 1 as well.
                turned = (turned + skipped - 1) % height;
                scrollOne();
            }
        }
        if (!readPlainLine(p, end, plain)) break;
        // The column is saved first because advance moves x on to where the next line starts,
        // while the text belongs at the old one.
        const int64_t at = x;
        if (!cursor.advance(x, plain)) break;
        if (plain.length > 0) {
            if (line->hasImages()) b.clearImagesFromLine(row);
            line->storeAsciiRun(at, std::span<const uint8_t>(p, static_cast<size_t>(plain.length)), base);
        }
        scrollOne();
        ++lines;
        // Moved on after the line is complete, so the returned count ends on a line boundary and a
        // line that stopped the loop is left whole for the caller.
        p = plain.next;
    }
    if (lines == 0) return 0;
    // Puts the turned rows in order in one step. With three rows and turned at 1, the second row
    // becomes the top and the first, cleared last, becomes the bottom, where the cursor is.
    ring.rotate(top, bottom, turned);
    b.setX(x);
    cursorStartsNewGrapheme_ = true;
    if (b.yDisp() >= 0) b.setYDisp(b.yBase());
    notifyScrollPositionChanged();
    return static_cast<size_t>(p - start);
}

// Each line feed puts a new line in under the region, and the region's top line goes into the
// history (or, once the ring is full, the oldest history line goes), as the line feed does.
size_t Terminal::printLinesIntoHistory(std::span<const uint8_t> data) {
    Buffer& b = *buffer_;
    auto& ring = b.lines();
    const PlainLineCursor cursor{cols_, lineFeedMode_};
    const PackedCell base = PackedCell::make(0, 0, curStyleID_, 0, false, 0, b.semanticContent().code());
    const PackedCell fill = currentEraseBlankCell_;
    const BidiPresentationState bidi = currentBidiState_;

    const uint8_t* const start = data.data();
    const uint8_t* const end = start + data.size();
    const uint8_t* p = start;
    int64_t x = b.x();
    int64_t row = b.yBase() + b.scrollBottom();
    BufferLine* line = ring[row].get();
    PlainLine plain;
    // Lines that scroll into the history are output, logs and listings, seldom as short as a prompt.
    while (readLongPlainLine(p, end, plain)) {
        const int64_t at = x;
        if (!cursor.advance(x, plain)) break;
        if (plain.length > 0) {
            if (line->hasImages()) b.clearImagesFromLine(row);
            line->storeAsciiRun(at, std::span<const uint8_t>(p, static_cast<size_t>(plain.length)), base);
        }
        // These are read before the insertion, which can change the count; the ranges and the
        // choice below refer to the old state.
        const int64_t yBase = b.yBase();
        const int64_t count = ring.count();
        const bool wasFull = count == ring.maxLength();
        auto blank = b.getBlankLine(fill, false, bidi);
        // The pointer is taken before ownership passes to the ring, and the next line is printed
        // through it.
        line = blank.get();
        ring.insert(row + 1, std::move(blank));
        updateRange(row + 1 - yBase, false);
        updateRange(count - yBase, false);
        // In a full ring the insertion pushes out the oldest line, so the indices move down by one
        // and yBase stays. Otherwise yBase grows: at yBase 100 with a region bottom of 20 the new
        // line goes in at 121, and with yBase 101 that is the region's bottom again.
        if (wasFull)
            b.setLinesTop(b.linesTop() + 1);
        else
            b.setYBase(yBase + 1);
        if (b.yDisp() >= 0) b.setYDisp(b.yBase());
        row = b.yBase() + b.scrollBottom();
        p = plain.next;
    }
    if (p == start) return 0;
    b.setX(x);
    cursorStartsNewGrapheme_ = true;
    notifyScrollPositionChanged();
    return static_cast<size_t>(p - start);
}

void Terminal::scrollGeneral(Buffer& b, bool isWrapped, int64_t topRow, int64_t bottomRow,
                             const BidiPresentationState& bidi) {
    auto& ring = b.lines();
    const PackedCell fill = currentEraseBlankCell_;
    // Margins that span the whole width leave no column outside, so whole lines can be moved as if
    // there were none.
    const bool fullWidth = !marginMode_ || (b.marginLeft() == 0 && b.marginRight() == cols_ - 1);

    if (fullWidth) {
        const bool bottomIsLast = bottomRow == ring.count() - 1;
        if (b.scrollTop() == 0 && (bottomIsLast || b.hasScrollback())) {
            const bool wasFull = ring.count() == ring.maxLength();
            // The ring can still grow: the new line is added at its end, and the view moves along
            // unless the user has scrolled back.
            if (bottomIsLast && !wasFull) {
                ring.push(b.getBlankLine(fill, isWrapped, bidi));
                b.setYBase(b.yBase() + 1);
                if (!userScrolling_ && b.yDisp() >= 0) b.setYDisp(b.yDisp() + 1);
            } else if (bottomIsLast) {
                recycleOldestLineAsLast(b, fill, isWrapped, bidi);
            } else {
                const int64_t yBase = b.yBase();
                const int64_t count = ring.count();
                ring.insert(bottomRow + 1, b.getBlankLine(fill, isWrapped, bidi));
                // The slots from the insertion on, as a splice reports them.
                updateRange(bottomRow + 1 - yBase, false);
                updateRange(count - yBase, false);
                if (!wasFull) {
                    b.setYBase(b.yBase() + 1);
                    if (!userScrolling_ && b.yDisp() >= 0) b.setYDisp(b.yDisp() + 1);
                }
            }
            // One line has dropped off the front, so whatever is stored as a ring index now points
            // one line too far. A view at 40 that the user scrolled back moves to 39 to keep
            // showing the same text, and stops at 0.
            if (wasFull) {
                if (b.hasScrollback()) b.setLinesTop(b.linesTop() + 1);
                adjustSelectionsForInPlaceScroll(0, ring.count() - 1, 1);
                if (userScrolling_) b.setYDisp(std::max<int64_t>(b.yDisp() - 1, 0));
                if (hasKittyPlacements_) trimKittyPlacementRows();
            }
        } else {
            if (bottomRow >= ring.count()) {
                platform::Log::writeFormatted(
                    "scroll: bottomRow %lld >= lines.count %lld, state: yBase=%lld scrollTop=%lld "
                    "scrollBottom=%lld isAlternate=%s",
                    ll(bottomRow), ll(ring.count()), ll(b.yBase()), ll(b.scrollTop()), ll(b.scrollBottom()),
                    yesNo(isCurrentBufferAlternate()));
                return;
            }
            // Nothing enters the history on this path: the line leaving the top is reused at the
            // bottom, and selections and placements move within the region alone.
            rotateRegionUp(b, topRow, bottomRow, fill, isWrapped, bidi);
            adjustSelectionsForInPlaceScroll(topRow, bottomRow, 1);
            if (hasKittyPlacements_) {
                const int64_t left = marginMode_ ? b.marginLeft() : 0;
                const int64_t right = marginMode_ ? b.marginRight() : cols_ - 1;
                scrollKittyPlacementsInMargins(topRow, bottomRow, left, right, -1);
            }
        }
    } else {
        const int64_t left = b.marginLeft();
        const int64_t width = b.marginRight() - left + 1;
        // Cells outside the margins must stay, so cells are copied between rows and the line
        // objects keep their places. Going downwards, each row is read before it is overwritten
        // itself.
        for (int64_t row = topRow; row < bottomRow; ++row) {
            const auto& line = ring[row];
            const auto& below = ring[row + 1];
            line->copyFrom(*below, left, left, width);
            // The row now mixes text from two lines, so it no longer counts as the continuation of
            // the one above.
            line->setIsWrapped(false);
            line->setBidiState(below->bidiState());
            b.clearImagesFromLine(row);
            line->setRenderMode(BufferLine::RenderLineMode::single);
        }
        const auto& last = ring[bottomRow];
        last->fill(fill, left, width);
        last->setIsWrapped(false);
        last->setBidiState(currentBidiState_);
        b.clearImagesFromLine(bottomRow);
        last->setRenderMode(BufferLine::RenderLineMode::single);
        // Just some of the columns have moved, so a selection can't be corrected by shifting its
        // rows.
        selectionsInvalidateForColumnRestrictedScroll(topRow, bottomRow, left, b.marginRight());
        if (hasKittyPlacements_) scrollKittyPlacementsInMargins(topRow, bottomRow, left, b.marginRight(), -1);
    }
    if (!userScrolling_ && b.yDisp() >= 0) b.setYDisp(b.yBase());
    notifyScrollPositionChanged();
}

// Moves the cursor down a row, or scrolls when it is on the region's last row. Below the region it
// moves as far as the screen's last row and doesn't scroll. On the region's last row but outside
// the side margins, nothing moves.
void TerminalPerformer::cmdIndex() {
    Terminal& t = terminal_;
    Buffer& b = *t.buffer_;
    t.cursorStartsNewGrapheme_ = true;
    t.restrictCursor(true);
    const bool inMargins = !t.marginMode_ || (b.marginLeft() <= b.x() && b.x() <= b.marginRight());
    bool moved = false;
    if (b.y() > b.scrollBottom()) {
        if (b.y() < t.rows_ - 1) {
            b.setY(b.y() + 1);
            moved = true;
        }
    } else if (b.y() < b.scrollBottom()) {
        b.setY(b.y() + 1);
        moved = true;
    } else if (inMargins) {
        t.scroll(b, 1, false);
        moved = true;
    }
    // While a prompt or its input is in progress, the row just reached is marked as its
    // continuation; without a move there is no new row to mark.
    if (moved && (b.semanticInput() == SemanticInputState::prompt || b.semanticInput() == SemanticInputState::armed))
        t.stampSemanticContinuation(b);
}

// The mirror of cmdIndex: the cursor goes up unless it is on the region's first row, where the
// region's text moves down and a blank line comes in. Above the region it stops at row 0 and
// doesn't scroll.
void TerminalPerformer::reverseIndex() {
    Terminal& t = terminal_;
    Buffer& b = *t.buffer_;
    t.cursorStartsNewGrapheme_ = true;
    t.restrictCursor(true);
    if (b.y() != b.scrollTop()) {
        if (b.y() > 0) b.setY(b.y() - 1);
        return;
    }
    if (t.marginMode_ && (b.x() < b.marginLeft() || b.x() > b.marginRight())) return;
    auto& ring = b.lines();
    const int64_t c = b.yBase() + b.y();
    const int64_t f = b.yBase() + b.scrollBottom();
    if (c >= ring.count()) {
        platform::Log::writeFormatted(
            "reverseIndex: start index %lld >= lines.count %lld, state: y=%lld yBase=%lld scrollTop=%lld "
            "scrollBottom=%lld isAlternate=%s",
            ll(c), ll(ring.count()), ll(b.y()), ll(b.yBase()), ll(b.scrollTop()), ll(b.scrollBottom()),
            yesNo(t.isCurrentBufferAlternate()));
        return;
    }
    const bool fullWidth = !t.marginMode_ || (b.marginLeft() == 0 && b.marginRight() == t.cols_ - 1);
    if (fullWidth) {
        if (!ring.shiftElements(c, f - c, 1)) {
            platform::Log::writeFormatted(
                "Assertion on reverseIndex, state was: y=%lld scrollTop=%lld  yDisp=%lld linesTop=%lld "
                "isAlternate=%s",
                ll(b.y()), ll(b.scrollTop()), ll(b.yDisp()), ll(b.linesTop()),
                yesNo(t.isCurrentBufferAlternate()));
        }
        ring.set(c, b.makeBlankLine(t.cols_, t.currentEraseBlankCell_, false, std::nullopt));
        t.adjustSelectionsForInPlaceScroll(c, f, -1);
    } else {
        const int64_t left = b.marginLeft();
        const int64_t width = b.marginRight() - left + 1;
        auto resetRow = [&](int64_t row) {
            const auto& line = ring[row];
            line->setIsWrapped(false);
            b.clearImagesFromLine(row);
            line->setRenderMode(BufferLine::RenderLineMode::single);
        };
        // Runs from the bottom up, the opposite of scrollGeneral, so that each row is copied down
        // before it is overwritten.
        for (int64_t row = f; row > c; --row) {
            ring[row]->copyFrom(*ring[row - 1], left, left, width);
            resetRow(row);
        }
        ring[c]->fill(t.currentEraseBlankCell_, left, width);
        resetRow(c);
        t.selectionsInvalidateForColumnRestrictedScroll(c, f, left, b.marginRight());
    }
    if (t.hasKittyPlacements_) {
        const int64_t left = t.marginMode_ ? b.marginLeft() : 0;
        const int64_t right = t.marginMode_ ? b.marginRight() : t.cols_ - 1;
        t.scrollKittyPlacementsInMargins(c, f, left, right, 1);
    }
    t.updateRange(b.scrollTop(), false);
    t.updateRange(b.scrollBottom(), false);
}

// Moves the region's text by n lines, up or down, without touching the cursor or the history. The
// helpers differ in sign: selections take a positive count for up, placements a negative one.
void Terminal::scrollRegionByLines(int64_t n, bool up) {
    Buffer& b = *buffer_;
    const int64_t topRow = b.yBase() + b.scrollTop();
    const int64_t bottomRow = b.yBase() + b.scrollBottom();
    const int64_t left = marginMode_ ? b.marginLeft() : 0;
    const int64_t right = marginMode_ ? b.marginRight() : cols_ - 1;
    if (bottomRow >= b.lines().count()) return;
    if (marginMode_) {
        shiftMarginSpan(topRow, bottomRow, n, !up);
    } else {
        // Background colour erase: the new lines take the current erase background.
        moveRegionLines(topRow, bottomRow, n, up);
        adjustSelectionsForInPlaceScroll(topRow, bottomRow, up ? n : -n);
    }
    if (hasKittyPlacements_) scrollKittyPlacementsInMargins(topRow, bottomRow, left, right, up ? -n : n);
    hardenBidiScrollBoundaries(!up, n);
    updateRange(b.scrollTop(), false);
    updateRange(b.scrollBottom(), false);
}

void Terminal::moveRegionLines(int64_t top, int64_t bottom, int64_t n, bool up) {
    Buffer& b = *buffer_;
    auto& ring = b.lines();
    // A count larger than the region replaces all its rows, so 48 in a region of 24 moves 24.
    const int64_t moved = std::min(n, bottom - top + 1);
    ring.rotate(top, bottom, up ? moved : -moved);
    // The lines that went round to the other end are dropped for new ones.
    const int64_t first = up ? bottom - moved + 1 : top;
    for (int64_t row = first; row < first + moved; ++row)
        ring.set(row, makeErasedLine());
    // Every ring line from the region's top to the end of the ring counts as moved, the lines
    // below the region included (they take other slots while a line is taken out and put back).
    updateRange(top - b.yBase(), false);
    updateRange(ring.count() - 1 - b.yBase(), false);
}

void TerminalPerformer::cmdScrollUp(Pars pars, Collect) {
    Terminal& t = terminal_;
    // A count of 0 becomes 1. The upper limit is twice the screen height here but one height in
    // cmdScrollDown: on 24 rows a count of 100 becomes 48 here and 24 there.
    t.scrollRegionByLines(std::clamp<int64_t>(pars.valueOr(0), 1, 2 * t.rows_), true);
}

void TerminalPerformer::cmdScrollDown(Pars pars) {
    Terminal& t = terminal_;
    t.scrollRegionByLines(std::clamp<int64_t>(pars.valueOr(0), 1, t.rows_), false);
}

// Clears the wrap mark where rows that don't belong together now meet, so that text isn't joined
// across the seam. With a region from 10 to 14 and 2 lines put in at the top, that is rows 10, 12
// and 15.
void Terminal::hardenBidiScrollBoundaries(bool insertedAtTop, int64_t count) {
    Buffer& b = *buffer_;
    auto& ring = b.lines();
    const int64_t t = b.yBase() + b.scrollTop();
    const int64_t bottom = b.yBase() + b.scrollBottom();
    auto unwrap = [&](int64_t row) {
        if (row >= 0 && row < ring.count()) ring[row]->setIsWrapped(false);
    };
    unwrap(t);
    // If the new lines fill the region, there is no old row left below them inside it to separate.
    if (insertedAtTop && count < bottom - t + 1) unwrap(t + count);
    // The row under the region may lie past the end of the ring, which is why unwrap checks its
    // index.
    unwrap(bottom + 1);
}

} // namespace pallux
