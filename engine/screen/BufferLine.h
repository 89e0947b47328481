#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/screen/BidiPresentationState.h"
#include "engine/screen/CellArena.h"
#include "engine/screen/CharData.h"
#include "engine/screen/CountedPointer.h"
#include "engine/screen/SemanticPrompt.h"
#include "engine/screen/TerminalImage.h"
#include "platform/log/Fatal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pallux {

class Buffer;

// A line's weak way back to its buffer. The buffer clears `buffer` when it is destroyed, so lines
// that outlive it see null.
struct BufferRef {
    Buffer* buffer = nullptr;
};

// What the lines of one buffer have in common: the arena their cells are packed against and the
// way back to the buffer. A buffer hands its one context to every line it holds, so a line carries
// a single pointer for both; a line on its own has a context of its own.
struct LineContext {
    std::shared_ptr<CellArena> arena;
    std::shared_ptr<BufferRef> owner;

    static CountedPointer<LineContext> make(std::shared_ptr<CellArena> arena,
                                            std::shared_ptr<BufferRef> owner);
    const ReferenceCount& referenceCount() const { return references; }
    static void destroy(LineContext* context) { delete context; }

    ReferenceCount references;
};
using LineContextPointer = CountedPointer<LineContext>;

class BufferLine;
// A shared owner of a line. Lines count their owners themselves, so the pointer is one word and a
// line made by BufferLine::make is a single block: header and cells.
using BufferLinePointer = CountedPointer<BufferLine>;

// A view of a line's cells with the arena that gives them meaning.
struct CellStoragePage {
    std::span<PackedCell> cells;
    CellArena* arena = nullptr;

    size_t count() const { return cells.size(); }
    // Copies `count` cells (nothing when count <= 0). Across arenas each cell is unpacked and packed
    // again; within one page overlapping ranges are safe.
    void copyCells(const CellStoragePage& source, size_t sourceStart, size_t destinationStart,
                   std::ptrdiff_t count) const;
};

// One row of the grid: packed cells plus the row's wrap flag, bidi state, line size, semantic
// marks, hard-continuation group and images. `generation` only grows: +1 for a change of cells,
// the wrap flag or the bidi state, +2^40 for marks, group, render mode, images and width changes
// that alter no cell. Renderers compare (identity, generation) pairs to find changed rows.
//
// A scrollback of 10,000 full rows holds 10,000 of these, so the object is kept small: the cells
// sit in the same block right after it when the line is made through `make` (the header, with the
// count of its owners, and the cells: one block per row), and what few rows carry (marks, hard
// group, images, a row widened past its first width) lives in a side record.
class BufferLine {
public:
    // Made with the line and never replaced; no two lines of the process share one.
    class RenderIdentity {
    public:
        static RenderIdentity next();
        uint64_t value() const { return value_; }
        bool operator==(const RenderIdentity&) const = default;

    private:
        uint64_t value_ = 0;
    };

    enum class RenderLineMode : uint8_t { single, doubleWidth, doubledTop, doubledDown };

    using Images = std::vector<std::shared_ptr<TerminalImage>>;
    using CharacterProvider = std::function<std::u32string(const CharData&)>;
    using TextProvider = std::function<std::string(const CharData&)>;

    static constexpr uint64_t metadataStep = uint64_t(1) << 40;

