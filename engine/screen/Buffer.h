#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/screen/Attribute.h"
#include "engine/screen/BidiPresentationState.h"
#include "engine/screen/BufferLine.h"
#include "engine/screen/CellArena.h"
#include "engine/screen/CharData.h"
#include "engine/screen/CharSets.h"
#include "engine/screen/CircularBufferLineList.h"
#include "engine/screen/Position.h"
#include "engine/screen/SemanticContent.h"
#include "engine/screen/SemanticPrompt.h"

namespace pallux {

class BufferOwner;
class TerminalModeTable;

// Proof that the caller is the terminal's mode table, the one writer of a buffer's copies of the
// terminal's modes: only the table can make one.
class BufferModeCopyKey {
    friend class TerminalModeTable;
    BufferModeCopyKey() = default;
};

// One screen with its history: the line ring, cursor, viewport, scroll region, margins, tab stops,
// saved cursor, the mode copies the print path reads, and the semantic-prompt state.
//
// Rows: a ring index is an absolute row (0 = the oldest line kept); screen row r is ring line
// yBase + r; viewport row v is ring line yDisp + v.
class Buffer {
public:
    // The longest ring a buffer keeps (rows plus scrollback).
    static constexpr int64_t maximumRingLength = 2'147'483'647;

    Buffer(int64_t cols, int64_t rows, int64_t tabStopWidth, std::optional<int64_t> scrollback,
           BidiPresentationState bidiState, std::shared_ptr<CellArena> arena);
    // The same with a private arena of its own.
    Buffer(int64_t cols, int64_t rows, int64_t tabStopWidth, std::optional<int64_t> scrollback,
           BidiPresentationState bidiState);
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // Lines and arena
    CircularBufferLineList& lines() { return lines_; }
    const CircularBufferLineList& lines() const { return lines_; }
    const std::shared_ptr<CellArena>& cellArena() const { return cellArena_; }
    const std::shared_ptr<BufferRef>& selfRef() const { return selfRef_; }
    // The arena and owner every line of this buffer shares.
    const LineContextPointer& lineContext() const { return lineContext_; }

    // Cursor and viewport. The setters of x, y, yDisp, scrollTop and scrollBottom ignore negatives.
    int64_t x() const { return x_; }
    void setX(int64_t v) {
        if (v >= 0) x_ = v;
    }
    int64_t y() const { return y_; }
    void setY(int64_t v) {
        if (v >= 0) y_ = v;
    }
    int64_t yDisp() const { return yDisp_; }
    void setYDisp(int64_t v) {
        if (v >= 0) yDisp_ = v;
    }
    int64_t yBase() const { return yBase_; }
    void setYBase(int64_t v) { yBase_ = v; }
    int64_t xDisp() const { return xDisp_; }
    int64_t xBase() const { return xBase_; }
    void setXBase(int64_t v) { xBase_ = v; }
    int64_t linesTop() const { return linesTop_; }
    void setLinesTop(int64_t v) { linesTop_ = v; }
    int64_t totalLinesTrimmed() const { return linesTop_; }

    // Scroll region and margins
    int64_t scrollTop() const { return scrollTop_; }
    void setScrollTop(int64_t v) {
        if (v >= 0) scrollTop_ = v;
    }
    int64_t scrollBottom() const { return scrollBottom_; }
    void setScrollBottom(int64_t v) {
        if (v >= 0) scrollBottom_ = v;
    }
    int64_t marginLeft() const { return marginLeft_; }
    void setMarginLeft(int64_t v) { marginLeft_ = v; }
    int64_t marginRight() const { return marginRight_; }
    void setMarginRight(int64_t v) { marginRight_ = v; }

    // Tab stops
    std::vector<bool>& tabStops() { return tabStops_; }
    const std::vector<bool>& tabStops() const { return tabStops_; }
    void setupTabStops(int64_t index, int64_t tabStopWidth);
    int64_t previousTabStop(int64_t index = -1) const;
    int64_t nextTabStop(bool marginMode, int64_t index = -1) const;

