/*
 * Implements one terminal row: an array of 64-bit packed cells, plus a rarely needed extras record
 * for semantic marks, images, a continuation group and heap cells. `make` places the cells right
 * behind the object in one block, and a row that outgrows that space moves its cells to the heap.
 * Styles and clusters are ids that mean something only in the line's arena, so moving cells
 * between arenas goes through unpacking and packing again. Edits change cells, widen the used
 * range and then bump the generation: by 1 for cell, wrap and bidi changes, by `metadataStep` for
 * marks, images, group and render mode. Where an edit cuts a wide character, the orphaned half is
 * cleared.
 */
#include "engine/screen/BufferLine.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/screen/Buffer.h"
#include "engine/screen/BufferLineMemory.h"
#include "platform/log/Fatal.h"
#include "platform/log/Log.h"
#include "platform/unicode/Utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pallux {

namespace {

// Bits 0-25 (kind and content) and 42-43 (width state): what a seam repair clears, keeping the style,
// protection, payload and semantic code.
constexpr uint64_t seamClearMask = ~(((uint64_t(1) << 26) - 1) | (uint64_t(3) << PackedCell::widthShift));

// Both blank kinds, a scalar with content 0 and a cluster that is empty or starts with NUL all
// count as no character. The trimming code relies on this, so coloured blanks at the end of a row
// do not lengthen its text.
bool isCharacterCell(PackedCell cell, const CellArena& arena) {
    if (cell.kind() == PackedCell::scalar) return cell.content() != 0;
    if (cell.kind() == PackedCell::grapheme) {
        const auto* scalars = arena.grapheme(cell.content());
        return scalars && !scalars->empty() && scalars->front() != 0;
    }
    return false;
}

// Tests the four bytes from `at`: the last must be 2 and the three before it 0. hasContent asks it
// about the groups at 0 and at 4.
bool isDefaultColorBytes(const AttributeEntry& e, int at) {
    return e[at + 3] == 2 && e[at] == 0 && e[at + 1] == 0 && e[at + 2] == 0;
}

// n cells of one value, two to a vector store: the erases and repeats fill rows with this, and
// std::fill of a one-word cell stays a loop of single stores.
void fillCells(PackedCell* out, size_t n, PackedCell value) {
    // One index runs through all the loops, each taking over where the one before stopped. With
    // SSE2, n = 11 is one pass of eight cells, one pair and one single.
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i pair = _mm_set1_epi64x(static_cast<long long>(value.rawValue));
    // `i` never exceeds `n`, so the unsigned subtraction cannot wrap, where a test of `i + 8 <= n`
    // would need its sum not to overflow.
    for (; n - i >= 8; i += 8) {
        // The unaligned store is needed because a fill may start at any column, and an odd one is
        // aligned to 8 bytes, not 16.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), pair);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 2), pair);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), pair);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 6), pair);
    }
    for (; n - i >= 2; i += 2)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), pair);
#endif
    // Takes the odd last cell, or the entire fill when SSE2 is not there.
    for (; i < n; ++i)
        out[i] = value;
}

} // namespace

// Packs a text of one NUL in the given style, which is how a blank that keeps its attribute is
// made. If the arena cannot pack it, the answer is a default cell and the attribute is lost, so a
// caller gets a usable blank either way.
PackedCell BufferLine::packedBlankCell(CellArena& arena, const Attribute& attribute) {
    const char32_t nul = 0;
    return arena.pack(attribute, std::u32string_view(&nul, 1), RenderSnapshotWidthState::narrow, 0, 0, false)
        .value_or(PackedCell());
}

namespace {

// Where the space `make` reserves after the line object starts, handed to the constructor, which runs
// on the same thread right after the block is allocated.
thread_local const char* pendingInlineCells = nullptr;

// The limit is checked before narrowing to the 16 bits a count is held in; without that, 65,537
// columns would turn into 1. Negative widths become an empty row.
uint16_t cellCountOf(int64_t cols) {
    PLATFORM_PRECONDITION(cols <= BufferLine::maximumCells, "BufferLine: row too wide");
    return static_cast<uint16_t>(std::max<int64_t>(cols, 0));
}

// The first condition lets the object sit at the start of a block, the second lets the cell array
// begin at exactly sizeof(BufferLine) without padding.
static_assert(alignof(BufferLine) <= BufferLineMemory::alignment &&
              sizeof(BufferLine) % alignof(PackedCell) == 0);

// One block for the line and its cells right after it.
template <class... Args> BufferLinePointer withInlineCells(int64_t cols, Args&&... args) {
    const uint16_t cells = cellCountOf(cols);
    char* block = static_cast<char*>(
        BufferLineMemory::allocate(sizeof(BufferLine) + size_t(cells) * sizeof(PackedCell)));
    // Has to be set before the constructor runs: the constructor compares this address with the
    // end of its own object to learn that the space is there.
    pendingInlineCells = block + sizeof(BufferLine);
    BufferLine* line = nullptr;
    try {
        line = new (block) BufferLine(cols, std::forward<Args>(args)...);
    } catch (...) {
        // A stale address must not survive the failure, or a later line constructed at the same
        // place by other means would believe it had reserved space. The block is given back by
        // hand, as no line exists yet to own it.
        pendingInlineCells = nullptr;
        BufferLineMemory::deallocate(block);
        throw;
    }
    return BufferLinePointer(line);
}

} // namespace

