/*
 * Sets up and resets a terminal screen buffer, and handles its tab stops, blank lines, cell lookup
 * and image count. Lines live in one ring, history first: yBase_ is the ring index where the
 * screen starts and yDisp_ the one where the displayed view starts, so screen and view rows become
 * ring indexes by adding one or the other. The ring's length comes from the row count plus the
 * scrollback limit.
 */
#include "engine/screen/Buffer.h"

#include <algorithm>

#include "platform/log/Fatal.h"

namespace pallux {

namespace {

// Absent and negative limits both count as no history.
int64_t clampedScrollback(std::optional<int64_t> scrollback) {
    return std::max<int64_t>(scrollback.value_or(0), 0);
}

// Rows plus scrollback, capped so a huge or negative history can never make a bad ring.
int64_t ringLength(int64_t rows, std::optional<int64_t> scrollback) {
    if (!scrollback) return std::clamp<int64_t>(rows, 1, Buffer::maximumRingLength);
    const int64_t history = clampedScrollback(scrollback);
    const int64_t r = std::max<int64_t>(rows, 1);
    // Comparing by subtraction avoids overflow in rows + history, and also catches a row count
    // that alone exceeds the maximum.
    if (history > Buffer::maximumRingLength - r) return Buffer::maximumRingLength;
    return r + history;
}

} // namespace

// The bottom row and right margin are inclusive: 80 by 24 gives 79 and 23. hasScrollback_ records
// whether a limit was given at all, and setScrollback leaves it alone.
Buffer::Buffer(int64_t cols, int64_t rows, int64_t tabStopWidth, std::optional<int64_t> scrollback,
               BidiPresentationState bidiState, std::shared_ptr<CellArena> arena)
    : lines_(ringLength(rows, scrollback)), cellArena_(std::move(arena)),
      selfRef_(std::make_shared<BufferRef>(BufferRef{this})),
      lineContext_(LineContext::make(cellArena_, selfRef_)), scrollBottom_(rows - 1), marginRight_(cols - 1),
      hasScrollback_(scrollback.has_value()), cols_(cols), rows_(rows),
      scrollback_(scrollback ? std::optional<int64_t>(clampedScrollback(scrollback)) : std::nullopt),
      defaultBidiState_(bidiState) {
    PLATFORM_PRECONDITION(cellArena_ != nullptr, "a buffer needs an arena");
    lines_.setOwner(this);
    lines_.setIsLive(true);
    setupTabStops(-1, tabStopWidth);
}

// For callers with no arena to share: the buffer gets a new one.
Buffer::Buffer(int64_t cols, int64_t rows, int64_t tabStopWidth, std::optional<int64_t> scrollback,
               BidiPresentationState bidiState)
    : Buffer(cols, rows, tabStopWidth, scrollback, bidiState, std::make_shared<CellArena>(65535, 65535)) {}

Buffer::~Buffer() {
    // The line context was given this shared reference too, so it may outlive the buffer; nulling
    // the pointer keeps it from dangling.
    if (selfRef_) selfRef_->buffer = nullptr;
}

// Stores the limit without resizing the ring; clear() applies it through getCorrectBufferLength.
void Buffer::setScrollback(std::optional<int64_t> v) {
    scrollback_ = v ? std::optional<int64_t>(clampedScrollback(v)) : std::nullopt;
}

int64_t Buffer::getCorrectBufferLength(int64_t rows) const {
    // hasScrollback_ decides, not the current limit: a buffer made with history whose limit is now
    // unset gets its rows plus 0.
    if (!hasScrollback_) return rows;
    return ringLength(rows, scrollback_.value_or(0));
}

// Tab stops

void Buffer::setupTabStops(int64_t index, int64_t tabStopWidth) {
    PLATFORM_PRECONDITION(tabStopWidth > 0, "tab stop width must be positive");
    const auto cols = static_cast<size_t>(std::max<int64_t>(cols_, 0));
    // A negative index rebuilds every stop from column 0: 20 columns at width 8 give 0, 8 and 16.
    if (index < 0) {
        tabStops_.assign(cols, false);
        for (int64_t c = 0; c < cols_; c += tabStopWidth)
            tabStops_[static_cast<size_t>(c)] = true;
        return;
    }
    // The stops must already cover the width, so the resize below can only shorten them.
    PLATFORM_PRECONDITION(tabStops_.size() >= cols, "tab stops shorter than the width");
    tabStops_.resize(cols);
    if (cols_ <= 0) return;
    // Existing stops stay, and new ones continue from the nearest stop at or before index: with
    // stops at 0 and 8, index 10 and width 8, it starts at 8 and sets 16.
    int64_t start = std::min(cols_ - 1, index);
    if (!tabStops_[static_cast<size_t>(start)]) start = previousTabStop(start);
    for (int64_t c = start; c < cols_; c += tabStopWidth)
        tabStops_[static_cast<size_t>(c)] = true;
}

int64_t Buffer::previousTabStop(int64_t index) const {
    // -1 stands for the cursor column, here and in nextTabStop.
    int64_t p = index == -1 ? x_ : index;
    if (p <= 0) return p;
    // Keeps p - 1 a valid index when the start lies beyond the stops.
    p = std::min<int64_t>(p, static_cast<int64_t>(tabStops_.size()));
    for (int64_t c = p - 1; c >= 0; --c)
        if (tabStops_[static_cast<size_t>(c)]) return std::min(c, cols_ - 1);
    return 0;
}

int64_t Buffer::nextTabStop(bool marginMode, int64_t index) const {
    const int64_t p = index == -1 ? x_ : index;
    // The result is capped here even when no stop is found: in 80 columns without margin mode,
    // starting from 79 returns 79.
    const int64_t limit = marginMode ? marginRight_ : cols_ - 1;
    int64_t c = p + 1;
    while (c < limit) {
        if (c >= 0 && c < static_cast<int64_t>(tabStops_.size()) && tabStops_[static_cast<size_t>(c)]) break;
        ++c;
    }
    return std::min(c, limit);
}

// Cells and lines

CharData Buffer::getNullCell(const std::optional<Attribute>& attribute) {
    // The fallback is the inverted default background, unlike fillViewportRows, which falls back
    // to a plain attribute.
    return CharData(attribute.value_or(Attribute::empty()), ' ', 1);
}

PackedCell Buffer::getPackedBlankCell(const Attribute& attribute) {
    return BufferLine::packedBlankCell(*cellArena_, attribute);
}

// The blank-line makers and fillViewportRows all go through here; an absent bidi state takes the
// buffer's default.
BufferLinePointer Buffer::makeBlankLine(int64_t cols, PackedCell packedBlank, bool isWrapped,
                                        const std::optional<BidiPresentationState>& bidiState) {
    return BufferLine::make(cols, packedBlank, packedBlank, isWrapped, bidiState.value_or(defaultBidiState_),
                            lineContext_);
}

BufferLinePointer Buffer::getBlankLine(const Attribute& attribute, bool isWrapped) {
    return makeBlankLine(cols_, getPackedBlankCell(attribute), isWrapped, std::nullopt);
}

BufferLinePointer Buffer::getBlankLine(PackedCell packedBlank, bool isWrapped,
                                       const BidiPresentationState& bidiState) {
    return makeBlankLine(cols_, packedBlank, isWrapped, bidiState);
}

namespace {
CharData cellOf(const BufferLine& line, int64_t col) {
    // Only the column is checked here; the row must already be a valid ring index.
    if (col < 0 || col >= line.count()) return CharData::Null;
    return line[col];
}
} // namespace

CharData Buffer::getChar(Position at) {
    return cellOf(*lines_[at.row + yDisp_], at.col);
}

CharData Buffer::getCharAtBufferRelative(Position at) {
    return cellOf(*lines_[at.row], at.col);
}

void Buffer::clear() {
    yDisp_ = 0;
    linesTop_ = 0;
    xBase_ = 0;
    x_ = 0;
    y_ = 0;
    yBase_ = 0;
    // The length is worked out afresh, so a changed row count or scrollback limit takes effect
    // here.
    lines_.reset(getCorrectBufferLength(rows_));
    scrollTop_ = 0;
    scrollBottom_ = rows_ - 1;
    marginLeft_ = 0;
    marginRight_ = cols_ - 1;
    setSemanticContent(SemanticContent::none());
    semanticInput_ = SemanticInputState::idle;
    semanticClickMode_ = SemanticPromptClickMode::none();
    semanticUsesSpecialCursorKeys_ = false;
    semanticPromptStartLine_.reset();
    semanticGroupCounter_ = 0;
    activeSemanticGroupID_ = 0;
}

// Resets the saved cursor state and side margins, but not the lines, live cursor position or
// scroll region.
void Buffer::softReset() {
    savedAttr_ = Attribute();
    savedY_ = 0;
    savedX_ = 0;
    savedCharset_.reset();
    marginLeft_ = 0;
    marginRight_ = cols_ - 1;
    savedOriginMode_ = false;
    savedMarginMode_ = false;
    savedCharacterProtection_ = false;
}

void Buffer::clearScrollback() {
    const int64_t k = yBase_;
    if (k <= 0) return;
    // The yBase_ lines above the screen go, so the old screen start becomes index 0 and both
    // offsets must follow.
    lines_.trimStart(k);
    yBase_ = 0;
    yDisp_ = 0;
    // savedY is a screen row: dropping history above the screen does not move it.
}

void Buffer::fillViewportRows(const std::optional<Attribute>& attribute) {
    if (lines_.count() > 0) return;
    // Packed once and reused for each row.
    const PackedCell blank = getPackedBlankCell(attribute.value_or(Attribute()));
    for (int64_t i = 0; i < rows_; ++i)
        lines_.push(makeBlankLine(cols_, blank, false, std::nullopt));
}

bool Buffer::isCursorInViewPort() const {
    // With yBase_ 100, y_ 5 and 24 rows, the cursor is at 105: visible when yDisp_ is 100, but not
    // at 80, where the view ends at 103.
    const int64_t cursorRow = yBase_ + y_;
    return cursorRow >= yDisp_ && cursorRow < yDisp_ + rows_;
}

// Images

void Buffer::clearImagesFromLine(int64_t index) {
    // The count is of lines, not images, so it drops by one however many images the line held.
    if (lines_[index]->clearImages()) --linesWithImagesCount_;
}

void Buffer::recalculateLinesWithImagesCount() {
    int64_t n = 0;
    for (int64_t i = 0; i < lines_.count(); ++i)
        if (lines_[i]->hasImages()) ++n;
    linesWithImagesCount_ = n;
}

void Buffer::attachImage(std::shared_ptr<TerminalImage> image, int64_t toLineAt) {
    const auto& line = lines_[toLineAt];
    // Must be read before attaching; a second image on the same line must not raise the count.
    const bool had = line->hasImages();
    line->attach(std::move(image));
    if (!had) ++linesWithImagesCount_;
}

} // namespace pallux