    // Every cell = packedFill. With a blank tail cell the written range starts empty and the tail
    // blank is that cell (callers pass the fill itself); without, the whole row counts as written.
    BufferLine(int64_t cols, PackedCell packedFill, std::optional<PackedCell> blankTailCell, bool isWrapped,
               BidiPresentationState bidiState, std::shared_ptr<CellArena> arena);
    // The same in a given context (a buffer's, shared by its lines).
    BufferLine(int64_t cols, PackedCell packedFill, std::optional<PackedCell> blankTailCell, bool isWrapped,
               BidiPresentationState bidiState, LineContextPointer context);
    // Filled with `fillData` (CharData::Null when none); a fill that equals the packed blank of its
    // attribute makes a blank line.
    BufferLine(int64_t cols, const std::optional<CharData>& fillData, bool isWrapped,
               BidiPresentationState bidiState, std::shared_ptr<CellArena> arena);
    // The same in a private arena of its own.
    BufferLine(int64_t cols, const std::optional<CharData>& fillData, bool isWrapped,
               BidiPresentationState bidiState);
    // The same as the constructors, with the cells in the line's own allocation.
    static BufferLinePointer make(int64_t cols, PackedCell packedFill,
                                  std::optional<PackedCell> blankTailCell, bool isWrapped,
                                  BidiPresentationState bidiState, std::shared_ptr<CellArena> arena);
    static BufferLinePointer make(int64_t cols, PackedCell packedFill,
                                  std::optional<PackedCell> blankTailCell, bool isWrapped,
                                  BidiPresentationState bidiState, LineContextPointer context);
    static BufferLinePointer make(int64_t cols, const std::optional<CharData>& fillData, bool isWrapped,
                                  BidiPresentationState bidiState, std::shared_ptr<CellArena> arena);
    // A copy of another line with a new identity, no owner and generation 0.
    static BufferLinePointer from(const BufferLine& other);
    // Whether `cols` cells fit in the space reserved after the line object.
    bool fitsInline(int64_t cols) const {
        return (!(flags_ & heapCellsFlag) && cols <= count_) || cols <= inlineCapacity();
    }
    // This line, identity and generation included, moved into a new allocation with room for `cols`
    // cells after the object; this object is left empty, to be dropped. For a widening that would
    // otherwise put the cells in a heap block of their own, when nothing else holds the line.
    BufferLinePointer relocated(int64_t cols);
    // Whether the space after the line object has room for more than twice its cells: a row cut
    // from a much wider one, worth moving to a block of its own width.
    bool holdsSpareCells() const {
        return !(flags_ & heapCellsFlag) && inlineCapacity() > 2 * std::max<int64_t>(count_, 8);
    }
    // The memory of lines made by `make` that have gone is kept for later lines of the same size,
    // up to this many bytes of it in the process (see BufferLineMemory).
    static constexpr size_t keptLineMemoryBytes = size_t(16) << 20;
    // Gives the kept memory back to the system allocator (for measurements of what lines cost).
    static void releaseKeptLineMemory();
    ~BufferLine();

    BufferLine(const BufferLine&) = delete;
    BufferLine& operator=(const BufferLine&) = delete;

    // For BufferLinePointer: the owners' count, and the end of a line made by `make` or `from`.
    const ReferenceCount& referenceCount() const { return references_; }
    static void destroy(BufferLine* line);
    // The widest row a line holds.
    static constexpr int64_t maximumCells = UINT16_MAX;

    // state
    RenderIdentity renderIdentity() const { return renderIdentity_; }
    uint64_t generation() const { return generation_; }
    int64_t count() const { return count_; }

    bool isWrapped() const { return (flags_ & wrappedFlag) != 0; }
    void setIsWrapped(bool value);
    BidiPresentationState bidiState() const { return unpackBidi(bidiBits_); }
    void setBidiState(const BidiPresentationState& value);
    RenderLineMode renderMode() const { return RenderLineMode((flags_ >> renderModeShift) & 3); }
    void setRenderMode(RenderLineMode value);

    const std::vector<SemanticMark>& semanticMarks() const;
    std::optional<uint64_t> semanticHardContinuationGroup() const {
        const Extras* e = extrasIfAny();
        return e ? e->hardContinuationGroup : std::nullopt;
    }
    void setSemanticHardContinuationGroup(std::optional<uint64_t> group);

    const LineContext& context() const { return context_.context(); }
    const std::shared_ptr<BufferRef>& owningBufferRef() const { return context_->owner; }
    void setOwningBufferRef(std::shared_ptr<BufferRef> ref);
    // Takes a buffer's context: its arena (re-encoding the cells when it is another) and its owner.
    void adoptContext(const LineContextPointer& context);
    // The owning buffer, when it is still alive.
    Buffer* owningBuffer() const { return context_->owner ? context_->owner->buffer : nullptr; }
    uint32_t recycleGeneration() const { return recycleGeneration_; }

    std::span<PackedCell> cells() { return {cellData(), count_}; }
    std::span<const PackedCell> cells() const { return {cellData(), count_}; }
    CellStoragePage storage() const { return {{const_cast<PackedCell*>(cellData()), count_}, context_->arena.get()}; }
    const std::shared_ptr<CellArena>& arena() const { return context_->arena; }
    int64_t usedStart() const { return usedStart_; }
    int64_t usedLength() const { return usedLength_; }
    PackedCell tailBlankCell() const { return tailBlankCell_; }

