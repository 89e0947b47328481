/*
 * Wraps fonts of the text layer as handles of the frame layer and gets them back out. A null font
 * becomes a null reference in make, so a handle made there holds a font. Unwrapping goes by
 * dynamic type, and a handle of another class gives null instead of an error.
 */
#include "engine/frame_qt/TextFontHandle.h"

namespace pallux {

TextFontHandle::TextFontHandle(platform::TextFontRef font) : font_(std::move(font)) {}

FontReference TextFontHandle::make(platform::TextFontRef font) {
    return font ? std::make_shared<const TextFontHandle>(std::move(font)) : nullptr;
}

platform::TextFontRef TextFontHandle::textFont(const FontHandle& handle) {
    const auto* own = dynamic_cast<const TextFontHandle*>(&handle);
    return own ? own->font_ : nullptr;
}

const platform::TextFontRef& TextFontHandle::textFontOf(const FontReference& handle) {
    // A returned reference needs an object that outlives the call, so misses share this null one.
    // A null handle ends here too, because dynamic_cast of a null pointer is null.
    static const platform::TextFontRef none;
    const auto* own = dynamic_cast<const TextFontHandle*>(handle.get());
    return own ? own->font_ : none;
}

FrameFontSet TextFontHandle::fontSet(const platform::TextFontFaces& faces) {
    return FrameFontSet(make(faces.normal), make(faces.bold), make(faces.italic), make(faces.boldItalic));
}

FontReference TextFontHandle::fallbackFont(const platform::FontFallbackList& list, char32_t scalar,
                                           const FontHandle& like) {
    const platform::TextFontRef font = textFont(like);
    return font ? make(list.fontFor(scalar, *font)) : nullptr;
}

bool TextFontHandle::isEqual(const FontHandle& other) const {
    const auto* own = dynamic_cast<const TextFontHandle*>(&other);
    return own && own->font_->isSameFont(*font_);
}

} // namespace pallux