LineContextPointer LineContext::make(std::shared_ptr<CellArena> arena, std::shared_ptr<BufferRef> owner) {
    return LineContextPointer(new LineContext{std::move(arena), std::move(owner), {}});
}

// The capacity is worked out from the block instead of being stored, and can be larger than the
// current count. For instance, an object of 64 bytes in a block of 704 leaves (704 - 64) / 8 = 80
// cells. A line not made by `make` has no block to ask, hence the flag test first.
int64_t BufferLine::inlineCapacity() const {
    if (!(flags_ & inlineSpaceFlag)) return 0;
    return int64_t((BufferLineMemory::blockBytes(this) - sizeof(BufferLine)) / sizeof(PackedCell));
}

// Counterpart of withInlineCells: the object was built by placement new in a BufferLineMemory
// block, so its destructor is run explicitly and the block then goes back there. A plain delete
// would hand the memory to the wrong allocator.
void BufferLine::destroy(BufferLine* line) {
    line->~BufferLine();
    BufferLineMemory::deallocate(line);
}

// Identities start at 1. Relaxed order is enough because the atomic add alone makes them distinct
// across threads, and no other data is published through the counter.
BufferLine::RenderIdentity BufferLine::RenderIdentity::next() {
    static std::atomic<uint64_t> counter{0};
    RenderIdentity identity;
    identity.value_ = counter.fetch_add(1, std::memory_order_relaxed) + 1;
    return identity;
}

// Storage is settled first, then filled, then the used range is set. With a `blankTailCell` the
// row starts as unwritten: usedLength_ is 0, usedStart_ is the count, and the given cell is
// remembered as its blank. Without one the whole row counts as written.
BufferLine::BufferLine(int64_t cols, PackedCell packedFill, std::optional<PackedCell> blankTailCell,
                       bool isWrapped, BidiPresentationState bidiState, LineContextPointer context)
    : renderIdentity_(RenderIdentity::next()), context_(std::move(context)), count_(cellCountOf(cols)),
      bidiBits_(packBidi(bidiState)) {
    PLATFORM_PRECONDITION(!context_.empty() && context_->arena, "BufferLine: a line needs an arena");
    setWrappedBit(isWrapped);
    // Space reserved right after this object by `make`; a line made any other way has none.
    if (pendingInlineCells == reinterpret_cast<const char*>(this + 1)) {
        flags_ |= inlineSpaceFlag;
    } else if (count_ > 0) {
        // The array comes uninitialised, which is fine only because the fill below writes all
        // count_ cells. A row of 0 columns without reserved space gets neither storage flag.
        extras().heapCells = std::make_unique_for_overwrite<PackedCell[]>(count_);
        flags_ |= heapCellsFlag;
    }
    // Cleared whichever way was taken, so that the address serves one construction at most.
    pendingInlineCells = nullptr;
    std::fill_n(cellData(), count_, packedFill);
    if (blankTailCell) {
        usedLength_ = 0;
        usedStart_ = count_;
        tailBlankCell_ = *blankTailCell;
    } else {
        setWholeRowWritten();
    }
}

// Builds a context for this line alone, with the arena and no owner; owningBuffer-dependent work
// such as following a prompt origin is therefore skipped until an owner is set.
BufferLine::BufferLine(int64_t cols, PackedCell packedFill, std::optional<PackedCell> blankTailCell,
                       bool isWrapped, BidiPresentationState bidiState, std::shared_ptr<CellArena> arena)
    : BufferLine(cols, packedFill, blankTailCell, isWrapped, bidiState,
                 LineContext::make(std::move(arena), nullptr)) {}

BufferLine::~BufferLine() = default;

namespace {
// `tail` is set only when the fill is the plain blank of its own attribute, which lets the row
// start as unwritten.
struct PackedFill {
    PackedCell fill;
    std::optional<PackedCell> tail;
};

// No fill data means CharData::Null. The packed fill is compared with the blank of the same
// attribute: equal cells give a tail, while a fill with a visible character gives none and leaves
// the row marked as written.
PackedFill packFill(CellArena& arena, const std::optional<CharData>& fillData) {
    const CharData& data = fillData ? *fillData : CharData::Null;
    auto packed = arena.pack(data);
    PLATFORM_PRECONDITION(packed.has_value(), "BufferLine: fill cell cannot be packed");
    const PackedCell blank = BufferLine::packedBlankCell(arena, data.attribute);
    if (*packed == blank) return {*packed, *packed};
    return {*packed, std::nullopt};
}
} // namespace

// The delegated constructor fills with default cells and marks the row written, since the real
// fill has to be packed first. `arena` is passed on as a copy, not moved, because the body still
// packs with it.
BufferLine::BufferLine(int64_t cols, const std::optional<CharData>& fillData, bool isWrapped,
                       BidiPresentationState bidiState, std::shared_ptr<CellArena> arena)
    : BufferLine(cols, PackedCell(), std::nullopt, isWrapped, bidiState, arena) {
    const PackedFill f = packFill(*arena, fillData);
    std::fill_n(cellData(), count_, f.fill);
    if (f.tail) {
        usedLength_ = 0;
        usedStart_ = count_;
        tailBlankCell_ = *f.tail;
    }
}

