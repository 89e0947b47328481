/*
 * Looks a font up among a frame's four by equality, skipping null references.
 */
#include "engine/frame/FrameFontSet.h"

namespace pallux {

bool FrameFontSet::contains(const FontHandle& font) const {
    for (const FontReference* member : {&normal(), &bold(), &italic(), &boldItalic()})
        if (*member && (*member)->isEqual(font)) return true;
    return false;
}

} // namespace pallux
