/*
 * Keeps the results of font and text work so that they need not be repeated for each glyph drawn.
 * Fonts are interned to small tokens, and a token with a glyph index is the key for bitmaps, empty
 * glyphs and metrics; shaped texts are keyed by font, size and text instead. The containers are
 * bounded in different ways: the font registry refuses new fonts, the empty-glyph, metrics and
 * colour caches are emptied whole, and the shaper cache drops its oldest entry. Nothing here takes
 * a lock.
 */
#include "engine/metal/GlyphCaches.h"

#include <QByteArray>
#include <QRawFont>

#include "platform/text/TextShaping.h"

namespace pallux {

// The lookup comes before the bound check, so a full registry still answers for the fonts it
// knows.
std::optional<uint32_t> RasterFontRegistry::intern(const platform::TextFontRef& font) {
    const FontIdentity identity{font};
    if (auto found = tokensByFont_.find(identity); found != tokensByFont_.end())
        return found->second;
    if (tokensByFont_.size() >= maxFonts_)
        return std::nullopt;
    // The counter outlives removeAll, so a key kept from before cannot match a font registered
    // later.
    const uint32_t token = nextToken_++;
    tokensByFont_.emplace(identity, token);
    return token;
}

void PermanentEmptyGlyphCache::insert(const GlyphKey& key) {
    // Returning early keeps a repeated key from emptying a full set.
    if (values_.contains(key))
        return;
    if (values_.size() >= maxEntries_) {
        values_.clear();
        // Counts emptyings, not lost keys: with a bound of 4096, the 4097th key adds one and
        // leaves a set of one.
        ++evictionCount_;
    }
    values_.insert(key);
    highWaterCount_ = std::max(highWaterCount_, int64_t(values_.size()));
}

void PermanentEmptyGlyphCache::removeAll() {
    if (values_.empty())
        return;
    values_.clear();
    ++evictionCount_;
}

// Drawables are asked first, so a key present in both is reported as drawable. The default result
// is a miss.
GlyphBitmapCacheLookup GlyphBitmapResultCache::lookup(const GlyphKey& key) const {
    if (auto found = drawables.find(key); found != drawables.end())
        return {GlyphBitmapCacheLookup::Kind::drawable, found->second};
    if (permanentEmpty.contains(key))
        return {GlyphBitmapCacheLookup::Kind::permanentEmpty, {}};
    return {};
}

void GlyphBitmapResultCache::removeAll() {
    drawables.clear();
    permanentEmpty.removeAll();
}

bool fontHasColorGlyphs(const platform::TextFont& font) {
    // Qt lists no tables: each is asked for by its tag.
    for (const char* tag : {"CBDT", "sbix", "COLR", "SVG "})
        if (!font.rawFont().fontTable(tag).isEmpty())
            return true;
    return false;
}

// Both bounds are at least 1, so the entry added after a discard always fits. The reservations are
// capped to keep a large bound from costing memory up front.
GlyphMetricsCache::GlyphMetricsCache(size_t maxEntries, size_t maxFonts)
    : maxEntries_(std::max<size_t>(maxEntries, 1)), maxFonts_(std::max<size_t>(maxFonts, 1)) {
    values_.reserve(std::min<size_t>(maxEntries_, 4096));
    tokensByFont_.reserve(std::min<size_t>(maxFonts_, 64));
}

GlyphMetricsFont GlyphMetricsCache::intern(const platform::TextFontRef& font,
                                           const platform::TextFontRef& fittingFont, double renderingScale) {
    // Replaced before the identity is built, so passing no fitting font and passing the font
    // itself give the same token.
    const platform::TextFontRef fitting = fittingFont ? fittingFont : font;
    const FontPairIdentity identity{{font}, {fitting}, renderingScale};
    if (auto found = tokensByFont_.find(identity); found != tokensByFont_.end()) {
        const Registered& registered = fontsByToken_.at(found->second);
        return {found->second, registered.font, registered.fittingFont, registered.renderingScale, generation_};
    }
    // Discarding first means the handle returned below carries the new generation. The pair that
    // met the limit becomes the first one in it.
    if (fontsByToken_.size() >= maxFonts_)
        discardGeneration(GlyphMetricsDiscardReason::fontLimit);
    const uint32_t token = nextToken_++;
    tokensByFont_.emplace(identity, token);
    fontsByToken_.emplace(token, Registered{font, fitting, renderingScale});
    fontRegistryHighWater_ = std::max(fontRegistryHighWater_, int64_t(fontsByToken_.size()));
    return {token, font, fitting, renderingScale, generation_};
}

GlyphMetricsLookup GlyphMetricsCache::metrics(GlyphMetricsFont& font, uint32_t glyph) {
    // A handle from an earlier generation holds a token that is no longer registered. The caller's
    // handle is renewed in place, so its next call skips this.
    if (font.generation != generation_)
        font = intern(font.font, font.fittingFont, font.renderingScale);
    if (auto found = values_.find({font.token, glyph}); found != values_.end())
        return {found->second, true};

    GlyphMetrics measured;
    measured.horizontalAdvance = font.fittingFont->advance(glyph) * font.renderingScale;
    // The text layer's ink is y down; the renderer's pixel space is y up.
    const QRectF ink = font.font->inkBounds(glyph);
    // Ink with y -10 and height 12 spans -10 to 2 downwards; flipped it starts at -2 and reaches
    // up to 10.
    measured.inkBounds = QRectF(ink.x(), -(ink.y() + ink.height()), ink.width(), ink.height());
    measured.fontSize = font.font->pixelSize();
    if (font.renderingScale != 1 && fontHasColorGlyphs(*font.font)) {
        const double rasterAscent = font.font->metrics().ascent;
        const double fittingAscent = font.fittingFont->metrics().ascent;
        // With scale 2 and ascents 20 and 10 the raster font grew as asked and the result is 1.
        // With a raster ascent of 15 it is 2 / 1.5, about 1.33. An ascent of 0 or less leaves the
        // default of 1.
        if (rasterAscent > 0 && fittingAscent > 0)
            measured.fitInkSizeScale = font.renderingScale / (rasterAscent / fittingAscent);
    }
    if (values_.size() >= maxEntries_) {
        discardGeneration(GlyphMetricsDiscardReason::entryLimit);
        // The discard dropped this font's token too, so it is registered again before the value is
        // stored under it. The measurements do not depend on the token and remain valid.
        font = intern(font.font, font.fittingFont, font.renderingScale);
    }
    values_.emplace(GlyphKey{font.token, glyph}, measured);
    return {measured, false};
}

// The three maps refer to each other by token and must be emptied together. The new generation
// tells callers that their handles are stale.
void GlyphMetricsCache::discardGeneration(GlyphMetricsDiscardReason reason) {
    values_.clear();
    tokensByFont_.clear();
    fontsByToken_.clear();
    ++generation_;
    lastDiscardReason_ = reason;
}

MetalFloat4 MetalColorSIMDCache::rgb(uint32_t key) {
    if (auto found = rgbEntries_.find(key); found != rgbEntries_.end())
        return found->second;
    // For 0x3380FF red is 255, green 128 and blue 51, giving 1, about 0.5 and 0.2 before
    // conversion. Alpha is always 1.
    const MetalFloat4 value =
        convert({double(key & 0xFF) / 255, double((key >> 8) & 0xFF) / 255, double((key >> 16) & 0xFF) / 255, 1});
    if (rgbEntries_.size() >= maxRGBEntries_)
        rgbEntries_.clear();
    rgbEntries_.emplace(key, value);
    return value;
}

// The face index keeps the faces of one font file apart. The fallback list is not part of the key,
// so callers must pass a different tag for a different list.
ShaperCache::Key ShaperCache::keyOf(const std::u16string& text, const platform::TextFont& font,
                                    uint64_t fallbackTag) {
    return {font.filePath().toStdString() + "#" + std::to_string(font.faceIndex()), font.pixelSize(), text,
            fallbackTag};
}

bool ShaperCache::contains(const std::u16string& text, const platform::TextFontRef& font,
                           uint64_t fallbackTag) const {
    return cache_.contains(keyOf(text, *font, fallbackTag));
}

// The pointer leads into the cache and holds until the entry is evicted, which a later call for a
// new text can cause.
const ShaperRun* ShaperCache::shape(const std::u16string& text, const platform::TextFontRef& font,
                                    uint64_t fallbackTag, const platform::FontFallbackList* fallback) {
    if (text.empty() || !font)
        return nullptr;
    const Key key = keyOf(text, *font, fallbackTag);
    if (auto found = cache_.find(key); found != cache_.end())
        return &found->second;
    const std::vector<platform::ShapedRun> shaped = platform::shapeWithFallback(text, font, fallback);
    // Nothing is stored here, so such a text is shaped again on each call.
    if (shaped.empty())
        return nullptr;
    ShaperRun run;
    double penX = 0;
    for (const platform::ShapedRun& piece : shaped) {
        double pieceAdvance = 0;
        if (!piece.glyphs.empty()) {
            ShaperGlyphRun glyphRun;
            glyphRun.font = piece.font ? piece.font : font;
            glyphRun.isFallback = piece.isFallback;
            for (const platform::ShapedGlyph& glyph : piece.glyphs) {
                glyphRun.glyphs.push_back(glyph.glyph);
                glyphRun.positions.emplace_back(penX + glyph.x, -glyph.y);
                glyphRun.stringIndices.push_back(glyph.cluster);
                // The furthest glyph end is the piece's width: glyphs at 0 and 8 with advances 8
                // and 7 give 15, where the next piece starts.
                pieceAdvance = std::max(pieceAdvance, glyph.x + glyph.advance);
            }
            run.glyphCount += glyphRun.glyphs.size();
            run.glyphRuns.push_back(std::move(glyphRun));
        }
        penX += pieceAdvance;
    }
    insert(key, std::move(run));
    // The new key is last in the order, so with a bound of one or more the eviction has not
    // reached it.
    return &cache_.at(key);
}

void ShaperCache::insert(const Key& key, ShaperRun run) {
    // A key is queued once; replacing its run keeps its old place, so the queue and the map stay
    // the same size.
    if (!cache_.contains(key))
        order_.push_back(key);
    cache_.insert_or_assign(key, std::move(run));
    while (order_.size() > maxEntries_) {
        cache_.erase(order_.front());
        order_.pop_front();
    }
}

} // namespace pallux