// Each such line has a private arena, so its style and cluster ids do not match those of other
// lines and its cells are packed again when copied to them.
BufferLine::BufferLine(int64_t cols, const std::optional<CharData>& fillData, bool isWrapped,
                       BidiPresentationState bidiState)
    : BufferLine(cols, fillData, isWrapped, bidiState, std::make_shared<CellArena>(65535, 65535)) {}

// The overloads of `make` go through withInlineCells, so a line made here has reserved space for
// at least `cols` cells, and later growth within the block needs no heap.
BufferLinePointer BufferLine::make(int64_t cols, PackedCell packedFill,
                                   std::optional<PackedCell> blankTailCell, bool isWrapped,
                                   BidiPresentationState bidiState, LineContextPointer context) {
    return withInlineCells(cols, packedFill,
                                            blankTailCell, isWrapped, bidiState, std::move(context));
}

BufferLinePointer BufferLine::make(int64_t cols, PackedCell packedFill,
                                   std::optional<PackedCell> blankTailCell, bool isWrapped,
                                   BidiPresentationState bidiState, std::shared_ptr<CellArena> arena) {
    return withInlineCells(cols, packedFill,
                                            blankTailCell, isWrapped, bidiState, std::move(arena));
}

BufferLinePointer BufferLine::make(int64_t cols, const std::optional<CharData>& fillData, bool isWrapped,
                                   BidiPresentationState bidiState, std::shared_ptr<CellArena> arena) {
    return withInlineCells(cols, fillData,
                                            isWrapped, bidiState, std::move(arena));
}

void BufferLine::releaseKeptLineMemory() { BufferLineMemory::releaseKept(); }

// Makes an independent line with the same content in the same arena, which is why the raw cells
// can be copied as they are. The copy gets its own render identity and a context without an owner.
// The extras are touched only if the source has some, so a plain row stays without a record.
BufferLinePointer BufferLine::from(const BufferLine& other) {
    auto line = make(other.count(), PackedCell(), std::nullopt, other.isWrapped(), other.bidiState(), other.arena());
    std::copy_n(other.cellData(), other.count_, line->cellData());
    line->usedStart_ = other.usedStart_;
    line->usedLength_ = other.usedLength_;
    line->tailBlankCell_ = other.tailBlankCell_;
    line->setRenderModeBits(other.renderMode());
    if (const Extras* e = other.extrasIfAny()) {
        line->extras().semanticMarks = e->semanticMarks;
        line->extras().hardContinuationGroup = e->hardContinuationGroup;
        line->extras().images = e->images;
    }
    return line;
}

// Moves this line into a new block with room for `cols` cells while the count stays the same. A
// row of 80 relocated for 120 still has 80 cells and can then grow to 120 in place. Unlike `from`,
// the render identity and generation go along, so it remains the same line to whoever compares
// them. This object is left with 0 cells.
BufferLinePointer BufferLine::relocated(int64_t cols) {
    auto line = make(std::max<int64_t>(cols, count_), PackedCell(), std::nullopt, false,
                     BidiPresentationState(), context_.share());
    // Must come before the heap array is released further down, since these may be the very cells
    // it holds.
    std::copy_n(cellData(), count_, line->cellData());
    line->count_ = count_;
    line->generation_ = generation_;
    line->tailBlankCell_ = tailBlankCell_;
    line->renderIdentity_ = renderIdentity_;
    line->usedStart_ = usedStart_;
    line->usedLength_ = usedLength_;
    line->recycleGeneration_ = recycleGeneration_;
    // Where the cells live is a fact about the new object, so its storage bits are its own; the
    // other flags come from the old line.
    line->flags_ = uint8_t((flags_ & ~storageFlags) | (line->flags_ & storageFlags));
    line->bidiBits_ = bidiBits_;
    if (Extras* e = extrasIfAny()) {
        // The cells live after the new object now; a record left with nothing in it goes.
        e->heapCells.reset();
        const bool keep = !e->semanticMarks.empty() || e->hardContinuationGroup || e->images;
        context_.moveExtras(keep ? &line->context_ : nullptr);
    }
    // The heap array is gone or has moved on, so a flag left set would point cell access at
    // nothing.
    flags_ &= uint8_t(~heapCellsFlag);
    count_ = 0;
    return line;
}

// Reading marks must not create an extras record, so a line without one answers with a shared
// empty list that outlives the call.
const std::vector<SemanticMark>& BufferLine::semanticMarks() const {
    static const std::vector<SemanticMark> none;
    const Extras* e = extrasIfAny();
    return e ? e->semanticMarks : none;
}

const std::optional<BufferLine::Images>& BufferLine::images() const {
    static const std::optional<Images> none;
    const Extras* e = extrasIfAny();
    return e ? e->images : none;
}

// The line gets a new context instead of a changed one: the current context may be shared by other
// lines of a buffer, which must keep their owner.
void BufferLine::setOwningBufferRef(std::shared_ptr<BufferRef> ref) {
    if (context_->owner == ref) return;
    context_.set(LineContext::make(context_->arena, std::move(ref)));
}

