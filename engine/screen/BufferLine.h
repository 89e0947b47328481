#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/screen/BidiPresentationState.h"
#include "engine/screen/CellArena.h"
#include "engine/screen/CellStoragePage.h"
#include "engine/screen/CharData.h"
#include "engine/screen/SemanticPrompt.h"
#include "engine/screen/TerminalImage.h"

namespace pallux {

class Buffer;

// A line's weak way back to its buffer. The buffer clears `buffer` when it is destroyed, so lines
// that outlive it see null.
struct BufferRef {
    Buffer* buffer = nullptr;
};

// One row of the grid: packed cells plus the row's wrap flag, bidi state, line size, semantic
// marks, hard-continuation group and images. `generation` only grows: +1 for a change of cells,
// the wrap flag or the bidi state, +2^40 for marks, group, render mode, images and width changes
// that alter no cell. Renderers compare (identity, generation) pairs to find changed rows.
class BufferLine : public std::enable_shared_from_this<BufferLine> {
public:
    // Compared by address; made with the line and never replaced.
    class RenderIdentity {};

    enum class RenderLineMode : uint8_t { single, doubleWidth, doubledTop, doubledDown };

    using Images = std::vector<std::shared_ptr<TerminalImage>>;
    using CharacterProvider = std::function<std::u32string(const CharData&)>;
    using TextProvider = std::function<std::string(const CharData&)>;

    static constexpr uint64_t metadataStep = uint64_t(1) << 40;

    // Every cell = packedFill. With a blank tail cell the written range starts empty and the tail
    // blank is that cell (callers pass the fill itself); without, the whole row counts as written.
    BufferLine(int64_t cols, PackedCell packedFill, std::optional<PackedCell> blankTailCell, bool isWrapped,
               BidiPresentationState bidiState, std::shared_ptr<CellArena> arena);
    // Filled with `fillData` (CharData::Null when none); a fill that equals the packed blank of its
    // attribute makes a blank line.
    BufferLine(int64_t cols, const std::optional<CharData>& fillData, bool isWrapped,
               BidiPresentationState bidiState, std::shared_ptr<CellArena> arena);
    // The same in a private arena of its own.
    BufferLine(int64_t cols, const std::optional<CharData>& fillData, bool isWrapped,
               BidiPresentationState bidiState);
    // A copy of another line with a new identity, no owner and generation 0.
    static std::shared_ptr<BufferLine> from(const BufferLine& other);

    BufferLine(const BufferLine&) = delete;
    BufferLine& operator=(const BufferLine&) = delete;

    // state
    const std::shared_ptr<const RenderIdentity>& renderIdentity() const { return renderIdentity_; }
    uint64_t generation() const { return generation_; }
    int64_t count() const { return static_cast<int64_t>(storage_->count()); }

    bool isWrapped() const { return isWrapped_; }
    void setIsWrapped(bool value);
    const BidiPresentationState& bidiState() const { return bidiState_; }
    void setBidiState(const BidiPresentationState& value);
    RenderLineMode renderMode() const { return renderMode_; }
    void setRenderMode(RenderLineMode value);

    const std::vector<SemanticMark>& semanticMarks() const { return semanticMarks_; }
    std::optional<uint64_t> semanticHardContinuationGroup() const { return hardContinuationGroup_; }
    void setSemanticHardContinuationGroup(std::optional<uint64_t> group);

    const std::shared_ptr<BufferRef>& owningBufferRef() const { return owningBufferRef_; }
    void setOwningBufferRef(std::shared_ptr<BufferRef> ref) { owningBufferRef_ = std::move(ref); }
    // The owning buffer, when it is still alive.
    Buffer* owningBuffer() const { return owningBufferRef_ ? owningBufferRef_->buffer : nullptr; }
    uint64_t recycleGeneration() const { return recycleGeneration_; }

    CellStoragePage& storage() { return *storage_; }
    const CellStoragePage& storage() const { return *storage_; }
    const std::shared_ptr<CellArena>& arena() const { return storage_->arena(); }
    int64_t usedStart() const { return usedStart_; }
    int64_t usedLength() const { return usedLength_; }
    PackedCell tailBlankCell() const { return tailBlankCell_; }

    const std::optional<Images>& images() const { return images_; }
    bool hasImages() const { return images_.has_value() && !images_->empty(); }
    // Appends an image slice; +2^40.
    void attach(std::shared_ptr<TerminalImage> image);
    // Drops every image; +2^40 when there were any. Answers whether there were.
    bool clearImages();

    // The text of every cell, each as the arena gives it.
    std::string debugDescription() const;

