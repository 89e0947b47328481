/*
 * Joins the rows of each soft-wrapped line into one searchable text and keeps the result in a slot
 * per buffer row. A search first calls initLinesCache, which keeps or renews the slots; entry then
 * returns a slot whose row keys still match the buffer, or builds it again. Both text builders get
 * their rows from logicalLineRows, so their offsets describe the same text.
 */
#include "engine/text/SearchLineCache.h"

#include <algorithm>
#include <chrono>

#include "engine/emulation/Terminal.h"

namespace pallux {

namespace {

double secondsNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A blank of either kind or a scalar of value 0; logicalLineRows uses it to recognise a possible
// filler in the last column.
bool holdsNoCharacter(PackedCell cell) {
    return cell.kind() == PackedCell::paletteBlank || cell.kind() == PackedCell::rgbBlank ||
           (cell.kind() == PackedCell::scalar && cell.content() == 0);
}

// The text of each row of the logical line from `lineIndex`, as the search reads it.
std::vector<std::string> logicalLineRows(Buffer& buffer, int64_t lineIndex, bool trimRight) {
    std::vector<std::string> rows;
    const int64_t count = buffer.lines().count();
    if (lineIndex < 0 || lineIndex >= count) return rows;
    for (int64_t r = lineIndex; r < count; ++r) {
        const BufferLine& line = *buffer.lines()[r];
        // The wrap flag sits on the continuation row, so whether row r goes on is read from row r
        // + 1.
        const BufferLine* next = r + 1 < count ? buffer.lines()[r + 1].get() : nullptr;
        const bool continues = next && next->isWrapped();
        // Blanks at the end of a continued row lie inside the logical line; trimming them would
        // join words and shift later offsets.
        std::string text = line.translateToString(trimRight && !continues, 0, -1, true);
        std::replace(text.begin(), text.end(), '\0', ' ');
        // A wide character that did not fit moved to the next row and left a filler cell here.
        if (continues && line.count() > 0 && next->count() > 0 && !text.empty()) {
            const PackedCell last = line.packedCell(line.count() - 1);
            // A blank last cell may be real content, so it counts as filler only when the next row
            // opens with a wide character.
            if (holdsNoCharacter(last) && last.widthState() != RenderSnapshotWidthState::wide &&
                next->packedCell(0).widthState() == RenderSnapshotWidthState::wide) {
                size_t cut = text.size() - 1;
                // Steps back over UTF-8 continuation bytes so that a whole code point is removed.
                while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80)
                    --cut;
                text.resize(cut);
            }
        }
        rows.push_back(std::move(text));
        if (!continues) break;
    }
    return rows;
}

} // namespace

SearchLineCache::SearchLineCache(Terminal& terminal, Clock clock)
    : terminal_(terminal), clock_(clock ? std::move(clock) : Clock(secondsNow)) {}

void SearchLineCache::initLinesCache() {
    const double now = clock_();
    const auto count = static_cast<size_t>(terminal_.buffer().lines().count());
    // The test is strict: after an access at 100, a call at 114.9 keeps the slots and one at 115
    // does not. Each call renews the time, so the window slides.
    const bool fresh =
        linesCache_ && now - lastAccessTimestamp_ < freshnessSeconds && linesCache_->size() == count;
    if (!fresh) {
        linesCache_.emplace();
        linesCache_->resize(count);
    }
    lastAccessTimestamp_ = now;
}

std::pair<std::string, std::vector<int64_t>>
SearchLineCache::translateBufferLineToStringWithWrap(int64_t lineIndex, bool trimRight) {
    std::pair<std::string, std::vector<int64_t>> result{std::string(), {0}};
    const auto rows = logicalLineRows(terminal_.buffer(), lineIndex, trimRight);
    for (size_t i = 0; i < rows.size(); ++i) {
        result.first += rows[i];
        // The last row adds no offset: rows of 80, 80 and 20 characters give 0, 80, 160.
        if (i + 1 < rows.size())
            result.second.push_back(result.second.back() + segmenter_.characterCount(rows[i]));
    }
    return result;
}

SearchLineCache::Entry SearchLineCache::makeEntry(int64_t lineIndex, bool trimRight) {
    Entry entry;
    entry.lineOffsets = {0};
    std::u16string text;
    std::vector<int32_t> starts;
    const auto rows = logicalLineRows(terminal_.buffer(), lineIndex, trimRight);
    // Each row is segmented on its own, so no character runs across a row boundary and the row
    // offsets count the same characters as the line.
    for (size_t i = 0; i < rows.size(); ++i) {
        const int64_t n = segmenter_.append(rows[i], text, starts);
        if (i + 1 < rows.size()) entry.lineOffsets.push_back(entry.lineOffsets.back() + n);
    }
    // SearchText needs the closing length to find the end of the last character.
    starts.push_back(static_cast<int32_t>(text.size()));
    entry.line = SearchText(std::move(text), std::move(starts));
    // A line outside the buffer has no rows but still one offset. Asking for at least one row here
    // matches the count cachedEntry takes from lineOffsets.
    entry.rows = rowKeys(lineIndex, std::max<size_t>(rows.size(), 1));
    return entry;
}

std::vector<SearchLineCache::RowKey> SearchLineCache::rowKeys(int64_t row, size_t rowCount) {
    std::vector<RowKey> keys;
    Buffer& buffer = terminal_.buffer();
    // The extra row is the one after the line: a three-row line at 10 takes keys for rows 10 to
    // 13. At the buffer's end that key is absent, so a row added later changes the list.
    const int64_t end = std::min<int64_t>(buffer.lines().count(), row + static_cast<int64_t>(rowCount) + 1);
    for (int64_t r = std::max<int64_t>(row, 0); r < end; ++r) {
        const BufferLine& line = *buffer.lines()[r];
        keys.push_back({line.renderIdentity().value(), line.generation()});
    }
    return keys;
}

void SearchLineCache::setLineInCache(int64_t row, Entry entry) {
    if (row < 0 || !linesCache_ || static_cast<size_t>(row) >= linesCache_->size()) return;
    (*linesCache_)[static_cast<size_t>(row)] = std::move(entry);
}

const SearchLineCache::Entry* SearchLineCache::cachedEntry(int64_t row) {
    if (row < 0 || !linesCache_ || static_cast<size_t>(row) >= linesCache_->size()) return nullptr;
    const auto& slot = (*linesCache_)[static_cast<size_t>(row)];
    if (!slot) return nullptr;
    const size_t rowCount = slot->lineOffsets.size();
    if (rowKeys(row, rowCount) != slot->rows) return nullptr;
    return &*slot;
}

const SearchLineCache::Entry& SearchLineCache::entry(int64_t row) {
    if (const Entry* cached = cachedEntry(row)) return *cached;
    Entry built = makeEntry(row, true);
    // The same range test as setLineInCache, so the slot read below is sure to be filled. The
    // reference to uncached_ lasts until the next build without a slot.
    if (row < 0 || !linesCache_ || static_cast<size_t>(row) >= linesCache_->size()) {
        uncached_ = std::move(built);
        return uncached_;
    }
    setLineInCache(row, std::move(built));
    return *(*linesCache_)[static_cast<size_t>(row)];
}

void SearchLineCache::drop() {
    linesCache_.reset();
    lastAccessTimestamp_ = 0;
}

} // namespace pallux
