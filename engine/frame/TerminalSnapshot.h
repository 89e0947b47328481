#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/emulation/CursorStyle.h"
#include "engine/emulation/KittyGraphicsRenderSnapshot.h"
#include "engine/frame/FrameGeometry.h"
#include "engine/frame/FrameViewState.h"
#include "engine/frame/SnapshotCursor.h"
#include "engine/frame/SnapshotImage.h"
#include "engine/frame/SnapshotRenderContext.h"
#include "engine/frame/TerminalBidi.h"
#include "engine/screen/BufferLine.h"
#include "engine/screen/CellArena.h"
#include "engine/screen/Color.h"
#include "engine/screen/Position.h"

namespace pallux {

class Buffer;
class SelectionService;
class Terminal;

// The selection as a frame sees it, copied under the terminal lock.
struct SnapshotSelectionState {
    bool active = false;
    Position start;
    Position end;
    bool isBlock = false;

    SnapshotSelectionState() = default;
    // None gives an inactive selection; otherwise the caller must hold the selection's terminal's
    // lock (the program stops when it does not).
    explicit SnapshotSelectionState(const SelectionService* selection);

    bool operator==(const SnapshotSelectionState&) const = default;
};

// The kitty images of one frame.
struct SnapshotKitty {
    KittyGraphicsRenderSnapshot renderSnapshot;
};

// The render side's own copy of the visible screen. A refresh, run under the terminal lock by
// whoever prepares the frame, copies only the rows whose live line changed, brings the cell arena's
// copy level by appending what the live arena added, and captures the frame-wide style, palette,
// kitty images, cursor and drawing context. Everything after the lock is released reads only this
// copy: the parser never touches it. Other access goes through the render owner's renderer-slot
// lock; nothing here locks by itself.
class TerminalSnapshot {
public:
    // Values by column for the few columns of a row that hold clusters, filled in column order.
    // Emptying keeps every value's storage for the next fill, so that copying a row again does
    // not allocate once its clusters have fitted before.
    template <class Value> class ColumnValues {
    public:
        struct Entry {
            int64_t column = 0;
            Value value;
        };

        const Entry* begin() const { return entries_.data(); }
        const Entry* end() const { return entries_.data() + count_; }
        size_t size() const { return count_; }
        bool empty() const { return count_ == 0; }
        // The value of `column`, or null.
        const Value* find(int64_t column) const {
            const Entry* found = std::lower_bound(begin(), end(), column,
                                                  [](const Entry& e, int64_t c) { return e.column < c; });
            return found != end() && found->column == column ? &found->value : nullptr;
        }
        const Value& at(int64_t column) const {
            const Value* value = find(column);
            if (!value) throw std::out_of_range("no value for the column");
            return *value;
        }

        void clear() { count_ = 0; }
        // A value for `column`, right of every column given so far, with storage of an earlier one.
        Value& append(int64_t column) {
            if (count_ == entries_.size()) entries_.emplace_back();
            Entry& entry = entries_[count_++];
            entry.column = column;
            return entry.value;
        }
        // Takes back the last append.
        void dropLast() { --count_; }

    private:
        std::vector<Entry> entries_;
        size_t count_ = 0;
    };

    // One visible row: its own line packed against the snapshot's arena copy, what it was last
    // copied from, and what drawing caches key on.
    class Row {
    public:
        // With `borrowing` the row's line is `source` itself; otherwise a new blank, unwrapped line
        // as wide as the source, packed against `snapshotArena` (or a new copy of the source's arena
        // when none is given).
        Row(const BufferLinePointer& source, bool borrowing,
            const std::shared_ptr<CellArena>& snapshotArena = nullptr);

