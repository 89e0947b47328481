// Scrolling the active buffer: the one-line scroll behind line feed, index and auto-wrap, reverse
// index, and SU/SD.
#include <algorithm>
#include <cstdio>

#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalSelection.h"

namespace pallux {

namespace {

const char* yesNo(bool v) { return v ? "true" : "false"; }

long long ll(int64_t v) { return static_cast<long long>(v); }

} // namespace

void Terminal::notifyScrollPositionChanged() {
    hasPendingScrollNotification_ = true;
    if (parseDepth_ != 0) return;
    hasPendingScrollNotification_ = false;
    scrollPositionChanged();
}

void Terminal::adjustSelectionsForInPlaceScroll(int64_t top, int64_t bottom, int64_t lines) {
    if (activeSelectionCount_ <= 0) return;
    const auto slots = selections_;
    for (const auto& slot : slots)
        if (slot.value) slot.value->adjustForInPlaceScroll(top, bottom, lines);
}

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
    const auto reused = ring.shiftUpAndRecycleLines(topRow, bottomRow, fill, isWrapped, bidi);
    if (!reused) {
        std::printf("Assertion on scroll, state was: bottomRow=%lld topRow=%lld yDisp=%lld linesTop=%lld "
                    "isAlternate=%s\n",
                    ll(bottomRow), ll(topRow), ll(b.yDisp()), ll(b.linesTop()), yesNo(isCurrentBufferAlternate()));
        std::fflush(stdout);
        return false;
    }
    if (*reused && ring.isLive()) b.setLinesWithImagesCount(b.linesWithImagesCount() - 1);
    return true;
}

void Terminal::scroll(Buffer& b, int64_t /*lines*/, bool isWrapped) {
    auto& ring = b.lines();
    const int64_t topRow = b.yBase() + b.scrollTop();
    const int64_t bottomRow = b.yBase() + b.scrollBottom();
    const BidiPresentationState bidi =
        isWrapped && bottomRow < ring.count() ? ring[bottomRow]->bidiState() : currentBidiState_;
    const PackedCell fill = currentEraseBlankCell_;
    const bool bottomIsLast = bottomRow == ring.count() - 1;

    if (scrollRecyclesOldestLine(b)) {
        recycleOldestLineAsLast(b, fill, isWrapped, bidi);
        finishRecyclingScroll(b, 1);
        return;
    }
    if (marginMode_ || activeSelectionCount_ > 0 || hasKittyPlacements_ || userScrolling_)
        return scrollGeneral(b, isWrapped, topRow, bottomRow, bidi);
    if ((b.scrollTop() > 0 && bottomRow < ring.count()) ||
        (b.scrollTop() == 0 && !bottomIsLast && !b.hasScrollback())) {
        rotateRegionUp(b, topRow, bottomRow, fill, isWrapped, bidi);
        if (b.yDisp() >= 0) b.setYDisp(b.yBase());
        notifyScrollPositionChanged();
        return;
    }
    scrollGeneral(b, isWrapped, topRow, bottomRow, bidi);
}