    const std::optional<Images>& images() const;
    bool hasImages() const {
        const Extras* e = extrasIfAny();
        return e && e->images && !e->images->empty();
    }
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
    PackedCell packedCell(int64_t index) const { return cellData()[index]; }
    // Stores a packed cell at an index within the row, widening the written range; +1.
    void storePacked(int64_t index, PackedCell cell);
    // Stores one one-column cell per byte from `at`: `base` with the byte as its scalar; +1. A wide
    // character the run cuts at either end loses its other half first.
    void storeAsciiRun(int64_t at, std::span<const uint8_t> bytes, PackedCell base);
    // The same for a run that cuts no wide character, answering true; for one that does, stores
    // nothing and answers false. Makes no calls, so that the print path's fast way stays small.
    bool storeAsciiRunCuttingNothing(int64_t at, std::span<const uint8_t> bytes, PackedCell base);
    // Stores cells given by their raw values from `at`, a wide character as its two halves; +1.
    void storeCells(int64_t at, std::span<const uint64_t> cells);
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
    // Inline: most boundaries cut nothing, which one look at the cell before them tells.
    void repairWideSeam(int64_t at) {
        if (at >= 1 && at <= count_ && packedCell(at - 1).widthStateCode() == 1) repairCutWideCharacter(at);
    }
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
    // recycle(clearCell, false, bidiState) and then storeAsciiRun(at, bytes, base), without first
    // clearing the cells the run writes (a recycled row's text goes over what it held).
    bool recycleWithAsciiRun(PackedCell clearCell, const BidiPresentationState& bidiState, int64_t at,
                             std::span<const uint8_t> bytes, PackedCell base);
    // What the recycles of many rows with the same clear cell, bidi state and text style share,
    // worked out once for all of them.
    struct AsciiRunRecycle {
        PackedCell clearCell;
        // The text cells' value without their content.
        uint64_t raw = 0;
        uint8_t bidiBits = 0;
        // A wide character's right half as the clear cell: the run would cut it.
        bool clearCellIsWideHalf = false;
    };
    static AsciiRunRecycle asciiRunRecycle(PackedCell clearCell, const BidiPresentationState& bidiState,
                                           PackedCell base);
    bool recycleWithAsciiRun(const AsciiRunRecycle& recycle, int64_t at, const uint8_t* bytes, int64_t k);
    // The same for a run of at least one byte and a clear cell that is no wide character's half.
    // With `clearOutOfLine`, clearing more than one written cell is a call: for loops over many rows,
    // which then stay small. Always inline: the recycle is a few stores, less than a call costs.
    [[gnu::always_inline]] bool recycleWithNonEmptyAsciiRun(const AsciiRunRecycle& recycle, int64_t at,
                                                            const uint8_t* bytes, int64_t k,
                                                            bool clearOutOfLine = false);

    // The packed blank of an attribute: a background-only blank where the attribute allows one,
    // else a NUL with the interned style (style 0 when the arena is full).
    static PackedCell packedBlankCell(CellArena& arena, const Attribute& attribute);

private:
    // What few rows carry; made on first use.
    struct Extras {
        std::vector<SemanticMark> semanticMarks;
        std::optional<uint64_t> hardContinuationGroup;
        std::optional<Images> images;
        // The cells of a row wider than the space reserved after the line object.
        std::unique_ptr<PackedCell[]> heapCells;
        // The line's context, which the record holds while there is one.
        LineContextPointer context;
    };

    // One word for the line's context and its side record: the context itself until the line has
    // a record, then the record (marked by bit 0), which holds the context.
    class ContextAndExtras {
    public:
        explicit ContextAndExtras(LineContextPointer context) : word_(context.release()) {}
        ContextAndExtras(const ContextAndExtras&) = delete;
        ContextAndExtras& operator=(const ContextAndExtras&) = delete;
        ~ContextAndExtras() {
            if (Extras* e = extras())
                delete e;
            else
                LineContextPointer::adopt(inlineContext());
        }

