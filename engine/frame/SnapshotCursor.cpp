/*
 * Swaps in the host's fallback font for the caret's character through a chain of early returns,
 * writing to the attributes only once every check has passed.
 */
#include "engine/frame/SnapshotCursor.h"

#include "engine/frame/GlyphFallbackResolver.h"
#include "engine/frame/SnapshotRenderContext.h"

namespace pallux {

void applyCaretGlyphFallback(const std::u32string& character, SnapshotTextAttributes& attributes,
                             const SnapshotRenderContext& context) {
    const auto& provider = context.glyphFallbackProvider;
    if (!provider) return;
    const auto scalar = GlyphFallbackResolver::baseScalar(character);
    if (!scalar) return;
    const auto policy = provider->placementPolicy(*scalar);
    if (!policy) return;
    const FontReference& font = attributes.font ? attributes.font : context.fonts.normal();
    // With no font at all the fallback is still tried.
    if (font && GlyphFallbackResolver::fontHasGlyph(*font, *scalar)) return;
    const double pointSize = context.fonts.normal() ? context.fonts.normal()->pointSize() : 0;
    FontReference fallback = provider->fallbackFont(pointSize);
    if (!fallback) return;
    // Font and policy change together, so the policy is never applied to the original font.
    attributes.font = std::move(fallback);
    attributes.glyphPolicy = policy;
}

} // namespace pallux
