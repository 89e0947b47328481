/*
 * Resolves a whole paragraph with ICU in the constructor, then cuts lines out of it on request,
 * giving each line's visual order and directions. The handle is stored only after the ICU calls
 * have succeeded, so a null handle marks failure and line() then returns nothing.
 */
#include "platform/unicode/BidiLevels.h"

#include <atomic>

#include <unicode/ubidi.h>

namespace platform {

namespace {

std::atomic<uint64_t> resolvedParagraphs{0};

struct Closer {
    void operator()(UBiDi* b) const { ubidi_close(b); }
};
using BidiPointer = std::unique_ptr<UBiDi, Closer>;

} // namespace

struct BidiLevels::Handle {
    BidiPointer bidi;
};

BidiLevels::BidiLevels(std::u16string text, bool rightToLeft) : text_(std::move(text)) {
    // ICU takes 32-bit lengths, so a longer text stays unresolved rather than being cut short by
    // the cast.
    if (text_.size() > size_t(INT32_MAX)) return;
    UErrorCode status = U_ZERO_ERROR;
    BidiPointer bidi(ubidi_openSized(int32_t(text_.size()), 0, &status));
    if (U_FAILURE(status) || !bidi) return;
    // Counted before the outcome is known, so a text ICU then refuses is included.
    resolvedParagraphs.fetch_add(1, std::memory_order_relaxed);
    // ICU keeps a pointer to the text: it lives in text_ as long as this object.
    ubidi_setPara(bidi.get(), reinterpret_cast<const UChar*>(text_.data()), int32_t(text_.size()),
                  rightToLeft ? 1 : 0, nullptr, &status);
    if (U_FAILURE(status)) return;
    paragraph_ = std::make_unique<Handle>(Handle{std::move(bidi)});
}

BidiLevels::~BidiLevels() = default;

std::optional<BidiLevels::Line> BidiLevels::line(int32_t start, int32_t end) const {
    if (!paragraph_ || start < 0 || end <= start || end > int32_t(text_.size())) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // ICU's line object refers to the paragraph's data, so it stays local and only copies leave
    // this call.
    BidiPointer line(ubidi_openSized(end - start, 0, &status));
    if (U_FAILURE(status) || !line) return std::nullopt;
    ubidi_setLine(paragraph_->bidi.get(), start, end, line.get(), &status);
    if (U_FAILURE(status)) return std::nullopt;
    const int32_t length = ubidi_getLength(line.get());
    if (length != end - start) return std::nullopt;
    Line out;
    out.visualToLogical.resize(size_t(length));
    ubidi_getVisualMap(line.get(), out.visualToLogical.data(), &status);
    if (U_FAILURE(status)) return std::nullopt;
    const UBiDiLevel* levels = ubidi_getLevels(line.get(), &status);
    if (U_FAILURE(status) || !levels) return std::nullopt;
    out.rightToLeft.resize(size_t(length));
    // Odd levels run right to left: levels 0, 1, 2 give false, true, false.
    for (int32_t i = 0; i < length; ++i)
        out.rightToLeft[size_t(i)] = (levels[i] & 1) != 0;
    return out;
}

uint64_t BidiLevels::resolvedParagraphCount() {
    return resolvedParagraphs.load(std::memory_order_relaxed);
}

} // namespace platform