        bool empty() const { return word_ == nullptr; }
        LineContext* operator->() const { return &context(); }
        LineContext& context() const {
            const Extras* e = extras();
            return e ? *e->context : *inlineContext();
        }
        bool holds(const LineContextPointer& context) const { return &this->context() == context.get(); }
        LineContextPointer share() const { return LineContextPointer(&context()); }
        void set(LineContextPointer context) {
            if (Extras* e = extras()) {
                e->context = std::move(context);
            } else {
                LineContextPointer::adopt(inlineContext());
                word_ = context.release();
            }
        }

        Extras* extras() const {
            return isExtras() ? reinterpret_cast<Extras*>(static_cast<char*>(word_) - 1) : nullptr;
        }
        Extras& makeExtras() {
            if (Extras* e = extras()) return *e;
            auto e = std::make_unique<Extras>();
            e->context = LineContextPointer::adopt(inlineContext());
            Extras* record = e.release();
            word_ = tagged(record);
            return *record;
        }
        // Hands the record over to another line of the same context, or drops it when `to` is null.
        void moveExtras(ContextAndExtras* to) {
            Extras* e = extras();
            if (!e) return;
            PLATFORM_PRECONDITION(!to || !to->extras(), "BufferLine: a side record moved onto another");
            word_ = e->context.release();
            if (!to) {
                delete e;
                return;
            }
            e->context = LineContextPointer::adopt(to->inlineContext());
            to->word_ = tagged(e);
        }

    private:
        bool isExtras() const { return (reinterpret_cast<uintptr_t>(word_) & 1) != 0; }
        LineContext* inlineContext() const { return static_cast<LineContext*>(word_); }
        static void* tagged(Extras* e) { return reinterpret_cast<char*>(e) + 1; }

        // A LineContext, or one byte past the start of an Extras.
        void* word_;
    };

    static constexpr uint8_t wrappedFlag = 1;
    static constexpr int renderModeShift = 1;
    // The cells lie in Extras::heapCells, not after the object.
    static constexpr uint8_t heapCellsFlag = 8;
    // The line sits at the start of a block of line memory, with room for cells after it.
    static constexpr uint8_t inlineSpaceFlag = 16;
    static constexpr uint8_t storageFlags = heapCellsFlag | inlineSpaceFlag;

    static uint8_t packBidi(const BidiPresentationState& state);
    static BidiPresentationState unpackBidi(uint8_t bits);

    PackedCell* cellData() {
        return (flags_ & heapCellsFlag) ? context_.extras()->heapCells.get()
                                        : reinterpret_cast<PackedCell*>(this + 1);
    }
    // Cells that fit in the space right after this object: what its block holds past the header (0
    // for a line not made by `make`).
    int64_t inlineCapacity() const;
    const PackedCell* cellData() const { return const_cast<BufferLine*>(this)->cellData(); }
    Extras& extras() { return context_.makeExtras(); }
    Extras* extrasIfAny() const { return context_.extras(); }
    std::vector<SemanticMark>* marksIfAny() {
        Extras* e = extrasIfAny();
        return e ? &e->semanticMarks : nullptr;
    }
    // Gives the row `cols` cells: the first min(old, new) kept, the rest `fill`.
    void setCellCount(int64_t cols, PackedCell fill);
    void setWrappedBit(bool value) { flags_ = uint8_t((flags_ & ~wrappedFlag) | (value ? wrappedFlag : 0)); }
    void setRenderModeBits(RenderLineMode value) {
        flags_ = uint8_t((flags_ & ~(3 << renderModeShift)) | (uint8_t(value) << renderModeShift));
    }
    // Drops the marks, group and images a recycled row had; answers whether it had images. Kept out
    // of line so the recycle itself stays small.
    [[gnu::noinline]] bool clearExtrasForRecycle();
    // recycle and then storeAsciiRun, one after the other: recycleWithAsciiRun's way for what it does
    // not handle itself.
    [[gnu::noinline]] bool recycleThenStoreAsciiRun(PackedCell clearCell,
                                                    const BidiPresentationState& bidiState, int64_t at,
                                                    std::span<const uint8_t> bytes, PackedCell base);
    // What a recycle clears, less the cells of a run at..at + k that goes over them: the whole row
    // for another clear cell or a row written in full, else the written range.
    void clearAroundRun(PackedCell* cells, PackedCell clearCell, int64_t at, int64_t k);
    [[gnu::noinline]] void clearAroundRunOutOfLine(PackedCell* cells, PackedCell clearCell, int64_t at,
                                                   int64_t k);
    // repairWideSeam for a boundary inside the row with a wide character's left half before it.
    void repairCutWideCharacter(int64_t at);
    // storeAsciiRun's stores and bookkeeping, once the run's ends are seen to.
    void writeAsciiRun(PackedCell* cells, int64_t at, std::span<const uint8_t> bytes, PackedCell base);
    // Re-encodes the cells and tail blank into `arena`.
    void reencodeInto(const std::shared_ptr<CellArena>& arena);