    // Saved cursor (DECSC / DECRC). savedY is a screen row.
    int64_t savedX() const { return savedX_; }
    void setSavedX(int64_t v) { savedX_ = v; }
    int64_t savedY() const { return savedY_; }
    void setSavedY(int64_t v) { savedY_ = v; }
    bool savedOriginMode() const { return savedOriginMode_; }
    void setSavedOriginMode(bool v) { savedOriginMode_ = v; }
    bool savedMarginMode() const { return savedMarginMode_; }
    void setSavedMarginMode(bool v) { savedMarginMode_ = v; }
    bool savedCharacterProtection() const { return savedCharacterProtection_; }
    void setSavedCharacterProtection(bool v) { savedCharacterProtection_ = v; }
    const Attribute& savedAttr() const { return savedAttr_; }
    void setSavedAttr(const Attribute& v) { savedAttr_ = v; }
    const std::optional<CharSets::Table>& savedCharset() const { return savedCharset_; }
    void setSavedCharset(std::optional<CharSets::Table> v) { savedCharset_ = std::move(v); }

    // Size and history
    int64_t cols() const { return cols_; }
    void setCols(int64_t v) { cols_ = v; }
    int64_t rows() const { return rows_; }
    void setRows(int64_t v) { rows_ = v; }
    bool hasScrollback() const { return hasScrollback_; }
    bool isReflowEnabled() const { return hasScrollback_; }
    std::optional<int64_t> scrollback() const { return scrollback_; }
    // Stored at 0 or more.
    void setScrollback(std::optional<int64_t> v);

    // Copies of the terminal's insert mode (IRM), margin mode (DEC 69) and wraparound (DEC 7) for
    // the print path. The terminal's mode table writes them whenever it writes its own values, so
    // they always agree; nothing else can.
    bool insertMode() const { return insertMode_; }
    void setInsertMode(BufferModeCopyKey, bool v) {
        insertMode_ = v;
        bulkInsertBlocked_ = insertMode_ || characterProtection_;
    }
    bool marginMode() const { return marginMode_; }
    void setMarginMode(BufferModeCopyKey, bool v) { marginMode_ = v; }
    bool wraparound() const { return wraparound_; }
    void setWraparound(BufferModeCopyKey, bool v) { wraparound_ = v; }
    bool characterProtection() const { return characterProtection_; }
    void setCharacterProtection(bool v) {
        characterProtection_ = v;
        bulkInsertBlocked_ = insertMode_ || characterProtection_;
    }
    // Runs of cells cannot be written in bulk while inserting or protecting.
    bool bulkInsertBlocked() const { return bulkInsertBlocked_; }

    // Semantic prompt state
    const SemanticContent& semanticContent() const { return semanticContent_; }
    void setSemanticContent(const SemanticContent& v) {
        semanticContent_ = v;
        semanticCode_ = v.code();
    }
    SemanticInputState semanticInput() const { return semanticInput_; }
    void setSemanticInput(SemanticInputState v) { semanticInput_ = v; }
    const SemanticPromptClickMode& semanticClickMode() const { return semanticClickMode_; }
    void setSemanticClickMode(const SemanticPromptClickMode& v) { semanticClickMode_ = v; }
    bool semanticUsesSpecialCursorKeys() const { return semanticUsesSpecialCursorKeys_; }
    void setSemanticUsesSpecialCursorKeys(bool v) { semanticUsesSpecialCursorKeys_ = v; }
    const BufferLinePointer& semanticPromptStartLine() const { return semanticPromptStartLine_; }
    void setSemanticPromptStartLine(BufferLinePointer line) { semanticPromptStartLine_ = std::move(line); }
    // The prompt's origin mark moved onto `line`, a line of this buffer's ring.
    void moveSemanticPromptStartLine(const BufferLine& line);
    int64_t semanticPromptStartRowCache() const { return semanticPromptStartRowCache_; }
    void setSemanticPromptStartRowCache(int64_t v) { semanticPromptStartRowCache_ = v; }
    int64_t semanticPromptRowScanCount() const { return semanticPromptRowScanCount_; }
    uint64_t semanticGroupCounter() const { return semanticGroupCounter_; }
    void setSemanticGroupCounter(uint64_t v) { semanticGroupCounter_ = v; }
    uint64_t activeSemanticGroupID() const { return activeSemanticGroupID_; }
    void setActiveSemanticGroupID(uint64_t v) { activeSemanticGroupID_ = v; }