        const BufferLine& line() const { return *line_; }
        const BufferLinePointer& lineReference() const { return line_; }
        const std::optional<BufferLine::RenderIdentity>& sourceIdentityToken() const {
            return sourceIdentityToken_;
        }
        uint64_t sourceGeneration() const { return sourceGeneration_; }
        int64_t bidiParagraphRevision() const { return bidiParagraphRevision_; }
        const std::optional<BidiRowLayout>& bidiLayout() const { return bidiLayout_; }
        // Column to the first character of the cluster in that cell, for cluster cells.
        const ColumnValues<std::u32string>& resolvedCharacters() const { return resolvedCharacters_; }
        // Column to the whole text of the cluster in that cell (UTF-8).
        const ColumnValues<std::string>& resolvedText() const { return resolvedText_; }
        const std::vector<std::shared_ptr<SnapshotImage>>& images() const { return images_; }
        // Grows whenever anything the row draws may have changed.
        uint64_t revision() const { return revision_; }

        // What to draw for column `at` holding `cell` (a cell of this row): a space for blanks,
        // U+FFFD for an invalid scalar.
        std::u32string character(int64_t at, PackedCell cell) const;
        std::string text(int64_t at, PackedCell cell) const;
        // The same into storage that is reused; `textScalars` is text() decoded.
        void character(int64_t at, PackedCell cell, std::u32string& into) const;
        void textScalars(int64_t at, PackedCell cell, std::u32string& into) const;

    private:
        friend class TerminalSnapshot;

        BufferLinePointer line_;
        std::optional<BufferLine::RenderIdentity> sourceIdentityToken_;
        uint64_t sourceGeneration_ = UINT64_MAX;
        int64_t bidiParagraphRevision_ = INT64_MIN;
        std::optional<BidiRowLayout> bidiLayout_;
        ColumnValues<std::u32string> resolvedCharacters_;
        ColumnValues<std::string> resolvedText_;
        std::vector<std::shared_ptr<SnapshotImage>> images_;
        uint64_t revision_ = 0;
    };

    struct PendingBidi {
        int64_t rowIndex = 0;
        int64_t absoluteRow = 0;
        std::shared_ptr<TerminalBidi::DeferredParagraph> deferred;
    };

    enum class RefreshResult : uint8_t { refreshed, deferredBySynchronizedOutput };

    // The native colours last made and what they were made from.
    struct NativeColorCache {
        FrameAppearance appearance;
        std::vector<Color> ansiColors;
        SnapshotNativeColors nativeColors;
    };

    // The changed screen rows, inclusive.
    struct RowRange {
        int64_t start = 0;
        int64_t end = 0;
        bool operator==(const RowRange&) const = default;
    };

    TerminalSnapshot();
    TerminalSnapshot(const TerminalSnapshot&) = delete;
    TerminalSnapshot& operator=(const TerminalSnapshot&) = delete;

    // Brings the copy up to date with the terminal's active buffer. The caller holds the terminal
    // lock (the program stops otherwise). During synchronized output nothing changes and the result
    // says so. With `deferBidiTypesetting` the caller finishes bidi rows with completePendingBidi()
    // after releasing the lock.
    RefreshResult refresh(Terminal& terminal, const FrameViewState& viewState,
                          const SnapshotSelectionState& selection, bool deferBidiTypesetting);
    // Finishes the bidi paragraphs the last refresh put off; needs no terminal lock.
    void completePendingBidi();

    // The row showing an absolute buffer row; null outside the visible rows.
    const Row* rowAtAbsolute(int64_t absoluteRow) const;
    // The appearance and palette as native colours, cached while both stay the same.
    const SnapshotNativeColors& nativeColors(const FrameAppearance& appearance);