// Re-encoding has to come before the switch, because it decodes the cells through the arena of the
// context still in place.
void BufferLine::adoptContext(const LineContextPointer& context) {
    if (context_.holds(context)) return;
    if (context->arena != context_->arena) reencodeInto(context->arena);
    context_.set(context);
}

// Changes the width and keeps the first min(old, new) cells: from 80 to 120, cells 0-79 stay and
// 80-119 get `fill`; from 120 to 80 nothing is filled. It neither bumps the generation nor sets
// the used range, so callers do both.
void BufferLine::setCellCount(int64_t cols, PackedCell fill) {
    const uint16_t n = cellCountOf(cols);
    const uint16_t keep = std::min(n, count_);
    if (fitsInline(n)) {
        if (flags_ & heapCellsFlag) {
            // Back from the heap into the reserved space.
            std::copy_n(extrasIfAny()->heapCells.get(), keep, reinterpret_cast<PackedCell*>(this + 1));
            extrasIfAny()->heapCells.reset();
            flags_ &= uint8_t(~heapCellsFlag);
        }
        count_ = n;
    } else {
        // The new array is filled from the old storage before it is installed, since installing it
        // frees a previous heap array.
        auto heap = std::make_unique_for_overwrite<PackedCell[]>(n);
        std::copy_n(cellData(), keep, heap.get());
        extras().heapCells = std::move(heap);
        flags_ |= heapCellsFlag;
        count_ = n;
    }
    std::fill(cellData() + keep, cellData() + n, fill);
}

// Translates cells and tail blank into `newArena` but leaves the context pointing at the old one.
// The caller must switch the context right after, or the new ids would be looked up in the wrong
// arena.
void BufferLine::reencodeInto(const std::shared_ptr<CellArena>& newArena) {
    // The new ids are held by this line only, which no collector may know yet.
    const CellArena::CollectionHold hold(*newArena);
    // Cell by cell in place: each is read before it is written.
    const CellStoragePage into{cells(), newArena.get()};
    // Source and destination are the same cells seen through two arenas, so copyCells takes its
    // cell-by-cell path.
    into.copyCells(storage(), 0, 0, count_);
    tailBlankCell_ = reencodeBlank(tailBlankCell_, *context_->arena, *newArena);
}

// Copies nothing for a count of 0 or less. Within one arena the raw cells are moved as a block;
// between arenas each cell is unpacked and packed again, because its ids belong to the source
// arena.
void CellStoragePage::copyCells(const CellStoragePage& source, size_t sourceStart, size_t destinationStart,
                                std::ptrdiff_t count) const {
    if (count <= 0) return;
    const auto n = static_cast<size_t>(count);
    // `n` is compared first so that `count() - n` cannot wrap below zero. With 80 cells and n =
    // 10, a start of 70 passes and 71 fails.
    PLATFORM_PRECONDITION(n <= source.count() && sourceStart <= source.count() - n && n <= this->count() &&
                              destinationStart <= this->count() - n,
                          "cell copy out of range");
    if (source.arena != arena) {
        // The destination may be a page no collector knows of.
        const CellArena::CollectionHold hold(*arena);
        for (size_t i = 0; i < n; ++i) {
            auto packed = arena->pack(source.arena->unpack(source.cells[sourceStart + i]));
            PLATFORM_PRECONDITION(packed.has_value(), "re-packing an unpacked cell failed");
            cells[destinationStart + i] = *packed;
        }
        return;
    }
    // One block move; memmove also keeps overlapping ranges of one page intact.
    if (source.cells.data() == cells.data() && sourceStart == destinationStart) return;
    std::memmove(cells.data() + destinationStart, source.cells.data() + sourceStart, n * sizeof(PackedCell));
}

// The generation moves only on a real change, so setting the same value again does not make the
// row look altered. The bidi and render mode setters work the same way.
void BufferLine::setIsWrapped(bool value) {
    if (isWrapped() == value) return;
    setWrappedBit(value);
    bump(1);
}

void BufferLine::setBidiState(const BidiPresentationState& value) {
    const uint8_t bits = packBidi(value);
    if (bidiBits_ == bits) return;
    bidiBits_ = bits;
    bump(1);
}

void BufferLine::setRenderMode(RenderLineMode value) {
    if (renderMode() == value) return;
    setRenderModeBits(value);
    bump(metadataStep);
}

// Comparing first also keeps a plain line free of an extras record when a group it does not have
// is cleared.
void BufferLine::setSemanticHardContinuationGroup(std::optional<uint64_t> group) {
    if (semanticHardContinuationGroup() == group) return;
    extras().hardContinuationGroup = group;
    bump(metadataStep);
}

void BufferLine::attach(std::shared_ptr<TerminalImage> image) {
    auto& images = extras().images;
    if (!images) images.emplace();
    images->push_back(std::move(image));
    bump(metadataStep);
}

// The answer is taken before the reset, and the generation is bumped only if images were there.
bool BufferLine::clearImages() {
    const bool had = hasImages();
    if (Extras* e = extrasIfAny()) e->images.reset();
    if (had) bump(metadataStep);
    return had;
}

std::string BufferLine::debugDescription() const {
    std::string out;
    const CellArena& a = *arena();
    for (PackedCell c : cells())
        out += a.text(c);
    return out;
}

// Cells

