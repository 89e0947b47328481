#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct UBreakIterator;

namespace pallux {

// A range of characters (grapheme clusters) of a searchable line: [start, end).
struct SearchCharacterRange {
    int64_t start = 0;
    int64_t end = 0;
    int64_t length() const { return end - start; }
    bool operator==(const SearchCharacterRange&) const = default;
};

// The text of one logical line as the search matches it: UTF-16 (what ICU's regular expressions
// read), the UTF-16 index where each character starts, and on demand the comparison forms of plain
// search (canonically decomposed, and also case-folded), each character kept apart so that a match
// can only start and end on a character boundary.
class SearchText {
public:
    // The comparison form of the text, and where each character starts in it.
    struct Keyed {
        std::u16string text;
        std::vector<int32_t> starts;
    };

    SearchText() : starts_{0} {}
    // `starts` holds one entry per character and the text's length last.
    SearchText(std::u16string text, std::vector<int32_t> starts)
        : text_(std::move(text)), starts_(std::move(starts)) {}

    const std::u16string& text() const { return text_; }
    const std::vector<int32_t>& starts() const { return starts_; }
    int64_t characterCount() const { return static_cast<int64_t>(starts_.size()) - 1; }
    std::u16string_view character(int64_t index) const {
        return std::u16string_view(text_).substr(starts_[index], starts_[index + 1] - starts_[index]);
    }
    // The character that holds the UTF-16 index, or the one that starts after it.
    int64_t characterAtOrBefore(int32_t utf16Index) const;
    int64_t characterAtOrAfter(int32_t utf16Index) const;
    std::string utf8(SearchCharacterRange range) const;

    // Plain search for a term already in comparison form; forward from character `from`, or in
    // reverse for the last match that ends at or before `from`.
    std::optional<SearchCharacterRange> find(std::u16string_view keyedTerm, bool caseSensitive, int64_t from,
                                             bool reverse) const;
    const Keyed& keyed(bool caseSensitive) const;

    // The comparison form of a term: each character decomposed, folded for a caseless search.
    static std::u16string keyedTerm(std::string_view utf8Term, bool caseSensitive);

private:
    std::u16string text_;
    std::vector<int32_t> starts_;
    mutable std::unique_ptr<Keyed> exact_;
    mutable std::unique_ptr<Keyed> folded_;
};

// Splits text into grapheme clusters with ICU's character break iterator, made once and reused.
class GraphemeSegmenter {
public:
    GraphemeSegmenter();
    ~GraphemeSegmenter();
    GraphemeSegmenter(const GraphemeSegmenter&) = delete;
    GraphemeSegmenter& operator=(const GraphemeSegmenter&) = delete;

    // Appends the UTF-16 form of the text to `text` and the start of each of its characters to
    // `starts` (without a final end entry); answers how many characters it had.
    int64_t append(std::string_view utf8, std::u16string& text, std::vector<int32_t>& starts);
    int64_t characterCount(std::string_view utf8);

private:
    UBreakIterator* iterator_ = nullptr;
    std::u16string scratch_;
    std::vector<int32_t> scratchStarts_;
};

std::u16string utf16Of(std::string_view utf8);
std::string utf8Of(std::u16string_view utf16);

} // namespace pallux
