#pragma once

#include <memory>

#include "engine/frame/FontHandle.h"
#include "engine/frame/FrameFontSet.h"
#include "platform/text/FontFallback.h"
#include "platform/text/TextFont.h"
#include "platform/text/TextFontFaces.h"

namespace pallux {

// The frame layer's font over a font of the text layer. The handle only forwards: the font it holds
// never changes, so the handle may be shared with frames on any thread. Sizes are in points, which
// are logical pixels here.
class TextFontHandle final : public FontHandle {
public:
    explicit TextFontHandle(platform::TextFontRef font);

    // Null for a null font.
    static FontReference make(platform::TextFontRef font);
    // The text layer's font behind a handle; null when the handle is not one of these.
    static platform::TextFontRef textFont(const FontHandle& handle);
    static platform::TextFontRef textFont(const FontReference& handle) {
        return handle ? textFont(*handle) : nullptr;
    }
    // The same without a copy of the reference: a null reference when there is none.
    static const platform::TextFontRef& textFontOf(const FontReference& handle);
    // The four faces as a frame's font set.
    static FrameFontSet fontSet(const platform::TextFontFaces& faces);
    // The list's font for a character the font `like` lacks, at its size; null when the list has
    // none or `like` is not one of these handles.
    static FontReference fallbackFont(const platform::FontFallbackList& list, char32_t scalar,
                                      const FontHandle& like);

    const platform::TextFontRef& font() const { return font_; }
    double capHeight() const { return font_->metrics().capHeight; }
    double xHeight() const { return font_->metrics().xHeight; }

    double pointSize() const override { return font_->pixelSize(); }
    uint64_t hash() const override { return font_->hash(); }
    // Only another handle over the same face at the same size is equal.
    bool isEqual(const FontHandle& other) const override;
    double underlinePosition() const override { return font_->metrics().underlinePosition; }
    double underlineThickness() const override { return font_->metrics().underlineThickness; }
    double ascent() const override { return font_->metrics().ascent; }
    double descent() const override { return font_->metrics().descent; }
    double leading() const override { return font_->metrics().leading; }
    bool hasGlyph(char32_t scalar) const override { return font_->hasGlyph(scalar); }

private:
    platform::TextFontRef font_;
};

} // namespace pallux