CharData BufferLine::operator[](int64_t index) const {
    // Reading is lenient: an empty row answers CharData::Null and other indexes are clamped. On 80
    // columns, -3 reads column 0 and 95 reads column 79.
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

// Stricter than reading: a negative index breaks the precondition, while one past the end is
// logged and lands on the last column. The data is packed first, so it must be packable even when
// the row is empty and nothing is stored. Neighbouring halves of wide characters are not repaired
// here.
void BufferLine::set(int64_t index, const CharData& data) {
    PLATFORM_PRECONDITION(index >= 0, "BufferLine: negative cell index");
    const PackedCell packed = packOrDie(data);
    const int64_t n = count();
    if (n == 0) return;
    if (index >= n) {
        platform::Log::write(
            "BufferLine: You passed an index out of range, adjusting to prevent crash, but you should debug");
        index = n - 1;
    }
    cells()[static_cast<size_t>(index)] = packed;
    widenRange(index, index + 1);
    bump(1);
}

// The values are taken over bit for bit, so they must already be encoded for this line's arena.
// The bounds allow an empty run at the very end of the row; it still bumps the generation.
void BufferLine::storeCells(int64_t at, std::span<const uint64_t> cells) {
    const auto n = static_cast<int64_t>(cells.size());
    PLATFORM_PRECONDITION(at >= 0 && at + n <= count(), "BufferLine: run outside the row");
    static_assert(sizeof(PackedCell) == sizeof(uint64_t));
    std::memcpy(static_cast<void*>(cellData() + at), cells.data(), cells.size_bytes());
    widenRange(at, at + n);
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
    for (PackedCell c : cells())
        out.push_back(a.unpack(c));
    return out;
}

// Asks whether a cell shows anything, which is wider than holding a character: a background-only
// blank counts, as does a NUL whose style differs from the defaults. For "ab" followed by coloured
// blanks, the last column has content although getTrimmedLength is 2.
bool BufferLine::hasContent(int64_t index) const {
    const PackedCell c = packedCell(index);
    if (c.kind() == PackedCell::paletteBlank || c.kind() == PackedCell::rgbBlank) return true;
    const CellArena& a = *arena();
    if (isCharacterCell(c, a)) return true;
    // A NUL or an empty cluster still shows when its style does.
    const AttributeEntry& e = a.attributeEntry(c.styleId());
    // One style byte away from the value listed here is enough to make the cell count as content.
    return e[9] != 0 || e[13] != 0xFF || !isDefaultColorBytes(e, 4) || !isDefaultColorBytes(e, 0) ||
           e[8] != 0;
}

bool BufferLine::hasAnyContent() const {
    for (int64_t i = 0; i < count(); ++i)
        if (hasContent(i)) return true;
    return false;
}

// Searches from the right for the last character and answers the column after it, counting its
// width: one of width 2 at column 4 gives 6. A row without characters gives 0.
int64_t BufferLine::getTrimmedLength() const {
    const CellArena& a = *arena();
    for (int64_t i = count() - 1; i >= 0; --i) {
        const PackedCell c = packedCell(i);
        if (isCharacterCell(c, a)) return i + c.width();
    }
    return 0;
}

// Text of columns startCol up to, not including, endCol; a negative endCol means the row's end. A
// text provider takes precedence over a character provider, and without either the arena supplies
// the text. `skipNullCellsFollowingWide` chooses between one piece per cell and leaving out the
// empty right half of a wide character.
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
        // The outer max keeps the range from running backwards: with startCol 10 and text ending
        // at 6, `end` becomes 10 and the result is empty.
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
            // The width is limited to what is left of the row: a wide cell in column 79 of 80
            // gives 79 + 1 = 80, not 81.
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
        // Catches a right half whose left half was not just handled by this loop, above all when
        // startCol falls in the middle of a wide character. The look back may therefore read a
        // column before startCol.
        if (c.content() == 0 && i >= 1 && packedCell(i - 1).widthStateCode() == 1) continue;
        out += cellText(i);
        // Steps over the right half together with the loop's own increment: after a wide character
        // at 1-2, the next column read is 3.
        if (c.widthStateCode() == 1 && i + 1 < end && packedCell(i + 1).content() == 0) ++i;
    }
    return out;
}

// Editing

void BufferLine::fill(PackedCell value) {
    fillCells(cellData(), static_cast<size_t>(count_), value);
    setWholeRowWritten();
    bump(1);
}

void BufferLine::fill(const CharData& value) {
    fill(packOrDie(value));
}

// A length of 0 or less writes nothing, yet the generation still moves.
void BufferLine::fill(PackedCell value, int64_t atCol, int64_t len) {
    if (len > 0) {
        PLATFORM_PRECONDITION(atCol >= 0 && atCol + len <= count(), "BufferLine: fill outside the row");
        fillCells(cellData() + atCol, static_cast<size_t>(len), value);
        widenRange(atCol, atCol + len);
    }
    bump(1);
}

void BufferLine::fill(const CharData& value, int64_t atCol, int64_t len) {
    fill(packOrDie(value), atCol, len);
}

