/*
 * Works out where each cell of a row is drawn when a terminal line holds right-to-left text, and
 * which glyph replaces it. Rows joined by wrapping form one paragraph: its levels and Arabic
 * letter forms are computed over the whole, then each row is reordered by itself. The work has two
 * phases: collectParagraph reads the buffer and either answers at once or copies what is needed
 * into a job, and finishParagraph typesets from that job without touching the buffer. Two caches
 * sit in between, one found by line identity and revision, the other by cell content, so text that
 * only moved is not typeset again.
 */
#include "engine/frame/TerminalBidi.h"

#include <algorithm>

#include "engine/emulation/Terminal.h"
#include "engine/screen/Buffer.h"
#include "engine/screen/BufferLine.h"
#include "engine/screen/CellArena.h"
#include "platform/sync/Locked.h"
#include "platform/unicode/BidiLevels.h"
#include "platform/unicode/Graphemes.h"
#include "platform/unicode/WordClassData.h"

namespace pallux::TerminalBidi {

namespace {

// Applies to each cache separately. A full cache is emptied whole before the next store; there is
// no eviction of single entries.
constexpr size_t cacheLimit = 256;
constexpr char32_t zeroWidthNonJoiner = 0x200C;

// A 64-bit hash fed one value at a time; the same within one run of the program.
struct Hasher {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    // The running state is mixed into every step, so the order and number of the values count, not
    // just which values were fed.
    void feed(uint64_t v) {
        state ^= v + 0x9E3779B97F4A7C15ull + (state << 6) + (state >> 2);
        state *= 0xBF58476D1CE4E5B9ull;
        state ^= state >> 31;
    }
    int64_t value() const { return int64_t(state); }
};

uint64_t stateBits(const BidiPresentationState& s) {
    return std::hash<BidiPresentationState>{}(s);
}

// Holds a hash of the cells, not the cells. Equal keys therefore do not prove equal text, and a
// hit must still pass CachedParagraph::matches.
struct ParagraphContentKey {
    int64_t contentHash = 0;
    int64_t rowCount = 0;
    int64_t cols = 0;
    const void* font = nullptr;
    BidiPresentationState state;
    bool operator==(const ParagraphContentKey&) const = default;
};
struct ParagraphContentKeyHash {
    size_t operator()(const ParagraphContentKey& k) const noexcept {
        Hasher h;
        h.feed(uint64_t(k.contentHash));
        h.feed(uint64_t(k.rowCount));
        h.feed(uint64_t(k.cols));
        h.feed(uint64_t(reinterpret_cast<uintptr_t>(k.font)));
        h.feed(stateBits(k.state));
        return size_t(h.value());
    }
};

// The first map answers for the very same lines in the same revision, the second for the same text
// anywhere. The hit and miss counters belong to the second alone.
struct CacheState {
    std::unordered_map<ParagraphKey, ParagraphResult, ParagraphKeyHash> paragraphCache;
    std::unordered_map<ParagraphContentKey, CachedParagraph, ParagraphContentKeyHash> contentCache;
    int64_t contentCacheHits = 0;
    int64_t contentCacheMisses = 0;
};

// Both caches behind one leaf lock, held only around a lookup or a store.
platform::Locked<CacheState>& cacheState() {
    static platform::Locked<CacheState> state;
    return state;
}

// The scalars U+0590...U+08FF, U+FB1D...U+FDFF, U+FE70...U+FEFC and the two supplementary
// right-to-left areas: where right-to-left letters live.
bool inRightToLeftArea(char32_t c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFC) ||
           (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

// Besides letters, the right-to-left mark, embedding, override and isolate controls count, since
// each can reorder text that has no right-to-left letter. The first test lets Latin text out after
// one comparison.
bool triggersRightToLeft(char32_t c) {
    if (c < 0x0590) return false;
    return inRightToLeftArea(c) || c == 0x200F || c == 0x202B || c == 0x202E || c == 0x2067;
}

// Surrogates, U+D800 to U+DFFF, lie inside the numeric range but are not scalars.
bool isValidScalar(uint32_t v) {
    return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
}

// The returned view points into `storage`, so it is good only while the caller keeps that string
// alive and unchanged.
std::u32string_view firstCharacter(const std::vector<uint32_t>& scalars, std::u32string& storage) {
    storage.assign(scalars.begin(), scalars.end());
    return std::u32string_view(storage).substr(0, platform::Graphemes::firstClusterLength(storage));
}

// The character a packed cell gives a paragraph: its scalar or its cluster's first character, a
// space for empty, blank and unreadable cells.
std::u32string cellText(PackedCell cell, const CellArena& arena) {
    if (cell.kind() == PackedCell::scalar) {
        const uint32_t v = cell.content();
        return v != 0 && isValidScalar(v) ? std::u32string(1, char32_t(v)) : std::u32string(U" ");
    }
    if (cell.kind() == PackedCell::grapheme) {
        const CellArena::Scalars* scalars = arena.grapheme(cell.content());
        if (!scalars || scalars->empty() || (*scalars)[0] == 0 ||
            !std::all_of(scalars->begin(), scalars->end(), isValidScalar))
            return U" ";
        std::u32string storage;
        return std::u32string(firstCharacter(*scalars, storage));
    }
    return U" ";
}

int64_t widthOf(PackedCell cell) {
    return cell.widthState() == RenderSnapshotWidthState::wide ? 2 : 1;
}

// Places one cell at visual column v and moves v past it. A wide cell at logical column 3 with v =
// 10 maps logical 3 and 4 to visual 10 and 11, and both visual columns back to 3, the cell's first
// column. Columns beyond the row are dropped, yet v still advances by the full width.
void writeEntry(BidiRowLayout& layout, int64_t logicalCol, int64_t width, int64_t& v,
                std::optional<std::u32string> display) {
    const auto size = int64_t(layout.logicalToVisualCol.size());
    layout.visualCells.push_back(BidiCell{logicalCol, width, std::move(display)});
    for (int64_t j = 0; j < width; ++j) {
        if (logicalCol + j >= 0 && logicalCol + j < size) layout.logicalToVisualCol[size_t(logicalCol + j)] = v + j;
        if (v + j >= 0 && v + j < size) layout.visualToLogicalCol[size_t(v + j)] = logicalCol;
    }
    v += width;
}

// A negative column count gives empty maps. Columns that no writeEntry call reaches keep the value
// 0.
BidiRowLayout emptyLayout(int64_t cols, BidiDirection base, int64_t revision) {
    BidiRowLayout layout;
    layout.logicalToVisualCol.assign(size_t(std::max<int64_t>(cols, 0)), 0);
    layout.visualToLogicalCol.assign(size_t(std::max<int64_t>(cols, 0)), 0);
    layout.baseDirection = base;
    layout.paragraphRevision = revision;
    return layout;
}

// The mirror a right-to-left cell is drawn with: the Unicode mirror of a lone scalar, else (with box
// mirroring) the box-drawing piece's mirror image.
std::optional<std::u32string> mirrorOverride(const std::u32string& text, bool boxMirroring) {
    // A character with combining marks has more than one scalar and gets no mirror. Both lookups
    // below return 0 for "no mirror", which is why their result can serve as the condition.
    if (text.size() != 1) return std::nullopt;
    if (const char32_t m = mirrored(text[0])) return std::u32string(1, m);
    if (boxMirroring) {
        if (const char32_t m = boxMirrored(text[0])) return std::u32string(1, m);
    }
    return std::nullopt;
}

char32_t scalarOf(const Cell& cell) {
    return cell.text.empty() ? U' ' : cell.text[0];
}

std::u32string_view marksOf(const Cell& cell) {
    return cell.text.size() > 1 ? std::u32string_view(cell.text).substr(1) : std::u32string_view();
}

// Looks back past transparent cells to the nearest other one, which decides alone. It must join
// towards the text that follows it, so a right-joining letter answers no. The list spans the whole
// paragraph, so a word broken by wrapping still joins across the row boundary.
bool joinsPrevious(const std::vector<Cell>& cells, size_t i) {
    for (size_t k = i; k-- > 0;) {
        const char32_t s = scalarOf(cells[k]);
        if (s == zeroWidthNonJoiner) return false;
        const Joining j = joiningType(s);
        if (j == Joining::transparent) continue;
        return j == Joining::dual || j == Joining::left || j == Joining::causing;
    }
    return false;
}

// The forward counterpart of joinsPrevious. It returns the type itself and leaves the verdict to
// shapeArabic; the end of the paragraph and a non-joiner both count as no joining.
Joining nextJoining(const std::vector<Cell>& cells, size_t i) {
    for (size_t k = i + 1; k < cells.size(); ++k) {
        const char32_t s = scalarOf(cells[k]);
        if (s == zeroWidthNonJoiner) return Joining::none;
        const Joining j = joiningType(s);
        if (j == Joining::transparent) continue;
        return j;
    }
    return Joining::none;
}

// A binary search, so the table has to stay sorted by letter. Null means the letter has no
// presentation forms and is drawn as it is.
const platform::BidiData::LetterForms* formsOf(char32_t letter) {
    const auto forms = platform::BidiData::letterForms();
    const auto it = std::lower_bound(forms.begin(), forms.end(), letter,
                                     [](const auto& f, char32_t c) { return f.letter < c; });
    return it != forms.end() && it->letter == letter ? &*it : nullptr;
}

std::u32string withMarks(char32_t form, std::u32string_view marks, std::u32string_view more = {}) {
    std::u32string out(1, form);
    out.append(marks);
    out.append(more);
    return out;
}

} // namespace

// The line identities are not fed, because the revision is itself a hash over them.
size_t ParagraphKeyHash::operator()(const ParagraphKey& key) const noexcept {
    Hasher h;
    h.feed(uint64_t(reinterpret_cast<uintptr_t>(key.buffer)));
    h.feed(uint64_t(key.firstRow));
    h.feed(uint64_t(key.lastRow));
    h.feed(uint64_t(key.revision));
    h.feed(uint64_t(key.cols));
    h.feed(uint64_t(reinterpret_cast<uintptr_t>(key.font)));
    h.feed(stateBits(key.state));
    return size_t(h.value());
}

// Cached rows count from the paragraph's start while `other` holds buffer rows: cached row 1
// matches buffer row 41 when firstRow is 40. This full comparison is what makes a hash collision
// harmless.
bool CachedParagraph::matches(const std::vector<Cell>& other, int64_t firstRow) const {
    if (other.size() != cells.size()) return false;
    for (size_t i = 0; i < cells.size(); ++i) {
        const Cell& a = cells[i];
        const Cell& b = other[i];
        if (a.row != b.row - firstRow || a.logicalCol != b.logicalCol || a.width != b.width || a.text != b.text)
            return false;
    }
    return true;
}

// ---- Paragraphs

std::optional<RowSpan> paragraphBounds(int64_t row, Buffer& buffer, int64_t maximumRows) {
    auto& lines = buffer.lines();
    const int64_t count = lines.count();
    if (row < 0 || row >= count) return std::nullopt;
    // A limit of zero or less still allows paragraphs of one row.
    const int64_t m = std::max<int64_t>(maximumRows, 1);
    // A wrapped row continues the one above it. With rows 5 and 6 wrapped onto 4, each of the
    // three gives {4, 6}; with a limit of 2, each gives nothing. The answer must not depend on the
    // row asked about, or rows of one paragraph would be laid out differently. Row 0 counts as a
    // start even if it is marked wrapped.
    int64_t first = row;
    for (int64_t examined = 1;; ++examined) {
        if (first == 0 || !lines[first]->isWrapped()) break;
        if (examined == m) return std::nullopt;
        --first;
    }
    int64_t last = row;
    while (last + 1 < count && lines[last + 1]->isWrapped()) {
        if (last - first + 1 == m) return std::nullopt;
        ++last;
    }
    return RowSpan{first, last};
}

// Takes in each line's identity, generation and wrap flag, in row order. The same sequence is fed
// by the short path in layoutRevision and by the loop in collectParagraph, so a change here has to
// be made in all three.
int64_t paragraphRevision(RowSpan bounds, Buffer& buffer) {
    auto& lines = buffer.lines();
    Hasher h;
    for (int64_t r = bounds.lower; r <= bounds.upper; ++r) {
        const BufferLine& line = *lines[r];
        h.feed(line.renderIdentity().value());
        h.feed(line.generation());
        h.feed(line.isWrapped() ? 1 : 0);
    }
    return h.value();
}

int64_t layoutRevision(int64_t row, Buffer& buffer, int64_t maximumRows) {
    auto& lines = buffer.lines();
    const int64_t count = lines.count();
    if (row < 0 || row >= count) return 0;
    const BufferLine& line = *lines[row];
    // Explicit rows do not depend on neighbours and have no paragraph revision; 0 also stands for
    // a row outside the buffer and for a paragraph over the limit.
    if (line.bidiState().supportMode == BidiSupportMode::explicit_) return 0;
    // Most rows are paragraphs of their own: this row is not wrapped and the next does not continue
    // it. The snapshot asks for every row of every frame, so that case reads each line once.
    if (!line.isWrapped() && (row + 1 >= count || !lines[row + 1]->isWrapped())) {
        Hasher h;
        h.feed(line.renderIdentity().value());
        h.feed(line.generation());
        // Stands for the wrap flag, known to be false here, so this path yields the same number as
        // paragraphRevision for the row.
        h.feed(0);
        return h.value();
    }
    const auto bounds = paragraphBounds(row, buffer, maximumRows);
    return bounds ? paragraphRevision(*bounds, buffer) : 0;
}

// Widens a range of rows to whole paragraphs at both ends, since a change in one row can reorder
// the others of its paragraph. With paragraphs 4 to 6 and 8 to 9, rows 5 to 8 become 4 to 9. An
// end that is explicit or in a paragraph over the limit stays where it is.
RowSpan renderingDependencyRange(RowSpan rows, Buffer& buffer, int64_t maximumRows) {
    auto& lines = buffer.lines();
    const int64_t count = lines.count();
    if (count == 0) return rows;
    int64_t s = std::clamp<int64_t>(rows.lower, 0, count - 1);
    // The lower bound is s, so a reversed range shrinks to a single row instead of running
    // backwards.
    int64_t e = std::clamp<int64_t>(rows.upper, s, count - 1);
    if (lines[s]->bidiState().supportMode == BidiSupportMode::implicit) {
        if (const auto b = paragraphBounds(s, buffer, maximumRows)) {
            // One paragraph holds both ends, so its bounds are the answer and the second lookup is
            // spared.
            if (e <= b->upper) return *b;
            s = b->lower;
        }
    }
    if (lines[e]->bidiState().supportMode == BidiSupportMode::implicit) {
        if (const auto b = paragraphBounds(e, buffer, maximumRows)) e = b->upper;
    }
    return RowSpan{s, e};
}

// A quick test that lets callers skip typesetting. It looks at the same first character of a
// cluster that cellText later hands to the paragraph, so the two must keep agreeing on what a cell
// contains.
bool mayNeedBidi(const BufferLine& line, int64_t cols) {
    const std::span<const PackedCell> cells = line.cells();
    const int64_t end = std::min(int64_t(cells.size()), cols);
    const CellArena* arena = nullptr;
    // Kind and content bits of a scalar cell below U+0590 (always one column wide), where the walk
    // spends nearly all its time, are compared in one step; blanks are skipped with them.
    constexpr uint64_t kindAndContent = (PackedCell::contentMask << PackedCell::contentShift) | PackedCell::kindMask;
    constexpr uint64_t firstTrigger = uint64_t(0x0590) << PackedCell::contentShift;
    for (int64_t c = 0; c < end;) {
        const PackedCell cell = cells[size_t(c)];
        const uint64_t bits = cell.rawValue & kindAndContent;
        const uint64_t kind = bits & PackedCell::kindMask;
        // Every kind numbered from paletteBlank upwards is passed over without a look at its
        // content; a new kind that carries text must be numbered below it.
        if (kind >= PackedCell::paletteBlank || (kind == PackedCell::scalar && bits < firstTrigger)) {
            ++c;
            continue;
        }
        if (cell.kind() == PackedCell::scalar) {
            if (triggersRightToLeft(char32_t(cell.content()))) return true;
        } else if (cell.kind() == PackedCell::grapheme) {
            // Fetched at the first cluster only, as many lines have none. A missing arena or
            // cluster counts as no trigger, in line with the space cellText would give.
            if (!arena) arena = line.arena().get();
            const CellArena::Scalars* scalars = arena ? arena->grapheme(cell.content()) : nullptr;
            if (scalars && !scalars->empty()) {
                std::u32string storage;
                for (const char32_t s : firstCharacter(*scalars, storage))
                    if (triggersRightToLeft(s)) return true;
            }
        }
        c += widthOf(cell);
    }
    return false;
}

// Returns the column after the last cell taken, which is where the callers start filling in
// blanks. It can pass the limit by one: with a limit of 5, a wide cell at column 4 gives 6.
// Trailing blanks are trimmed off and do not become cells.
int64_t appendCells(const BufferLine& line, int64_t row, int64_t cols, std::vector<Cell>& cells) {
    const int64_t limit = std::min({line.count(), cols, line.getTrimmedLength()});
    if (limit < 1) return 0;
    const CellArena& arena = *line.arena();
    int64_t c = 0;
    while (c < limit) {
        const PackedCell cell = line.packedCell(c);
        const int64_t w = widthOf(cell);
        cells.push_back(Cell{row, c, w, cellText(cell, arena)});
        c += w;
    }
    return c;
}

// Has three kinds of answer. An empty optional means the row has no paragraph layout, a result
// without rows means the text can be drawn in logical order, and a job means the typesetting is
// still to be done by finishParagraph.
ParagraphOutcome collectParagraph(int64_t row, Buffer& buffer, int64_t cols, Terminal& terminal,
                                  const FontReference& font) {
    auto& lines = buffer.lines();
    if (row < 0 || row >= lines.count()) return {std::optional<ParagraphResult>()};
    if (lines[row]->bidiState().supportMode == BidiSupportMode::explicit_) return {std::optional<ParagraphResult>()};
    const auto bounds = paragraphBounds(row, buffer, terminal.options().maximumBidiParagraphRows);
    if (!bounds) return {std::optional<ParagraphResult>()};
    // Taken from the paragraph's first row, whichever row was asked about, so all its rows share
    // one key and one result.
    const BidiPresentationState state = lines[bounds->lower]->bidiState();
    // A row of its own without right-to-left text and with a left-to-right fallback needs no
    // layout: scanning its cells costs less than a key and a cache lookup, and the snapshot asks
    // again only when the row changed.
    if (bounds->lower == bounds->upper && state.fallbackDirection == BidiDirection::leftToRight &&
        !mayNeedBidi(*lines[row], cols))
        return {std::optional(ParagraphResult{})};

    ParagraphKey key;
    key.buffer = &buffer;
    key.firstRow = bounds->lower;
    key.lastRow = bounds->upper;
    key.cols = cols;
    key.font = font.get();
    key.state = state;
    key.lineIdentities.reserve(size_t(bounds->upper - bounds->lower + 1));
    Hasher h;
    // Computes the value paragraphRevision would give, while gathering the identities in the same
    // pass. Finished layouts carry this number, and layoutRevision reports it for the row.
    for (int64_t r = bounds->lower; r <= bounds->upper; ++r) {
        const BufferLine& line = *lines[r];
        key.lineIdentities.push_back(line.renderIdentity().value());
        h.feed(line.renderIdentity().value());
        h.feed(line.generation());
        h.feed(line.isWrapped() ? 1 : 0);
    }
    key.revision = h.value();

    // The result is copied out under the lock, because another thread's store may clear the map as
    // soon as the lock is free.
    std::optional<ParagraphResult> cached = cacheState().withLock([&](CacheState& s) {
        const auto it = s.paragraphCache.find(key);
        return it == s.paragraphCache.end() ? std::optional<ParagraphResult>() : std::optional(it->second);
    });
    if (cached) return {std::move(cached)};

    bool hasPotentialRTL = false;
    for (int64_t r = bounds->lower; r <= bounds->upper && !hasPotentialRTL; ++r)
        hasPotentialRTL = mayNeedBidi(*lines[r], cols);
    // A right-to-left fallback is not let out here: even plain Latin text may then have to start
    // from the right edge.
    if (!hasPotentialRTL && state.fallbackDirection == BidiDirection::leftToRight) {
        ParagraphResult empty;
        // The empty answer is stored too, so the next request for these lines stops at the lookup
        // above instead of scanning their cells again.
        storeIdentity(key, empty);
        return {std::optional(std::move(empty))};
    }

    ParagraphJob job;
    const int64_t rowCount = bounds->upper - bounds->lower + 1;
    // Only a capacity estimate; longer rows make the vector grow.
    job.cells.reserve(size_t(rowCount * std::min<int64_t>(cols, 80)));
    job.ranges.reserve(size_t(rowCount));
    job.usedColumns.reserve(size_t(rowCount));
    for (int64_t r = bounds->lower; r <= bounds->upper; ++r) {
        const size_t before = job.cells.size();
        job.usedColumns.push_back(appendCells(*lines[r], r, cols, job.cells));
        // Half-open index ranges into job.cells, one per row. A blank row adds an empty range, so
        // entry n always belongs to row bounds.lower + n.
        job.ranges.emplace_back(before, job.cells.size());
    }
    job.revision = key.revision;
    job.key = std::move(key);
    job.bounds = *bounds;
    job.state = state;
    job.hasPotentialRTL = hasPotentialRTL;
    job.cols = cols;
    job.font = font;
    return {std::move(job)};
}

// A resolved answer without a layout tells the caller to draw the row in logical order. That
// covers the legacy policy, rows outside the buffer, explicit left-to-right rows and paragraphs
// that need no reordering.
LayoutOutcome collectLayout(int64_t row, Buffer& buffer, int64_t cols, Terminal& terminal,
                            const FontReference& font, BidiHostPolicy hostPolicy) {
    if (hostPolicy == BidiHostPolicy::legacyLeftToRight) return LayoutOutcome::resolved(std::nullopt);
    if (row < 0 || row >= buffer.lines().count()) return LayoutOutcome::resolved(std::nullopt);
    const BidiPresentationState state = buffer.lines()[row]->bidiState();
    if (state.supportMode == BidiSupportMode::implicit) {
        ParagraphOutcome paragraph = collectParagraph(row, buffer, cols, terminal, font);
        if (paragraph.isDeferred())
            return LayoutOutcome::pending(
                std::make_shared<DeferredParagraph>(std::get<ParagraphJob>(std::move(paragraph.value))));
        const auto& result = paragraph.ready();
        if (!result) return LayoutOutcome::resolved(std::nullopt);
        const auto it = result->rows.find(row);
        return LayoutOutcome::resolved(it == result->rows.end() ? std::nullopt : std::optional(it->second));
    }
    if (state.fallbackDirection == BidiDirection::rightToLeft)
        return LayoutOutcome::resolved(explicitRightToLeftLayout(row, buffer, cols));
    return LayoutOutcome::resolved(std::nullopt);
}

std::optional<BidiRowLayout> layoutNow(int64_t row, Buffer& buffer, int64_t cols, Terminal& terminal,
                                       const FontReference& font, BidiHostPolicy hostPolicy) {
    LayoutOutcome outcome = collectLayout(row, buffer, cols, terminal, font, hostPolicy);
    if (!outcome.isPending()) return outcome.layout();
    // Typesets on the calling thread. finishParagraph also stores the result, so asking for
    // another row of the same paragraph normally finds it ready.
    const ParagraphResult result = finishParagraph(outcome.deferred()->job());
    const auto it = result.rows.find(row);
    return it == result.rows.end() ? std::nullopt : std::optional(it->second);
}

BidiDirection rowDirection(int64_t row, Buffer& buffer, int64_t cols, Terminal& terminal, const FontReference& font,
                           BidiHostPolicy hostPolicy) {
    if (hostPolicy == BidiHostPolicy::legacyLeftToRight || row < 0 || row >= buffer.lines().count())
        return BidiDirection::leftToRight;
    const BidiPresentationState state = buffer.lines()[row]->bidiState();
    if (state.supportMode == BidiSupportMode::explicit_) return state.fallbackDirection;
    const ParagraphOutcome paragraph = collectParagraph(row, buffer, cols, terminal, font);
    if (paragraph.isDeferred()) return finishParagraph(paragraph.job()).baseDirection;
    // A paragraph over the row limit has no result, so the row's own fallback decides.
    return paragraph.ready() ? paragraph.ready()->baseDirection : state.fallbackDirection;
}

std::optional<BidiRowLayout> explicitRightToLeftLayout(int64_t row, Buffer& buffer, int64_t cols) {
    if (row < 0 || row >= buffer.lines().count()) return std::nullopt;
    const BufferLine& line = *buffer.lines()[row];
    std::vector<Cell> cells;
    const int64_t used = appendCells(line, row, cols, cells);
    // Reverses the row cell by cell, with neither levels nor letter shaping. With 5 columns and
    // "abc", visual columns 0 and 1 show the blank columns 4 and 3, then come c, b and a at 2, 3
    // and 4. The line's generation serves as revision, as no other row is involved.
    BidiRowLayout layout = emptyLayout(cols, BidiDirection::rightToLeft, int64_t(line.generation()));
    int64_t v = 0;
    for (int64_t c = cols - 1; c >= used; --c)
        writeEntry(layout, c, 1, v, std::nullopt);
    const bool boxMirroring = line.bidiState().boxMirroring;
    for (auto it = cells.rbegin(); it != cells.rend(); ++it)
        writeEntry(layout, it->logicalCol, it->width, v, mirrorOverride(it->text, boxMirroring));
    return layout;
}

// ---- Typesetting

void storeIdentity(const ParagraphKey& key, const ParagraphResult& result) {
    cacheState().withLock([&](CacheState& s) {
        // Checked before the insert, so the map never holds more than cacheLimit entries.
        if (s.paragraphCache.size() >= cacheLimit) s.paragraphCache.clear();
        s.paragraphCache.insert_or_assign(key, result);
    });
}

// Turns a cached paragraph back into buffer rows: offset 1 under bounds that start at 40 becomes
// row 41. The revision is stamped anew because it belongs to the lines, not to the text. Offsets
// without a layout stay absent.
ParagraphResult rebase(const CachedParagraph& cached, RowSpan bounds, int64_t revision) {
    ParagraphResult result;
    result.baseDirection = cached.baseDirection;
    for (size_t offset = 0; offset < cached.rowsByOffset.size(); ++offset) {
        if (!cached.rowsByOffset[offset]) continue;
        BidiRowLayout layout = *cached.rowsByOffset[offset];
        layout.paragraphRevision = revision;
        result.rows.emplace(bounds.lower + int64_t(offset), std::move(layout));
    }
    return result;
}

ParagraphResult finishParagraph(const ParagraphJob& job) {
    const int64_t firstRow = job.bounds.lower;
    const int64_t rowCount = job.bounds.upper - job.bounds.lower + 1;
    Hasher h;
    h.feed(job.cells.size());
    for (const Cell& cell : job.cells) {
        // Relative to the paragraph's start, so the same text gives the same hash after scrolling
        // to other rows.
        h.feed(uint64_t(cell.row - firstRow));
        h.feed(uint64_t(cell.logicalCol));
        h.feed(uint64_t(cell.width));
        // The length goes in ahead of the scalars, so where one cell's text stops is part of the
        // hash.
        h.feed(cell.text.size());
        for (const char32_t s : cell.text)
            h.feed(s);
    }
    const ParagraphContentKey contentKey{h.value(), rowCount, job.cols, job.font.get(), job.state};

    // The lock is not kept while building. Two threads may both miss and typeset the same
    // paragraph; the later store then simply replaces an equal entry.
    std::optional<ParagraphResult> hit = cacheState().withLock([&](CacheState& s) {
        const auto it = s.contentCache.find(contentKey);
        if (it != s.contentCache.end() && it->second.matches(job.cells, firstRow)) {
            ++s.contentCacheHits;
            return std::optional(rebase(it->second, job.bounds, job.revision));
        }
        // An entry with the same key but other cells counts as a miss as well, and is overwritten
        // further down.
        ++s.contentCacheMisses;
        return std::optional<ParagraphResult>();
    });
    if (hit) {
        storeIdentity(job.key, *hit);
        return std::move(*hit);
    }

    ParagraphResult result = buildParagraph(job);
    CachedParagraph cached;
    cached.baseDirection = result.baseDirection;
    cached.rowsByOffset.resize(size_t(rowCount));
    for (const auto& [row, layout] : result.rows) {
        if (row >= firstRow && row - firstRow < rowCount) cached.rowsByOffset[size_t(row - firstRow)] = layout;
    }
    // Stored with rows counted from the paragraph's start, the form that matches() compares
    // against.
    cached.cells = job.cells;
    for (Cell& cell : cached.cells)
        cell.row -= firstRow;
    cacheState().withLock([&](CacheState& s) {
        if (s.contentCache.size() >= cacheLimit) s.contentCache.clear();
        s.contentCache.insert_or_assign(contentKey, std::move(cached));
    });
    storeIdentity(job.key, result);
    return result;
}

// Several rows of one paragraph may each have been deferred on their own. The local map typesets
// each key once and hands the result to all of them, even if the shared caches are cleared in
// between.
void finish(const std::vector<std::shared_ptr<DeferredParagraph>>& paragraphs) {
    if (paragraphs.empty()) return;
    std::unordered_map<ParagraphKey, ParagraphResult, ParagraphKeyHash> done;
    for (const auto& paragraph : paragraphs) {
        if (!paragraph) continue;
        auto it = done.find(paragraph->job().key);
        if (it == done.end()) it = done.emplace(paragraph->job().key, finishParagraph(paragraph->job())).first;
        paragraph->setResult(it->second);
    }
}

// The first direction mark or alphabetic character decides, and everything before it is skipped:
// "12 " followed by the Hebrew letter U+05D0 gives right-to-left. Without any such character the
// fallback stands.
BidiDirection detectedBaseDirection(const std::vector<Cell>& cells, BidiDirection fallback) {
    for (const Cell& cell : cells) {
        for (const char32_t s : cell.text) {
            if (s == 0x200E) return BidiDirection::leftToRight;
            if (s == 0x200F) return BidiDirection::rightToLeft;
            if (platform::WordClassData::isAlphabetic(s))
                return inRightToLeftArea(s) ? BidiDirection::rightToLeft : BidiDirection::leftToRight;
        }
    }
    return fallback;
}

// Stands in for a whole cell with a single UTF-16 unit, so that unit n of the probe is cell n of
// the paragraph. Only the bidirectional class of the unit matters; what is drawn comes from the
// cell.
char16_t probeScalar(std::u32string_view character) {
    if (character.empty()) return u' ';
    const char32_t s = character[0];
    // A cell that starts with a mark is given a neutral middle dot, since a real mark would take
    // on the class of the cell before it.
    if (platform::BidiData::hasCombiningClass(s) || platform::BidiData::isMark(s)) return u'\u00B7';
    const bool arabicLetter = (s >= 0x0620 && s <= 0x064A) || (s >= 0x0671 && s <= 0x06D5) ||
                              (s >= 0x06FA && s <= 0x06FF) || (s >= 0x0750 && s <= 0x077F) ||
                              (s >= 0x0870 && s <= 0x088F) || (s >= 0x08A0 && s <= 0x08D2) || s == 0x066E ||
                              s == 0x066F || s == 0x06EE || s == 0x06EF || s == 0x200D;
    if (arabicLetter) return u'\u0621';
    if (s <= 0xFFFF) return char16_t(s);
    // These characters would need two units and shift every later index. The right-to-left mark is
    // one unit with a strong right-to-left class.
    if ((s >= 0x10800 && s <= 0x10FFF) || (s >= 0x1E800 && s <= 0x1EFFF)) return u'\u200F';
    return u'\u00B7';
}

std::optional<VisualOrder> computeVisualOrder(size_t start, size_t end, const platform::BidiLevels& levels,
                                              BidiDirection baseDirection) {
    VisualOrder out;
    // An empty row succeeds with an empty order; nullopt is kept for failure, on which the caller
    // leaves the row without a layout.
    if (end <= start) return out;
    const auto line = levels.line(int32_t(start), int32_t(end));
    if (!line) return std::nullopt;
    const size_t n = end - start;
    // Every cell must appear exactly once.
    if (line->visualToLogical.size() != n || line->rightToLeft.size() != n) return std::nullopt;
    std::vector<bool> seen(n, false);
    out.order.reserve(n);
    for (const int32_t i : line->visualToLogical) {
        // Exactly n entries, all in range and none repeated, can only be a permutation.
        // buildParagraph relies on that when it indexes cells and display with them.
        if (i < 0 || size_t(i) >= n || seen[size_t(i)]) return std::nullopt;
        seen[size_t(i)] = true;
        out.order.push_back(i);
    }
    out.rtl = line->rightToLeft;
    (void)baseDirection; // every unit gets a level, so no cell falls back to the base direction
    return out;
}

ParagraphResult buildParagraph(const ParagraphJob& job) {
    ParagraphResult result;
    BidiDirection base = job.state.fallbackDirection;
    if (job.state.autodetectDirection) base = detectedBaseDirection(job.cells, base);
    result.baseDirection = base;
    if (!job.hasPotentialRTL && base == BidiDirection::leftToRight) return result;

    std::optional<platform::BidiLevels> levels;
    // Levels are resolved once for the whole paragraph, since a character's direction can depend
    // on text in another row. Only the reordering further down is done per row.
    if (!job.cells.empty()) {
        std::u16string probe;
        probe.reserve(job.cells.size());
        for (const Cell& cell : job.cells)
            probe.push_back(probeScalar(cell.text));
        levels.emplace(std::move(probe), base == BidiDirection::rightToLeft);
    }
    // Runs on the logical order, before any reordering, because letters join with their neighbours
    // in the text and not on the screen.
    std::vector<std::optional<std::u32string>> display = shapeArabic(job.cells);

    const int64_t rowCount = job.bounds.upper - job.bounds.lower + 1;
    for (int64_t offset = 0; offset < rowCount && size_t(offset) < job.ranges.size(); ++offset) {
        const auto [begin, end] = job.ranges[size_t(offset)];
        std::optional<VisualOrder> order;
        // A blank row gets an empty order, not a missing one, so it still receives a layout and
        // the paragraph's base direction.
        if (begin == end)
            order.emplace();
        else if (levels && levels->isValid())
            order = computeVisualOrder(begin, end, *levels, base);
        if (!order) continue;
        for (size_t k = 0; k < order->rtl.size(); ++k) {
            std::optional<std::u32string>& d = display[begin + k];
            // `rtl` is indexed in logical order, unlike `order`, so k can be added to `begin`
            // directly. A shaped letter keeps its form; only cells that shaping left alone are
            // mirrored.
            if (order->rtl[k] && !d) d = mirrorOverride(job.cells[begin + k].text, job.state.boxMirroring);
        }

        // appendCells may report one column too many when a wide cell hangs over the edge, hence
        // the cap at the row's width.
        const int64_t used =
            std::min(size_t(offset) < job.usedColumns.size() ? job.usedColumns[size_t(offset)] : 0, job.cols);
        BidiRowLayout layout = emptyLayout(job.cols, base, job.revision);
        int64_t v = 0;
        // writeEntry places cells from left to right, so the blanks must be written first in a
        // right-to-left row and last in a left-to-right one. With 6 columns and 4 used, visual
        // columns 0 and 1 take logical 5 and 4, and the text starts at 2.
        if (base == BidiDirection::rightToLeft) {
            for (int64_t c = job.cols - 1; c >= used; --c)
                writeEntry(layout, c, 1, v, std::nullopt);
        }
        for (const int64_t k : order->order) {
            const Cell& cell = job.cells[begin + size_t(k)];
            writeEntry(layout, cell.logicalCol, cell.width, v, display[begin + size_t(k)]);
        }
        if (base == BidiDirection::leftToRight) {
            for (int64_t c = used; c < job.cols; ++c)
                writeEntry(layout, c, 1, v, std::nullopt);
        }
        result.rows.emplace(job.bounds.lower + offset, std::move(layout));
    }
    return result;
}

// ---- Arabic shaping and mirroring

Joining joiningType(char32_t scalar) {
    if (scalar == zeroWidthNonJoiner) return Joining::none;
    const auto ranges = platform::BidiData::joiningRanges();
    // Finds the first range that starts after the scalar, so only the one before it can contain
    // it. With ranges 10 to 20 and 30 to 40, 25 lands on the second, steps back to the first and
    // fails there because 25 is past 20.
    const auto it = std::upper_bound(ranges.begin(), ranges.end(), scalar,
                                     [](char32_t c, const auto& r) { return c < r.first; });
    if (it != ranges.begin() && scalar <= (it - 1)->last) return (it - 1)->joining;
    if (!isValidScalar(scalar)) return Joining::none;
    // Marks and format characters that the table does not list do not interrupt joining between
    // the letters around them.
    if (platform::BidiData::isMark(scalar) || platform::BidiData::isFormat(scalar)) return Joining::transparent;
    return Joining::none;
}

// Only the `from` side is searched, so a pair that mirrors both ways needs two entries, sorted by
// `from`. Returns 0 when there is no mirror.
char32_t mirrored(char32_t scalar) {
    const auto pairs = platform::BidiData::mirrorPairs();
    const auto it = std::lower_bound(pairs.begin(), pairs.end(), scalar,
                                     [](const auto& p, char32_t c) { return p.from < c; });
    return it != pairs.end() && it->from == scalar ? it->to : 0;
}

char32_t boxMirrored(char32_t scalar) {
    // Each pair is listed once and read in both directions: U+250C gives U+2510 and the reverse. A
    // piece that is not listed gives 0 and is drawn unchanged.
    static constexpr std::pair<char32_t, char32_t> pairs[] = {
        {0x250C, 0x2510}, {0x2514, 0x2518}, {0x251C, 0x2524}, {0x250F, 0x2513}, {0x2517, 0x251B},
        {0x2523, 0x252B}, {0x2554, 0x2557}, {0x255A, 0x255D}, {0x2560, 0x2563}, {0x256D, 0x256E},
        {0x2570, 0x256F}, {0x2552, 0x2555}, {0x2558, 0x255B}, {0x2553, 0x2556}, {0x2559, 0x255C},
        {0x255E, 0x2561}, {0x255F, 0x2562}, {0x2574, 0x2576}, {0x2578, 0x257A},
    };
    if (scalar < 0x2500 || scalar > 0x257F) return 0;
    for (const auto& [a, b] : pairs) {
        if (scalar == a) return b;
        if (scalar == b) return a;
    }
    return 0;
}

// The four alefs that form a ligature with a preceding lam. Of each two code points, the first is
// the isolated and the second the final form.
std::optional<LamAlef> lamAlef(char32_t alef) {
    switch (alef) {
    case 0x0622: return LamAlef{0xFEF5, 0xFEF6};
    case 0x0623: return LamAlef{0xFEF7, 0xFEF8};
    case 0x0625: return LamAlef{0xFEF9, 0xFEFA};
    case 0x0627: return LamAlef{0xFEFB, 0xFEFC};
    default: return std::nullopt;
    }
}

std::vector<std::optional<std::u32string>> shapeArabic(const std::vector<Cell>& cells) {
    // An empty entry means the cell is drawn with its own text. For beh and alef, U+0628 and
    // U+0627, beh has nothing before it and a right-joining letter after it, so it takes its
    // initial form, and alef takes its final form.
    std::vector<std::optional<std::u32string>> out(cells.size());
    for (size_t i = 0; i < cells.size();) {
        const char32_t s = scalarOf(cells[i]);
        const Joining type = joiningType(s);
        if (s == zeroWidthNonJoiner || type == Joining::none) {
            // A letter that joins to nothing may still have a presentation form, and then takes
            // the isolated one.
            if (const auto* forms = formsOf(s)) out[i] = withMarks(forms->isolated, marksOf(cells[i]));
            ++i;
            continue;
        }
        if (type != Joining::right && type != Joining::dual) {
            ++i;
            continue;
        }
        const bool previous = joinsPrevious(cells, i);
        if (s == 0x0644 && i + 1 < cells.size()) {
            if (const auto ligature = lamAlef(scalarOf(cells[i + 1]))) {
                // The ligature goes into the lam's cell with the marks of both letters, and the
                // alef's cell becomes a space, so the number of columns is unchanged. Whether it
                // joins backwards depends on what precedes the lam.
                out[i] = withMarks(previous ? ligature->final : ligature->isolated, marksOf(cells[i]),
                                   marksOf(cells[i + 1]));
                out[i + 1] = U" ";
                i += 2;
                continue;
            }
        }
        if (const auto* forms = formsOf(s)) {
            const Joining next = nextJoining(cells, i);
            // The next letter has to join towards the text before it, which right-joining letters
            // do and left-joining ones do not.
            const bool joinsNext = next == Joining::causing || next == Joining::right || next == Joining::dual;
            char32_t form = forms->isolated;
            if (type == Joining::right) {
                form = previous ? forms->final : forms->isolated;
            } else if (previous && joinsNext) {
                // A zero in the table means the letter lacks that form, so the nearest one it has
                // is used.
                form = forms->medial ? forms->medial : forms->final;
            } else if (joinsNext) {
                form = forms->initial ? forms->initial : forms->isolated;
            } else if (previous) {
                form = forms->final;
            }
            out[i] = withMarks(form, marksOf(cells[i]));
        }
        ++i;
    }
    return out;
}

// ---- Caches

CacheStatistics cacheStatistics() {
    // All four numbers are read under one lock, so they describe the same moment.
    return cacheState().withLock([](CacheState& s) {
        return CacheStatistics{s.paragraphCache.size(), s.contentCache.size(), s.contentCacheHits,
                               s.contentCacheMisses};
    });
}

void clearCaches() {
    // Resets the hit and miss counters along with both maps.
    cacheState().withLock([](CacheState& s) { s = CacheState{}; });
}

} // namespace pallux::TerminalBidi
