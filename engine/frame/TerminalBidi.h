#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/frame/FontHandle.h"
#include "engine/screen/BidiPresentationState.h"
#include "platform/unicode/BidiData.h"

namespace platform {
class BidiLevels;
}

namespace pallux {

class Buffer;
class BufferLine;
class Terminal;

// One entry of a row's visual sequence: the logical cell drawn there, its width, and a character
// drawn in its place (a mirrored or shaped form), if any.
struct BidiCell {
    int64_t logicalCol = 0;
    int64_t width = 1;
    std::optional<std::u32string> display;

    bool operator==(const BidiCell&) const = default;
};

// The visual order of one row.
struct BidiRowLayout {
    std::vector<BidiCell> visualCells;
    // One entry per column of the row width.
    std::vector<int64_t> logicalToVisualCol;
    std::vector<int64_t> visualToLogicalCol;
    BidiDirection baseDirection = BidiDirection::leftToRight;
    int64_t paragraphRevision = 0;

    bool operator==(const BidiRowLayout&) const = default;
};

// The typesetting of bidirectional rows: how a row is reordered, from the state stamped on its line
// and the view's host policy. A row of an implicit paragraph (a row and the wrapped rows that
// continue it) is ordered with the whole paragraph as context, through the Unicode bidirectional
// algorithm; Arabic letters take their joined forms and brackets their mirror images. An explicit
// right-to-left row is reversed on its own. Rows without right-to-left text are remembered with an
// empty result, so an unchanged paragraph costs one key and one cache lookup per refresh.
namespace TerminalBidi {

using Joining = platform::BidiData::Joining;

// One logical cell of a paragraph.
struct Cell {
    int64_t row = 0;
    int64_t logicalCol = 0;
    int64_t width = 1;
    // The cell's first character (one grapheme cluster), or a space.
    std::u32string text;

    bool operator==(const Cell&) const = default;
};

// The rows lower...upper, inclusive.
struct RowSpan {
    int64_t lower = 0;
    int64_t upper = 0;
    bool operator==(const RowSpan&) const = default;
};

// The layouts of a paragraph's rows by absolute row (a row without one is drawn in logical order)
// and its base direction.
struct ParagraphResult {
    std::unordered_map<int64_t, BidiRowLayout> rows;
    BidiDirection baseDirection = BidiDirection::leftToRight;
};

// Which rows a paragraph is: the buffer, its rows and their revision, the width, the font, the first
// row's state and the identities of the rows' lines in order. The buffer and the font count only by
// identity; the hash leaves out the line identities.
struct ParagraphKey {
    const void* buffer = nullptr;
    int64_t firstRow = 0;
    int64_t lastRow = 0;
    int64_t revision = 0;
    int64_t cols = 0;
    const void* font = nullptr;
    BidiPresentationState state;
    std::vector<uint64_t> lineIdentities;

    bool operator==(const ParagraphKey&) const = default;
};
struct ParagraphKeyHash {
    size_t operator()(const ParagraphKey& key) const noexcept;
};

// Everything the typesetting of one paragraph needs, copied out of the buffer so that it runs
// without the terminal lock.
struct ParagraphJob {
    ParagraphKey key;
    RowSpan bounds;
    // All cells of the paragraph, row by row in logical order.
    std::vector<Cell> cells;
    // Per row of `bounds` (index = row - first row): its cells within `cells`, and the column just
    // after its last cell.
    std::vector<std::pair<size_t, size_t>> ranges;
    std::vector<int64_t> usedColumns;
    BidiPresentationState state;
    bool hasPotentialRTL = false;
    int64_t revision = 0;
    int64_t cols = 0;
    FontReference font;
};

// A paragraph found in a cache or needing no layout (`ready`: no result means no row is laid out),
// or one to typeset (`deferred`).
struct ParagraphOutcome {
    std::variant<std::optional<ParagraphResult>, ParagraphJob> value;

    bool isDeferred() const { return value.index() == 1; }
    const std::optional<ParagraphResult>& ready() const { return std::get<0>(value); }
    const ParagraphJob& job() const { return std::get<1>(value); }
};

// A paragraph whose typesetting was put off until the terminal lock is released. Rows of one
// paragraph share the object.
class DeferredParagraph {
public:
    explicit DeferredParagraph(ParagraphJob job)
        : job_(std::move(job)), firstRow_(job_.bounds.lower), lastRow_(job_.bounds.upper),
          revision_(job_.revision) {}
    virtual ~DeferredParagraph() = default;

    const ParagraphJob& job() const { return job_; }
    int64_t firstRow() const { return firstRow_; }
    int64_t lastRow() const { return lastRow_; }
    int64_t revision() const { return revision_; }
    // Empty until finished.
    const std::optional<ParagraphResult>& result() const { return result_; }
    void setResult(ParagraphResult result) { result_ = std::move(result); }

private:
    const ParagraphJob job_;
    const int64_t firstRow_;
    const int64_t lastRow_;
    const int64_t revision_;
    std::optional<ParagraphResult> result_;
};

// A row's layout now (none: logical order), or a paragraph to finish later.
struct LayoutOutcome {
    std::variant<std::optional<BidiRowLayout>, std::shared_ptr<DeferredParagraph>> value;

