#include "engine/screen/Buffer.h"

#include <algorithm>
#include <cstdio>

#include "platform/log/Fatal.h"
#include "platform/log/Log.h"

namespace pallux {

namespace {

constexpr PackedCell nullPacked{};

bool isWideLead(PackedCell c) {
    return c.widthStateCode() == 1;
}

// Brings ring line i to `cols`. A line only the ring holds moves to an allocation of its new width
// when its cells would not fit beside it, so that they stay there, and when a cut leaves most of its
// allocation unused, so that a narrowed history gives that memory back; nothing can tell the two
// objects apart.
void resizeLine(CircularBufferLineList& lines, int64_t i, int64_t cols) {
    const auto& line = lines[i];
    if (cols < line->count()) {
        line->resize(cols, nullPacked);
        if (line->holdsSpareCells() && line.useCount() == 1) lines.set(i, line->relocated(cols));
        return;
    }
    if (!line->fitsInline(cols) && line.useCount() == 1) lines.set(i, line->relocated(cols));
    lines[i]->resize(cols, nullPacked);
}

} // namespace

void Buffer::resize(int64_t newCols, int64_t newRows) {
    marginLeft_ = 0;
    marginRight_ = newCols - 1;

    const int64_t newMax = getCorrectBufferLength(newRows);
    // Grow the ring before rows are added so no push can drop the oldest line.
    if (lines_.maxLength() < newMax) lines_.setMaxLength(newMax);

    if (lines_.count() > 0) {
        // Lines are widened after the rows have settled and the reflow has joined what it joins, so
        // that rows the ring drops or the join removes are never made wide first.
        int64_t addToY = 0;
        int64_t pushedToHistory = 0;
        if (rows_ < newRows) {
            for (int64_t row = rows_; row < newRows; ++row) {
                if (lines_.count() >= newRows + yBase_) continue;
                if (yBase_ > 0 && yBase_ + y_ + addToY + 1 >= lines_.count()) {
                    // Nothing below the cursor: bring history back onto the screen instead.
                    --yBase_;
                    ++addToY;
                    if (yDisp_ > 0) --yDisp_;
                } else {
                    lines_.push(makeBlankLine(newCols, nullPacked, false, defaultBidiState_));
                }
            }
        } else if (rows_ > newRows) {
            for (int64_t row = rows_; row > newRows; --row) {
                if (lines_.count() <= newRows + yBase_) continue;
                if (y_ + yBase_ + 1 < lines_.count()) {
                    lines_.pop();
                } else {
                    ++yBase_;
                    ++pushedToHistory;
                    if (yDisp_ >= 0) ++yDisp_;
                }
            }
        }

        if (newMax < lines_.maxLength()) {
            const int64_t excess = lines_.count() - newMax;
            if (excess > 0) {
                lines_.trimStart(excess);
                yBase_ = std::max<int64_t>(yBase_ - excess, 0);
                if (yDisp_ >= 0) yDisp_ = std::max<int64_t>(yDisp_ - excess, 0);
                // savedY is a screen row: history dropped above the screen does not move it.
            }
            lines_.setMaxLength(newMax);
        }

        x_ = std::min(x_, newCols - 1);
        y_ = std::min(y_, newRows - 1) + addToY;
        // The saved row follows its text on the screen as rows come back from or go into history.
        savedY_ = savedY_ + addToY - pushedToHistory;
        savedX_ = std::min(savedX_, newCols - 1);
        scrollTop_ = 0;
    } else if (newMax < lines_.maxLength()) {
        // An empty ring takes its new length too, or a buffer without scrollback (the alternate
        // screen, made at the default size) would keep room for history it must not have.
        lines_.setMaxLength(newMax);
    }

    scrollBottom_ = newRows - 1;
    tabStops_.resize(static_cast<size_t>(std::max<int64_t>(newCols, 0)), false);

    if (hasScrollback_ && cols_ != newCols) {
        if (cols_ < newCols)
            reflowWider(cols_, newCols, newRows);
        else
            reflowNarrower(cols_, newCols, newRows);
        recalculateLinesWithImagesCount();
        if (newCols < cols_) {
            for (int64_t i = 0; i < lines_.count(); ++i)
                resizeLine(lines_, i, newCols);
        }
    }
    for (int64_t i = 0; i < lines_.count(); ++i)
        if (lines_[i]->count() < newCols) resizeLine(lines_, i, newCols);
    // Lines past the count (rows a join removed, history the ring dropped) go now, not when their
    // slots are next written.
    lines_.dropStaleLines();

    for (int64_t i = 0; i < lines_.count(); ++i) {
        const int64_t width = lines_[i]->count();
        if (width < newCols) {
            platform::Log::writeFormatted("stop here newCols=%lld but the element has: %lld",
                                          static_cast<long long>(newCols), static_cast<long long>(width));
            platform::fatalError("A resized line is shorter than the buffer width");
        }
    }

    cols_ = newCols;
    rows_ = newRows;
    savedY_ = std::clamp<int64_t>(savedY_, 0, std::max<int64_t>(newRows - 1, 0));
}

void Buffer::changeHistorySize(std::optional<int64_t> newScrollback) {
    setScrollback(newScrollback);
    hasScrollback_ = newScrollback.has_value();

    const int64_t newMax = getCorrectBufferLength(rows_);
    if (newMax == lines_.maxLength()) return;
    if (newMax < lines_.maxLength()) {
        const int64_t excess = lines_.count() - newMax;
        if (excess > 0) {
            lines_.trimStart(excess);
            yBase_ = std::max<int64_t>(yBase_ - excess, 0);
            if (yDisp_ >= 0) yDisp_ = std::max<int64_t>(yDisp_ - excess, 0);
            // savedY is a screen row and stays where it is.
        }
    }
    lines_.setMaxLength(newMax);
}

int64_t Buffer::getWrappedLineTrimmedLength(const BufferLine& line, const BufferLine* next, int64_t cols) {
    if (!next) return line.getTrimmedLength();
    // A wide character that did not fit left the last column empty; that column carries no text.
    const bool lastEmpty = !line.hasContent(cols - 1) && line.packedCell(cols - 1).widthStateCode() == 0;
    if (lastEmpty && next->count() > 0 && isWideLead(next->packedCell(0))) return cols - 1;
    return cols;
}

namespace {

// The text-carrying length of row i of a group, as the reflow measures it.
int64_t groupRowLength(const std::vector<BufferLinePointer>& group, size_t i, int64_t cols) {
    const BufferLine* next = i + 1 < group.size() ? group[i + 1].get() : nullptr;
    return Buffer::getWrappedLineTrimmedLength(*group[i], next, cols);
}

} // namespace

std::vector<int64_t> Buffer::getLinesToRemove(int64_t oldCols, int64_t newCols, int64_t bufferAbsoluteY,
                                              PackedCell nullCell) {
    std::vector<int64_t> toRemove;
    for (int64_t y = 0; y < lines_.count() - 1; ++y) {
        if (!lines_[y + 1]->isWrapped()) continue;

        std::vector<BufferLinePointer> group{lines_[y]};
        for (int64_t i = y + 1; i < lines_.count() && lines_[i]->isWrapped(); ++i)
            group.push_back(lines_[i]);
        const auto size = static_cast<int64_t>(group.size());

        // The cursor's logical line belongs to the program that drew it.
        if (bufferAbsoluteY >= y && bufferAbsoluteY < y + size) {
            y += size - 1;
            continue;
        }

        // Only the rows the join writes into are widened; the rows it empties go at their old width.
        const auto widen = [&](int64_t row) {
            if (group[row]->count() >= newCols) return;
            group[row] = nullptr;
            resizeLine(lines_, y + row, newCols);
            group[row] = lines_[y + row];
        };
        int64_t destRow = 0;
        int64_t destCol = groupRowLength(group, 0, oldCols);
        int64_t srcRow = 1;
        int64_t srcCol = 0;
        widen(0);
        const ReflowGroupScope scope(reflowGroup_, group);
        while (srcRow < size) {
            const int64_t srcLength = groupRowLength(group, static_cast<size_t>(srcRow), oldCols);
            const int64_t k = std::min(srcLength - srcCol, newCols - destCol);
            group[destRow]->copyFrom(*group[srcRow], srcCol, destCol, k);
            destCol += k;
            if (destCol == newCols) {
                ++destRow;
                destCol = 0;
                if (destRow < size) widen(destRow);
            }
            srcCol += k;
            if (srcCol == srcLength) {
                ++srcRow;
                srcCol = 0;
            }
            // A wide character never straddles two rows: move its first half on.
            if (destCol == 0 && destRow != 0 && destRow < size &&
                isWideLead(group[destRow - 1]->packedCell(newCols - 1))) {
                group[destRow]->copyFrom(*group[destRow - 1], newCols - 1, destCol++, 1);
                group[destRow - 1]->replacePackedCells(newCols - 1, newCols, nullCell);
            }
        }
        if (destRow < size) group[destRow]->replacePackedCells(destCol, newCols, nullCell);

        int64_t countToRemove = 0;
        for (int64_t i = size - 1; i > 0; --i) {
            if (i > destRow || group[i]->getTrimmedLength() == 0)
                ++countToRemove;
            else
                break;
        }
        if (countToRemove > 0) {
            toRemove.push_back(y + size - countToRemove);
            toRemove.push_back(countToRemove);
        }
        y += size - 1;
    }
    return toRemove;
}

void Buffer::reflowWider(int64_t oldCols, int64_t newCols, int64_t newRows) {
    const std::vector<int64_t> toRemove = getLinesToRemove(oldCols, newCols, y_ + yBase_, nullPacked);
    if (toRemove.empty()) return;

    const int64_t count = lines_.count();
    std::vector<BufferLinePointer> kept;
    kept.reserve(static_cast<size_t>(count));
    int64_t removed = 0;
    size_t pair = 0;
    for (int64_t i = 0; i < count; ++i) {
        if (pair < toRemove.size() && toRemove[pair] == i) {
            const int64_t n = toRemove[pair + 1];
            removed += n;
            i += n - 1;
            pair += 2;
            continue;
        }
        kept.push_back(lines_[i]);
    }

    for (size_t j = 0; j < kept.size(); ++j)
        lines_.set(static_cast<int64_t>(j), std::move(kept[j]));
    lines_.setCount(static_cast<int64_t>(kept.size()));

    for (int64_t i = 0; i < removed; ++i) {
        if (yBase_ > 0) {
            // The screen keeps its place on the text: one more history line shows at the top.
            if (yDisp_ == yBase_) --yDisp_;
            --yBase_;
        } else {
            if (y_ > 0) --y_;
            // savedY is a screen row and moves as the cursor's row does.
            if (savedY_ > 0) --savedY_;
            if (lines_.count() < newRows)
                lines_.push(makeBlankLine(newCols, nullPacked, false, defaultBidiState_));
        }
    }
}

std::vector<int64_t> Buffer::getNewLineLengths(const std::vector<BufferLinePointer>& wrappedLines,
                                               int64_t oldCols, int64_t newCols) {
    // Measured once: a row's trimmed length is a scan of its cells, and a split into narrow rows
    // asks for each row's length once per new row.
    std::vector<int64_t> rowLengths(wrappedLines.size());
    int64_t needed = 0;
    for (size_t i = 0; i < wrappedLines.size(); ++i)
        needed += rowLengths[i] = groupRowLength(wrappedLines, i, oldCols);

    std::vector<int64_t> lengths;
    int64_t available = 0;
    size_t srcRow = 0;
    int64_t srcCol = 0;
    while (available < needed) {
        if (needed - available < newCols) {
            lengths.push_back(needed - available);
            break;
        }
        srcCol += newCols;
        const int64_t srcLength = srcRow < wrappedLines.size() ? rowLengths[srcRow] : oldCols;
        if (srcCol > srcLength) {
            srcCol -= srcLength;
            ++srcRow;
        }
        // A one-column row cannot end early, or the layout would never advance.
        const bool endsWithWideLead = newCols > 1 && srcRow < wrappedLines.size() && srcCol >= 1 &&
                                      srcCol - 1 < wrappedLines[srcRow]->count() &&
                                      isWideLead(wrappedLines[srcRow]->packedCell(srcCol - 1));
        if (endsWithWideLead) --srcCol;
        const int64_t length = endsWithWideLead ? newCols - 1 : newCols;
        lengths.push_back(length);
        available += length;
    }
    return lengths;
}

void Buffer::reflowNarrower(int64_t oldCols, int64_t newCols, int64_t newRows) {
    std::vector<InsertionSet> toInsert;
    int64_t countToInsert = 0;
    // Rows of groups that lie wholly above what the ring keeps: counted, so that the screen moves
    // as it would for them, but never made.
    int64_t countDropped = 0;

    // Bottom up, so rows inserted below never need a second look.
    for (int64_t y = lines_.count() - 1; y >= 0; --y) {
        BufferLinePointer line = lines_[y];
        if (!line->isWrapped() && line->getTrimmedLength() <= newCols) continue;

        std::vector<BufferLinePointer> group{line};
        while (line->isWrapped() && y > 0) {
            line = lines_[--y];
            group.insert(group.begin(), line);
        }
        const auto size = static_cast<int64_t>(group.size());

        const int64_t cursorRow = yBase_ + y_;
        if (cursorRow >= y && cursorRow < y + size) continue;

        const int64_t lastLineLength = group.back()->getTrimmedLength();
        const std::vector<int64_t> lengths = getNewLineLengths(group, oldCols, newCols);
        // A continuation row at the top of the ring whose head was trimmed away may hold no text.
        if (lengths.empty()) continue;
        const int64_t linesToAdd = static_cast<int64_t>(lengths.size()) - size;

        const int64_t trimmedLines =
            (yBase_ == 0 && y_ != lines_.count() - 1)
                ? std::max<int64_t>(0, y_ - lines_.maxLength() + linesToAdd)
                : std::max<int64_t>(0, lines_.count() - lines_.maxLength() + linesToAdd);

        // With history on the screen nothing pops lines below any more; a group with at least a
        // ring's length of rows below it, once all insertions are made, falls off the top.
        const bool dropped =
            yBase_ > 0 && lines_.count() - (y + size) + countToInsert >= lines_.maxLength();
        if (dropped) {
            countDropped += std::max<int64_t>(linesToAdd, 0);
            followInsertedRows(linesToAdd - trimmedLines, newRows, countToInsert + countDropped);
            continue;
        }

        // The new rows are made at the width they end with: the cells moved into them never reach
        // past it.
        std::vector<BufferLinePointer> newLines;
        for (int64_t i = 0; i < linesToAdd; ++i)
            newLines.push_back(makeBlankLine(newCols, nullPacked, true, group.front()->bidiState()));
        if (!newLines.empty()) {
            toInsert.push_back(InsertionSet{newLines, y + size + countToInsert, false});
            countToInsert += static_cast<int64_t>(newLines.size());
        }
        group.insert(group.end(), newLines.begin(), newLines.end());

        // Move the cells from the end backwards, so no cell is overwritten before it is read.
        int64_t destRow = static_cast<int64_t>(lengths.size()) - 1;
        int64_t destCol = lengths[static_cast<size_t>(destRow)];
        if (destCol == 0 && destRow > 0) {
            --destRow;
            destCol = lengths[static_cast<size_t>(destRow)];
        }
        int64_t srcRow = size - 1;
        int64_t srcCol = lastLineLength;
        const ReflowGroupScope scope(reflowGroup_, group);
        while (srcRow >= 0 && destRow >= 0) {
            const int64_t k = std::min(srcCol, destCol);
            group[destRow]->copyFrom(*group[srcRow], srcCol - k, destCol - k, k);
            destCol -= k;
            if (destCol == 0 && --destRow >= 0) destCol = lengths[static_cast<size_t>(destRow)];
            srcCol -= k;
            if (srcCol == 0 && --srcRow >= 0)
                srcCol = groupRowLength(group, static_cast<size_t>(srcRow), oldCols);
        }

        // A wide character that moved to the next row leaves its old column empty.
        for (size_t i = 0; i < lengths.size(); ++i)
            if (lengths[i] < newCols) group[i]->replacePackedCells(lengths[i], lengths[i] + 1, nullPacked);

        followInsertedRows(linesToAdd - trimmedLines, newRows, countToInsert + countDropped);
    }

    rearrange(toInsert, countToInsert);
}

void Buffer::followInsertedRows(int64_t steps, int64_t newRows, int64_t insertedSoFar) {
    for (; steps > 0; --steps) {
        if (yBase_ == 0) {
            if (y_ < newRows - 1) {
                ++y_;
                // savedY is a screen row and moves as the cursor's row does.
                savedY_ = std::min<int64_t>(savedY_ + 1, newRows - 1);
                lines_.pop();
            } else if (yBase_ < std::min(lines_.maxLength(), lines_.count() + insertedSoFar) - newRows) {
                // Only as far as the ring can hold history: without scrollback the screen stays at 0.
                ++yBase_;
                if (yDisp_ >= 0) ++yDisp_;
            }
        } else if (yBase_ < std::min(lines_.maxLength(), lines_.count() + insertedSoFar) - newRows) {
            if (yBase_ == yDisp_) ++yDisp_;
            ++yBase_;
        }
    }
}

void Buffer::rearrange(const std::vector<InsertionSet>& toInsert, int64_t countToInsert) {
    if (toInsert.empty()) return;

    const int64_t originalCount = lines_.count();
    std::vector<BufferLinePointer> original;
    original.reserve(static_cast<size_t>(originalCount));
    for (int64_t i = 0; i < originalCount; ++i)
        original.push_back(lines_[i]);

    const int64_t newCount = std::min(originalCount + countToInsert, lines_.maxLength());
    lines_.setCount(newCount);

    int64_t oldIndex = originalCount - 1;
    int64_t inserted = 0;
    size_t next = 0;
    // Filled from the bottom; old lines that no longer fit at the top are dropped.
    for (int64_t pos = newCount - 1; pos >= 0;) {
        const bool haveSet = next < toInsert.size() && !toInsert[next].isNull;
        if (haveSet && (oldIndex < 0 || toInsert[next].start > oldIndex + inserted)) {
            const auto& lines = toInsert[next].lines;
            for (auto it = lines.rbegin(); it != lines.rend() && pos >= 0; ++it)
                lines_.set(pos--, *it);
            inserted += static_cast<int64_t>(lines.size());
            ++next;
        } else if (oldIndex >= 0) {
            lines_.set(pos--, std::move(original[static_cast<size_t>(oldIndex--)]));
        } else {
            break;
        }
    }
}

} // namespace pallux