    const std::vector<std::unique_ptr<Row>>& rows() const { return rows_; }
    size_t rowPoolSize() const { return rowPool_.size(); }
    const std::vector<PendingBidi>& pendingBidi() const { return pendingBidi_; }
    const std::shared_ptr<CellArena>& cellArenaSnapshot() const { return cellArenaSnapshot_; }
    int64_t firstRow() const { return firstRow_; }
    int64_t yDisp() const { return yDisp_; }
    int64_t yBase() const { return yBase_; }
    int64_t x() const { return x_; }
    int64_t y() const { return y_; }
    int64_t cols() const { return cols_; }
    int64_t rowCount() const { return rowCount_; }
    int64_t linesCount() const { return linesCount_; }
    int64_t linesTop() const { return linesTop_; }
    int64_t totalLinesTrimmed() const { return totalLinesTrimmed_; }
    bool hasAnyImages() const { return hasAnyImages_; }
    bool isAltBuffer() const { return isAltBuffer_; }
    bool cursorHidden() const { return cursorHidden_; }
    CursorStyle cursorStyle() const { return cursorStyle_; }
    int64_t maximumBidiParagraphRows() const { return maximumBidiParagraphRows_; }
    const std::optional<SnapshotCursor>& cursor() const { return cursor_; }
    const SnapshotStyle& style() const { return style_; }
    const SnapshotKitty& kitty() const { return kitty_; }
    const std::vector<Color>& ansiColors() const { return ansiColors_; }
    // The dirty rectangle (view coordinates, y down) and changed rows, written by frame preparation.
    const std::optional<FrameRect>& cgRegion() const { return cgRegion_; }
    void setCgRegion(std::optional<FrameRect> region) { cgRegion_ = region; }
    const std::optional<RowRange>& rangeChanged() const { return rangeChanged_; }
    void setRangeChanged(std::optional<RowRange> range) { rangeChanged_ = range; }
    // Whether the last refresh asked every row to be drawn again (style or palette changed).
    bool appearanceChanged() const { return appearanceChanged_; }
    const std::optional<SnapshotRenderContext>& renderContext() const { return renderContext_; }

private:
    // The link highlight of this frame: the view's own with OSC 8 links on, else looked up again.
    std::optional<std::vector<TerminalLinkMatch::RowRange>>
    resolveLinkHighlight(Terminal& terminal, Buffer& buffer, const FrameViewState& viewState);
    void copyRowContent(Row& row, const BufferLine& live, int64_t cols);
    void layOutRowBidi(Row& row, int64_t rowIndex, int64_t absoluteRow, Buffer& buffer, Terminal& terminal,
                       const FrameViewState& viewState);
    // Whether the row's images changed; they are replaced when they did.
    bool refreshRowImages(Row& row, const BufferLine& live);
    void refreshCursor(Terminal& terminal, Buffer& buffer, const FrameViewState& viewState);
    int64_t visualColumn(int64_t absoluteRow, int64_t logicalCol) const;

    std::vector<std::unique_ptr<Row>> rows_;
    std::vector<std::unique_ptr<Row>> rowPool_;
    std::vector<PendingBidi> pendingBidi_;
    std::shared_ptr<CellArena> cellArenaSnapshot_;
    std::optional<NativeColorCache> nativeColorCache_;
    std::optional<SnapshotStyle> previousStyle_;
    std::vector<Color> previousAnsiColors_;
    std::optional<BidiHostPolicy> previousBidiHostPolicy_;
    // Compared by identity only; absent before the first refresh, while a null font is a value of
    // its own (a view state made before any font is known).
    std::optional<FontReference> previousBidiFont_;
    int64_t firstRow_ = 0;
    int64_t yDisp_ = 0;
    int64_t yBase_ = 0;
    int64_t x_ = 0;
    int64_t y_ = 0;
    int64_t cols_ = 0;
    int64_t rowCount_ = 0;
    int64_t linesCount_ = 0;
    int64_t linesTop_ = 0;
    int64_t totalLinesTrimmed_ = 0;
    bool hasAnyImages_ = false;
    bool isAltBuffer_ = false;
    bool cursorHidden_ = false;
    CursorStyle cursorStyle_ = CursorStyle::blinkBlock;
    int64_t maximumBidiParagraphRows_ = 1;
    std::optional<SnapshotCursor> cursor_;
    SnapshotStyle style_;
    SnapshotKitty kitty_;
    std::vector<Color> ansiColors_;
    std::optional<FrameRect> cgRegion_;
    std::optional<RowRange> rangeChanged_;
    bool appearanceChanged_ = false;
    std::optional<SnapshotRenderContext> renderContext_;
};

} // namespace pallux
