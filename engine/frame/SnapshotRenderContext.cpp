#include "engine/frame/SnapshotRenderContext.h"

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
    void word(uint64_t w) {
        for (int i = 0; i < 8; ++i)
            byte(static_cast<uint8_t>(w >> (8 * i)));
    }
    void real(double v) { word(v == 0 ? 0 : std::bit_cast<uint64_t>(v)); }
    void color(const FrameColor& c) { word(c.hash()); }
    void optionalColor(const std::optional<FrameColor>& c) {
        byte(c ? 1 : 0);
        if (c) color(*c);
    }
    void font(const FontReference& f) { word(f ? f->hash() : 0); }
    uint64_t finish() const {
        // A final avalanche, so that close inputs give far-apart values.
        uint64_t z = h_ + 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    uint64_t h_ = 0xCBF29CE484222325ull;
};

} // namespace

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
    if (backgroundAlpha < 1 && viewState.translucentCellBackgrounds) {
        translucentCellBackgroundAlpha = backgroundAlpha;
        selectionFillColor = compositedColor(selectedTextBackgroundColor, effectiveBackgroundColor);
    } else {
        selectionFillColor = selectedTextBackgroundColor;
    }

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
    h.byte(translucentCellBackgroundAlpha ? 1 : 0);
    if (translucentCellBackgroundAlpha) h.real(*translucentCellBackgroundAlpha);
    identity = h.finish();
}

} // namespace pallux
