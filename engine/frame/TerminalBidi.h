#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/frame/FontHandle.h"
#include "engine/screen/BidiPresentationState.h"

namespace pallux {

class Buffer;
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
// and the view's host policy. Reordering is not built yet: every row answers "no layout" (drawn in
// logical order), no paragraph is ever deferred, and changes depend on no other rows.
namespace TerminalBidi {

// One logical cell of a paragraph.
struct Cell {
    int64_t row = 0;
    int64_t logicalCol = 0;
    int64_t width = 1;
    std::u32string text;

    bool operator==(const Cell&) const = default;
};

// The layouts of a paragraph's rows by absolute row (a row without one is drawn in logical order)
// and its base direction.
struct ParagraphResult {
    std::unordered_map<int64_t, BidiRowLayout> rows;
    BidiDirection baseDirection = BidiDirection::leftToRight;
};

// A paragraph whose typesetting was put off until the terminal lock is released. Rows of one
// paragraph share the object.
class DeferredParagraph {
public:
    DeferredParagraph(int64_t firstRow, int64_t lastRow, int64_t revision)
        : firstRow_(firstRow), lastRow_(lastRow), revision_(revision) {}
    virtual ~DeferredParagraph() = default;

    int64_t firstRow() const { return firstRow_; }
    int64_t lastRow() const { return lastRow_; }
    int64_t revision() const { return revision_; }
    // Empty until finished.
    const std::optional<ParagraphResult>& result() const { return result_; }
    void setResult(ParagraphResult result) { result_ = std::move(result); }

private:
    int64_t firstRow_;
    int64_t lastRow_;
    int64_t revision_;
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

// The revision of the implicit paragraph holding `row`, 0 when there is none. Under the terminal
// lock.
int64_t layoutRevision(int64_t row, Buffer& buffer, int64_t maximumRows);
// The layout of absolute row `row` for `cols` columns. Under the terminal lock.
LayoutOutcome collectLayout(int64_t row, Buffer& buffer, int64_t cols, Terminal& terminal,
                            const FontReference& font, BidiHostPolicy hostPolicy);
// Typesets the deferred paragraphs, each distinct one once, and stores their results. Needs no
// terminal lock.
void finish(const std::vector<std::shared_ptr<DeferredParagraph>>& paragraphs);
// The absolute rows to redraw when rows lower...upper changed. Under the terminal lock.
struct RowSpan {
    int64_t lower = 0;
    int64_t upper = 0;
    bool operator==(const RowSpan&) const = default;
};
RowSpan renderingDependencyRange(RowSpan rows, Buffer& buffer, int64_t maximumRows);

} // namespace TerminalBidi

} // namespace pallux