void Terminal::scrollGeneral(Buffer& b, bool isWrapped, int64_t topRow, int64_t bottomRow,
                             const BidiPresentationState& bidi) {
    auto& ring = b.lines();
    const PackedCell fill = currentEraseBlankCell_;
    const bool fullWidth = !marginMode_ || (b.marginLeft() == 0 && b.marginRight() == cols_ - 1);

    if (fullWidth) {
        const bool bottomIsLast = bottomRow == ring.count() - 1;
        if (b.scrollTop() == 0 && (bottomIsLast || b.hasScrollback())) {
            const bool wasFull = ring.count() == ring.maxLength();
            if (bottomIsLast && !wasFull) {
                ring.push(b.getBlankLine(fill, isWrapped, bidi));
                b.setYBase(b.yBase() + 1);
                if (!userScrolling_ && b.yDisp() >= 0) b.setYDisp(b.yDisp() + 1);
            } else if (bottomIsLast) {
                recycleOldestLineAsLast(b, fill, isWrapped, bidi);
            } else {
                const int64_t yBase = b.yBase();
                ring.splice(bottomRow + 1, 0, {b.getBlankLine(fill, isWrapped, bidi)},
                            [&](int64_t index) { updateRange(index - yBase, false); });
                if (!wasFull) {
                    b.setYBase(b.yBase() + 1);
                    if (!userScrolling_ && b.yDisp() >= 0) b.setYDisp(b.yDisp() + 1);
                }
            }
            if (wasFull) {
                if (b.hasScrollback()) b.setLinesTop(b.linesTop() + 1);
                adjustSelectionsForInPlaceScroll(0, ring.count() - 1, 1);
                if (userScrolling_) b.setYDisp(std::max<int64_t>(b.yDisp() - 1, 0));
                if (hasKittyPlacements_) trimKittyPlacementRows();
            }
        } else {
            if (bottomRow >= ring.count()) {
                std::printf("scroll: bottomRow %lld >= lines.count %lld, state: yBase=%lld scrollTop=%lld "
                            "scrollBottom=%lld isAlternate=%s\n",
                            ll(bottomRow), ll(ring.count()), ll(b.yBase()), ll(b.scrollTop()),
                            ll(b.scrollBottom()), yesNo(isCurrentBufferAlternate()));
                std::fflush(stdout);
                return;
            }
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
        for (int64_t row = topRow; row < bottomRow; ++row) {
            const auto& line = ring[row];
            const auto& below = ring[row + 1];
            line->copyFrom(*below, left, left, width);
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
        selectionsInvalidateForColumnRestrictedScroll(topRow, bottomRow, left, b.marginRight());
        if (hasKittyPlacements_) scrollKittyPlacementsInMargins(topRow, bottomRow, left, b.marginRight(), -1);
    }
    if (!userScrolling_ && b.yDisp() >= 0) b.setYDisp(b.yBase());
    notifyScrollPositionChanged();
}

void Terminal::cmdIndex() {
    Buffer& b = *buffer_;
    cursorStartsNewGrapheme_ = true;
    restrictCursor(true);
    const bool inMargins = !marginMode_ || (b.marginLeft() <= b.x() && b.x() <= b.marginRight());
    bool moved = false;
    if (b.y() > b.scrollBottom()) {
        if (b.y() < rows_ - 1) {
            b.setY(b.y() + 1);
            moved = true;
        }
    } else if (b.y() < b.scrollBottom()) {
        b.setY(b.y() + 1);
        moved = true;
    } else if (inMargins) {
        scroll(b, 1, false);
        moved = true;
    }
    if (moved && (b.semanticInput() == SemanticInputState::prompt || b.semanticInput() == SemanticInputState::armed))
        stampSemanticContinuation(b);
}

void Terminal::reverseIndex() {
    Buffer& b = *buffer_;
    cursorStartsNewGrapheme_ = true;
    restrictCursor(true);
    if (b.y() != b.scrollTop()) {
        if (b.y() > 0) b.setY(b.y() - 1);
        return;
    }
    if (marginMode_ && (b.x() < b.marginLeft() || b.x() > b.marginRight())) return;
    auto& ring = b.lines();
    const int64_t c = b.yBase() + b.y();
    const int64_t f = b.yBase() + b.scrollBottom();
    if (c >= ring.count()) {
        std::printf("reverseIndex: start index %lld >= lines.count %lld, state: y=%lld yBase=%lld scrollTop=%lld "
                    "scrollBottom=%lld isAlternate=%s\n",
                    ll(c), ll(ring.count()), ll(b.y()), ll(b.yBase()), ll(b.scrollTop()), ll(b.scrollBottom()),
                    yesNo(isCurrentBufferAlternate()));
        std::fflush(stdout);
        return;
    }
    const bool fullWidth = !marginMode_ || (b.marginLeft() == 0 && b.marginRight() == cols_ - 1);
    if (fullWidth) {
        if (!ring.shiftElements(c, f - c, 1)) {
            std::printf("Assertion on reverseIndex, state was: y=%lld scrollTop=%lld  yDisp=%lld linesTop=%lld "
                        "isAlternate=%s\n",
                        ll(b.y()), ll(b.scrollTop()), ll(b.yDisp()), ll(b.linesTop()),
                        yesNo(isCurrentBufferAlternate()));
            std::fflush(stdout);
        }
        ring.set(c, b.makeBlankLine(cols_, currentEraseBlankCell_, false, std::nullopt));
        adjustSelectionsForInPlaceScroll(c, f, -1);
    } else {
        const int64_t left = b.marginLeft();
        const int64_t width = b.marginRight() - left + 1;
        auto resetRow = [&](int64_t row) {
            const auto& line = ring[row];
            line->setIsWrapped(false);
            b.clearImagesFromLine(row);
            line->setRenderMode(BufferLine::RenderLineMode::single);
        };
        for (int64_t row = f; row > c; --row) {
            ring[row]->copyFrom(*ring[row - 1], left, left, width);
            resetRow(row);
        }
        ring[c]->fill(currentEraseBlankCell_, left, width);
        resetRow(c);
        selectionsInvalidateForColumnRestrictedScroll(c, f, left, b.marginRight());
    }
    if (hasKittyPlacements_) {
        const int64_t left = marginMode_ ? b.marginLeft() : 0;
        const int64_t right = marginMode_ ? b.marginRight() : cols_ - 1;
        scrollKittyPlacementsInMargins(c, f, left, right, 1);
    }
    updateRange(b.scrollTop(), false);
    updateRange(b.scrollBottom(), false);
}

void Terminal::scrollRegionByLines(int64_t n, bool up) {
    Buffer& b = *buffer_;
    auto& ring = b.lines();
    const int64_t topRow = b.yBase() + b.scrollTop();
    const int64_t bottomRow = b.yBase() + b.scrollBottom();
    const int64_t left = marginMode_ ? b.marginLeft() : 0;
    const int64_t right = marginMode_ ? b.marginRight() : cols_ - 1;
    if (bottomRow >= ring.count()) return;
    if (marginMode_) {
        const int64_t width = b.marginRight() - b.marginLeft() + 1;
        for (int64_t row = topRow; row <= bottomRow; ++row)
            repairWideCellsForColumnRestrictedShift(row);
        for (int64_t i = 0; i < n; ++i) {
            if (up) {
                for (int64_t row = topRow; row < bottomRow; ++row)
                    ring[row]->copyFrom(*ring[row + 1], left, left, width);
                ring[bottomRow]->fill(currentEraseBlankCell_, left, width);
            } else {
                for (int64_t row = bottomRow; row > topRow; --row)
                    ring[row]->copyFrom(*ring[row - 1], left, left, width);
                ring[topRow]->fill(currentEraseBlankCell_, left, width);
            }
        }
        selectionsInvalidateForColumnRestrictedScroll(topRow, bottomRow, left, right);
    } else {
        const int64_t yBase = b.yBase();
        auto mark = [&](int64_t index) { updateRange(index - yBase, false); };
        for (int64_t i = 0; i < n; ++i) {
            // Background colour erase: the new lines take the current erase background.
            auto blank = b.makeBlankLine(cols_, currentEraseBlankCell_, false, b.defaultBidiState());
            if (up) {
                ring.splice(topRow, 1, {}, mark);
                ring.splice(bottomRow, 0, {std::move(blank)}, mark);
            } else {
                ring.splice(bottomRow, 1, {}, mark);
                ring.splice(topRow, 0, {std::move(blank)}, mark);
            }
        }
        adjustSelectionsForInPlaceScroll(topRow, bottomRow, up ? n : -n);
    }
    if (hasKittyPlacements_) scrollKittyPlacementsInMargins(topRow, bottomRow, left, right, up ? -n : n);
    hardenBidiScrollBoundaries(!up, n);
    updateRange(b.scrollTop(), false);
    updateRange(b.scrollBottom(), false);
}

void Terminal::cmdScrollUp(Pars pars, Collect) {
    scrollRegionByLines(std::clamp<int64_t>(pars.valueOr(0), 1, 2 * rows_), true);
}

void Terminal::cmdScrollDown(Pars pars) { scrollRegionByLines(std::clamp<int64_t>(pars.valueOr(0), 1, rows_), false); }

void Terminal::hardenBidiScrollBoundaries(bool insertedAtTop, int64_t count) {
    Buffer& b = *buffer_;
    auto& ring = b.lines();
    const int64_t t = b.yBase() + b.scrollTop();
    const int64_t bottom = b.yBase() + b.scrollBottom();
    auto unwrap = [&](int64_t row) {
        if (row >= 0 && row < ring.count()) ring[row]->setIsWrapped(false);
    };
    unwrap(t);
    if (insertedAtTop && count < bottom - t + 1) unwrap(t + count);
    unwrap(bottom + 1);
}

} // namespace pallux
