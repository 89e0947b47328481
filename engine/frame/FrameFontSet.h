#pragma once

#include "engine/frame/FontHandle.h"

namespace pallux {

// The four fonts of one frame. Handles never change once made, so holding them is the frame's
// private copy: a font the view installs later cannot reach a frame in flight.
struct FrameFontSet {
    ImmutableFontReference normalReference;
    ImmutableFontReference boldReference;
    ImmutableFontReference italicReference;
    ImmutableFontReference boldItalicReference;

    FrameFontSet() = default;
    FrameFontSet(FontReference normal, FontReference bold, FontReference italic, FontReference boldItalic)
        : normalReference{std::move(normal)}, boldReference{std::move(bold)},
          italicReference{std::move(italic)}, boldItalicReference{std::move(boldItalic)} {}

    const FontReference& normal() const { return normalReference.storage; }
    const FontReference& bold() const { return boldReference.storage; }
    const FontReference& italic() const { return italicReference.storage; }
    const FontReference& boldItalic() const { return boldItalicReference.storage; }
    // The font for a cell's bold and italic flags.
    const FontReference& font(bool isBold, bool isItalic) const {
        if (isBold) return isItalic ? boldItalic() : bold();
        return isItalic ? italic() : normal();
    }

    // Whether `font` is equal to one of the four, tried normal, bold, italic, bold-italic.
    bool contains(const FontHandle& font) const;

    bool operator==(const FrameFontSet&) const = default;
};

} // namespace pallux
