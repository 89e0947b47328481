#include "engine/screen/BufferLine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/screen/Buffer.h"
#include "platform/log/Fatal.h"
#include "platform/unicode/Utf8.h"

namespace pallux {

namespace {

// Bits 0-25 (kind and content) and 42-43 (width state): what a seam repair clears, keeping the style,
// protection, payload and semantic code.
constexpr uint64_t seamClearMask = ~(((uint64_t(1) << 26) - 1) | (uint64_t(3) << PackedCell::widthShift));

bool isCharacterCell(PackedCell cell, const CellArena& arena) {
    if (cell.kind() == PackedCell::scalar) return cell.content() != 0;
    if (cell.kind() == PackedCell::grapheme) {
        const auto* scalars = arena.grapheme(cell.content());
        return scalars && !scalars->empty() && scalars->front() != 0;
    }
    return false;
}

bool isDefaultColorBytes(const AttributeEntry& e, int at) {
    return e[at + 3] == 2 && e[at] == 0 && e[at + 1] == 0 && e[at + 2] == 0;
}

} // namespace

PackedCell BufferLine::packedBlankCell(CellArena& arena, const Attribute& attribute) {
    const char32_t nul = 0;
    return arena.pack(attribute, std::u32string_view(&nul, 1), RenderSnapshotWidthState::narrow, 0, 0, false)
        .value_or(PackedCell());
}

BufferLine::BufferLine(int64_t cols, PackedCell packedFill, std::optional<PackedCell> blankTailCell,
                       bool isWrapped, BidiPresentationState bidiState, std::shared_ptr<CellArena> arena)
    : renderIdentity_(std::make_shared<const RenderIdentity>()), isWrapped_(isWrapped), bidiState_(bidiState),
      storage_(std::make_unique<CellStoragePage>(
          std::move(arena), static_cast<size_t>(std::max<int64_t>(cols, 0)), packedFill)) {
    if (blankTailCell) {
        usedLength_ = 0;
        usedStart_ = count();
        tailBlankCell_ = *blankTailCell;
    } else {
        setWholeRowWritten();
    }
}

namespace {
struct PackedFill {
    PackedCell fill;
    std::optional<PackedCell> tail;
};

PackedFill packFill(CellArena& arena, const std::optional<CharData>& fillData) {
    const CharData& data = fillData ? *fillData : CharData::Null;
    auto packed = arena.pack(data);
    PLATFORM_PRECONDITION(packed.has_value(), "BufferLine: fill cell cannot be packed");
    const PackedCell blank = BufferLine::packedBlankCell(arena, data.attribute);
    if (*packed == blank) return {*packed, *packed};
    return {*packed, std::nullopt};
}
} // namespace

BufferLine::BufferLine(int64_t cols, const std::optional<CharData>& fillData, bool isWrapped,
                       BidiPresentationState bidiState, std::shared_ptr<CellArena> arena)
    : BufferLine(cols, PackedCell(), std::nullopt, isWrapped, bidiState, arena) {
    const PackedFill f = packFill(*storage_->arena(), fillData);
    std::fill(storage_->cells().begin(), storage_->cells().end(), f.fill);
    if (f.tail) {
        usedLength_ = 0;
        usedStart_ = count();
        tailBlankCell_ = *f.tail;
    }
}

BufferLine::BufferLine(int64_t cols, const std::optional<CharData>& fillData, bool isWrapped,
                       BidiPresentationState bidiState)
    : BufferLine(cols, fillData, isWrapped, bidiState, std::make_shared<CellArena>(65535, 65535)) {}

std::shared_ptr<BufferLine> BufferLine::from(const BufferLine& other) {
    auto line = std::make_shared<BufferLine>(0, PackedCell(), std::nullopt, other.isWrapped_,
                                             other.bidiState_, other.arena());
    line->storage_ = CellStoragePage::copying(*other.storage_);
    line->usedStart_ = other.usedStart_;
    line->usedLength_ = other.usedLength_;
    line->tailBlankCell_ = other.tailBlankCell_;
    line->renderMode_ = other.renderMode_;
    line->semanticMarks_ = other.semanticMarks_;
    line->hardContinuationGroup_ = other.hardContinuationGroup_;
    line->images_ = other.images_;
    return line;
}

void BufferLine::setIsWrapped(bool value) {
    if (isWrapped_ == value) return;
    isWrapped_ = value;
    bump(1);
}

void BufferLine::setBidiState(const BidiPresentationState& value) {
    if (bidiState_ == value) return;
    bidiState_ = value;
    bump(1);
}

void BufferLine::setRenderMode(RenderLineMode value) {
    if (renderMode_ == value) return;
    renderMode_ = value;
    bump(metadataStep);
}

void BufferLine::setSemanticHardContinuationGroup(std::optional<uint64_t> group) {
    if (hardContinuationGroup_ == group) return;
    hardContinuationGroup_ = group;
    bump(metadataStep);
}

void BufferLine::attach(std::shared_ptr<TerminalImage> image) {
    if (!images_) images_.emplace();
    images_->push_back(std::move(image));
    bump(metadataStep);
}

bool BufferLine::clearImages() {
    const bool had = hasImages();
    images_.reset();
    if (had) bump(metadataStep);
    return had;
}

std::string BufferLine::debugDescription() const {
    std::string out;
    const CellArena& a = *arena();
    for (PackedCell c : storage_->cells())
        out += a.text(c);
    return out;
}

// Cells

CharData BufferLine::operator[](int64_t index) const {
    const int64_t n = count();
    if (n == 0) return CharData::Null;
    const int64_t i = std::clamp<int64_t>(index, 0, n - 1);
    return arena()->unpack(packedCell(i));
}

PackedCell BufferLine::packOrDie(const CharData& data) const {
    auto packed = arena()->pack(data);
    PLATFORM_PRECONDITION(packed.has_value(), "BufferLine: cell cannot be packed");
    return *packed;
}

void BufferLine::widenRange(int64_t start, int64_t end) {
    usedStart_ = std::max<int64_t>(0, std::min(usedStart_, start));
    usedLength_ = std::min(count(), std::max(usedLength_, end));
}

void BufferLine::set(int64_t index, const CharData& data) {
    PLATFORM_PRECONDITION(index >= 0, "BufferLine: negative cell index");
    const PackedCell packed = packOrDie(data);
    const int64_t n = count();
    if (n == 0) return;
    if (index >= n) {
        std::puts(
            "BufferLine: You passed an index out of range, adjusting to prevent crash, but you should debug");
        index = n - 1;
    }
    storage_->cells()[static_cast<size_t>(index)] = packed;
    widenRange(index, index + 1);
    bump(1);
}

void BufferLine::storePacked(int64_t index, PackedCell cell) {
    storage_->cells()[static_cast<size_t>(index)] = cell;
    widenRange(index, index + 1);
    bump(1);
}

void BufferLine::storeAsciiRun(int64_t at, std::span<const uint8_t> bytes, PackedCell base) {
    const auto k = static_cast<int64_t>(bytes.size());
    PLATFORM_PRECONDITION(at >= 0 && at + k <= count(), "BufferLine: run outside the row");
    PackedCell* out = storage_->cells().data() + at;
    const uint64_t raw = base.rawValue & ~(PackedCell::contentMask << PackedCell::contentShift);
    // A plain loop over independent words: the compiler turns it into vector code.
    for (int64_t i = 0; i < k; ++i)
        out[i].rawValue = raw | (uint64_t(bytes[static_cast<size_t>(i)]) << PackedCell::contentShift);
    widenRange(at, at + k);
    bump(1);
}

void BufferLine::storeScalarRun(int64_t at, std::span<const uint32_t> scalars, std::span<const uint8_t> widths,
                                PackedCell base) {
    PLATFORM_PRECONDITION(scalars.size() == widths.size(), "BufferLine: scalar and width counts differ");
    const uint64_t raw = base.rawValue & ~(PackedCell::contentMask << PackedCell::contentShift) &
                         ~(PackedCell::widthMask << PackedCell::widthShift);
    auto cells = storage_->cells();
    int64_t x = at;
    for (size_t i = 0; i < scalars.size(); ++i) {
        const uint8_t w = widths[i];
        PLATFORM_PRECONDITION(w == 1 || w == 2, "BufferLine: scalar width other than 1 or 2");
        PLATFORM_PRECONDITION(x >= 0 && x + w <= count(), "BufferLine: run outside the row");
        const uint64_t first = raw | (uint64_t(scalars[i] & PackedCell::contentMask) << PackedCell::contentShift) |
                               (uint64_t(w == 2 ? 1 : 0) << PackedCell::widthShift);
        cells[static_cast<size_t>(x)].rawValue = first;
        if (w == 2) cells[static_cast<size_t>(x + 1)].rawValue = raw | (uint64_t(2) << PackedCell::widthShift);
        x += w;
    }
    widenRange(at, x);
    bump(1);
}

void BufferLine::clearWideHalf(int64_t index) {
    clearCellForSeam(index);
    bump(1);
}

std::vector<CharData> BufferLine::getData() const {
    std::vector<CharData> out;
    out.reserve(static_cast<size_t>(count()));
    const CellArena& a = *arena();
    for (PackedCell c : storage_->cells())
        out.push_back(a.unpack(c));
    return out;
}

bool BufferLine::hasContent(int64_t index) const {
    const PackedCell c = packedCell(index);
    if (c.kind() == PackedCell::paletteBlank || c.kind() == PackedCell::rgbBlank) return true;
    const CellArena& a = *arena();
    if (isCharacterCell(c, a)) return true;
    // A NUL or an empty cluster still shows when its style does.
    const AttributeEntry& e = a.attributeEntry(c.styleId());
    return e[9] != 0 || e[13] != 0xFF || !isDefaultColorBytes(e, 4) || !isDefaultColorBytes(e, 0) ||
           e[8] != 0;
}

bool BufferLine::hasAnyContent() const {
    for (int64_t i = 0; i < count(); ++i)
        if (hasContent(i)) return true;
    return false;
}

int64_t BufferLine::getTrimmedLength() const {
    const CellArena& a = *arena();
    for (int64_t i = count() - 1; i >= 0; --i) {
        const PackedCell c = packedCell(i);
        if (isCharacterCell(c, a)) return i + c.width();
    }
    return 0;
}

std::string BufferLine::translateToString(bool trimRight, int64_t startCol, int64_t endCol,
                                          bool skipNullCellsFollowingWide,
                                          const CharacterProvider& characterProvider,
                                          const TextProvider& textProvider) const {
    const CellArena& a = *arena();
    auto cellText = [&](int64_t i) -> std::string {
        const PackedCell c = packedCell(i);
        if (textProvider) return textProvider(a.unpack(c));
        if (characterProvider) return platform::Utf8::encode(characterProvider(a.unpack(c)));
        return a.text(c);
    };
    int64_t end = endCol < 0 ? count() : endCol;
    std::string out;
    if (!skipNullCellsFollowingWide) {
        if (trimRight) end = std::max(startCol, std::min(getTrimmedLength(), end));
        for (int64_t i = startCol; i < end; ++i)
            out += cellText(i);
        return out;
    }
    if (trimRight) {
        int64_t limit = 0;
        bool found = false;
        for (int64_t i = count() - 1; i >= 0; --i) {
            const PackedCell c = packedCell(i);
            if (!isCharacterCell(c, a)) continue;
            limit = i + std::min<int64_t>(c.width(), count() - i);
            found = true;
            break;
        }
        end = std::min(end, found ? limit : 0);
        if (end < startCol) return out;
    }
    const int64_t stop = std::max(end, startCol);
    for (int64_t i = startCol; i < stop; ++i) {
        const PackedCell c = packedCell(i);
        if (c.content() == 0 && i >= 1 && packedCell(i - 1).widthStateCode() == 1) continue;
        out += cellText(i);
        if (c.widthStateCode() == 1 && i + 1 < end && packedCell(i + 1).content() == 0) ++i;
    }
    return out;
}

// Editing

void BufferLine::fill(PackedCell value) {
    std::fill(storage_->cells().begin(), storage_->cells().end(), value);
    setWholeRowWritten();
    bump(1);
}

void BufferLine::fill(const CharData& value) {
    fill(packOrDie(value));
}

void BufferLine::fill(PackedCell value, int64_t atCol, int64_t len) {
    if (len > 0) {
        auto cells = storage_->cells();
        std::fill(cells.begin() + atCol, cells.begin() + atCol + len, value);
        widenRange(atCol, atCol + len);
    }
    bump(1);
}

void BufferLine::fill(const CharData& value, int64_t atCol, int64_t len) {
    fill(packOrDie(value), atCol, len);
}

void BufferLine::replacePackedCells(int64_t start, int64_t end, PackedCell fill) {
    end = std::min(end, count());
    if (start < end) {
        auto cells = storage_->cells();
        std::fill(cells.begin() + start, cells.begin() + end, fill);
        widenRange(start, end);
    }
    bump(1);
}

void BufferLine::replaceCells(int64_t start, int64_t end, const CharData& fillData) {
    replacePackedCells(start, end, packOrDie(fillData));
}

void BufferLine::insertPackedCells(int64_t pos, int64_t n, int64_t rightMargin, PackedCell fill) {
    const int64_t end = rightMargin + 1;
    PLATFORM_PRECONDITION(end >= 1 && end <= count(), "BufferLine: insert margin outside the row");
    PLATFORM_PRECONDITION(pos >= 0, "BufferLine: negative insert position");
    n = std::max<int64_t>(n, 0);
    pos %= end;
    repairWideSeam(pos);
    repairWideSeam(end);
    auto cells = storage_->cells();
    const int64_t span = end - pos;
    if (n < span) {
        repairWideSeam(end - n);
        std::memmove(cells.data() + pos + n, cells.data() + pos,
                     static_cast<size_t>(span - n) * sizeof(PackedCell));
        std::fill(cells.begin() + pos, cells.begin() + pos + n, fill);
    } else {
        std::fill(cells.begin() + pos, cells.begin() + end, fill);
    }
    marksShift(pos, n, rightMargin);
    bump(1);
    setWholeRowWritten();
}

void BufferLine::insertCells(int64_t pos, int64_t n, int64_t rightMargin, const CharData& fillData) {
    insertPackedCells(pos, n, rightMargin, packOrDie(fillData));
}

void BufferLine::deletePackedCells(int64_t pos, int64_t n, int64_t rightMargin, PackedCell fill) {
    const int64_t end = rightMargin + 1;
    PLATFORM_PRECONDITION(end >= 1 && end <= count(), "BufferLine: delete margin outside the row");
    PLATFORM_PRECONDITION(pos >= 0, "BufferLine: negative delete position");
    n = std::max<int64_t>(n, 0);
    repairWideSeam(pos);
    repairWideSeam(pos + n);
    repairWideSeam(end);
    auto cells = storage_->cells();
    if (n < end - (pos % end)) {
        // A position right of the margin moves nothing; the margin's last n cells are still blanked.
        if (pos + n < end)
            std::memmove(cells.data() + pos, cells.data() + pos + n,
                         static_cast<size_t>(end - pos - n) * sizeof(PackedCell));
        std::fill(cells.begin() + (end - n), cells.begin() + end, fill);
    } else if (pos < end) {
        std::fill(cells.begin() + pos, cells.begin() + end, fill);
    }
    marksShift(pos, -n, rightMargin);
    bump(1);
    setWholeRowWritten();
}

void BufferLine::deleteCells(int64_t pos, int64_t n, int64_t rightMargin, const CharData& fillData) {
    deletePackedCells(pos, n, rightMargin, packOrDie(fillData));
}

void BufferLine::resize(int64_t cols, PackedCell fill) {
    cols = std::max<int64_t>(cols, 0);
    const int64_t old = count();
    if (cols == old) {
        setWholeRowWritten();
        return;
    }
    uint64_t step = 1;
    if (cols < old) {
        const auto cells = storage_->cells();
        const bool visible =
            std::any_of(cells.begin() + cols, cells.end(), [](PackedCell c) { return c.rawValue != 0; });
        step = visible ? 1 : metadataStep;
    } else {
        step = fill.rawValue == 0 ? metadataStep : 1;
    }
    storage_ = storage_->resized(static_cast<size_t>(cols), fill);
    if (cols < old) {
        marksClampTo(cols);
        // A cut between the halves of a wide character leaves neither.
        if (cols > 0 && packedCell(cols - 1).widthStateCode() == 1) clearCellForSeam(cols - 1);
    }
    bump(step);
    setWholeRowWritten();
}

void BufferLine::resize(int64_t cols, const CharData& fillData) {
    resize(cols, packOrDie(fillData));
}

bool BufferLine::removeMarksInRange(int64_t start, int64_t len) {
    const auto before = semanticMarks_.size();
    std::erase_if(semanticMarks_,
                  [&](const SemanticMark& m) { return m.column >= start && m.column < start + len; });
    return semanticMarks_.size() != before;
}

bool BufferLine::sortMarks() {
    auto byColumn = [](const SemanticMark& a, const SemanticMark& b) { return a.column < b.column; };
    if (std::is_sorted(semanticMarks_.begin(), semanticMarks_.end(), byColumn)) return false;
    std::stable_sort(semanticMarks_.begin(), semanticMarks_.end(), byColumn);
    return true;
}

void BufferLine::copyFrom(BufferLine& src, int64_t srcCol, int64_t dstCol, int64_t len) {
    const bool self = &src == this;
    const bool wholeRow = srcCol == 0 && dstCol == 0 && len >= count();
    const std::optional<uint64_t> srcGroup = src.hardContinuationGroup_;
    PLATFORM_PRECONDITION(
        len <= 0 || (srcCol >= 0 && dstCol >= 0 && srcCol + len <= src.count() && dstCol + len <= count()),
        "BufferLine: copy range outside the line");
    if (len > 0)
        storage_->copyCells(src.storage(), static_cast<size_t>(srcCol), static_cast<size_t>(dstCol), len);

    std::vector<SemanticMark> moved;
    for (const auto& m : src.semanticMarks_)
        if (m.column >= srcCol && m.column < srcCol + len) moved.push_back(m);

    std::optional<Buffer::RawSemanticOrigin> origin;
    if (!moved.empty() && owningBuffer()) origin = owningBuffer()->rawSemanticOrigin();

    if (self) {
        const auto before = semanticMarks_.size();
        std::erase_if(semanticMarks_, [&](const SemanticMark& m) {
            return (m.column >= srcCol && m.column < srcCol + len) ||
                   (m.column >= dstCol && m.column < dstCol + len);
        });
        if (semanticMarks_.size() != before) bump(metadataStep);
    } else {
        if (src.removeMarksInRange(srcCol, len)) src.bump(metadataStep);
        if (removeMarksInRange(dstCol, len)) bump(metadataStep);
    }

    bool originMoved = false;
    for (const auto& m : moved) {
        const SemanticMark placed{m.kind, m.column - srcCol + dstCol, m.group};
        const bool isOrigin =
            origin && origin->line.get() == &src && origin->kind == m.kind && origin->column == m.column;
        auto existing = std::find_if(semanticMarks_.begin(), semanticMarks_.end(),
                                     [&](const SemanticMark& e) { return e.kind == m.kind; });
        if (existing == semanticMarks_.end()) {
            semanticMarks_.push_back(placed);
            bump(metadataStep);
            originMoved = originMoved || isOrigin;
            continue;
        }
        const bool existingIsOrigin = origin && origin->line.get() == this && origin->kind == m.kind &&
                                      existing->column == origin->column;
        if (isOrigin && !existingIsOrigin) {
            semanticMarks_.erase(existing);
            bump(metadataStep);
            semanticMarks_.push_back(placed);
            bump(metadataStep);
            originMoved = true;
        }
    }
    if (sortMarks()) bump(metadataStep);
    if (originMoved && !self) owningBuffer()->setSemanticPromptStartLine(shared_from_this());

    if (wholeRow) {
        if (hardContinuationGroup_ != srcGroup) {
            hardContinuationGroup_ = srcGroup;
            bump(metadataStep);
        }
        if (!self && srcGroup) {
            src.hardContinuationGroup_.reset();
            src.bump(metadataStep);
        }
    }
    bump(1);
    if (len > 0) widenRange(dstCol, dstCol + len);
}

PackedCell BufferLine::reencodeBlank(PackedCell blank, const CellArena& from) const {
    const bool backgroundOnly =
        blank.kind() == PackedCell::paletteBlank || blank.kind() == PackedCell::rgbBlank;
    return packedBlankCell(*arena(), backgroundOnly ? CellArena::blankAttribute(blank)
                                                    : from.attribute(blank.styleId()));
}

void BufferLine::copyFrom(const BufferLine& line) {
    const bool sameArena = line.arena() == arena();
    if (&line != this) {
        if (sameArena && line.count() == count()) {
            storage_->copyCells(line.storage(), 0, 0, count());
        } else if (sameArena) {
            storage_ = CellStoragePage::copying(line.storage());
        } else {
            auto page = std::make_unique<CellStoragePage>(arena(), line.storage().count(), PackedCell());
            page->copyCells(line.storage(), 0, 0, line.count());
            storage_ = std::move(page);
        }
        usedStart_ = line.usedStart_;
        usedLength_ = line.usedLength_;
        tailBlankCell_ = sameArena ? line.tailBlankCell_ : reencodeBlank(line.tailBlankCell_, *line.arena());
    }
    if (isWrapped_ != line.isWrapped_) {
        isWrapped_ = line.isWrapped_;
        bump(1);
    }
    if (semanticMarks_ != line.semanticMarks_) {
        semanticMarks_ = line.semanticMarks_;
        bump(metadataStep);
    }
    if (hardContinuationGroup_ != line.hardContinuationGroup_) {
        hardContinuationGroup_ = line.hardContinuationGroup_;
        bump(metadataStep);
    }
    if (bidiState_ != line.bidiState_) {
        bidiState_ = line.bidiState_;
        bump(1);
    }
    bump(1);
}

void BufferLine::clearCellForSeam(int64_t index) {
    auto& cell = storage_->cells()[static_cast<size_t>(index)];
    cell.rawValue &= seamClearMask;
}

void BufferLine::repairWideSeam(int64_t at) {
    const int64_t n = count();
    if (at < 1 || at > n) return;
    if (packedCell(at - 1).widthStateCode() != 1) return;
    clearCellForSeam(at - 1);
    if (at < n && packedCell(at).widthStateCode() == 2) clearCellForSeam(at);
    bump(1);
}

void BufferLine::repairSeamsForWriteSlow(int64_t at, PackedCell first, int64_t lastIndex, PackedCell last,
                                         int64_t cellCount) {
    bool repaired = false;
    if (first.widthStateCode() == 2 && at > 0 && packedCell(at - 1).widthStateCode() == 1) {
        clearCellForSeam(at - 1);
        repaired = true;
    }
    if (last.widthStateCode() == 1 && lastIndex + 1 < cellCount &&
        packedCell(lastIndex + 1).widthStateCode() == 2) {
        clearCellForSeam(lastIndex + 1);
        repaired = true;
    }
    if (repaired) bump(1);
}

// Marks

void BufferLine::setSemanticMark(SemanticPromptKind kind, int64_t column, uint64_t group) {
    const auto before = semanticMarks_.size();
    std::erase_if(semanticMarks_, [&](const SemanticMark& m) { return m.kind == kind; });
    if (semanticMarks_.size() != before) bump(metadataStep);
    semanticMarks_.push_back({kind, column, group});
    bump(metadataStep);
    if (sortMarks()) bump(metadataStep);
}

void BufferLine::marksShift(int64_t from, int64_t by, int64_t rightMargin) {
    if (by == 0 || semanticMarks_.empty()) return;
    bool changed = false;
    for (auto& m : semanticMarks_) {
        if (m.column < from || m.column > rightMargin) continue;
        const int64_t shifted = std::min(rightMargin, std::max(from, m.column + by));
        if (shifted != m.column) {
            m.column = shifted;
            changed = true;
        }
    }
    if (changed) bump(metadataStep);
}

void BufferLine::marksClampTo(int64_t width) {
    if (semanticMarks_.empty()) return;
    if (width <= 0) {
        semanticMarks_.clear();
        bump(metadataStep);
        return;
    }
    bool changed = false;
    for (auto& m : semanticMarks_) {
        const int64_t clamped = std::min(width - 1, std::max<int64_t>(0, m.column));
        if (clamped != m.column) {
            m.column = clamped;
            changed = true;
        }
    }
    if (changed) bump(metadataStep);
}

// Arenas, snapshots, recycling

void BufferLine::adoptArena(const std::shared_ptr<CellArena>& newArena) {
    if (arena() == newArena) return;
    auto page = std::make_unique<CellStoragePage>(newArena, storage_->count(), PackedCell());
    page->copyCells(*storage_, 0, 0, count());
    const auto oldArena = arena();
    storage_ = std::move(page);
    tailBlankCell_ = reencodeBlank(tailBlankCell_, *oldArena);
}

void BufferLine::copyForSnapshot(const BufferLine& from, const std::shared_ptr<CellArena>& snapshotArena) {
    if (&from != this) {
        if (arena() != snapshotArena || count() != from.count()) {
            storage_ = CellStoragePage::copyingPacked(from.storage(), snapshotArena);
        } else if (count() > 0) {
            PLATFORM_PRECONDITION(snapshotArena->preservesEncoding(*from.arena()),
                                  "snapshot arena is behind the live arena");
            std::memcpy(storage_->cells().data(), from.storage().cells().data(),
                        static_cast<size_t>(count()) * sizeof(PackedCell));
        }
        usedStart_ = from.usedStart_;
        usedLength_ = from.usedLength_;
        tailBlankCell_ = from.tailBlankCell_;
    }
    setIsWrapped(from.isWrapped_);
    setBidiState(from.bidiState_);
    setRenderMode(from.renderMode_);
    if (!semanticMarks_.empty()) {
        semanticMarks_.clear();
        bump(metadataStep);
    }
    setSemanticHardContinuationGroup(std::nullopt);
    if (images_) {
        const bool had = !images_->empty();
        images_.reset();
        if (had) bump(metadataStep);
    }
    bump(1);
}

bool BufferLine::recycle(PackedCell clearCell, bool isWrapped, const BidiPresentationState& bidiState) {
    auto cells = storage_->cells();
    const bool wholeRowWritten = usedStart_ == 0 && usedLength_ == count();
    if (clearCell != tailBlankCell_ || wholeRowWritten) {
        std::fill(cells.begin(), cells.end(), clearCell);
    } else if (usedLength_ > usedStart_) {
        std::fill(cells.begin() + usedStart_, cells.begin() + usedLength_, clearCell);
    }
    tailBlankCell_ = clearCell;
    usedLength_ = 0;
    usedStart_ = count();
    const bool hadImages = hasImages();
    images_.reset();
    semanticMarks_.clear();
    hardContinuationGroup_.reset();
    isWrapped_ = isWrapped;
    bidiState_ = bidiState;
    renderMode_ = RenderLineMode::single;
    ++recycleGeneration_;
    bump(1);
    return hadImages;
}

} // namespace pallux