    const BidiPresentationState& defaultBidiState() const { return defaultBidiState_; }
    void setDefaultBidiState(const BidiPresentationState& v) { defaultBidiState_ = v; }
    BufferOwner* terminal() const { return terminal_; }
    void setTerminal(BufferOwner* t) { terminal_ = t; }

    // Images
    int64_t linesWithImagesCount() const { return linesWithImagesCount_; }
    void setLinesWithImagesCount(int64_t v) { linesWithImagesCount_ = v; }
    bool hasAnyImages() const { return linesWithImagesCount_ > 0; }
    void clearImagesFromLine(int64_t index);
    void recalculateLinesWithImagesCount();
    // Attaches an image slice to the line at a ring index, creating the line when needed.
    void attachImage(std::shared_ptr<TerminalImage> image, int64_t toLineAt);

    // Ring length for a row count: rows plus scrollback, capped at maximumRingLength.
    int64_t getCorrectBufferLength(int64_t rows) const;

    // Cells and lines
    // An unpacked space with the attribute, or with Attribute::empty() when none is given.
    static CharData getNullCell(const std::optional<Attribute>& attribute = std::nullopt);
    PackedCell getPackedBlankCell(const Attribute& attribute);
    BufferLinePointer getBlankLine(const Attribute& attribute, bool isWrapped = false);
    BufferLinePointer getBlankLine(PackedCell packedBlank, bool isWrapped,
                                   const BidiPresentationState& bidiState);
    BufferLinePointer makeBlankLine(int64_t cols, PackedCell packedBlank, bool isWrapped,
                                    const std::optional<BidiPresentationState>& bidiState);
    // (column, viewport row)
    CharData getChar(Position at);
    // (column, ring index)
    CharData getCharAtBufferRelative(Position at);

    void clear();
    void softReset();
    void clearScrollback();
    void fillViewportRows(const std::optional<Attribute>& attribute = std::nullopt);

    // Writing at the cursor. A write that fills the last usable column leaves x one past it (the
    // pending wrap); the next character of width 1 or more wraps first when wraparound is on.
    // One character: a scalar or cluster cell, width state 0 or 1.
    // Answers false when the cell was dropped (a wide cell with no room and no wrap to make it).
    bool insertCharacter(PackedCell cell);
    // One-column ASCII cells; answers how many bytes it took (none while bulk writes are blocked).
    // Inline for the common run, one that fits in what is left of the cursor's row.
    int64_t insertAsciiRun(std::span<const uint8_t> bytes, uint16_t styleID, uint16_t payloadCode) {
        if (insertAsciiRunInRow(bytes, styleID, payloadCode)) return static_cast<int64_t>(bytes.size());
        return insertAsciiRunAcrossRows(bytes, styleID, payloadCode);
    }
    // That common run alone, on a row without images and cutting no wide character: writes a
    // non-empty run that fits in what is left of the cursor's row and answers true, or writes
    // nothing and answers false. Always inline: it is most of the print path's work for text
    // between sequences, where a call costs as much as the writing.
    [[gnu::always_inline]] bool insertAsciiRunInRow(std::span<const uint8_t> bytes, uint16_t styleID,
                                                    uint16_t payloadCode) {
        const auto k = static_cast<int64_t>(bytes.size());
        if (bulkInsertBlocked_ || k == 0 || x_ + k - 1 > (marginMode_ ? marginRight_ : cols_ - 1)) return false;
        BufferLine& line = *lines_[yBase_ + y_];
        if (line.hasImages() ||
            !line.storeAsciiRunCuttingNothing(
                x_, bytes, PackedCell::make(0, 0, styleID, 0, false, payloadCode, semanticCode_)))
            return false;
        x_ += k;
        return true;
    }
    // The same for a run of one byte (a character between two sequences), inline; answers whether
    // it took the byte.
    bool insertAsciiCell(uint8_t byte, uint16_t styleID, uint16_t payloadCode) {
        if (bulkInsertBlocked_) return false;
        if (x_ > (marginMode_ ? marginRight_ : cols_ - 1)) {
            if (!wraparound_) return false;
            wrapCursorToNextRow();
        }
        const int64_t row = yBase_ + y_;
        BufferLine& line = *lines_[row];
        if (line.hasImages()) clearImagesFromLine(row);
        line.storeAsciiRun(x_, std::span<const uint8_t>(&byte, 1),
                           PackedCell::make(0, 0, styleID, 0, false, payloadCode, semanticCode_));
        ++x_;
        return true;
    }
    // `count` copies of one ASCII cell (a repeated character), as insertAsciiRun writes them, a row
    // at a time as one fill; answers how many it took.
    int64_t insertRepeatedAsciiCell(uint8_t byte, int64_t count, uint16_t styleID, uint16_t payloadCode);
    // Cells by their raw values, column by column as they go on a row (a wide character as its
    // left half and a right half of width state 2), wrapping before a character that does not fit
    // as printing one at a time does; answers how many columns it took (never half a character).
    int64_t insertCellRun(std::span<const uint64_t> cells);