    void bump(uint64_t step) { generation_ += step; }
    void widenRange(int64_t start, int64_t end);
    void setWholeRowWritten() {
        usedStart_ = 0;
        usedLength_ = count_;
    }
    PackedCell packOrDie(const CharData& data) const;
    static PackedCell reencodeBlank(PackedCell blank, const CellArena& from, CellArena& to);
    void clearCellForSeam(int64_t index);
    // Removes marks whose column lies in [start, start + len); answers whether any went.
    bool removeMarksInRange(int64_t start, int64_t len);
    bool sortMarks();

    // Ordered so that no padding falls between the fields.
    ReferenceCount references_;
    uint32_t recycleGeneration_ = 0;
    uint64_t generation_ = 0;
    PackedCell tailBlankCell_;
    RenderIdentity renderIdentity_;
    ContextAndExtras context_;
    uint16_t count_ = 0;
    uint16_t usedStart_ = 0;
    uint16_t usedLength_ = 0;
    uint8_t flags_ = 0;
    uint8_t bidiBits_ = 0;
};

// The print and scroll paths' own operations, inline so that a run of short lines costs no calls.

// Writes k cells of `raw` with the bytes as their content. Eight cells at a time, widened in
// registers; a run that is not a multiple of eight ends with the eight cells that end it, written
// again where they overlap the block before (with the same values). Runs of printable text between
// escape sequences are mostly shorter than the sixteen bytes the compiler's own vector loop takes.
inline void storeAsciiCells(PackedCell* out, const uint8_t* bytes, int64_t k, uint64_t raw) {
#if defined(__SSE2__)
    static_assert(sizeof(PackedCell) == 8 && PackedCell::contentShift + 8 <= 16);
    if (k >= 8) {
        const __m128i base = _mm_set1_epi64x(static_cast<long long>(raw));
        const __m128i zero = _mm_setzero_si128();
        const auto eight = [&](int64_t from) {
            const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + from));
            const __m128i w = _mm_slli_epi16(_mm_unpacklo_epi8(b, zero), PackedCell::contentShift);
            const __m128i lo = _mm_unpacklo_epi16(w, zero);
            const __m128i hi = _mm_unpackhi_epi16(w, zero);
            auto* o = reinterpret_cast<__m128i*>(out + from);
            _mm_storeu_si128(o, _mm_or_si128(_mm_unpacklo_epi32(lo, zero), base));
            _mm_storeu_si128(o + 1, _mm_or_si128(_mm_unpackhi_epi32(lo, zero), base));
            _mm_storeu_si128(o + 2, _mm_or_si128(_mm_unpacklo_epi32(hi, zero), base));
            _mm_storeu_si128(o + 3, _mm_or_si128(_mm_unpackhi_epi32(hi, zero), base));
        };
        int64_t i = 0;
        for (; i + 8 <= k; i += 8)
            eight(i);
        if (i < k) eight(k - 8);
        return;
    }
#endif
    for (int64_t i = 0; i < k; ++i)
        out[i].rawValue = raw | (uint64_t(bytes[i]) << PackedCell::contentShift);
}

// Writes k copies of one cell, two to a store and eight to a turn of the loop (the compiler's own
// loop at this optimisation level stores one at a time); an odd count ends with a store that
// writes the next to last cell again.
inline void fillCells(PackedCell* out, int64_t k, PackedCell cell) {
#if defined(__SSE2__)
    if (k >= 2) {
        const __m128i v = _mm_set1_epi64x(static_cast<long long>(cell.rawValue));
        const auto store = [&](int64_t at) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v); };
        int64_t i = 0;
        for (; i + 8 <= k; i += 8) {
            store(i);
            store(i + 2);
            store(i + 4);
            store(i + 6);
        }
        for (; i + 2 <= k; i += 2)
            store(i);
        if (i < k) store(k - 2);
        return;
    }
