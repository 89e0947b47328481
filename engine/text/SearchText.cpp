/*
 * Converts UTF-8 lines to UTF-16, splits them into grapheme clusters and finds plain terms in
 * them. Line and term go through the same per-character keying, so a search is a substring search
 * over two comparison forms, followed by a check that both ends fall on character boundaries.
 * Results are mapped back to character indexes, which stay valid even where folding changes the
 * length of the text.
 */
#include "engine/text/SearchText.h"

#include <algorithm>

#include <unicode/ubrk.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

namespace pallux {

namespace {

bool isAscii(std::u16string_view s) {
    return std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 0x80; });
}

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

std::u16string decomposed(std::u16string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    if (U_FAILURE(status)) return std::u16string(s);
    // If the result does not fit, ICU reports an overflow as a failure and the input is returned
    // unchanged.
    std::u16string out(s.size() * 3 + 4, u'\0');
    const int32_t n = unorm2_normalize(nfd, s.data(), static_cast<int32_t>(s.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &status);
    if (U_FAILURE(status)) return std::u16string(s);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::u16string caseFolded(std::u16string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    // Full folding can make a character up to three times longer.
    std::u16string out(s.size() * 3 + 4, u'\0');
    const int32_t n = u_strFoldCase(out.data(), static_cast<int32_t>(out.size()), s.data(),
                                    static_cast<int32_t>(s.size()), U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) return std::u16string(s);
    out.resize(static_cast<size_t>(n));
    return out;
}

// One character in comparison form: canonical caseless matching folds between two decompositions.
std::u16string keyedCharacter(std::u16string_view c, bool caseSensitive) {
    // ASCII has no decompositions and folds only A to Z, so ICU is skipped: 'K' is 75 and becomes
    // 107, 'k'.
    if (isAscii(c)) {
        std::u16string out(c);
        if (!caseSensitive) {
            for (auto& ch : out)
                if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch + 32);
        }
        return out;
    }
    // U+00E9 and the pair e, U+0301 both become the pair; without case, U+00C9 does too.
    return caseSensitive ? decomposed(c) : decomposed(caseFolded(decomposed(c)));
}

} // namespace

std::u16string utf16Of(std::string_view utf8) {
    if (isAscii(utf8)) return std::u16string(utf8.begin(), utf8.end());
    UErrorCode status = U_ZERO_ERROR;
    // UTF-16 needs no more units than UTF-8 has bytes: a four-byte character takes two. The extra
    // unit leaves room for a terminator.
    std::u16string out(utf8.size() + 1, u'\0');
    int32_t length = 0;
    // Malformed bytes become U+FFFD instead of failing the whole conversion.
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<size_t>(length));
    return out;
}

std::string utf8Of(std::u16string_view utf16) {
    UErrorCode status = U_ZERO_ERROR;
    // One UTF-16 unit takes at most three UTF-8 bytes; a surrogate pair takes four for its two
    // units.
    std::string out(utf16.size() * 3 + 1, '\0');
    int32_t length = 0;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf16.data(),
                       static_cast<int32_t>(utf16.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<size_t>(length));
    return out;
}

int64_t SearchText::characterAtOrBefore(int32_t utf16Index) const {
    // With starts {0, 1, 3, 4}, index 2 lies inside character 1: the first greater start is at
    // position 2, less one. The text's end, 4, gives 3, the character count.
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), utf16Index);
    return std::max<int64_t>(0, (it - starts_.begin()) - 1);
}

int64_t SearchText::characterAtOrAfter(int32_t utf16Index) const {
    // With the same starts, index 2 gives character 2, which begins at 3. An index past the end
    // gives the character count.
    const auto it = std::lower_bound(starts_.begin(), starts_.end(), utf16Index);
    return std::min<int64_t>(characterCount(), it - starts_.begin());
}

std::string SearchText::utf8(SearchCharacterRange range) const {
    // The range must lie within 0 to characterCount(); its end may equal the count because starts_
    // closes with the text's length.
    const int32_t from = starts_[range.start];
    return utf8Of(std::u16string_view(text_).substr(from, starts_[range.end] - from));
}

// Built at first use and then kept. This const method writes the slot, so first calls on one
// object must not run at the same time.
const SearchText::Keyed& SearchText::keyed(bool caseSensitive) const {
    auto& slot = caseSensitive ? exact_ : folded_;
    if (slot) return *slot;
    slot = std::make_unique<Keyed>();
    // Case-sensitive ASCII text is already its own comparison form.
    if (caseSensitive && isAscii(text_)) {
        slot->text = text_;
        slot->starts = starts_;
        return *slot;
    }
    slot->starts.reserve(starts_.size());
    slot->text.reserve(text_.size());
    for (int64_t i = 0; i < characterCount(); ++i) {
        // Starts are measured in the keyed text, since keying can change lengths: a folded U+00DF
        // is "ss", so the next character starts two units on.
        slot->starts.push_back(static_cast<int32_t>(slot->text.size()));
        slot->text += keyedCharacter(character(i), caseSensitive);
    }
    slot->starts.push_back(static_cast<int32_t>(slot->text.size()));
    return *slot;
}

