// The Buffer's semantic-prompt groups and marks: group ids, the prompt start line that follows its
// line object across scrolling, and the per-row questions the prompt handling asks.
#include <algorithm>
#include <limits>

#include "engine/screen/Buffer.h"

namespace pallux {

namespace {

bool isOpeningKind(SemanticPromptKind kind) {
    return kind == SemanticPromptKind::initial || kind == SemanticPromptKind::secondary;
}

// Accepts an opening mark of any group. The group check is left to rowHasGroupOpeningMark, so a
// line passing this test may still belong to another prompt.
bool hasOpeningMark(const BufferLine& line) {
    const auto& marks = line.semanticMarks();
    return std::any_of(marks.begin(), marks.end(),
                       [](const SemanticMark& m) { return isOpeningKind(m.kind); });
}

// Returns the first match in the line's mark order. The pointer leads into the line's own marks,
// so use it before they change.
const SemanticMark* firstMarkOfKind(const BufferLine& line, SemanticPromptKind kind) {
    for (const auto& m : line.semanticMarks()) {
        if (m.kind == kind) return &m;
    }
    return nullptr;
}

// Needs a width of at least 1: a width of 0 would give -1, which is why callers return early on
// empty lines. With width 80, column 500 becomes 79 and -3 becomes 0.
int64_t clampColumn(int64_t column, int64_t width) {
    return std::min(width - 1, std::max<int64_t>(0, column));
}

} // namespace

// Opens the group without marking the row. The caller has to follow with setSemanticMark on the
// same row, since semanticPromptStartRow accepts the start line only while it carries an opening
// mark. A row outside the ring leaves the counter and the active group as they were.
void Buffer::beginSemanticPromptGroup(int64_t originRow) {
    if (originRow < 0 || originRow >= lines_.count()) return;
    // Ids never wrap to 0, which means "no group".
    const uint64_t counter = semanticGroupCounter_;
    const uint64_t next = (counter == 0 || counter == std::numeric_limits<uint64_t>::max()) ? 1 : counter + 1;
    semanticGroupCounter_ = next;
    activeSemanticGroupID_ = next;
    // The line object is the identity of the prompt start; the row number beside it is just a hint
    // that goes stale when rows move.
    semanticPromptStartLine_ = lines_[originRow];
    semanticPromptStartRowCache_ = originRow;
}

bool Buffer::rowHasGroupOpeningMark(int64_t row) {
    const auto& marks = lines_[row]->semanticMarks();
    return std::any_of(marks.begin(), marks.end(), [this](const SemanticMark& m) {
        return isOpeningKind(m.kind) && m.group == activeSemanticGroupID_;
    });
}

bool Buffer::canReuseSemanticGroup(int64_t atRow) {
    if (semanticInput_ != SemanticInputState::prompt && semanticInput_ != SemanticInputState::armed)
        return false;
    if (atRow < 0 || atRow >= lines_.count()) return false;
    // This lookup may rebind the start to another row of the group, so the comparison below uses
    // the start as it stands after that.
    const auto start = semanticPromptStartRow();
    if (!start) return false;
    const BufferLine* startLine = lines_[*start].get();
    // The group has to be checked again here because semanticPromptStartRow is satisfied by an
    // opening mark of any group.
    return startLine == lines_[atRow].get() && rowHasGroupOpeningMark(atRow);
}

// Stamps the mark with the active group, so beginSemanticPromptGroup must run first for a new
// prompt. With no active group the mark is stored with group 0, which joiningMarkGroup skips.
void Buffer::setSemanticMark(SemanticPromptKind kind, int64_t row, int64_t column) {
    if (row < 0 || row >= lines_.count()) return;
    const auto& line = lines_[row];
    const int64_t width = line->count();
    if (width == 0) return;
    line->setSemanticMark(kind, clampColumn(column, width), activeSemanticGroupID_);
}

// Tries the cached row, then a search for the same line object, then another row with an opening
// mark of the active group. It can change the start line and the cache, so even a plain query may
// move the prompt start.
std::optional<int64_t> Buffer::semanticPromptStartRow() {
    if (!semanticPromptStartLine_) return std::nullopt;
    const int64_t cache = semanticPromptStartRowCache_;
    // Matching the object is not enough: a line can stay in place and lose its marks, and then it
    // no longer starts a prompt.
    if (cache >= 0 && cache < lines_.count() && lines_[cache].get() == semanticPromptStartLine_.get() &&
        hasOpeningMark(*semanticPromptStartLine_)) {
        return cache;
    }

    ++semanticPromptRowScanCount_;
    const BufferLine* target = semanticPromptStartLine_.get();
    const auto found = findRow(cache, [target](const BufferLine& line) { return &line == target; });
    if (found && hasOpeningMark(*semanticPromptStartLine_)) {
        semanticPromptStartRowCache_ = *found;
        return found;
    }

    const auto rebound = findSemanticPromptRebindRow();
    if (!rebound) {
        // Forgetting the line makes later calls return at once instead of searching again. The
        // active group id is kept.
        semanticPromptStartLine_ = nullptr;
        return std::nullopt;
    }
    semanticPromptStartLine_ = lines_[*rebound];
    semanticPromptStartRowCache_ = *rebound;
    return rebound;
}

// Compares by address, so the argument must be the very object held by the reflow group or the
// ring. If neither holds it, the start stays unchanged.
void Buffer::moveSemanticPromptStartLine(const BufferLine& line) {
    if (reflowGroup_) {
        for (const auto& row : *reflowGroup_) {
            if (row.get() == &line) {
                // The row cache is left alone here. If it no longer fits, the next
                // semanticPromptStartRow call finds the line by searching and corrects it.
                semanticPromptStartLine_ = row;
                return;
            }
        }
    }
    const auto found =
        findRow(semanticPromptStartRowCache_, [&line](const BufferLine& candidate) { return &candidate == &line; });
    if (!found) return;
    semanticPromptStartLine_ = lines_[*found];
    semanticPromptStartRowCache_ = *found;
}

// With 25 rows and a hint of 3 the order is 3, 4, 2, 5, 1, 6, 0, then 7 and on down. A hint
// outside the ring is clamped to the nearest end.
std::optional<int64_t> Buffer::findRow(int64_t near, const std::function<bool(const BufferLine&)>& test) {
    const int64_t count = lines_.count();
    if (count == 0) return std::nullopt;
    const int64_t start = std::clamp<int64_t>(near, 0, count - 1);
    // Outward from the hint, below first at each distance, so small moves are found quickly.
    for (int64_t distance = 0;; ++distance) {
        const int64_t below = start + distance;
        const int64_t above = start - distance;
        // One side may run out long before the other, so the search ends when both have.
        if (below >= count && above < 0) return std::nullopt;
        if (below < count && test(*lines_[below])) return below;
        if (distance > 0 && above >= 0 && test(*lines_[above])) return above;
    }
}

// Prefers the nearest matching row at or above the cursor, and looks below it when there is none.
// Marks of other groups are passed over, so an older prompt cannot take over the active one.
std::optional<int64_t> Buffer::findSemanticPromptRebindRow() {
    const int64_t count = lines_.count();
    if (count == 0) return std::nullopt;
    const int64_t start = std::clamp<int64_t>(y_ + yBase_, 0, count - 1);
    for (int64_t r = start; r >= 0; --r) {
        if (rowHasGroupOpeningMark(r)) return r;
    }
    for (int64_t r = start + 1; r < count; ++r) {
        if (rowHasGroupOpeningMark(r)) return r;
    }
    return std::nullopt;
}

// The column is returned as stored and may lie past the line's width. An initial mark wins over a
// secondary one whatever their order on the line. Nothing here checks that the line is still in
// the ring.
std::optional<Buffer::RawSemanticOrigin> Buffer::rawSemanticOrigin() const {
    if (!semanticPromptStartLine_) return std::nullopt;
    for (const auto kind : {SemanticPromptKind::initial, SemanticPromptKind::secondary}) {
        if (const auto* mark = firstMarkOfKind(*semanticPromptStartLine_, kind)) {
            return RawSemanticOrigin{semanticPromptStartLine_, kind, mark->column};
        }
    }
    return std::nullopt;
}

std::optional<Position> Buffer::activeSemanticPromptOrigin() {
    // Must come before rawSemanticOrigin, which reads the start line that this call may rebind or
    // drop.
    const auto row = semanticPromptStartRow();
    if (!row) return std::nullopt;
    const int64_t width = lines_[*row]->count();
    if (width == 0) return std::nullopt;
    const auto origin = rawSemanticOrigin();
    if (!origin) return std::nullopt;
    return Position{clampColumn(origin->column, width), *row};
}

std::vector<SemanticPromptAnchor> Buffer::semanticPromptMarks(int64_t at) {
    std::vector<SemanticPromptAnchor> anchors;
    if (at < 0 || at >= lines_.count()) return anchors;
    const auto& line = lines_[at];
    const int64_t width = line->count();
    if (width == 0) return anchors;
    anchors.reserve(line->semanticMarks().size());
    for (const auto& mark : line->semanticMarks()) {
        anchors.push_back(SemanticPromptAnchor{Position{clampColumn(mark.column, width), at}, mark.kind});
    }
    return anchors;
}

// The caller must pass a row inside the ring. A result of 0 still means an origin was found, which
// differs from an empty result.
std::optional<uint64_t> Buffer::originMarkGroup(int64_t at, std::optional<int64_t> activeOrigin) {
    const auto& line = *lines_[at];
    if (const auto* mark = firstMarkOfKind(line, SemanticPromptKind::initial)) return mark->group;
    // A secondary prompt only opens a group where the active prompt starts.
    if (activeOrigin && *activeOrigin == at) {
        if (const auto* mark = firstMarkOfKind(line, SemanticPromptKind::secondary)) return mark->group;
    }
    return std::nullopt;
}

std::optional<uint64_t> Buffer::joiningMarkGroup(int64_t at) {
    for (const auto& mark : lines_[at]->semanticMarks()) {
        const bool joining = mark.kind == SemanticPromptKind::right ||
                             mark.kind == SemanticPromptKind::continuation ||
                             mark.kind == SemanticPromptKind::secondary;
        if (joining && mark.group != 0) return mark.group;
    }
    return std::nullopt;
}

std::optional<SemanticPromptKind> Buffer::semanticRowKind(int64_t at) {
    if (at < 0 || at >= lines_.count()) return std::nullopt;
    const auto activeOrigin = semanticPromptStartRow();
    // Origins are tested before joining marks because a secondary mark counts as both: on the
    // active start row it must give initial, elsewhere continuation.
    if (originMarkGroup(at, activeOrigin)) return SemanticPromptKind::initial;
    if (joiningMarkGroup(at)) return SemanticPromptKind::continuation;
    if (at == 0) return std::nullopt;

    // Walk up through soft-wrapped rows and rows of one hard-continuation group to the marked row.
    std::optional<uint64_t> group;
    const auto matches = [&group](uint64_t markGroup) -> std::optional<SemanticPromptKind> {
        // The group is unset when only soft wraps were crossed, and then a mark of any group is
        // accepted.
        if (!group || *group == markGroup) return SemanticPromptKind::continuation;
        return std::nullopt;
    };
    // Here r is at least 1, so r - 1 is a valid row. Suppose row 5 has the mark, rows 6 and 8
    // continue group g and row 7 is soft-wrapped: from row 8 the walk takes g, passes 7, agrees at
    // 6 and matches at 5.
    for (int64_t r = at;; --r) {
        const auto& line = *lines_[r];
        if (!line.isWrapped()) {
            const auto hard = line.semanticHardContinuationGroup();
            if (!hard) return std::nullopt;
            if (group && *group != *hard) return std::nullopt;
            group = hard;
        }
        if (const auto origin = originMarkGroup(r - 1, activeOrigin)) return matches(*origin);
        if (const auto joining = joiningMarkGroup(r - 1)) return matches(*joining);
        if (r < 2) return std::nullopt;
    }
}

bool Buffer::rowContinuesActiveGroupHard(int64_t row) {
    // Without the test for 0, a row whose hard-continuation group is 0 would match when no group
    // is active.
    if (row < 0 || row >= lines_.count() || activeSemanticGroupID_ == 0) return false;
    if (lines_[row]->semanticHardContinuationGroup() == activeSemanticGroupID_) return true;
    return joiningMarkGroup(row) == activeSemanticGroupID_;
}

void Buffer::clearStaleSemanticCells(BufferLine& line) {
    const int64_t count = line.count();
    for (int64_t i = 0; i < count; ++i) {
        const PackedCell cell = line.packedCell(i);
        const uint8_t code = cell.semanticContentCode();
        // Prompt kinds and input belonged to the old group; output stays output.
        if (code >= 1 && code <= 5) {
            // Clears just the semantic bits, keeping the rest of the cell. Cells with other codes
            // are not written at all.
            line.storePacked(
                i, PackedCell{cell.rawValue & ~(PackedCell::semanticMask << PackedCell::semanticShift)});
        }
    }
}

} // namespace pallux