#endif
    std::fill_n(out, k, cell);
}

inline uint8_t BufferLine::packBidi(const BidiPresentationState& state) {
    return uint8_t(uint8_t(state.supportMode) | (state.autodetectDirection ? 2 : 0) |
                   (uint8_t(state.fallbackDirection) << 2) | (state.boxMirroring ? 8 : 0));
}

// Inline: the line feed and the wrap compare a row's state with the one it should have.
inline BidiPresentationState BufferLine::unpackBidi(uint8_t bits) {
    BidiPresentationState state;
    state.supportMode = BidiSupportMode(bits & 1);
    state.autodetectDirection = (bits & 2) != 0;
    state.fallbackDirection = BidiDirection((bits >> 2) & 1);
    state.boxMirroring = (bits & 8) != 0;
    return state;
}

inline void BufferLine::widenRange(int64_t start, int64_t end) {
    usedStart_ = uint16_t(std::max<int64_t>(0, std::min<int64_t>(usedStart_, start)));
    usedLength_ = uint16_t(std::min<int64_t>(count_, std::max<int64_t>(usedLength_, end)));
}

inline void BufferLine::storePacked(int64_t index, PackedCell cell) {
    cells()[static_cast<size_t>(index)] = cell;
    widenRange(index, index + 1);
    bump(1);
}

inline void BufferLine::storeAsciiRun(int64_t at, std::span<const uint8_t> bytes, PackedCell base) {
    const auto k = static_cast<int64_t>(bytes.size());
    PLATFORM_PRECONDITION(at >= 0 && at + k <= count(), "BufferLine: run outside the row");
    PackedCell* const cells = cellData();
    if (at > 0 && cells[at].widthStateCode() == 2) clearWideHalf(at - 1);
    if (at + k < count_ && cells[at + k].widthStateCode() == 2) clearWideHalf(at + k);
    writeAsciiRun(cells, at, bytes, base);
}

inline bool BufferLine::storeAsciiRunCuttingNothing(int64_t at, std::span<const uint8_t> bytes, PackedCell base) {
    const auto k = static_cast<int64_t>(bytes.size());
    PLATFORM_PRECONDITION(at >= 0 && at + k <= count(), "BufferLine: run outside the row");
    PackedCell* const cells = cellData();
    if ((at > 0 && cells[at].widthStateCode() == 2) || (at + k < count_ && cells[at + k].widthStateCode() == 2))
        return false;
    writeAsciiRun(cells, at, bytes, base);
    return true;
}

inline void BufferLine::writeAsciiRun(PackedCell* cells, int64_t at, std::span<const uint8_t> bytes, PackedCell base) {
    const auto k = static_cast<int64_t>(bytes.size());
    PackedCell* out = cells + at;
    const uint64_t raw = base.rawValue & ~(PackedCell::contentMask << PackedCell::contentShift);
    if (k == 1) {
        // Short lines (`y`, prompts) skip the vector loop's set-up.
        out[0].rawValue = raw | (uint64_t(bytes[0]) << PackedCell::contentShift);
    } else {
        storeAsciiCells(out, bytes.data(), k, raw);
    }
    // Inside the row, so the range only grows.
    usedStart_ = std::min(usedStart_, uint16_t(at));
    usedLength_ = std::max(usedLength_, uint16_t(at + k));
    bump(1);
}

inline bool BufferLine::recycle(PackedCell clearCell, bool isWrapped, const BidiPresentationState& bidiState) {
    PackedCell* cells = cellData();
    const bool wholeRowWritten = usedStart_ == 0 && usedLength_ == count_;
    if (clearCell != tailBlankCell_ || wholeRowWritten) {
        fillCells(cells, count_, clearCell);
    } else if (usedLength_ == usedStart_ + 1) {
        // One written cell (a short line): a store, not a fill loop.
        cells[usedStart_] = clearCell;
    } else if (usedLength_ > usedStart_) {
        fillCells(cells + usedStart_, usedLength_ - usedStart_, clearCell);
    }
    tailBlankCell_ = clearCell;
    usedLength_ = 0;
    usedStart_ = count_;
    const bool hadImages = extrasIfAny() && clearExtrasForRecycle();
    // Not wrapped, or wrapped; render mode single.
    flags_ = uint8_t((flags_ & ~(wrappedFlag | (3 << renderModeShift))) | (isWrapped ? wrappedFlag : 0));
    bidiBits_ = packBidi(bidiState);
    ++recycleGeneration_;
    bump(1);
    return hadImages;
}