std::u16string SearchText::keyedTerm(std::string_view utf8Term, bool caseSensitive) {
    GraphemeSegmenter segmenter;
    std::u16string text;
    std::vector<int32_t> starts;
    // The term is split and keyed as the line is, so equal characters give equal units. Each call
    // opens a break iterator, so one keyed term is best reused across lines.
    segmenter.append(utf8Term, text, starts);
    starts.push_back(static_cast<int32_t>(text.size()));
    std::u16string out;
    for (size_t i = 0; i + 1 < starts.size(); ++i)
        out += keyedCharacter(std::u16string_view(text).substr(starts[i], starts[i + 1] - starts[i]),
                              caseSensitive);
    return out;
}

std::optional<SearchCharacterRange> SearchText::find(std::u16string_view term, bool caseSensitive,
                                                     int64_t from, bool reverse) const {
    // `from` may equal the character count, which lets a reverse search begin at the very end.
    if (term.empty() || from < 0 || from > characterCount()) return std::nullopt;
    const Keyed& k = keyed(caseSensitive);
    const std::u16string_view text(k.text);
    // A match counts only when it starts and ends where characters do.
    const auto boundary = [&k](size_t at) -> std::optional<int64_t> {
        // Turns a unit offset into a character index, or nothing when it falls inside a character.
        // A caseless "s" found in the "ss" of U+00DF is refused this way.
        const auto it = std::lower_bound(k.starts.begin(), k.starts.end(), static_cast<int32_t>(at));
        if (it == k.starts.end() || *it != static_cast<int32_t>(at)) return std::nullopt;
        return it - k.starts.begin();
    };
    const auto matchAt = [&](size_t p) -> std::optional<SearchCharacterRange> {
        const auto s = boundary(p);
        const auto e = boundary(p + term.size());
        if (s && e) return SearchCharacterRange{*s, *e};
        return std::nullopt;
    };
    const size_t limit = static_cast<size_t>(k.starts[from]);
    if (!reverse) {
        // Moves on by one unit, not by the term's length, so an overlapping candidate is still
        // tried after a refusal.
        for (size_t p = text.find(term, limit); p != std::u16string_view::npos; p = text.find(term, p + 1)) {
            if (const auto m = matchAt(p)) return m;
        }
        return std::nullopt;
    }
    // Keeps the unsigned subtraction below from wrapping.
    if (term.size() > limit) return std::nullopt;
    // With limit 10 and a term of 3 the last allowed start is 7, so the match ends by 10. At p ==
    // 0 the loop must stop, because p - 1 would wrap and search from the end again.
    for (size_t p = text.rfind(term, limit - term.size()); p != std::u16string_view::npos;
         p = p == 0 ? std::u16string_view::npos : text.rfind(term, p - 1)) {
        if (const auto m = matchAt(p)) return m;
    }
    return std::nullopt;
}

GraphemeSegmenter::GraphemeSegmenter() {
    UErrorCode status = U_ZERO_ERROR;
    iterator_ = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    // Without an iterator, append falls back to one character per UTF-16 unit for text that is not
    // ASCII.
    if (U_FAILURE(status)) iterator_ = nullptr;
}

GraphemeSegmenter::~GraphemeSegmenter() {
    if (iterator_) ubrk_close(iterator_);
}

int64_t GraphemeSegmenter::append(std::string_view utf8, std::u16string& text, std::vector<int32_t>& starts) {
    // Starts index the combined text, so they are shifted by what it already holds.
    const int32_t base = static_cast<int32_t>(text.size());
    if (isAscii(utf8)) {
        // Every ASCII byte is a character of its own here: the line texts hold no CR LF pairs.
        for (size_t i = 0; i < utf8.size(); ++i)
            starts.push_back(base + static_cast<int32_t>(i));
        text.append(utf8.begin(), utf8.end());
        return static_cast<int64_t>(utf8.size());
    }
    const std::u16string converted = utf16Of(utf8);
    text += converted;
    int64_t count = 0;
    UErrorCode status = U_ZERO_ERROR;
    // The iterator reads `converted` in place, so the walk must finish while that string lives,
    // and each call sets the text anew.
    if (iterator_) ubrk_setText(iterator_, converted.data(), static_cast<int32_t>(converted.size()), &status);
    if (!iterator_ || U_FAILURE(status)) {
        for (size_t i = 0; i < converted.size(); ++i)
            starts.push_back(base + static_cast<int32_t>(i));
        return static_cast<int64_t>(converted.size());
    }
    // The boundary at the text's end is left out, as callers add it: e, U+0301, x has boundaries
    // 0, 2, 3 and gives starts 0 and 2.
    for (int32_t b = ubrk_first(iterator_); b != UBRK_DONE && b < static_cast<int32_t>(converted.size());
         b = ubrk_next(iterator_)) {
        starts.push_back(base + b);
        ++count;
    }
    return count;
}

int64_t GraphemeSegmenter::characterCount(std::string_view utf8) {
    if (utf8.size() <= 1 || isAscii(utf8)) return static_cast<int64_t>(utf8.size());
    // Clearing keeps the capacity, so counting row after row seldom allocates.
    scratch_.clear();
    scratchStarts_.clear();
    return append(utf8, scratch_, scratchStarts_);
}

} // namespace pallux