    static LayoutOutcome resolved(std::optional<BidiRowLayout> layout) { return {std::move(layout)}; }
    static LayoutOutcome pending(std::shared_ptr<DeferredParagraph> paragraph) {
        return {std::move(paragraph)};
    }
    bool isPending() const { return value.index() == 1; }
    const std::shared_ptr<DeferredParagraph>& deferred() const { return std::get<1>(value); }
    const std::optional<BidiRowLayout>& layout() const { return std::get<0>(value); }
};

// A finished paragraph kept by content: its cells with rows relative to its first row and one
// optional layout per row.
struct CachedParagraph {
    std::vector<Cell> cells;
    std::vector<std::optional<BidiRowLayout>> rowsByOffset;
    BidiDirection baseDirection = BidiDirection::leftToRight;

    // Same cells as `cells` taken from a paragraph starting at `firstRow`.
    bool matches(const std::vector<Cell>& cells, int64_t firstRow) const;
};

// ---- Paragraphs (under the terminal lock unless said otherwise)

// The rows of the paragraph holding `row`: a row that is not wrapped and the wrapped rows after it.
// None out of range or when the paragraph would have more than max(maximumRows, 1) rows.
std::optional<RowSpan> paragraphBounds(int64_t row, Buffer& buffer, int64_t maximumRows);
// Changes whenever a row of the paragraph changes its cells, bidi state or wrapped flag, or is
// replaced by another line. Compared only for equality within one run.
int64_t paragraphRevision(RowSpan bounds, Buffer& buffer);
// The revision of the implicit paragraph holding `row`, 0 when there is none.
int64_t layoutRevision(int64_t row, Buffer& buffer, int64_t maximumRows);
// The absolute rows to redraw when rows lower...upper changed: widened to whole implicit paragraphs.
RowSpan renderingDependencyRange(RowSpan rows, Buffer& buffer, int64_t maximumRows);
// Whether a row holds any character that may need right-to-left ordering. Reads packed cells.
bool mayNeedBidi(const BufferLine& line, int64_t cols);
// Appends a row's cells up to its trimmed length; answers the column after its last cell.
int64_t appendCells(const BufferLine& line, int64_t row, int64_t cols, std::vector<Cell>& cells);
// A cached or trivial result, or a job to typeset; never typesets.
ParagraphOutcome collectParagraph(int64_t row, Buffer& buffer, int64_t cols, Terminal& terminal,
                                  const FontReference& font);
// The layout of absolute row `row` for `cols` columns.
LayoutOutcome collectLayout(int64_t row, Buffer& buffer, int64_t cols, Terminal& terminal,
                            const FontReference& font, BidiHostPolicy hostPolicy);
// The layout of a row typeset at once, for lookups that cannot wait for a frame (the view's clicks).
std::optional<BidiRowLayout> layoutNow(int64_t row, Buffer& buffer, int64_t cols, Terminal& terminal,
                                       const FontReference& font, BidiHostPolicy hostPolicy);
// The direction of the row under the cursor for the arrow-key swap: an explicit row's own
// direction, an implicit row's paragraph base direction (typeset at once when needed); left to
// right with the legacy policy or outside the buffer.
BidiDirection rowDirection(int64_t row, Buffer& buffer, int64_t cols, Terminal& terminal, const FontReference& font,
                           BidiHostPolicy hostPolicy);
// The reversed layout of a row in explicit right-to-left mode.
std::optional<BidiRowLayout> explicitRightToLeftLayout(int64_t row, Buffer& buffer, int64_t cols);

// ---- Typesetting (no terminal lock needed)

void storeIdentity(const ParagraphKey& key, const ParagraphResult& result);
// Typesets a job (or takes it from the content cache) and stores the result in both caches.
ParagraphResult finishParagraph(const ParagraphJob& job);
// Typesets the deferred paragraphs, each distinct one once, and stores their results.
void finish(const std::vector<std::shared_ptr<DeferredParagraph>>& paragraphs);
ParagraphResult rebase(const CachedParagraph& cached, RowSpan bounds, int64_t revision);
ParagraphResult buildParagraph(const ParagraphJob& job);
BidiDirection detectedBaseDirection(const std::vector<Cell>& cells, BidiDirection fallback);
// The one UTF-16 unit that stands for a cell in the text handed to the bidirectional algorithm.
char16_t probeScalar(std::u32string_view character);
// The visual order of cells start ..< end of a resolved paragraph: offsets from `start`, left to
// right, and per offset whether it was resolved right to left. None when the line cannot be
// resolved.
struct VisualOrder {
    std::vector<int64_t> order;
    std::vector<bool> rtl;
};
std::optional<VisualOrder> computeVisualOrder(size_t start, size_t end, const platform::BidiLevels& levels,
                                              BidiDirection baseDirection);

// ---- Arabic shaping and mirroring

// One replacement per cell of a paragraph (none: the cell keeps its character): presentation forms
// by joining context, lam-alef ligatures, with the cells' marks kept after the form.
std::vector<std::optional<std::u32string>> shapeArabic(const std::vector<Cell>& cells);
Joining joiningType(char32_t scalar);
// The Unicode mirror image of a scalar, 0 when it has none.
char32_t mirrored(char32_t scalar);
// The left-right mirror image of a box-drawing piece, 0 when it has none.
char32_t boxMirrored(char32_t scalar);
struct LamAlef {
    char32_t isolated;
    char32_t final;
};
// The lam-alef ligature for the alef that follows a lam.
std::optional<LamAlef> lamAlef(char32_t alef);

// ---- Caches

struct CacheStatistics {
    size_t paragraphEntries = 0;
    size_t contentEntries = 0;
    int64_t contentCacheHits = 0;
    int64_t contentCacheMisses = 0;
};
CacheStatistics cacheStatistics();
// Empties both caches and their counters.
void clearCaches();

} // namespace TerminalBidi

} // namespace pallux