// Unlike the ranged fill, an end past the row is cut back: 70 to 100 on 80 columns replaces 70-79.
// An empty range still bumps the generation.
void BufferLine::replacePackedCells(int64_t start, int64_t end, PackedCell fill) {
    end = std::min(end, count());
    if (start < end) {
        PLATFORM_PRECONDITION(start >= 0, "BufferLine: replacement outside the row");
        fillCells(cellData() + start, static_cast<size_t>(end - start), fill);
        widenRange(start, end);
    }
    bump(1);
}

void BufferLine::replaceCells(int64_t start, int64_t end, const CharData& fillData) {
    replacePackedCells(start, end, packOrDie(fillData));
}

// Shifts the cells from `pos` to the right margin by `n` and fills the gap; what passes the margin
// is lost. With pos 2, n 3 and margin 9, cells 2-6 move to 5-9 and 2-4 are filled. If n covers the
// whole span, everything from `pos` to the margin is filled.
void BufferLine::insertPackedCells(int64_t pos, int64_t n, int64_t rightMargin, PackedCell fill) {
    const int64_t end = rightMargin + 1;
    PLATFORM_PRECONDITION(end >= 1 && end <= count(), "BufferLine: insert margin outside the row");
    PLATFORM_PRECONDITION(pos >= 0, "BufferLine: negative insert position");
    n = std::max<int64_t>(n, 0);
    // A position past the margin wraps: with margin 79, 80 becomes 0. From here on pos < end, so
    // the span is at least 1.
    pos %= end;
    // Both edges of the moving region are checked while the cells are still in place. A wide
    // character lying across one would otherwise end up with its halves apart.
    repairWideSeam(pos);
    repairWideSeam(end);
    auto cells = this->cells();
    const int64_t span = end - pos;
    if (n < span) {
        // Cells from `end - n` on are pushed out. A wide character across this column would keep
        // its left half at the margin and lose the right one.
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

// The mirror of inserting: cells right of the removed ones move left and the margin side is
// filled. With pos 2, n 3 and margin 9, cells 5-9 move to 2-6 and 7-9 are filled. Unlike
// inserting, `pos` itself is not wrapped.
void BufferLine::deletePackedCells(int64_t pos, int64_t n, int64_t rightMargin, PackedCell fill) {
    const int64_t end = rightMargin + 1;
    PLATFORM_PRECONDITION(end >= 1 && end <= count(), "BufferLine: delete margin outside the row");
    PLATFORM_PRECONDITION(pos >= 0, "BufferLine: negative delete position");
    n = std::max<int64_t>(n, 0);
    repairWideSeam(pos);
    // The far edge of the removed range: a wide character across it would bring only its right
    // half along.
    repairWideSeam(pos + n);
    repairWideSeam(end);
    auto cells = this->cells();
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

// Picks the generation step by whether the change can show. Cutting off cells that are all raw 0,
// or growing with a raw 0 fill, counts as metadata; anything else steps by 1. An unchanged width
// does not bump at all, but still marks the whole row as written.
void BufferLine::resize(int64_t cols, PackedCell fill) {
    cols = std::max<int64_t>(cols, 0);
    const int64_t old = count();
    if (cols == old) {
        setWholeRowWritten();
        return;
    }
    uint64_t step = 1;
    if (cols < old) {
        // The cells to be cut must be inspected now, as setCellCount drops them.
        const auto cells = this->cells();
        const bool visible =
            std::any_of(cells.begin() + cols, cells.end(), [](PackedCell c) { return c.rawValue != 0; });
        step = visible ? 1 : metadataStep;
    } else {
        step = fill.rawValue == 0 ? metadataStep : 1;
    }
    setCellCount(cols, fill);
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

// Removes marks with start <= column < start + len and leaves the bump to the caller, who learns
// from the answer whether one is due.
bool BufferLine::removeMarksInRange(int64_t start, int64_t len) {
    auto* marks = marksIfAny();
    if (!marks) return false;
    const auto before = marks->size();
    std::erase_if(*marks, [&](const SemanticMark& m) { return m.column >= start && m.column < start + len; });
    return marks->size() != before;
}

// Answers true only if the order really changed, so callers bump only then. The stable sort keeps
// marks on one column in the order they had.
bool BufferLine::sortMarks() {
    auto* marks = marksIfAny();
    if (!marks) return false;
    auto byColumn = [](const SemanticMark& a, const SemanticMark& b) { return a.column < b.column; };
    if (std::is_sorted(marks->begin(), marks->end(), byColumn)) return false;
    std::stable_sort(marks->begin(), marks->end(), byColumn);
    return true;
}

// Copies `len` cells but moves the semantic marks that sit on them: marks leave the source, and
// those already in the target range are removed. Marks keep to one per kind on a line, and in a
// clash the buffer's prompt origin wins. A copy covering the whole row also moves the hard
// continuation group.
void BufferLine::copyFrom(BufferLine& src, int64_t srcCol, int64_t dstCol, int64_t len) {
    const bool self = &src == this;
    const bool wholeRow = srcCol == 0 && dstCol == 0 && len >= count();
    const std::optional<uint64_t> srcGroup = src.semanticHardContinuationGroup();
    PLATFORM_PRECONDITION(
        len <= 0 || (srcCol >= 0 && dstCol >= 0 && srcCol + len <= src.count() && dstCol + len <= count()),
        "BufferLine: copy range outside the line");
    if (len > 0)
        storage().copyCells(src.storage(), static_cast<size_t>(srcCol), static_cast<size_t>(dstCol), len);

    // Gathered before marks are removed, since the source may be this very line.
    std::vector<SemanticMark> moved;
    for (const auto& m : src.semanticMarks())
        if (m.column >= srcCol && m.column < srcCol + len) moved.push_back(m);

    std::optional<Buffer::RawSemanticOrigin> origin;
    // The origin has to be looked up while the marks are still in their old places; it is matched
    // by line, kind and column below.
    if (!moved.empty() && owningBuffer()) origin = owningBuffer()->rawSemanticOrigin();

    if (self) {
        // Within one line the source and target ranges are cleared in a single pass, so a mark in
        // both is dropped once and then placed again from `moved`.
        if (auto* marks = marksIfAny()) {
            const auto before = marks->size();
            std::erase_if(*marks, [&](const SemanticMark& m) {
                return (m.column >= srcCol && m.column < srcCol + len) ||
                       (m.column >= dstCol && m.column < dstCol + len);
            });
            if (marks->size() != before) bump(metadataStep);
        }
    } else {
        if (src.removeMarksInRange(srcCol, len)) src.bump(metadataStep);
        if (removeMarksInRange(dstCol, len)) bump(metadataStep);
    }

    bool originMoved = false;
    for (const auto& m : moved) {
        auto& marks = extras().semanticMarks;
        // The mark keeps its distance from the start of the run: column 12 in a copy from 10 to 0
        // lands on 2.
        const SemanticMark placed{m.kind, m.column - srcCol + dstCol, m.group};
        const bool isOrigin =
            origin && origin->line.get() == &src && origin->kind == m.kind && origin->column == m.column;
        auto existing =
            std::find_if(marks.begin(), marks.end(), [&](const SemanticMark& e) { return e.kind == m.kind; });
        if (existing == marks.end()) {
            marks.push_back(placed);
            bump(metadataStep);
            originMoved = originMoved || isOrigin;
            continue;
        }
        const bool existingIsOrigin = origin && origin->line.get() == this && origin->kind == m.kind &&
                                      existing->column == origin->column;
        // A mark of the same kind outside the target range gives way only to the origin, and only
        // if it is not the origin itself. In the other cases the moved mark is dropped, as its
        // source copy is already gone.
        if (isOrigin && !existingIsOrigin) {
            marks.erase(existing);
            bump(metadataStep);
            marks.push_back(placed);
            bump(metadataStep);
            originMoved = true;
        }
    }
    if (sortMarks()) bump(metadataStep);
    // The buffer must be told which line now carries the origin. `originMoved` can be true only if
    // an origin was obtained, so there is an owning buffer; within one line the reference stays
    // right.
    if (originMoved && !self) owningBuffer()->moveSemanticPromptStartLine(*this);

    if (wholeRow) {
        // A source without a group also clears the one here, because the row now continues
        // whatever the source row did.
        if (semanticHardContinuationGroup() != srcGroup) {
            extras().hardContinuationGroup = srcGroup;
            bump(metadataStep);
        }
        if (!self && srcGroup) {
            src.extrasIfAny()->hardContinuationGroup.reset();
            src.bump(metadataStep);
        }
    }
    bump(1);
    if (len > 0) widenRange(dstCol, dstCol + len);
}

// Makes the same-looking blank in another arena. A palette or RGB blank yields its attribute from
// the cell itself; any other is looked up by style id in the old arena.
PackedCell BufferLine::reencodeBlank(PackedCell blank, const CellArena& from, CellArena& to) {
    const bool backgroundOnly =
        blank.kind() == PackedCell::paletteBlank || blank.kind() == PackedCell::rgbBlank;
    return packedBlankCell(to, backgroundOnly ? CellArena::blankAttribute(blank)
                                                    : from.attribute(blank.styleId()));
}

// Takes over another line's width, cells, used range, wrap, marks, group and bidi state,
// converting cells if the arenas differ. The source keeps its marks, unlike in the ranged copy.
// This line keeps its own arena, owner, images and render mode.
void BufferLine::copyFrom(const BufferLine& line) {
    const bool sameArena = line.arena() == arena();
    if (&line != this) {
        // Re-packed cells are held by this line only until the tail blank is packed too.
        std::optional<CellArena::CollectionHold> hold;
        if (!sameArena) hold.emplace(*arena());
        if (line.count() != count()) setCellCount(line.count(), PackedCell());
        storage().copyCells(line.storage(), 0, 0, count());
        usedStart_ = line.usedStart_;
        usedLength_ = line.usedLength_;
        tailBlankCell_ = sameArena ? line.tailBlankCell_ : reencodeBlank(line.tailBlankCell_, *line.arena(), *arena());
    }
    if (isWrapped() != line.isWrapped()) {
        setWrappedBit(line.isWrapped());
        bump(1);
    }
    // The comparison spares a plain line an extras record when neither side has marks.
    if (semanticMarks() != line.semanticMarks()) {
        extras().semanticMarks = line.semanticMarks();
        bump(metadataStep);
    }
    if (semanticHardContinuationGroup() != line.semanticHardContinuationGroup()) {
        extras().hardContinuationGroup = line.semanticHardContinuationGroup();
        bump(metadataStep);
    }
    if (bidiBits_ != line.bidiBits_) {
        bidiBits_ = line.bidiBits_;
        bump(1);
    }
    bump(1);
}

// Does not bump the generation; whoever calls it has to, once all cells are repaired.
void BufferLine::clearCellForSeam(int64_t index) {
    auto& cell = cells()[static_cast<size_t>(index)];
    cell.rawValue &= seamClearMask;
}

// Clears the character whose left half is at `at - 1`. The caller must already have found that
// half, since it is cleared untested; the right half is checked because the cut may be at the
// row's end.
void BufferLine::repairCutWideCharacter(int64_t at) {
    const int64_t n = count();
    clearCellForSeam(at - 1);
    if (at < n && packedCell(at).widthStateCode() == 2) clearCellForSeam(at);
    bump(1);
}

// `first` and `last` are the cells at the ends of the range. If it starts on a right half, the
// left half before it is cleared; if it ends on a left half, the right half after it is. For
// columns 5-8 that can mean columns 4 and 9. One bump covers both.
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
    auto& marks = extras().semanticMarks;
    const auto before = marks.size();
    std::erase_if(marks, [&](const SemanticMark& m) { return m.kind == kind; });
    if (marks.size() != before) bump(metadataStep);
    marks.push_back({kind, column, group});
    bump(metadataStep);
    if (sortMarks()) bump(metadataStep);
}

// Moves marks along with inserted or deleted cells and holds them within `from` and the margin
// instead of dropping them. With from 2 and margin 9, a shift of 3 takes column 8 to 9, and a
// shift of -3 takes column 3 to 2. Marks outside stay put, and the order by column is kept, so no
// sort is needed.
void BufferLine::marksShift(int64_t from, int64_t by, int64_t rightMargin) {
    auto* marks = marksIfAny();
    if (by == 0 || !marks || marks->empty()) return;
    bool changed = false;
    for (auto& m : *marks) {
        if (m.column < from || m.column > rightMargin) continue;
        const int64_t shifted = std::min(rightMargin, std::max(from, m.column + by));
        if (shifted != m.column) {
            m.column = shifted;
            changed = true;
        }
    }
    if (changed) bump(metadataStep);
}

// Marks beyond a narrower row are pulled onto its last column: at width 40, column 60 becomes 39.
// Several may end up there. A row with no columns has no place for a mark, so they are removed.
void BufferLine::marksClampTo(int64_t width) {
    auto* marks = marksIfAny();
    if (!marks || marks->empty()) return;
    if (width <= 0) {
        marks->clear();
        bump(metadataStep);
        return;
    }
    bool changed = false;
    for (auto& m : *marks) {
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
    reencodeInto(newArena);
    context_.set(LineContext::make(newArena, context_->owner));
}

// Copies cells bit for bit, which is valid only while the snapshot arena gives every id the
// meaning it has in the source arena; the precondition demands that. Marks, group and images are
// not carried over but cleared, even when the line is copied onto itself.
void BufferLine::copyForSnapshot(const BufferLine& from, const std::shared_ptr<CellArena>& snapshotArena) {
    if (&from != this) {
        PLATFORM_PRECONDITION(snapshotArena->preservesEncoding(*from.arena()),
                              "snapshot arena is behind the live arena");
        // The old cells are not converted, as they are about to be overwritten.
        if (arena() != snapshotArena) context_.set(LineContext::make(snapshotArena, context_->owner));
        if (count() != from.count()) setCellCount(from.count(), PackedCell());
        if (count() > 0)
            std::memcpy(cellData(), from.cellData(), static_cast<size_t>(count()) * sizeof(PackedCell));
        usedStart_ = from.usedStart_;
        usedLength_ = from.usedLength_;
        tailBlankCell_ = from.tailBlankCell_;
    }
    setIsWrapped(from.isWrapped());
    setBidiState(from.bidiState());
    setRenderMode(from.renderMode());
    if (auto* marks = marksIfAny(); marks && !marks->empty()) {
        marks->clear();
        bump(metadataStep);
    }
    setSemanticHardContinuationGroup(std::nullopt);
    clearImages();
    bump(1);
}

// Recycles the row as not wrapped and then writes the run. The answer tells whether the row had
// images before, which cannot be asked afterwards.
bool BufferLine::recycleThenStoreAsciiRun(PackedCell clearCell, const BidiPresentationState& bidiState,
                                          int64_t at, std::span<const uint8_t> bytes, PackedCell base) {
    const bool hadImages = recycle(clearCell, false, bidiState);
    if (!bytes.empty()) storeAsciiRun(at, bytes, base);
    return hadImages;
}

void BufferLine::clearAroundRunOutOfLine(PackedCell* cells, PackedCell clearCell, int64_t at, int64_t k) {
    clearAroundRun(cells, clearCell, at, k);
}

// Needs an existing extras record, which it dereferences untested. Heap cells are left alone,
// since the recycled row goes on using its storage, and bumping the generation is left to the
// caller.
bool BufferLine::clearExtrasForRecycle() {
    const bool hadImages = hasImages();
    Extras& e = *extrasIfAny();
    e.images.reset();
    e.semanticMarks.clear();
    e.hardContinuationGroup.reset();
    return hadImages;
}

} // namespace pallux
