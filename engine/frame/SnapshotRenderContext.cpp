/*
 * Gathers the view state, style and native colours of one frame into a single context, then
 * derives the translucent cell alpha, the selection fill and the identity hash. The hash comes
 * last because it takes in the alpha worked out just before it. The selection resolver stored in
 * the context turns the two selection ends into a half-open column range for any buffer row, as
 * the row builders ask for it.
 */
#include "engine/frame/SnapshotRenderContext.h"

#include <algorithm>
#include <bit>

namespace pallux {

namespace {

// FNV-1a over bytes; every input goes in as a fixed number of bytes, in a fixed order.
class IdentityHasher {
public:
    void byte(uint8_t b) {
        h_ ^= b;
        h_ *= 0x100000001B3ull;
    }
    // Low byte first, by shifting, so the result doesn't depend on the machine's byte order.
    void word(uint64_t w) {
        for (int i = 0; i < 8; ++i)
            byte(static_cast<uint8_t>(w >> (8 * i)));
    }
    // Negative zero equals zero but has other bits; mapping both to 0 keeps equal values from
    // hashing apart.
    void real(double v) { word(v == 0 ? 0 : std::bit_cast<uint64_t>(v)); }
    void color(const FrameColor& c) { word(c.hash()); }
    // The leading byte marks presence, so an absent colour and a present one feed different input.
    void optionalColor(const std::optional<FrameColor>& c) {
        byte(c ? 1 : 0);
        if (c) color(*c);
    }
    void font(const FontReference& f) { word(f ? f->hash() : 0); }
    uint64_t finish() const {
        // A final avalanche, so that close inputs give far-apart values.
        uint64_t z = h_ + 0x9E3779B97F4A7C15ull;
        // Shift-xor steps and odd multipliers can each be undone, so two different states never
        // end in the same result here.
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    uint64_t h_ = 0xCBF29CE484222325ull;
};

} // namespace

// The ends may come in either order, so each case sorts them first. The result is relative to the
// row and may be none even inside the selection's rows.
std::optional<ColumnRange> SnapshotSelectionResolver::columns(int64_t row) const {
    if (!style.selectionActive) return std::nullopt;
    const int64_t sr = style.selectionStart.row, sc = style.selectionStart.col;
    const int64_t er = style.selectionEnd.row, ec = style.selectionEnd.col;
    if (row < std::min(sr, er) || row > std::max(sr, er)) return std::nullopt;
    const int64_t n = cols;
    // The end column is normally left out, but an end on the last column takes that cell too: with
    // 80 columns, 79 becomes 80 while 10 stays 10.
    const auto ext = [n](int64_t c) { return c == n - 1 ? c + 1 : c; };
    int64_t lower = 0, upper = 0;
    if (style.selectionIsBlock) {
        // Equal columns mean nothing is selected. The check must come before ext, which would turn
        // a bare position on the last column into a one-cell range.
        if (sc == ec) return std::nullopt;
        lower = std::min(sc, ec);
        upper = ext(std::max(sc, ec));
    } else if (sr == er) {
        if (sc == ec) return std::nullopt;
        lower = std::min(sc, ec);
        upper = ext(std::max(sc, ec));
    } else {
        // From the upper position to the lower one, whichever way the selection was made.
        const bool forward = sr < er;
        // With 80 columns, a selection from row 2, column 10 to row 4, column 3 gives [10, 80),
        // [0, 80) and [0, 3). Dragging it the other way gives the same ranges.
        const int64_t topRow = forward ? sr : er, topCol = forward ? sc : ec;
        const int64_t bottomRow = forward ? er : sr, bottomCol = forward ? ec : sc;
        if (row == topRow) {
            lower = topCol;
            upper = n;
        } else if (row == bottomRow) {
            lower = 0;
            upper = ext(bottomCol);
        } else {
            lower = 0;
            upper = n;
        }
    }
    // Positions may lie outside the current width, so both bounds are cut to it. What is left
    // empty counts as no selection, and callers never get an empty range.
    lower = std::max<int64_t>(0, std::min(n, lower));
    upper = std::min(n, upper);
    if (upper <= lower) return std::nullopt;
    return ColumnRange{lower, upper};
}

SnapshotRenderContext::SnapshotRenderContext(const FrameViewState& viewState, const SnapshotStyle& style,
                                             const SnapshotNativeColors& nativeColors, int64_t cols)
    : fonts(viewState.fonts), cellDimension(viewState.cellDimension), viewBounds(viewState.viewBounds),
      renderingScale(viewState.renderingScale), imageScale(viewState.imageScale),
      metalBufferingMode(viewState.metalBufferingMode), fontSmoothing(viewState.fontSmoothing),
      antiAliasCustomBlockGlyphs(viewState.antiAliasCustomBlockGlyphs),
      cursorHasFocus(viewState.cursorHasFocus),
      effectiveForegroundColor(nativeColors.effectiveForegroundColor),
      effectiveBackgroundColor(nativeColors.effectiveBackgroundColor),
      selectedTextBackgroundColor(nativeColors.selectedTextBackgroundColor),
      selectedTextForegroundColor(nativeColors.selectedTextForegroundColor),
      caretColor(nativeColors.caretColor), caretTextColor(nativeColors.caretTextColor),
      linkColor(nativeColors.linkColor), linkUnderlineColor(nativeColors.linkUnderlineColor),
      ansiColors(nativeColors.ansiColors), selection{style, cols}, textBlinkVisible(style.textBlinkVisible),
      linkHighlightRange(style.linkHighlightRange), linkHighlightMode(style.linkHighlightMode),
      commandActive(style.commandActive), customBlockGlyphs(viewState.customBlockGlyphs),
      enableOsc8Hyperlinks(style.enableOsc8Hyperlinks), useBrightColors(viewState.useBrightColors),
      collapseBrightColorsToBase(viewState.collapseBrightColorsToBase),
      minimumContrastRatio(viewState.minimumContrastRatio), bidiHostPolicy(viewState.bidiHostPolicy),
      glyphFallbackProvider(viewState.glyphFallbackProvider), cols(cols) {
    // Cell backgrounds are drawn translucent only when the view's background is and the view asks
    // for it; the selection is then painted as its colour over the view's background.
    const double backgroundAlpha = effectiveBackgroundColor.alpha;
    // Otherwise translucentCellBackgroundAlpha stays empty, which plainStyle reads as leaving cell
    // backgrounds as resolved.
    if (backgroundAlpha < 1 && viewState.translucentCellBackgrounds) {
        translucentCellBackgroundAlpha = backgroundAlpha;
        selectionFillColor = compositedColor(selectedTextBackgroundColor, effectiveBackgroundColor);
    } else {
        selectionFillColor = selectedTextBackgroundColor;
    }

    // Selection, blink phase, link highlighting, sizes and column count stay out, so a cache keyed
    // by identity must track those itself. An input that changes a cell's resolved colours or
    // fonts has to be added here, or such caches keep serving old results.
    IdentityHasher h;
    h.font(fonts.normal());
    h.font(fonts.bold());
    h.font(fonts.italic());
    h.font(fonts.boldItalic());
    h.word(glyphFallbackProvider ? glyphFallbackProvider->cacheIdentity() : 0);
    for (const FrameColor* c :
         {&effectiveForegroundColor, &effectiveBackgroundColor, &selectedTextBackgroundColor,
          &selectedTextForegroundColor, &caretColor, &caretTextColor})
        h.color(*c);
    h.optionalColor(linkColor);
    h.optionalColor(linkUnderlineColor);
    for (const FrameColor& c : ansiColors)
        h.color(c);
    h.byte(useBrightColors ? 1 : 0);
    h.byte(collapseBrightColorsToBase ? 1 : 0);
    h.real(minimumContrastRatio);
    // The alpha value is already part of the background colour's hash; this flag is what separates
    // translucent cells from opaque ones over the same background. The selection fill needs no
    // entry because it follows from inputs hashed here.
    h.byte(translucentCellBackgroundAlpha ? 1 : 0);
    if (translucentCellBackgroundAlpha) h.real(*translucentCellBackgroundAlpha);
    identity = h.finish();
}

} // namespace pallux
