/*
 * Keeps a separate copy of the visible terminal screen for drawing, and renews it in one pass made
 * while the terminal lock is held. refresh() levels the arena copy, takes the frame-wide values,
 * matches the row objects to the visible lines, then copies or lays out again the rows that are
 * out of date, and captures the cursor last. Bidi paragraphs may be left pending;
 * completePendingBidi() then fills in their layouts and corrects the cursor's visual column. A
 * caller that defers them has to make that call before the next refresh, which empties the pending
 * list.
 */
#include "engine/frame/TerminalSnapshot.h"

#include <algorithm>

#include "engine/emulation/Terminal.h"
#include "engine/text/SelectionService.h"
#include "platform/log/Fatal.h"
#include "platform/log/Profiling.h"
#include "platform/unicode/Graphemes.h"
#include "platform/unicode/Utf8.h"

namespace pallux {

namespace {

// Accepts 0 to 0x10FFFF without the surrogates: 0xD7FF and 0xE000 pass, 0xD800 does not. Zero
// passes too, so callers that treat it as blank test for it separately.
bool isValidScalar(uint32_t v) {
    return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
}

// The first character of a cluster's text; empty text gives none.
void firstCharacter(std::string_view utf8, std::u32string& into) {
    platform::Utf8::decode(utf8, into);
    into.resize(platform::Graphemes::firstClusterLength(into));
}

bool samePalette(const std::vector<Color>& a, const std::vector<Color>& b) {
    return a == b;
}

} // namespace

// ---- Selection state

SnapshotSelectionState::SnapshotSelectionState(const SelectionService* selection) {
    if (!selection) return;
    selection->terminal().terminalLock().preconditionLocked();
    active = selection->active();
    start = selection->start();
    end = selection->end();
    isBlock = selection->isBlock();
}

// ---- Rows

TerminalSnapshot::Row::Row(const BufferLinePointer& source, bool borrowing,
                           const std::shared_ptr<CellArena>& snapshotArena) {
    // A borrowed row gets no source identity and no resolved clusters, so character() falls back
    // to the first scalar of a cluster, read from the line's own arena.
    if (borrowing) {
        line_ = source;
        return;
    }
    // Only the width comes from the source here, not its cells. The identity token stays empty, so
    // the next refresh() finds the row out of date and fills it.
    std::shared_ptr<CellArena> arena =
        snapshotArena ? snapshotArena : CellArena::snapshotOf(*source->arena());
    line_ = BufferLine::make(source->count(), PackedCell(), PackedCell(), false,
                             BidiPresentationState::defaultState(), std::move(arena));
}

std::u32string TerminalSnapshot::Row::character(int64_t at, PackedCell cell) const {
    std::u32string into;
    character(at, cell, into);
    return into;
}

void TerminalSnapshot::Row::character(int64_t at, PackedCell cell, std::u32string& into) const {
    uint32_t scalar = 0;
    switch (cell.kind()) {
    case PackedCell::scalar:
        scalar = cell.content();
        break;
    case PackedCell::grapheme: {
        const CellArena& arena = *line_->arena();
        const uint32_t id = cell.content();
        // Grapheme ids run from 1 to graphemeCount() inclusive. Zero or a larger id gives a space
        // and never reaches the arena lookup.
        if (id == 0 || id > arena.graphemeCount()) return void(into.assign(1, U' '));
        const CellArena::Scalars* scalars = arena.grapheme(id);
        if (!scalars || scalars->empty()) return void(into.assign(1, U' '));
        scalar = scalars->front();
        break;
    }
    default:
        return void(into.assign(1, U' '));
    }
    if (scalar == 0) return void(into.assign(1, U' '));
    // Looked up after the zero test, so a cell whose first scalar is 0 stays a space whatever was
    // resolved. Only cluster columns have entries; a plain scalar cell finds none and goes on to
    // the line below, where for example 0xD800 becomes U+FFFD.
    if (const std::u32string* resolved = resolvedCharacters_.find(at)) return void(into.assign(*resolved));
    into.assign(1, isValidScalar(scalar) ? char32_t(scalar) : U'\uFFFD');
}

void TerminalSnapshot::Row::textScalars(int64_t at, PackedCell cell, std::u32string& into) const {
    // The resolved text is the whole cluster, while the fallback through character() yields at
    // most its first character.
    if (const std::string* resolved = resolvedText_.find(at)) return platform::Utf8::decode(*resolved, into);
    character(at, cell, into);
    // Scalars come back from their UTF-8 as they were; anything else as the decoder reads it.
    if (!std::all_of(into.begin(), into.end(), [](char32_t c) { return isValidScalar(uint32_t(c)); }))
        into = platform::Utf8::decode(platform::Utf8::encode(into));
}

std::string TerminalSnapshot::Row::text(int64_t at, PackedCell cell) const {
    if (const std::string* resolved = resolvedText_.find(at)) return *resolved;
    return platform::Utf8::encode(character(at, cell));
}

// ---- Snapshot

TerminalSnapshot::TerminalSnapshot() = default;

const TerminalSnapshot::Row* TerminalSnapshot::rowAtAbsolute(int64_t absoluteRow) const {
    // With firstRow_ at 100 and 24 rows, absolute row 123 gives index 23, while 99 (index -1) and
    // 124 (index 24) give null.
    const int64_t index = absoluteRow - firstRow_;
    if (index < 0 || index >= int64_t(rows_.size())) return nullptr;
    return rows_[size_t(index)].get();
}

TerminalSnapshot::RefreshResult TerminalSnapshot::refresh(Terminal& terminal, const FrameViewState& viewState,
                                                          const SnapshotSelectionState& selection,
                                                          bool deferBidiTypesetting) {
    terminal.terminalLock().preconditionLocked();
    // Nothing is copied while the program holds its output back: the last frame stays whole.
    if (terminal.synchronizedOutputActive()) return RefreshResult::deferredBySynchronizedOutput;

    const auto interval = platform::ProfilingInterval::begin(platform::ProfilingEvent::frameRefresh);
    // Entries hold indexes into rows_ as the earlier refresh left it, so they go before the rows
    // are resized. The synchronized-output return above comes first and leaves them in place,
    // still to be completed.
    pendingBidi_.clear();
    Buffer& buffer = terminal.buffer();

    // Bringing the copy level copies only new entries and those of ids handed out again, also after
    // a collection; for another arena the copy is made again. Every row is checked against its live
    // line below: one that is current holds only ids the live cells hold, which read as they did,
    // and any other is copied again. Rows copied with an earlier copy keep it alive.
    const CellArena& liveArena = *buffer.cellArena();
    if (!cellArenaSnapshot_ || !cellArenaSnapshot_->synchronizeSnapshotPrefix(liveArena))
        cellArenaSnapshot_ = CellArena::snapshotOf(liveArena);

    SnapshotStyle newStyle;
    newStyle.selectionActive = selection.active;
    newStyle.selectionStart = selection.start;
    newStyle.selectionEnd = selection.end;
    newStyle.selectionIsBlock = selection.isBlock;
    newStyle.linkHighlightRange = resolveLinkHighlight(terminal, buffer, viewState);
    newStyle.linkHighlightMode = viewState.linkHighlightMode;
    newStyle.commandActive = viewState.commandActive;
    newStyle.textBlinkVisible = viewState.textBlinkVisible;
    newStyle.enableOsc8Hyperlinks = terminal.enableOsc8Hyperlinks();
    // A full redraw raises every visible row's revision but does not copy cells again. The first
    // refresh has no previous style and therefore counts as one.
    const bool fullRedraw = !previousStyle_ || !newStyle.hasSameValue(*previousStyle_) ||
                            !samePalette(previousAnsiColors_, terminal.ansiColors());
    appearanceChanged_ = fullRedraw;

    // A new host policy or normal font can change the layout of text that has not changed, so it
    // forces a layout for every row even where the cells are current. Both optionals are empty
    // before the first refresh, which has the same effect.
    const bool bidiInputsChanged = !previousBidiHostPolicy_ ||
                                   *previousBidiHostPolicy_ != viewState.bidiHostPolicy ||
                                   !previousBidiFont_ || *previousBidiFont_ != viewState.fonts.normal();

    // These fields are set before the row loop because the steps below read them: cols_ limits
    // cluster resolving and layout, maximumBidiParagraphRows_ goes into the layout revision, and
    // ansiColors_ is what nativeColors() compares and converts.
    firstRow_ = buffer.yDisp();
    yDisp_ = buffer.yDisp();
    yBase_ = buffer.yBase();
    x_ = buffer.x();
    y_ = buffer.y();
    cols_ = buffer.cols();
    rowCount_ = buffer.rows();
    linesCount_ = buffer.lines().count();
    linesTop_ = buffer.linesTop();
    totalLinesTrimmed_ = buffer.linesTop();
    hasAnyImages_ = buffer.hasAnyImages();
    isAltBuffer_ = terminal.isCurrentBufferAlternate();
    cursorHidden_ = terminal.cursorHidden();
    cursorStyle_ = terminal.options().cursorStyle;
    maximumBidiParagraphRows_ = std::max<int64_t>(1, terminal.options().maximumBidiParagraphRows);
    style_ = newStyle;
    ansiColors_ = terminal.ansiColors();

    // Rows follow screen positions, not content: the pool keeps row objects (and their lines) of
    // positions not shown now, for when the view grows again.
    const int64_t n = std::max<int64_t>(0, std::min(linesCount_ - firstRow_, rowCount_));
    // Both loops work at the back, so positions return in order: shrinking from 24 rows to 20
    // pools rows 23, 22, 21, 20, and growing again takes 20 first. A row coming back unchanged can
    // still be current and then needs no copy.
    while (int64_t(rows_.size()) > n) {
        rowPool_.push_back(std::move(rows_.back()));
        rows_.pop_back();
    }
    while (int64_t(rows_.size()) < n) {
        if (!rowPool_.empty()) {
            rows_.push_back(std::move(rowPool_.back()));
            rowPool_.pop_back();
        } else {
            const auto& source = buffer.lines()[firstRow_ + int64_t(rows_.size())];
            rows_.push_back(std::make_unique<Row>(source, false, cellArenaSnapshot_));
        }
    }

    for (int64_t i = 0; i < n; ++i) {
        const int64_t a = firstRow_ + i;
        const BufferLine& live = *buffer.lines()[a];
        Row& row = *rows_[size_t(i)];
        // Worked out for every row, also current ones, because it is taken from the buffer with
        // the paragraph limit and not from this row's cells alone.
        const int64_t revision = TerminalBidi::layoutRevision(a, buffer, maximumBidiParagraphRows_);
        // Both parts are needed. The identity tells that another line now stands at this position,
        // as after scrolling; the generation tells that the same line has been modified since the
        // copy.
        const bool current = row.sourceIdentityToken_ && *row.sourceIdentityToken_ == live.renderIdentity() &&
                             row.sourceGeneration_ == live.generation();
        bool changed = false;
        if (!current) {
            copyRowContent(row, live, cols_);
            changed = true;
        }
        if (changed || bidiInputsChanged || revision != row.bidiParagraphRevision_) {
            // Recorded when the layout is requested, even if the result is deferred, so later
            // refreshes do not ask again while the revision stays the same.
            row.bidiParagraphRevision_ = revision;
            layOutRowBidi(row, i, a, buffer, terminal, viewState);
            changed = true;
        }
        // refreshRowImages() stands first so that it runs for every row. Behind `changed` or
        // `fullRedraw`, short-circuiting would skip it and leave old images on the row.
        if (refreshRowImages(row, live) || changed || fullRedraw) ++row.revision_;
    }

    kitty_.renderSnapshot = terminal.kittyGraphicsRenderSnapshot();
    // Built from the new style_ and ansiColors_, and before refreshCursor(), which dereferences
    // renderContext_ without a test.
    renderContext_.emplace(viewState, style_, nativeColors(viewState.appearance), cols_);
    refreshCursor(terminal, buffer, viewState);
    // Comes after refreshCursor(), because finishing a paragraph on the cursor's row rewrites the
    // visual column stored in cursor_.
    if (!deferBidiTypesetting) completePendingBidi();

    // The comparison values move on only when a refresh runs to its end. One put off by
    // synchronized output leaves them alone, so a style or font change made meanwhile is still
    // noticed by the next.
    previousStyle_ = newStyle;
    previousAnsiColors_ = terminal.ansiColors();
    previousBidiHostPolicy_ = viewState.bidiHostPolicy;
    previousBidiFont_ = viewState.fonts.normal();
    interval.end("rows=%d", n);
    return RefreshResult::refreshed;
}

std::optional<std::vector<TerminalLinkMatch::RowRange>>
TerminalSnapshot::resolveLinkHighlight(Terminal& terminal, Buffer& buffer, const FrameViewState& viewState) {
    if (terminal.enableOsc8Hyperlinks()) return viewState.linkHighlightRange;
    // Without OSC 8 links the view's highlight may name cells that no longer hold a link: the link
    // under its first cell is looked up again.
    const auto& range = viewState.linkHighlightRange;
    if (!range || range->empty()) return std::nullopt;
    const TerminalLinkMatch::RowRange& first = range->front();
    // The row is checked before it indexes the buffer's lines, since the range comes from the view
    // and may be out of step with the buffer.
    if (first.range.isEmpty() || first.row < 0 || first.row >= buffer.lines().count() ||
        first.range.lowerBound < 0)
        return std::nullopt;
    const BufferLine& line = *buffer.lines()[first.row];
    // The column must lie inside both the line and the terminal width: for a line of 120 cells on
    // an 80-column terminal, column 80 is already refused.
    if (first.range.lowerBound >= std::min(line.count(), terminal.cols())) return std::nullopt;
    const auto location = terminal.resolveLinkLocation(
        Terminal::LinkLookupLocation::buffer(Position{first.range.lowerBound, first.row}), buffer);
    if (!location) return std::nullopt;
    // An explicit link wins over an implicit one at the same cell. The ranges returned are those
    // of the match found now, which may cover other cells than the view's range did.
    if (auto match = terminal.explicitLinkMatch(*location, buffer)) return std::move(match->rowRanges);
    if (auto match = terminal.implicitLinkMatch(*location, buffer)) return std::move(match->rowRanges);
    return std::nullopt;
}

void TerminalSnapshot::copyRowContent(Row& row, const BufferLine& live, int64_t cols) {
    row.line_->copyForSnapshot(live, cellArenaSnapshot_);
    // Identity and generation are stored along with the copied cells; refresh() compares this pair
    // to decide whether the row is current.
    row.sourceIdentityToken_ = live.renderIdentity();
    row.sourceGeneration_ = live.generation();
    row.resolvedCharacters_.clear();
    row.resolvedText_.clear();
    // Cluster texts are resolved now, against the live arena, so drawing never needs it; into the
    // storage of the row's earlier clusters.
    const CellArena& liveArena = *live.arena();
    // Cells right of the screen width get no resolved text.
    const int64_t end = std::min(live.count(), cols);
    for (int64_t c = 0; c < end;) {
        const PackedCell cell = live.packedCell(c);
        if (cell.kind() == PackedCell::grapheme) {
            // Columns are visited left to right, which keeps the entries sorted as the binary
            // search in find() needs. `text` refers into the row's storage and holds only until
            // the next append to resolvedText_.
            std::string& text = row.resolvedText_.append(c);
            liveArena.text(cell, text);
            std::u32string& character = row.resolvedCharacters_.append(c);
            firstCharacter(text, character);
            // Without an entry, character() falls back to the cluster's first scalar; an empty
            // entry would be found and returned as an empty string.
            if (character.empty()) row.resolvedCharacters_.dropLast();
        }
        // A wide cell takes two columns: one at column 4 is followed by column 6, so its second
        // half is not examined.
        c += cell.widthState() == RenderSnapshotWidthState::wide ? 2 : 1;
    }
}

void TerminalSnapshot::layOutRowBidi(Row& row, int64_t rowIndex, int64_t absoluteRow, Buffer& buffer,
                                     Terminal& terminal, const FrameViewState& viewState) {
    // Rows of one deferred paragraph share its object: the paragraph is collected once.
    for (const PendingBidi& entry : pendingBidi_) {
        // A pending paragraph covering rows 10 to 12 serves all three: row 10 starts it, and rows
        // 11 and 12 only add entries pointing to it. The return straight after the push matters,
        // as growing the vector can invalidate the loop's iterators.
        if (entry.deferred->firstRow() <= absoluteRow && absoluteRow <= entry.deferred->lastRow()) {
            pendingBidi_.push_back({rowIndex, absoluteRow, entry.deferred});
            return;
        }
    }
    TerminalBidi::LayoutOutcome outcome = TerminalBidi::collectLayout(
        absoluteRow, buffer, cols_, terminal, viewState.fonts.normal(), viewState.bidiHostPolicy);
    if (outcome.isPending())
        pendingBidi_.push_back({rowIndex, absoluteRow, outcome.deferred()}); // the old layout stays meanwhile
    else
        row.bidiLayout_ = outcome.layout();
}

bool TerminalSnapshot::refreshRowImages(Row& row, const BufferLine& live) {
    std::vector<std::shared_ptr<SnapshotImage>> images;
    // A line without images leaves the new list empty, so a row that has just lost its images
    // compares as different and is cleared.
    if (const auto& attached = live.images()) {
        for (const auto& image : *attached) {
            // Only the view's own slices are drawn from rows.
            auto viewImage = std::dynamic_pointer_cast<const TerminalViewImage>(image);
            if (!viewImage) continue;
            images.push_back(std::make_shared<SnapshotImage>(viewImage, image->pixelWidth(),
                                                             image->pixelHeight(), image->col()));
        }
    }
    // Slices are compared pairwise, so a change of order counts as a change. When all match, the
    // row keeps its existing image objects and the new ones are dropped.
    const bool same = images.size() == row.images_.size() &&
                      std::equal(images.begin(), images.end(), row.images_.begin(),
                                 [](const auto& a, const auto& b) { return a->sameSlice(*b); });
    if (same) return false;
    row.images_ = std::move(images);
    return true;
}

void TerminalSnapshot::completePendingBidi() {
    if (pendingBidi_.empty()) return;
    std::vector<std::shared_ptr<TerminalBidi::DeferredParagraph>> paragraphs;
    paragraphs.reserve(pendingBidi_.size());
    // There is one entry per row, so a paragraph spanning three visible rows appears in this list
    // three times.
    for (const PendingBidi& entry : pendingBidi_)
        paragraphs.push_back(entry.deferred);
    TerminalBidi::finish(paragraphs);
    bool cursorRowLaidOut = false;
    for (const PendingBidi& entry : pendingBidi_) {
        if (entry.rowIndex >= int64_t(rows_.size())) continue;
        Row& row = *rows_[size_t(entry.rowIndex)];
        // The old layout goes first, so a row missing from the result ends up with none and is
        // then read in logical order. The row's revision was already raised by refresh() when the
        // layout was requested.
        row.bidiLayout_.reset();
        if (const auto& result = entry.deferred->result()) {
            if (auto it = result->rows.find(entry.absoluteRow); it != result->rows.end())
                row.bidiLayout_ = it->second;
        }
        if (cursor_ && cursor_->absoluteRow == entry.absoluteRow) cursorRowLaidOut = true;
    }
    // refreshCursor() worked the visual column out from the layout the row had before; it is
    // mapped again once the loop has installed the new one.
    if (cursorRowLaidOut) cursor_->visualCol = visualColumn(cursor_->absoluteRow, cursor_->logicalCol);
    pendingBidi_.clear();
}

int64_t TerminalSnapshot::visualColumn(int64_t absoluteRow, int64_t logicalCol) const {
    const Row* row = rowAtAbsolute(absoluteRow);
    // A row outside the view, one without a layout, or a column past the end of the map gives the
    // logical column back. Callers pass a column that is not negative.
    if (row && row->bidiLayout_ && logicalCol < int64_t(row->bidiLayout_->logicalToVisualCol.size()))
        return row->bidiLayout_->logicalToVisualCol[size_t(logicalCol)];
    return logicalCol;
}

void TerminalSnapshot::refreshCursor(Terminal& terminal, Buffer& buffer, const FrameViewState& viewState) {
    // The cursor's y counts from yBase, not from the scrolled view: y 5 with yBase 100 is buffer
    // row 105, wherever the view stands.
    const int64_t a = buffer.y() + buffer.yBase();
    if (a < 0 || a >= buffer.lines().count()) {
        cursor_.reset();
        return;
    }
    const BufferLine& line = *buffer.lines()[a];
    if (line.count() == 0) {
        cursor_.reset();
        return;
    }
    // The cursor may stand past the last cell: x 80 on a line of 80 cells is drawn on cell 79. The
    // empty-line test above ensures that there is a cell to clamp to.
    const int64_t logicalCol = std::max<int64_t>(0, std::min(buffer.x(), line.count() - 1));
    const PackedCell cell = line.packedCell(logicalCol);
    const CellArena& arena = *line.arena();

    int32_t code = 0;
    std::u32string character = U" ";
    Attribute attribute;
    switch (cell.kind()) {
    case PackedCell::scalar: {
        const uint32_t v = cell.content();
        // `code` keeps the raw value, while the drawn character stays a space for zero or an
        // invalid scalar. Row::character() shows U+FFFD for the invalid case instead.
        code = int32_t(v);
        if (v != 0 && isValidScalar(v)) character = std::u32string(1, char32_t(v));
        attribute = arena.attribute(cell.styleId());
        break;
    }
    case PackedCell::grapheme: {
        const uint32_t id = cell.content();
        const CellArena::Scalars* scalars =
            id != 0 && id <= arena.graphemeCount() ? arena.grapheme(id) : nullptr;
        if (scalars && !scalars->empty()) {
            code = int32_t(scalars->front());
            // One invalid scalar anywhere in the cluster leaves the caret with a space, so only
            // well-formed text reaches the cluster split.
            if (scalars->front() != 0 && std::all_of(scalars->begin(), scalars->end(), isValidScalar)) {
                const std::u32string joined(scalars->begin(), scalars->end());
                const std::u32string first =
                    joined.substr(0, platform::Graphemes::firstClusterLength(joined));
                if (!first.empty()) character = first;
            }
        }
        attribute = arena.attribute(cell.styleId());
        break;
    }
    default:
        attribute = CellArena::blankAttribute(cell);
        break;
    }

    const SnapshotRenderContext& context = *renderContext_;
    SnapshotTextAttributes attributes =
        attributedValue(attribute, context.caretColor, context.caretTextColor, context);
    // The font is settled before the glyph fallback, which is handed these attributes.
    if (!attributes.font) attributes.font = context.fonts.normal();
    applyCaretGlyphFallback(character, attributes, context);

    SnapshotCursor next;
    next.absoluteRow = a;
    // Relative to the scrolled view, so it can fall outside the visible rows: buffer row 105 with
    // yDisp 70 gives 35 on a 24-row screen.
    next.screenRow = a - buffer.yDisp();
    next.logicalCol = logicalCol;
    next.visualCol = visualColumn(a, logicalCol);
    next.columnWidth = cell.widthState() == RenderSnapshotWidthState::wide ? 2 : 1;
    next.renderMode = line.renderMode();
    next.hidden = terminal.cursorHidden();
    CaretRenderData& data = next.renderData;
    data.code = code;
    data.width = int8_t(cell.width());
    data.cellAttribute = attribute;
    data.character = std::move(character);
    data.attributes = std::move(attributes);
    data.cursorColor = context.caretColor;
    data.textColor = context.caretTextColor;
    data.textBlinkVisible = viewState.textBlinkVisible;
    data.customBlockGlyphs = viewState.customBlockGlyphs;
    data.normalFont = viewState.fonts.normal();
    cursor_ = std::move(next);
}

const SnapshotNativeColors& TerminalSnapshot::nativeColors(const FrameAppearance& appearance) {
    // The palette compared is ansiColors_, not an argument, so refresh() sets that field before
    // calling. The reference returned points into the cache, and its contents are replaced when
    // the appearance or palette changes.
    if (nativeColorCache_ && nativeColorCache_->appearance == appearance &&
        samePalette(nativeColorCache_->ansiColors, ansiColors_))
        return nativeColorCache_->nativeColors;
    SnapshotNativeColors colors;
    colors.effectiveForegroundColor = appearance.effectiveForegroundColor.nativeColor();
    colors.effectiveBackgroundColor = appearance.effectiveBackgroundColor.nativeColor();
    colors.selectedTextBackgroundColor = appearance.selectedTextBackgroundColor.nativeColor();
    colors.selectedTextForegroundColor = appearance.selectedTextForegroundColor.nativeColor();
    colors.caretColor = appearance.caretColor.nativeColor();
    colors.caretTextColor = appearance.caretTextColor.nativeColor();
    // Link colours are optional; without one the field keeps its default value.
    if (appearance.linkColor) colors.linkColor = appearance.linkColor->nativeColor();
    if (appearance.linkUnderlineColor)
        colors.linkUnderlineColor = appearance.linkUnderlineColor->nativeColor();
    colors.ansiColors.reserve(ansiColors_.size());
    for (const Color& c : ansiColors_)
        colors.ansiColors.push_back(FrameColor::of(c));
    nativeColorCache_ = NativeColorCache{appearance, ansiColors_, std::move(colors)};
    return nativeColorCache_->nativeColors;
}

} // namespace pallux
