/*
 * Reduces a snapshot row of single-width ASCII to one byte per column plus styled runs, or gives
 * up with nullopt at the first cell that form can't hold. plainRow walks the columns, looks up an
 * attribute when the packed key changes, has plainStyle resolve it, lays the selection and hidden
 * overlays on top, and uses sameAttributes to decide whether the last run grows. Colours go
 * through the SnapshotTextBuilder passed in. The class's own state is only the swapped default
 * colour pair, held for one context identity at a time.
 */
#include "engine/frame/SnapshotPlainRow.h"

#include <algorithm>

#include "engine/screen/CellArena.h"

namespace pallux {

namespace {

using Tag = Attribute::Color::Tag;

// Curly shares value 1 with single, so a reader of nsStyle alone can't tell them apart;
// PlainUnderline::style carries the difference.
int64_t nsUnderlineStyle(UnderlineStyle style) {
    switch (style) {
    case UnderlineStyle::none:
    case UnderlineStyle::single:
    case UnderlineStyle::curly: return 1;
    case UnderlineStyle::double_: return 9;
    case UnderlineStyle::dotted: return 0x101;
    case UnderlineStyle::dashed: return 0x201;
    }
    return 0x201;
}

bool sameFrameColor(const FrameColor& a, const FrameColor& b) { return a == b; }

} // namespace

// The scan stops at the first entry for the row, so a later entry for the same row has no effect.
std::optional<ColumnRange> linkHoverRange(int64_t absoluteRow, const SnapshotRenderContext& context) {
    if (context.linkHighlightRange)
        for (const TerminalLinkMatch::RowRange& r : *context.linkHighlightRange)
            if (r.row == absoluteRow)
                return r.range;
    return std::nullopt;
}

bool cellShowsLink(PackedCell cell, int64_t lower, int64_t upper, const std::optional<ColumnRange>& hoverRange,
                   const SnapshotRenderContext& context) {
    // Half-open overlap: a cell at [3, 4) is hovered by the range [2, 4) but not by [4, 6),
    // because 4 < 4 fails. Empty cells and empty ranges never overlap.
    const auto hovered = [&] {
        return hoverRange && !hoverRange->isEmpty() && upper > lower && hoverRange->lowerBound < upper &&
               lower < hoverRange->upperBound;
    };
    // The two always modes go by the cell's own payload code and ignore hoverRange. The hover
    // modes go by hoverRange alone, so enableOsc8Hyperlinks has no say in them here.
    switch (context.linkHighlightMode) {
    case LinkHighlightMode::always: return context.enableOsc8Hyperlinks && cell.payloadCode() != 0;
    case LinkHighlightMode::alwaysWithModifier:
        return context.enableOsc8Hyperlinks && cell.payloadCode() != 0 && context.commandActive;
    case LinkHighlightMode::hover: return hovered();
    case LinkHighlightMode::hoverWithModifier: return context.commandActive && hovered();
    }
    return false;
}

PlainRunStyle SnapshotPlainRowBuilder::plainStyle(SnapshotTextBuilder& builder, const Attribute& attribute,
                                                  bool withUrl, const SnapshotRenderContext& context) {
    // Refilled only when the context identity changes, which is enough because both source colours
    // are part of that hash. Alpha is forced to 1 so that inverted text stays opaque when the
    // view's background is translucent.
    if (invertedColorsContextID_ != context.identity) {
        invertedForeground_ = context.effectiveBackgroundColor;
        invertedForeground_.alpha = 1;
        invertedBackground_ = context.effectiveForegroundColor;
        invertedBackground_.alpha = 1;
        invertedColorsContextID_ = context.identity;
    }
    const bool bold = contains(attribute.style, CharacterStyle::bold);
    const bool italic = contains(attribute.style, CharacterStyle::italic);
    Attribute::Color fgWord = attribute.fg;
    Attribute::Color bgWord = attribute.bg;
    if (contains(attribute.style, CharacterStyle::inverse)) {
        // A default colour can't simply change slots: resolve would turn a plain default in the
        // foreground slot into the normal foreground again. The inverted marker makes it pick the
        // swapped pair instead.
        fgWord = attribute.bg.tag() == Tag::defaultPair ? Attribute::Color::defaultInvertedColor() : attribute.bg;
        bgWord = attribute.fg.tag() == Tag::defaultPair ? Attribute::Color::defaultInvertedColor() : attribute.fg;
    }
    // With bright colours off and collapsing on, a palette code above 7 takes the bold face even
    // without the bold style: italic text in code 9 gets font index 2 + 1 = 3. The test uses
    // fgWord, so it follows inversion.
    const bool boldFace = bold || (fgWord.tag() == Tag::ansi256 && fgWord.code() > 7 && !context.useBrightColors &&
                                   context.collapseBrightColorsToBase);

    PlainRunStyle style;
    style.fontIndex = (italic ? 2 : 0) + (boldFace ? 1 : 0);
    const auto resolve = [&](Attribute::Color word, bool isFg, bool isBold, const FrameColor& normal,
                             const FrameColor& inverted) {
        switch (word.tag()) {
        case Tag::ansi256: return PlainColor::color(builder.mapColor(word, isFg, isBold, context));
        case Tag::trueColor: return PlainColor::rgb(word.payload());
        case Tag::defaultPair: break;
        }
        return PlainColor::color(word.isDefaultInverted() ? inverted : normal);
    };
    // Receives the attribute's own bold, not boldFace, so a face chosen only for a collapsed
    // bright colour doesn't reach mapColor as bold.
    const PlainColor foreground =
        resolve(fgWord, true, bold, context.effectiveForegroundColor, invertedForeground_);
    const PlainColor background =
        resolve(bgWord, false, false, context.effectiveBackgroundColor, invertedBackground_);
    // The order matters: dimming needs the resolved background, and the contrast step below starts
    // from the dimmed colour.
    style.shapeColor = contains(attribute.style, CharacterStyle::dim)
                           ? PlainColor::color(builder.dimmedColor(foreground, background, context))
                           : foreground;
    style.foreground = builder.contrastedColor(style.shapeColor, background, context);
    const bool paletteOrTrue = bgWord.tag() != Tag::defaultPair;
    // Only palette and true-colour backgrounds take the translucent alpha. A default background
    // keeps its own alpha, and an inverted default keeps the 1 set above. Contrast was already
    // computed against the background before this change.
    if (context.translucentCellBackgroundAlpha) {
        FrameColor resolved = builder.platformColor(background, context);
        if (paletteOrTrue)
            resolved.alpha = *context.translucentCellBackgroundAlpha;
        style.background = PlainColor::color(resolved);
    } else {
        style.background = background;
    }
    style.explicitBackground = paletteOrTrue || bgWord.isDefaultInverted();
    if (contains(attribute.style, CharacterStyle::underline)) {
        PlainUnderline underline;
        // An underline colour of its own skips dimming and contrast; without one the line follows
        // the final text colour.
        underline.color = attribute.underlineColor
                              ? resolve(*attribute.underlineColor, true, false, context.effectiveForegroundColor,
                                        invertedForeground_)
                              : style.foreground;
        underline.nsStyle = nsUnderlineStyle(attribute.underlineStyle);
        // The underline bit can be set while the style says none; that draws as single and keeps
        // PlainUnderline::style from being none.
        underline.style =
            attribute.underlineStyle == UnderlineStyle::none ? UnderlineStyle::single : attribute.underlineStyle;
        style.underline = underline;
    }
    if (contains(attribute.style, CharacterStyle::crossedOut))
        style.strikethrough = style.foreground;
    // A highlighted link keeps its text colour here and gets a dashed underline.
    if (withUrl)
        style.underline = PlainUnderline{
            context.linkUnderlineColor ? PlainColor::color(*context.linkUnderlineColor) : style.foreground, 1,
            UnderlineStyle::dashed};
    return style;
}

bool SnapshotPlainRowBuilder::sameAttributes(SnapshotTextBuilder& builder, const PlainRunStyle& a,
                                             const PlainRunStyle& b, const SnapshotRenderContext& context) {
    // Comparing presence first lets the checks below test only a's optionals before dereferencing
    // both sides.
    if (a.explicitBackground != b.explicitBackground ||
        a.selectionBackground.has_value() != b.selectionBackground.has_value() ||
        a.underline.has_value() != b.underline.has_value() ||
        a.strikethrough.has_value() != b.strikethrough.has_value())
        return false;
    if (a.fontIndex != b.fontIndex) {
        // Bit 0 of the index is bold and bit 1 italic, as plainStyle packs them. Different indices
        // still match when the context's fonts compare equal; a null font matches nothing.
        const auto font = [&](int64_t index) { return context.fonts.font(index & 1, index & 2); };
        const FontReference fa = font(a.fontIndex);
        const FontReference fb = font(b.fontIndex);
        if (!fa || !fb || !fa->isEqual(*fb))
            return false;
    }
    if (!builder.sameColor(a.foreground, b.foreground, context) ||
        !builder.sameColor(a.shapeColor, b.shapeColor, context) ||
        !builder.sameColor(a.background, b.background, context))
        return false;
    if (a.selectionBackground && !sameFrameColor(*a.selectionBackground, *b.selectionBackground))
        return false;
    if (a.underline && (a.underline->nsStyle != b.underline->nsStyle || a.underline->style != b.underline->style ||
                        !builder.sameColor(a.underline->color, b.underline->color, context)))
        return false;
    if (a.strikethrough && !builder.sameColor(*a.strikethrough, *b.strikethrough, context))
        return false;
    return true;
}

std::optional<PlainRow> SnapshotPlainRowBuilder::plainRow(SnapshotTextBuilder& builder,
                                                          const TerminalSnapshot::Row& row, int64_t absoluteRow,
                                                          const SnapshotRenderContext& context) {
    if (row.bidiLayout())
        return std::nullopt;
    const std::optional<ColumnRange> selection = context.selection.columns(absoluteRow);
    const BufferLine& line = row.line();
    const CellArena& arena = *line.arena();
    const std::span<const PackedCell> cells = line.cells();
    PlainRow plain;
    // Clamped before the cast, since a negative count would become a huge size_t.
    plain.bytes.reserve(size_t(std::max<int64_t>(context.cols, 0)));

    const std::optional<ColumnRange> hoverRange = linkHoverRange(absoluteRow, context);
    // Two levels of reuse: previousKey saves attribute lookups, while previous saves resolving a
    // whole style.
    std::optional<PackedAttributeKey> previousKey;
    Attribute attribute;
    struct State {
        PackedAttributeKey key;
        bool link;
        bool selected;
        bool hidden;
        bool operator==(const State&) const = default;
    };
    std::optional<State> previous;
    for (int64_t i = 0; i < context.cols; ++i) {
        // A line shorter than cols repeats its last cell: with 3 cells and 5 columns, columns 3
        // and 4 read cell 2. The empty case is split off because clamp must not get an upper bound
        // of -1.
        const PackedCell cell =
            cells.empty() ? PackedCell{} : cells[size_t(std::clamp<int64_t>(i, 0, int64_t(cells.size()) - 1))];
        if (cell.widthState() != RenderSnapshotWidthState::narrow || cell.kind() == PackedCell::grapheme)
            return std::nullopt;
        uint32_t code = 0;
        if (cell.kind() == PackedCell::scalar) {
            code = cell.content();
            if (code != 0 && (code < 0x20 || code > 0x7E))
                return std::nullopt;
        }
        const PackedAttributeKey key = PackedAttributeKey::of(cell);
        // Scalars name their attribute by style id in the arena; the remaining kinds carry what
        // blankAttribute needs in the cell itself.
        if (!previousKey || key != *previousKey)
            attribute = cell.kind() == PackedCell::scalar ? arena.attribute(cell.styleId())
                                                          : CellArena::blankAttribute(cell);
        previousKey = key;
        const bool link = cellShowsLink(cell, i, i + 1, hoverRange, context);
        const bool selected = selection && selection->lowerBound <= i && i < selection->upperBound;
        const bool hidden = contains(attribute.style, CharacterStyle::invisible) ||
                            (contains(attribute.style, CharacterStyle::blink) && !context.textBlinkVisible);
        plain.bytes.push_back(uint8_t(hidden || code == 0 ? 0x20 : code));

        const State state{key, link, selected, hidden};
        // The context is fixed for the row, so an equal state means an equal style and the run
        // grows without resolving anything.
        if (!plain.runs.empty() && previous && *previous == state) {
            plain.runs.back().end = i + 1;
            continue;
        }
        previous = state;
        PlainRunStyle style = plainStyle(builder, attribute, link, context);
        // The cell background stays in the style and the fill goes in beside it. Text and any line
        // decorations all take the selected text colour.
        if (selected) {
            const PlainColor text = PlainColor::color(context.selectedTextForegroundColor);
            style.selectionBackground = context.selectionFillColor;
            style.foreground = text;
            style.shapeColor = text;
            if (style.underline)
                style.underline->color = text;
            if (style.strikethrough)
                style.strikethrough = text;
        }
        // Applied after the selection, so a hidden selected cell keeps its fill but loses text
        // colour, underline and strikethrough.
        if (hidden) {
            style.foreground = PlainColor::color({0, 0, 0, 0});
            style.underline.reset();
            style.strikethrough.reset();
        }
        // Second chance to merge, for cells whose keys differ but whose resolved looks are equal.
        // Otherwise the new run starts at i, where the last one ended, which keeps the runs free
        // of gaps.
        if (!plain.runs.empty() && sameAttributes(builder, plain.runs.back().style, style, context))
            plain.runs.back().end = i + 1;
        else
            plain.runs.push_back({i, i + 1, std::move(style)});
    }
    return plain;
}

} // namespace pallux