    // cells
    // Unpacked cell; an index past the end reads the last cell.
    CharData operator[](int64_t index) const;
    // Packs and stores a cell; an index past the end writes the last cell after a warning line.
    void set(int64_t index, const CharData& data);
    PackedCell packedCell(int64_t index) const { return storage_->cells()[static_cast<size_t>(index)]; }
    // Stores a packed cell at an index within the row, widening the written range; +1.
    void storePacked(int64_t index, PackedCell cell);
    // Stores one one-column cell per byte from `at`: `base` with the byte as its scalar; +1.
    void storeAsciiRun(int64_t at, std::span<const uint8_t> bytes, PackedCell base);
    // Stores scalars of width 1 or 2 from `at`, a wide one as its two halves; `base` gives style,
    // payload and semantic code; +1.
    void storeScalarRun(int64_t at, std::span<const uint32_t> scalars, std::span<const uint8_t> widths,
                        PackedCell base);
    // Blanks what a write left of a wide character: content and width state go, attributes stay; +1.
    void clearWideHalf(int64_t index);

    std::vector<CharData> getData() const;
    int getWidth(int64_t index) const { return packedCell(index).width(); }
    bool hasContent(int64_t index) const;
    bool hasAnyContent() const;
    int64_t getTrimmedLength() const;
    std::string translateToString(bool trimRight = false, int64_t startCol = 0, int64_t endCol = -1,
                                  bool skipNullCellsFollowingWide = false,
                                  const CharacterProvider& characterProvider = nullptr,
                                  const TextProvider& textProvider = nullptr) const;

    // editing
    void fill(PackedCell value);
    void fill(const CharData& value);
    void fill(PackedCell value, int64_t atCol, int64_t len);
    void fill(const CharData& value, int64_t atCol, int64_t len);
    void replacePackedCells(int64_t start, int64_t end, PackedCell fill);
    void replaceCells(int64_t start, int64_t end, const CharData& fillData);
    void insertPackedCells(int64_t pos, int64_t n, int64_t rightMargin, PackedCell fill);
    void insertCells(int64_t pos, int64_t n, int64_t rightMargin, const CharData& fillData);
    void deletePackedCells(int64_t pos, int64_t n, int64_t rightMargin, PackedCell fill);
    void deleteCells(int64_t pos, int64_t n, int64_t rightMargin, const CharData& fillData);
    void resize(int64_t cols, PackedCell fill);
    void resize(int64_t cols, const CharData& fillData);
    // Copies len cells of `src` (which may be this line) and moves the marks of that range with them.
    void copyFrom(BufferLine& src, int64_t srcCol, int64_t dstCol, int64_t len);
    // Makes this line a copy of `line` (cells, range, flags, marks, group); not its render mode,
    // images, owner or identity.
    void copyFrom(const BufferLine& line);

    // Before an edit that splits the row at column boundary i: clears a wide character cut in two.
    void repairWideSeam(int64_t at);
    // After the cell writer wrote columns at...lastIndex: `first` and `last` are the cells that stood
    // at the ends before; clears wide halves left dangling just outside the written range.
    void repairSeamsForWriteSlow(int64_t at, PackedCell first, int64_t lastIndex, PackedCell last,
                                 int64_t cellCount);

    // marks
    void setSemanticMark(SemanticPromptKind kind, int64_t column, uint64_t group);
    void marksShift(int64_t from, int64_t by, int64_t rightMargin);
    void marksClampTo(int64_t width);

    // arenas, snapshots, recycling
    // Re-encodes the cells into another arena; the generation stays (the cells mean the same).
    void adoptArena(const std::shared_ptr<CellArena>& arena);
    // Makes this render-side row equal to a live line, packed against the render side's arena copy.
    void copyForSnapshot(const BufferLine& from, const std::shared_ptr<CellArena>& arena);
    // Reuses this line object as a fresh blank row. Answers whether it carried images.
    bool recycle(PackedCell clearCell, bool isWrapped, const BidiPresentationState& bidiState);

    // The packed blank of an attribute: a background-only blank where the attribute allows one,
    // else a NUL with the interned style (style 0 when the arena is full).
    static PackedCell packedBlankCell(CellArena& arena, const Attribute& attribute);

private:
    struct PrivateArenaTag {};

    void bump(uint64_t step) { generation_ += step; }
    void widenRange(int64_t start, int64_t end);
    void setWholeRowWritten() {
        usedStart_ = 0;
        usedLength_ = count();
    }
    PackedCell packOrDie(const CharData& data) const;
    PackedCell reencodeBlank(PackedCell blank, const CellArena& from) const;
    void clearCellForSeam(int64_t index);
    // Removes marks whose column lies in [start, start + len); answers whether any went.
    bool removeMarksInRange(int64_t start, int64_t len);
    bool sortMarks();

    std::shared_ptr<const RenderIdentity> renderIdentity_;
    bool isWrapped_ = false;
    BidiPresentationState bidiState_;
    RenderLineMode renderMode_ = RenderLineMode::single;
    std::vector<SemanticMark> semanticMarks_;
    std::optional<uint64_t> hardContinuationGroup_;
    std::shared_ptr<BufferRef> owningBufferRef_;
    uint64_t recycleGeneration_ = 0;
    std::unique_ptr<CellStoragePage> storage_;
    int64_t usedLength_ = 0;
    int64_t usedStart_ = 0;
    PackedCell tailBlankCell_;
    std::optional<Images> images_;
    uint64_t generation_ = 0;
};

} // namespace pallux