    // Whether the cursor's row is inside the rows the viewport shows.
    bool isCursorInViewPort() const;

    // Resize and reflow
    // Lines a narrowing inserts at one place of the ring: `start` is the ring index they take once
    // every set recorded before them (further down the ring) is in place.
    struct InsertionSet {
        std::vector<BufferLinePointer> lines;
        int64_t start = 0;
        bool isNull = false;
    };
    // Adapts the ring, lines, cursor, viewport, saved cursor, margins and tab stops to a new grid;
    // a buffer with scrollback also reflows wrapped lines.
    void resize(int64_t newCols, int64_t newRows);
    // A new scrollback length (none = no scrollback); negative lengths count as 0.
    void changeHistorySize(std::optional<int64_t> newScrollback);
    void reflowWider(int64_t oldCols, int64_t newCols, int64_t newRows);
    // Packs the cells of each wrapped group into its first rows; answers (first ring index, count)
    // pairs of the rows left empty, ascending.
    std::vector<int64_t> getLinesToRemove(int64_t oldCols, int64_t newCols, int64_t bufferAbsoluteY,
                                          PackedCell nullCell);
    void reflowNarrower(int64_t oldCols, int64_t newCols, int64_t newRows);
    // Moves the cursor or the screen down for `steps` rows a narrowing added above the screen's end.
    void followInsertedRows(int64_t steps, int64_t newRows, int64_t insertedSoFar);
    // Row lengths of a wrapped group laid out again at the new width.
    std::vector<int64_t> getNewLineLengths(const std::vector<BufferLinePointer>& wrappedLines,
                                           int64_t oldCols, int64_t newCols);
    // The cells of a group row that carry text: the whole width, less a last column left empty by a
    // wide character that moved on to `next`; the trimmed length for the group's last row.
    static int64_t getWrappedLineTrimmedLength(const BufferLine& line, const BufferLine* next, int64_t cols);
    // Applies the insertion sets of a narrowing to the ring in one pass.
    void rearrange(const std::vector<InsertionSet>& toInsert, int64_t countToInsert);

