#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/text/SearchText.h"

namespace pallux {

class Terminal;

// The searchable strings of the active buffer's logical lines, built lazily and kept while searches
// follow each other. Each entry sits in the slot of its logical line's first row and remembers the
// identity and generation of every row it was built from (and of the row after it, whose wrap flag
// would extend the line): an entry whose rows have since changed, scrolled away or been reused for
// other text is rebuilt instead of searched stale. The caller holds the terminal lock.
class SearchLineCache {
public:
    // Seconds since a fixed reference date.
    using Clock = std::function<double()>;
    static constexpr double freshnessSeconds = 15;

    struct RowKey {
        uint64_t identity = 0;
        uint64_t generation = 0;
        bool operator==(const RowKey&) const = default;
    };
    struct Entry {
        SearchText line;
        // The character offset where each row of the logical line begins; the first is 0.
        std::vector<int64_t> lineOffsets;
        // The rows of the line and then the row after it (when there is one).
        std::vector<RowKey> rows;
    };

    explicit SearchLineCache(Terminal& terminal, Clock clock = {});

    Terminal& terminal() const { return terminal_; }
    // Keeps the cache when it was used less than 15 seconds ago and the line count is unchanged;
    // else starts an empty one. Either way the access time becomes now.
    void initLinesCache();
    // The text of the logical line that starts at `lineIndex` (rows joined across soft wraps, only
    // the last trimmed when `trimRight`) and the offset where each of its rows begins.
    std::pair<std::string, std::vector<int64_t>> translateBufferLineToStringWithWrap(int64_t lineIndex,
                                                                                     bool trimRight);
    // The same as an entry for the cache.
    Entry makeEntry(int64_t lineIndex, bool trimRight);
    void setLineInCache(int64_t row, Entry entry);
    // The entry of the logical line that starts at `row`, from the cache while its rows are as they
    // were, else built and stored.
    const Entry& entry(int64_t row);
    // The cached entry of `row` when there is one and it is still current.
    const Entry* cachedEntry(int64_t row);
    // No cache at all, and no access time.
    void drop();

    bool hasCache() const { return linesCache_.has_value(); }
    size_t cacheLength() const { return linesCache_ ? linesCache_->size() : 0; }
    double lastAccessTimestamp() const { return lastAccessTimestamp_; }
    GraphemeSegmenter& segmenter() { return segmenter_; }

private:
    std::vector<RowKey> rowKeys(int64_t row, size_t rowCount);

    Terminal& terminal_;
    Clock clock_;
    std::optional<std::vector<std::optional<Entry>>> linesCache_;
    double lastAccessTimestamp_ = 0;
    GraphemeSegmenter segmenter_;
    // An entry built for a caller while there is no cache to keep it in.
    Entry uncached_;
};

} // namespace pallux
