// Writing printed characters into the buffer at the cursor: auto-wrap, insert mode and the
// pending-wrap position.
#include <algorithm>

#include "engine/screen/Buffer.h"
#include "engine/screen/BufferOwner.h"
#include "platform/log/Fatal.h"

namespace pallux {

namespace {

constexpr uint64_t semanticBits = PackedCell::semanticMask << PackedCell::semanticShift;
constexpr uint64_t protectedBit = uint64_t(1) << PackedCell::protectedShift;

PackedCell withSemanticCode(PackedCell cell, uint8_t code) {
    cell.rawValue = (cell.rawValue & ~semanticBits) | (uint64_t(code & PackedCell::semanticMask) << PackedCell::semanticShift);
    return cell;
}

} // namespace

int64_t Buffer::rightLimit() const { return marginMode_ ? marginRight_ : cols_ - 1; }

void Buffer::wrapCursorToNextRow() {
    x_ = marginMode_ ? marginLeft_ : 0;
    if (y_ == scrollBottom_) {
        if (terminal_) terminal_->scroll(*this, 1, true);
        return;
    }
    // Below the region the wrap moves on like a line feed does there, and stays on the last row
    // instead of scrolling a region the cursor is not in.
    if (y_ + 1 >= rows_) return;
    const auto& from = lines_[yBase_ + y_];
    const BidiPresentationState bidi = from->bidiState();
    ++y_;
    const auto& to = lines_[yBase_ + y_];
    if (!to->isWrapped()) to->setIsWrapped(true);
    if (!(to->bidiState() == bidi)) to->setBidiState(bidi);
}

bool Buffer::insertCharacter(PackedCell cell) {
    cell = withSemanticCode(cell, semanticCode_);
    if (characterProtection_) cell.rawValue |= protectedBit;
    const int64_t n = cell.widthStateCode() == 1 ? 2 : 1;
    const int64_t right = rightLimit();
    if (x_ + n - 1 > right) {
        // Between one-column margins a wide character fits on no row: it is dropped, as without
        // wraparound, instead of leaving a left half with no room for its right half.
        if (n == 2 && right - (marginMode_ ? marginLeft_ : 0) < 1) return false;
        if (wraparound_) {
            wrapCursorToNextRow();
        } else if (n == 2) {
            return false;
        } else {
            x_ = right;
        }
    }
    const int64_t row = yBase_ + y_;
    const auto& line = lines_[row];
    if (insertMode_) line->insertPackedCells(x_, n, right, PackedCell::make(0, 0, cell.styleId(), 0, false, 0, 0));
    if (x_ >= cols_) x_ = cols_ - 1;
    if (line->hasImages()) clearImagesFromLine(row);
    const int64_t count = line->count();
    const int64_t at = x_;
    const int64_t lastIndex = std::min(at + n - 1, count - 1);
    const PackedCell first = line->packedCell(x_);
    const PackedCell last = line->packedCell(lastIndex);
    line->storePacked(x_, cell);
    ++x_;
    if (n == 2 && x_ < cols_) {
        PackedCell second = PackedCell::make(0, 0, cell.styleId(), 2, cell.isProtected(), cell.payloadCode(),
                                             cell.semanticContentCode());
        line->storePacked(x_, second);
        ++x_;
    }
    if (first.widthStateCode() != 0 || last.widthStateCode() != 0)
        line->repairSeamsForWriteSlow(at, first, lastIndex, last, count);
    return true;
}

template <class Store> int64_t Buffer::insertAsciiCells(int64_t total, Store store) {
    if (bulkInsertBlocked_) return 0;
    const int64_t right = rightLimit();
    int64_t taken = 0;
    while (taken < total) {
        if (x_ > right) {
            if (!wraparound_) return taken;
            wrapCursorToNextRow();
        }
        const int64_t k = std::min(right - x_ + 1, total - taken);
        const int64_t row = yBase_ + y_;
        BufferLine& line = *lines_[row];
        if (line.hasImages()) clearImagesFromLine(row);
        store(line, x_, taken, k);
        x_ += k;
        taken += k;
    }
    return taken;
}

int64_t Buffer::insertAsciiRunAcrossRows(std::span<const uint8_t> bytes, uint16_t styleID, uint16_t payloadCode) {
    const PackedCell base = PackedCell::make(0, 0, styleID, 0, false, payloadCode, semanticCode_);
    return insertAsciiCells(
        static_cast<int64_t>(bytes.size()), [&](BufferLine& line, int64_t x, int64_t from, int64_t k) {
            line.storeAsciiRun(x, bytes.subspan(static_cast<size_t>(from), static_cast<size_t>(k)), base);
        });
}

int64_t Buffer::insertRepeatedAsciiCell(uint8_t byte, int64_t count, uint16_t styleID, uint16_t payloadCode) {
    const PackedCell cell =
        PackedCell::make(0, byte, styleID, 0, false, payloadCode, semanticCode_);
    return insertAsciiCells(count, [&](BufferLine& line, int64_t x, int64_t, int64_t k) {
        PLATFORM_PRECONDITION(x + k <= line.count(), "Buffer: repeated cells outside the row");
        // What storeAsciiRun does at the ends of what it writes: a wide character cut in two loses
        // the half left over.
        if (x > 0 && line.packedCell(x).widthStateCode() == 2) line.clearWideHalf(x - 1);
        if (x + k < line.count() && line.packedCell(x + k).widthStateCode() == 2) line.clearWideHalf(x + k);
        line.fill(cell, x, k);
    });
}

int64_t Buffer::insertCellRun(std::span<const uint64_t> cells) {
    if (bulkInsertBlocked_) return 0;
    const int64_t left = marginMode_ ? marginLeft_ : 0;
    const int64_t right = rightLimit();
    const auto total = static_cast<int64_t>(cells.size());
    const auto isRightHalf = [&](int64_t at) {
        return PackedCell{cells[static_cast<size_t>(at)]}.widthStateCode() == 2;
    };
    int64_t taken = 0;
    while (taken < total) {
        const int64_t w = taken + 1 < total && isRightHalf(taken + 1) ? 2 : 1;
        if (w > right - left + 1) break;
        if (x_ + w - 1 > right) {
            if (!wraparound_) break;
            wrapCursorToNextRow();
        }
        // As many columns as the row has room for, less the left half of a character cut there.
        int64_t used = std::min(right - x_ + 1, total - taken);
        if (taken + used < total && isRightHalf(taken + used)) --used;
        const int64_t row = yBase_ + y_;
        const auto& line = lines_[row];
        if (line->hasImages()) clearImagesFromLine(row);
        if (x_ > 0 && line->packedCell(x_).widthStateCode() == 2) line->clearWideHalf(x_ - 1);
        if (x_ + used < line->count() && line->packedCell(x_ + used).widthStateCode() == 2)
            line->clearWideHalf(x_ + used);
        line->storeCells(x_, cells.subspan(static_cast<size_t>(taken), static_cast<size_t>(used)));
        x_ += used;
        taken += used;
    }
    return taken;
}

} // namespace pallux