inline void BufferLine::clearAroundRun(PackedCell* cells, PackedCell clearCell, int64_t at, int64_t k) {
    if (clearCell != tailBlankCell_ || (usedStart_ == 0 && usedLength_ == count_)) {
        std::fill(cells, cells + at, clearCell);
        std::fill(cells + at + k, cells + count_, clearCell);
        return;
    }
    const int64_t clearFrom = usedStart_;
    const int64_t clearTo = usedLength_;
    if (clearFrom < at) std::fill(cells + clearFrom, cells + std::min(clearTo, at), clearCell);
    if (at + k < clearTo) std::fill(cells + std::max(clearFrom, at + k), cells + clearTo, clearCell);
}

inline BufferLine::AsciiRunRecycle
BufferLine::asciiRunRecycle(PackedCell clearCell, const BidiPresentationState& bidiState, PackedCell base) {
    return {clearCell, base.rawValue & ~(PackedCell::contentMask << PackedCell::contentShift),
            packBidi(bidiState), clearCell.widthStateCode() == 2};
}

inline bool BufferLine::recycleWithAsciiRun(PackedCell clearCell, const BidiPresentationState& bidiState,
                                            int64_t at, std::span<const uint8_t> bytes, PackedCell base) {
    if (bytes.empty()) [[unlikely]]
        return recycleThenStoreAsciiRun(clearCell, bidiState, at, bytes, base);
    return recycleWithAsciiRun(asciiRunRecycle(clearCell, bidiState, base), at, bytes.data(),
                               static_cast<int64_t>(bytes.size()));
}

inline bool BufferLine::recycleWithAsciiRun(const AsciiRunRecycle& recycle, int64_t at, const uint8_t* bytes,
                                            int64_t k) {
    if (k == 0 || recycle.clearCellIsWideHalf) [[unlikely]]
        return recycleThenStoreAsciiRun(recycle.clearCell, unpackBidi(recycle.bidiBits), at,
                                        {bytes, static_cast<size_t>(k)}, PackedCell{recycle.raw});
    return recycleWithNonEmptyAsciiRun(recycle, at, bytes, k);
}

inline bool BufferLine::recycleWithNonEmptyAsciiRun(const AsciiRunRecycle& recycle, int64_t at,
                                                    const uint8_t* bytes, int64_t k, bool clearOutOfLine) {
    const PackedCell clearCell = recycle.clearCell;
    PLATFORM_PRECONDITION(uint64_t(at) + uint64_t(k) <= count_, "BufferLine: run outside the row");
    PackedCell* const cells = cellData();
    if (clearCell == tailBlankCell_ && usedLength_ == usedStart_ + 1) {
        // One written cell (a short line, or `yes` in the last column): a store, not a fill loop,
        // and no test whether the run writes that cell again.
        cells[usedStart_] = clearCell;
    } else if (clearOutOfLine) {
        clearAroundRunOutOfLine(cells, clearCell, at, k);
    } else {
        clearAroundRun(cells, clearCell, at, k);
    }
    PackedCell* out = cells + at;
    if (k == 1) {
        out[0].rawValue = recycle.raw | (uint64_t(bytes[0]) << PackedCell::contentShift);
    } else {
        storeAsciiCells(out, bytes, k, recycle.raw);
    }
    tailBlankCell_ = clearCell;
    usedStart_ = uint16_t(at);
    usedLength_ = uint16_t(at + k);
    const bool hadImages = extrasIfAny() && clearExtrasForRecycle();
    flags_ = uint8_t(flags_ & ~(wrappedFlag | (3 << renderModeShift)));
    bidiBits_ = recycle.bidiBits;
    ++recycleGeneration_;
    // The recycle's change and the run's.
    bump(2);
    return hadImages;
}

} // namespace pallux