    // Semantic prompt groups and marks (rows are ring indexes)
    void beginSemanticPromptGroup(int64_t originRow);
    bool canReuseSemanticGroup(int64_t atRow);
    void setSemanticMark(SemanticPromptKind kind, int64_t row, int64_t column);
    std::optional<int64_t> semanticPromptStartRow();
    std::optional<Position> activeSemanticPromptOrigin();
    std::vector<SemanticPromptAnchor> semanticPromptMarks(int64_t at);
    std::optional<SemanticPromptKind> semanticRowKind(int64_t at);
    bool rowContinuesActiveGroupHard(int64_t row);
    struct RawSemanticOrigin {
        BufferLinePointer line;
        SemanticPromptKind kind;
        int64_t column;
    };
    std::optional<RawSemanticOrigin> rawSemanticOrigin() const;
    std::optional<uint64_t> originMarkGroup(int64_t at, std::optional<int64_t> activeOrigin);
    std::optional<uint64_t> joiningMarkGroup(int64_t at);
    bool rowHasGroupOpeningMark(int64_t row);
    std::optional<int64_t> findSemanticPromptRebindRow();
    std::optional<int64_t> findRow(int64_t near, const std::function<bool(const BufferLine&)>& test);
    void clearStaleSemanticCells(BufferLine& line);

private:
    int64_t rightLimit() const;
    // Auto-wrap: to the left margin of the next row, scrolling at the bottom of the region.
    void wrapCursorToNextRow();
    // The row loop of the ASCII writers: `store(line, x, taken, k)` writes k cells at x.
    template <class Store> int64_t insertAsciiCells(int64_t total, Store store);
    // insertAsciiRun's way for a run that wraps, meets a blocked row or is empty.
    int64_t insertAsciiRunAcrossRows(std::span<const uint8_t> bytes, uint16_t styleID, uint16_t payloadCode);

    CircularBufferLineList lines_;
    std::shared_ptr<CellArena> cellArena_;
    std::shared_ptr<BufferRef> selfRef_;
    LineContextPointer lineContext_;
    // While a reflow moves cells between the rows of one logical line, those rows (some not yet in
    // the ring), so that a prompt origin moving onto one of them can be found.
    const std::vector<BufferLinePointer>* reflowGroup_ = nullptr;
    struct ReflowGroupScope {
        const std::vector<BufferLinePointer>*& slot;
        ReflowGroupScope(const std::vector<BufferLinePointer>*& s,
                         const std::vector<BufferLinePointer>& group)
            : slot(s) {
            slot = &group;
        }
        ~ReflowGroupScope() { slot = nullptr; }
    };
    int64_t xDisp_ = 0;
    int64_t yDisp_ = 0;
    int64_t xBase_ = 0;
    int64_t x_ = 0;
    int64_t y_ = 0;
    int64_t yBase_ = 0;
    int64_t linesWithImagesCount_ = 0;
    int64_t linesTop_ = 0;
    int64_t scrollBottom_ = 0;
    int64_t scrollTop_ = 0;
    std::vector<bool> tabStops_;
    int64_t savedX_ = 0;
    int64_t savedY_ = 0;
    bool savedOriginMode_ = false;
    bool savedMarginMode_ = false;
    bool savedCharacterProtection_ = false;
    int64_t marginLeft_ = 0;
    int64_t marginRight_ = 0;
    Attribute savedAttr_;
    std::optional<CharSets::Table> savedCharset_;
    bool hasScrollback_ = false;
    int64_t cols_ = 0;
    int64_t rows_ = 0;
    std::optional<int64_t> scrollback_;
    bool insertMode_ = false;
    bool characterProtection_ = false;
    bool bulkInsertBlocked_ = false;
    bool marginMode_ = false;
    bool wraparound_ = false;
    SemanticContent semanticContent_;
    // semanticContent_.code(), which every written cell carries.
    uint8_t semanticCode_ = SemanticContent::none().code();
    SemanticInputState semanticInput_ = SemanticInputState::idle;
    SemanticPromptClickMode semanticClickMode_;
    bool semanticUsesSpecialCursorKeys_ = false;
    BufferLinePointer semanticPromptStartLine_;
    int64_t semanticPromptStartRowCache_ = 0;
    int64_t semanticPromptRowScanCount_ = 0;
    uint64_t semanticGroupCounter_ = 0;
    uint64_t activeSemanticGroupID_ = 0;
    BidiPresentationState defaultBidiState_;
    BufferOwner* terminal_ = nullptr;
};

} // namespace pallux
