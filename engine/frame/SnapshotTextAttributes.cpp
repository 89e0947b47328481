/*
 * Fills a fresh set from the style flags: font and colours first, then underline and
 * strike-through, which stay absent unless their flag is set. The two given colours reach only the
 * glyphs and the cell background; the lines take theirs from the cell or the context.
 */
#include "engine/frame/SnapshotTextAttributes.h"

#include "engine/frame/CellColorMapping.h"
#include "engine/frame/SnapshotRenderContext.h"

namespace pallux {

SnapshotTextAttributes attributedValue(const Attribute& attribute, const FrameColor& foreground,
                                       const FrameColor& background, const SnapshotRenderContext& context) {
    SnapshotTextAttributes attributes;
    attributes.font = context.fonts.font(contains(attribute.style, CharacterStyle::bold),
                                         contains(attribute.style, CharacterStyle::italic));
    const bool inverse = contains(attribute.style, CharacterStyle::inverse);
    attributes.foregroundColor = inverse ? background : foreground;
    attributes.backgroundColor = inverse ? foreground : background;
    if (contains(attribute.style, CharacterStyle::underline)) {
        // The cell's own underline colour is mapped as a foreground that is not bold. Without one
        // the line takes the context's foreground, even in an inverse cell.
        const FrameColor color = attribute.underlineColor
                                     ? mapColor(*attribute.underlineColor, true, false, context)
                                     : context.effectiveForegroundColor;
        const UnderlineStyle style = attribute.underlineStyle == UnderlineStyle::none
                                         ? UnderlineStyle::single
                                         : attribute.underlineStyle;
        attributes.underline = SnapshotTextUnderline{color, style};
    }
    if (contains(attribute.style, CharacterStyle::crossedOut))
        attributes.strikethroughColor = context.effectiveForegroundColor;
    return attributes;
}

} // namespace pallux
