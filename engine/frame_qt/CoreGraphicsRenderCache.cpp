#include "engine/frame_qt/CoreGraphicsRenderCache.h"

#include <algorithm>
#include <bit>
#include <functional>

#include "engine/frame_qt/ColorGlyphPrefetch.h"
#include "engine/frame_qt/GeometryGlyphPainter.h"
#include "engine/frame_qt/TerminalContentPainter.h"
#include "engine/frame_qt/TextFontHandle.h"

namespace pallux {

namespace {

uint64_t mix(uint64_t h, uint64_t v) {
    return h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

// The bits of a component, +0 and -0 alike (they compare equal).
uint64_t bitsOf(double v) {
    return std::bit_cast<uint64_t>(v + 0.0);
}

} // namespace

bool CoreGraphicsRenderCache::CTLineCacheKey::operator==(const CTLineCacheKey& other) const {
    if (text != other.text || normalFont != other.normalFont || runs.size() != other.runs.size())
        return false;
    for (size_t i = 0; i < runs.size(); ++i) {
        const ViewLineRun& a = runs[i];
        const ViewLineRun& b = other.runs[i];
        if (a.location != b.location || a.length != b.length) return false;
        if (a.attributes == b.attributes) continue;
        if (!a.attributes || !b.attributes || !(*a.attributes == *b.attributes)) return false;
    }
    return true;
}

size_t CoreGraphicsRenderCache::CTLineCacheKeyHash::operator()(const CTLineCacheKey& key) const noexcept {
    uint64_t h = std::hash<std::u16string>()(key.text);
    for (const ViewLineRun& run : key.runs) {
        h = mix(h, uint64_t(run.length));
        if (run.attributes) {
            h = mix(h, reinterpret_cast<uintptr_t>(run.attributes->font.get()));
            h = mix(h, run.attributes->foregroundColor.hash());
        }
    }
    return size_t(h);
}

CoreGraphicsRenderCache::CoreGraphicsRenderCache(std::shared_ptr<const platform::FontFallbackList> fallback)
    : fallback_(std::move(fallback)) {}

CoreGraphicsRenderCache::~CoreGraphicsRenderCache() = default;

TerminalContentPainterStorage& CoreGraphicsRenderCache::painterStorage() {
    if (!painterStorage_) painterStorage_ = std::make_unique<TerminalContentPainterStorage>();
    return *painterStorage_;
}

ColorGlyphPrefetch& CoreGraphicsRenderCache::colorGlyphPrefetch() {
    if (!colorGlyphPrefetch_) colorGlyphPrefetch_ = std::make_unique<ColorGlyphPrefetch>();
    return *colorGlyphPrefetch_;
}

const RunStyle& CoreGraphicsRenderCache::runStyle(const std::shared_ptr<const SnapshotTextAttributes>& attributes,
                                                  double underlineThickness) {
    RunStyle& style = runStyle_;
    style.underlineThickness = underlineThickness;
    const bool solid = attributes && attributes->underline &&
                       (attributes->underline->style == UnderlineStyle::single ||
                        attributes->underline->style == UnderlineStyle::double_);
    style.underlinePen = &noPen_;
    if (attributes) {
        RecentColor* foreground = &recentColor(attributes->foregroundColor);
        style.foreground = foreground->value;
        style.foregroundPremultiplied = foreground->premultiplied;
        if (solid) {
            // Underlined in the text colour mostly: the colour's entry keeps its line pen.
            RecentColor& line = attributes->underline->color == attributes->foregroundColor
                                    ? *foreground
                                    : recentColor(attributes->underline->color);
            if (!line.solidPen || line.solidPenThickness != underlineThickness) {
                line.solidPen = &cachedPen(line.value, underlineThickness, PenKind::solidLine);
                line.solidPenThickness = underlineThickness;
            }
            style.underlinePen = line.solidPen;
        }
    } else {
        style.foreground = QColor();
        style.foregroundPremultiplied = rasterPremultiplied(style.foreground);
    }
    return style;
}

void ShapedSegmentLineSlot::reset() {
    kept.reset();
    while (!own_.runs.empty()) {
        spare_.push_back(std::move(own_.runs.back()));
        own_.runs.pop_back();
    }
}

ShapedSegmentRun& ShapedSegmentLineSlot::appendRun() {
    if (spare_.empty()) return own_.runs.emplace_back();
    std::vector<platform::ShapedGlyph> glyphs = std::move(spare_.back().shaped.glyphs);
    spare_.pop_back();
    glyphs.clear();
    ShapedSegmentRun& run = own_.runs.emplace_back();
    run.shaped.glyphs = std::move(glyphs);
    return run;
}

ShapedSegmentLine ShapedSegmentLineSlot::takeLine() {
    ShapedSegmentLine line = std::move(own_);
    own_.runs.clear();
    return line;
}

ShapedSegmentLineRef CoreGraphicsRenderCache::line(const ViewLineSegment& segment,
                                                   const FontReference& normalFont) {
    if (ShapedSegmentLineRef kept = keptLine(segment, normalFont)) return kept;
    shapingSlot_.reset();
    shape(segment, normalFont, shapingSlot_);
    return std::make_shared<const ShapedSegmentLine>(shapingSlot_.takeLine());
}

void CoreGraphicsRenderCache::line(const ViewLineSegment& segment, const FontReference& normalFont,
                                   ShapedSegmentLineSlot& slot) {
    slot.reset();
    if ((slot.kept = keptLine(segment, normalFont))) return;
    if (!frameLines_.empty()) {
        lineKey_.text.assign(segment.text);
        lineKey_.runs.assign(segment.runs.begin(), segment.runs.end());
        lineKey_.normalFont = normalFont.get();
        const auto found = frameLines_.find(lineKey_);
        lineKey_.runs.clear();
        if (found != frameLines_.end()) {
            slot.kept = found->second;
            return;
        }
    }
    shape(segment, normalFont, slot);
}

void CoreGraphicsRenderCache::keepForFrame(const ViewLineSegment& segment, const FontReference& normalFont,
                                           ShapedSegmentLineRef line) {
    if (segment.text.size() <= cachedLineMaximumLength || !line) return;
    frameLines_.insert_or_assign(CTLineCacheKey{segment.text, segment.runs, normalFont.get()}, std::move(line));
}

void CoreGraphicsRenderCache::endFrame() {
    frameLines_.clear();
}

ShapedSegmentLineRef CoreGraphicsRenderCache::keptLine(const ViewLineSegment& segment,
                                                       const FontReference& normalFont) {
    if (segment.text.size() > cachedLineMaximumLength) return nullptr;

    // The runs' attribute sets compare their fonts by identity, so the same short text drawn with
    // another host font gets a line of its own.
    lineKey_.text.assign(segment.text);
    lineKey_.runs.assign(segment.runs.begin(), segment.runs.end());
    lineKey_.normalFont = normalFont.get();
    const auto found = ctLines_.find(lineKey_);
    lineKey_.runs.clear(); // holds no attribute sets between look-ups
    if (found != ctLines_.end()) return found->second;
    if (ctLines_.size() >= lineCacheLimit) ctLines_.clear();
    ShapedSegmentLineSlot slot;
    shape(segment, normalFont, slot);
    auto made = std::make_shared<const ShapedSegmentLine>(slot.takeLine());
    ctLines_.emplace(CTLineCacheKey{segment.text, segment.runs, normalFont.get()}, made);
    return made;
}

void CoreGraphicsRenderCache::shape(const ViewLineSegment& segment, const FontReference& normalFont,
                                    ShapedSegmentLineSlot& out) {
    const std::u16string_view text(segment.text);
    // Where each cell's text starts: a cell's glyphs stay its own, whatever the shaper reorders.
    cellStarts_.clear();
    const std::vector<int64_t>& ordinals = segment.utf16ToCellOrdinal;
    for (size_t i = 0; i < ordinals.size() && i < text.size(); ++i)
        if (i == 0 || ordinals[i] != ordinals[i - 1]) cellStarts_.push_back(i);
    for (size_t r = 0; r < segment.runs.size(); ++r) {
        const ViewLineRun& run = segment.runs[r];
        if (run.length <= 0 || run.location < 0 || size_t(run.location + run.length) > text.size()) continue;
        const FontReference* runFont =
            run.attributes && run.attributes->font ? &run.attributes->font : &normalFont;
        const platform::TextFontRef* base = &TextFontHandle::textFontOf(*runFont);
        if (!*base) {
            runFont = &normalFont;
            base = &TextFontHandle::textFontOf(normalFont);
        }
        if (!*base) {
            // No font to shape with: the run keeps its cells, without glyphs, so its background
            // and decorations are still drawn.
            ShapedSegmentRun& unshaped = out.appendRun();
            unshaped.attributeRun = r;
            unshaped.font = *runFont;
            unshaped.shaped.start = size_t(run.location);
            unshaped.shaped.length = size_t(run.length);
            continue;
        }
        shapeRun(segment, r, *runFont, *base, cellStarts_, out);
    }
}

namespace {

// Characters whose shape does not depend on the text around them beyond their neighbours: Latin,
// Greek and Cyrillic letters without combining marks, punctuation, and the ideographs, kana and
// hangul syllables of East Asian text. Marks, joiners, selectors and scripts that join their
// letters are shaped with their whole segment every time.
bool isContextFree(char16_t unit) {
    return (unit >= 0x20 && unit < 0x300) || (unit >= 0x370 && unit < 0x483) || (unit >= 0x48A && unit < 0x530) ||
           (unit >= 0x2010 && unit < 0x2028) || (unit >= 0x3041 && unit < 0x3097) ||
           (unit >= 0x30A1 && unit < 0x30FB) || (unit >= 0x4E00 && unit < 0xA000) ||
           (unit >= 0xAC00 && unit < 0xD7A4);
}

void appendPointer(std::u16string& key, const void* pointer) {
    auto value = uint64_t(reinterpret_cast<uintptr_t>(pointer));
    for (int i = 0; i < 4; ++i, value >>= 16)
        key.push_back(char16_t(value & 0xFFFF));
}

void appendSize(std::u16string& key, size_t size) {
    auto value = uint64_t(size);
    for (int i = 0; i < 4; ++i, value >>= 16)
        key.push_back(char16_t(value & 0xFFFF));
}

} // namespace

void CoreGraphicsRenderCache::shapeRun(const ViewLineSegment& segment, size_t r, const FontReference& runFont,
                                       const platform::TextFontRef& base, std::span<const size_t> cellStarts,
                                       ShapedSegmentLineSlot& out) {
    const ViewLineRun& run = segment.runs[r];
    const std::u16string_view text(segment.text);
    const auto location = size_t(run.location);
    const auto length = size_t(run.length);
    const std::u16string_view piece = text.substr(location, length);
    const char16_t before = location > 0 ? text[location - 1] : u' ';
    const char16_t after = location + length < text.size() ? text[location + length] : u' ';
    const bool contextFree = isContextFree(before) && isContextFree(after) &&
                             std::all_of(piece.begin(), piece.end(), isContextFree);
    if (!contextFree) {
        // Shaped with the whole segment as context, so kept by all that the shaper reads: the
        // run's font and place, the segment's cell starts and its whole text.
        runKey_.clear();
        appendPointer(runKey_, runFont.get());
        appendSize(runKey_, location);
        appendSize(runKey_, length);
        appendSize(runKey_, cellStarts.size());
        for (const size_t start : cellStarts)
            appendSize(runKey_, start);
        runKey_.append(text);
        auto kept = contextRuns_.find(runKey_);
        if (kept == contextRuns_.end()) {
            if (contextRuns_.size() >= contextRunCacheLimit) contextRuns_.clear();
            ContextRun made{runFont, {}};
            shapeRunAfresh(segment, r, runFont, base, cellStarts, made.pieces);
            kept = contextRuns_.emplace(runKey_, std::move(made)).first;
        }
        appendKeptPieces(kept->second.pieces, r, 0, out);
        return;
    }

    // One character in one cell, which the font has: its glyph from the character map.
    if (length == 1) {
        if (const uint32_t glyph = base->glyphIndex(char32_t(piece[0]))) {
            ShapedSegmentRun& shaped = out.appendRun();
            shaped.attributeRun = r;
            shaped.font = runFont;
            shaped.shaped.font = base;
            shaped.shaped.start = location;
            shaped.shaped.length = 1;
            shaped.shaped.glyphs.push_back({glyph, location, 0, 0, base->advance(glyph)});
            return;
        }
    }

    // The key: the font handle (which keeps the face), the neighbours, the cell starts inside the
    // run (the shaper keeps each cell's glyphs its own) and the text.
    runKey_.clear();
    appendPointer(runKey_, runFont.get());
    runKey_.push_back(before);
    runKey_.push_back(after);
    const auto firstCell = std::lower_bound(cellStarts.begin(), cellStarts.end(), location);
    const auto endCell = std::lower_bound(firstCell, cellStarts.end(), location + length);
    runKey_.push_back(char16_t(endCell - firstCell));
    for (auto it = firstCell; it != endCell; ++it)
        runKey_.push_back(char16_t(*it - location));
    runKey_.append(piece);

    ++runsLookedUp_;
    auto found = shapedRuns_.find(runKey_);
    if (found == shapedRuns_.end()) {
        if (secondSightOnly_ && !seenBefore(std::hash<std::u16string>()(runKey_))) {
            // New text in a frame of new text: shaped into the frames' shared storage, not kept.
            const size_t pieces = shapeRunAfresh(segment, r, runFont, base, cellStarts, afreshRuns_);
            appendKeptPieces(std::span(afreshRuns_).first(pieces), r, 0, out);
            return;
        }
        if (shapedRuns_.size() >= runCacheLimit) {
            shapedRuns_.clear();
            runBytes_ = 0;
        }
        RunPieces made;
        shapeRunAfresh(segment, r, runFont, base, cellStarts, made);
        // The key, the pieces with their glyphs, and what the map keeps beside them.
        runBytes_ += runKey_.size() * sizeof(char16_t) + 64;
        for (ShapedSegmentRun& shaped : made) {
            shaped.shaped.start -= location;
            for (platform::ShapedGlyph& glyph : shaped.shaped.glyphs)
                glyph.cluster -= location;
            runBytes_ += sizeof(ShapedSegmentRun) + shaped.shaped.glyphs.size() * sizeof(platform::ShapedGlyph);
        }
        found = shapedRuns_.emplace(runKey_, std::move(made)).first;
    } else {
        ++runsSeenBefore_;
    }
    appendKeptPieces(found->second, r, location, out);
}

bool CoreGraphicsRenderCache::seenBefore(size_t hash) {
    if (seenRuns_.empty()) seenRuns_.assign(seenRunSlots, 0);
    // Zero marks an empty place.
    const size_t mark = hash | 1;
    size_t& place = seenRuns_[hash % seenRunSlots];
    if (place == mark) {
        ++runsSeenBefore_;
        return true;
    }
    place = mark;
    return false;
}

void CoreGraphicsRenderCache::appendKeptPieces(std::span<const ShapedSegmentRun> pieces, size_t r,
                                               size_t location, ShapedSegmentLineSlot& out) {
    for (const ShapedSegmentRun& cached : pieces) {
        ShapedSegmentRun& shaped = out.appendRun();
        shaped.attributeRun = r;
        shaped.font = cached.font;
        shaped.isFallback = cached.isFallback;
        shaped.shaped.font = cached.shaped.font;
        shaped.shaped.start = cached.shaped.start + location;
        shaped.shaped.length = cached.shaped.length;
        shaped.shaped.isFallback = cached.shaped.isFallback;
        shaped.shaped.glyphs.assign(cached.shaped.glyphs.begin(), cached.shaped.glyphs.end());
        for (platform::ShapedGlyph& glyph : shaped.shaped.glyphs)
            glyph.cluster += location;
    }
}

size_t CoreGraphicsRenderCache::shapeRunAfresh(const ViewLineSegment& segment, size_t r,
                                               const FontReference& runFont, const platform::TextFontRef& base,
                                               std::span<const size_t> cellStarts,
                                               std::vector<ShapedSegmentRun>& out) const {
    const ViewLineRun& run = segment.runs[r];
    const std::u16string_view text(segment.text);
    const std::u16string_view piece = text.substr(size_t(run.location), size_t(run.length));
    size_t count = 0;
    const auto shapePiece = [&](const platform::FontPiece& p) {
        ShapedSegmentRun& shaped = count < out.size() ? out[count] : out.emplace_back();
        ++count;
        shaped.attributeRun = r;
        shaped.isFallback = p.isFallback;
        shaped.font = p.isFallback ? TextFontHandle::make(p.font) : runFont;
        // The whole segment is the shaper's context; clusters index the segment's text.
        platform::shapeRunInUnits(p.font, text, size_t(run.location) + p.start, p.length, cellStarts,
                                  shaped.shaped);
        shaped.shaped.isFallback = p.isFallback;
    };
    // Printable ASCII is a cluster to a character and never an emoji picture: in a font that has
    // every character of it, the run is the one piece that splitting it by coverage would give.
    const bool plain = std::all_of(piece.begin(), piece.end(), [&](char16_t unit) {
        return unit >= 0x20 && unit < 0x7F && base->hasGlyph(unit);
    });
    if (plain) {
        shapePiece(platform::FontPiece{base, 0, piece.size(), false});
        return count;
    }
    for (const platform::FontPiece& p : platform::splitByFontCoverage(piece, base, fallback_.get()))
        shapePiece(p);
    return count;
}

QColor CoreGraphicsRenderCache::color(const FrameColor& color) {
    return recentColor(color).value;
}

uint32_t CoreGraphicsRenderCache::premultiplied(const FrameColor& color) {
    return recentColor(color).premultiplied;
}

CoreGraphicsRenderCache::RecentColor& CoreGraphicsRenderCache::recentColor(const FrameColor& color) {
    if (recentColors_.empty()) recentColors_.resize(recentSlots);
    // Two places for each colour, found from the top bits of the mixed components: their low bits
    // are the same for many colours of few bits, such as those of a palette.
    uint64_t h = bitsOf(color.red) * 0x9E3779B97F4A7C15ull ^ bitsOf(color.green) * 0xC2B2AE3D27D4EB4Full ^
                 bitsOf(color.blue) * 0x165667B19E3779F9ull ^ bitsOf(color.alpha);
    h = (h ^ (h >> 31)) * 0xBF58476D1CE4E5B9ull;
    RecentColor* const pair = &recentColors_[size_t(h >> (64 - recentSlotBits)) & ~size_t(1)];
    if (pair[0].used && pair[0].key == color) return pair[0];
    if (pair[1].used && pair[1].key == color) return pair[1];
    // The newer of the two stays, in the second place.
    pair[1] = pair[0];
    RecentColor& recent = pair[0];
    QColor made;
    if (auto it = cgColors_.find(color); it != cgColors_.end()) {
        made = it->second;
    } else {
        if (cgColors_.size() >= colorCacheLimit) cgColors_.clear();
        made = toQColor(color);
        cgColors_.emplace(color, made);
    }
    recent = {color, made, rasterPremultiplied(made), true};
    return recent;
}

size_t CoreGraphicsRenderCache::PenKeyHash::operator()(const PenKey& key) const noexcept {
    return size_t(mix(mix(uint64_t(key.color), uint64_t(key.kind)), bitsOf(key.thickness)));
}

const CachedPen& CoreGraphicsRenderCache::cachedPen(const QColor& color, double thickness, PenKind kind) {
    const PenKey key{color.rgba(), thickness, kind};
    if (recentPens_.empty()) recentPens_.resize(recentSlots);
    RecentPen& recent = recentPens_[PenKeyHash()(key) % recentSlots];
    if (recent.value && recent.key == key) return *recent.value;
    const CachedPen& kept = keptPen(key, color);
    recent = {key, &kept};
    return kept;
}

void CoreGraphicsRenderCache::beginFrame() {
    // Whether the frames since the last judgement showed mostly new runs, judged once they have
    // looked up enough of them: a frame painted in parts, such as the rows of new text and then the
    // caret's place, is judged as a whole.
    if (runsLookedUp_ >= runsJudgedTogether) {
        mostlyNewRuns_ = 2 * runsSeenBefore_ < runsLookedUp_;
        runsSeenBefore_ = 0;
        runsLookedUp_ = 0;
    }
    // When they did and the kept runs fill their room, new runs are kept only when seen again.
    secondSightOnly_ = mostlyNewRuns_ && runBytes_ >= firstSightRunBytes;
    // Pens are handed out by reference for the whole frame, so a full map empties only here.
    if (pens_.size() >= penCacheLimit) {
        pens_.clear();
        recentPens_.clear();
        // The colours' own pens are gone with them.
        for (RecentColor& recent : recentColors_)
            recent.solidPen = nullptr;
    }
}

const CachedPen& CoreGraphicsRenderCache::keptPen(const PenKey& key, const QColor& color) {
    const double thickness = key.thickness;
    const PenKind kind = key.kind;
    if (auto found = pens_.find(key); found != pens_.end()) return found->second;
    // Qt measures dash patterns in pen widths.
    const double t1 = std::max(1.0, thickness);
    const double dashLength = std::max(2.0, 2 * thickness);
    QPen made;
    switch (kind) {
    case PenKind::dottedLine:
        made = QPen(color, thickness, Qt::CustomDashLine, Qt::RoundCap);
        made.setDashPattern({t1 / thickness, 2 * t1 / thickness});
        made.setDashOffset(0);
        break;
    case PenKind::dashedLine:
        made = QPen(color, thickness, Qt::CustomDashLine, Qt::FlatCap);
        made.setDashPattern({dashLength / thickness, dashLength / thickness});
        made.setDashOffset(0);
        break;
    case PenKind::text:
        made = QPen(color);
        break;
    case PenKind::solidLine:
        made = QPen(color, thickness, Qt::SolidLine, Qt::FlatCap);
        break;
    }
    const uint32_t premultiplied = rasterPremultiplied(made.color());
    const bool none = made.style() == Qt::NoPen;
    const bool solidFlat = made.style() == Qt::SolidLine && made.capStyle() == Qt::FlatCap && !made.isCosmetic() &&
                           made.brush().style() == Qt::SolidPattern;
    return pens_.emplace(key, CachedPen{std::move(made), premultiplied, none, solidFlat}).first->second;
}

size_t CoreGraphicsRenderCache::GlyphFitKeyHash::operator()(const GlyphFitKey& key) const noexcept {
    return size_t(mix(mix(reinterpret_cast<uintptr_t>(key.font), key.glyph), uint64_t(key.columnWidth)));
}

const GlyphSlotFit* CoreGraphicsRenderCache::keptGlyphFit(const platform::TextFont* font, uint32_t glyph,
                                                          int64_t columnWidth, const FontHandle* normalFont,
                                                          const GlyphFitMetrics& metrics) {
    const bool sameMetrics = glyphFitsMetrics_.cellSize == metrics.cellSize &&
                             glyphFitsMetrics_.ascent == metrics.ascent &&
                             glyphFitsMetrics_.descent == metrics.descent &&
                             glyphFitsMetrics_.leading == metrics.leading;
    if (normalFont != glyphFitsNormalFont_ || !sameMetrics) {
        clearGlyphFits();
        glyphFitsNormalFont_ = normalFont;
        glyphFitsMetrics_ = metrics;
    }
    const GlyphFitKey key{font, glyph, columnWidth};
    if (recentGlyphFits_.empty()) recentGlyphFits_.resize(recentSlots);
    RecentGlyphFit& recent = recentGlyphFits_[GlyphFitKeyHash()(key) % recentSlots];
    if (recent.fit && recent.key == key) return recent.fit;
    const auto found = glyphFits_.find(key);
    if (found == glyphFits_.end()) return nullptr;
    recent = {key, &found->second.fit};
    return recent.fit;
}

void CoreGraphicsRenderCache::clearGlyphFits() {
    glyphFits_.clear();
    std::fill(recentGlyphFits_.begin(), recentGlyphFits_.end(), RecentGlyphFit{});
}

void CoreGraphicsRenderCache::keepGlyphFit(const platform::TextFontRef& font, uint32_t glyph, int64_t columnWidth,
                                           GlyphSlotFit fit) {
    if (glyphFits_.size() >= glyphFitCacheLimit) clearGlyphFits();
    glyphFits_.emplace(GlyphFitKey{font.get(), glyph, columnWidth}, KeptGlyphFit{font, fit});
}

const RunGlyphFits& CoreGraphicsRenderCache::runGlyphFits(const platform::ShapedRun& shaped,
                                                          std::span<const int64_t> ordinals, CellOrdinalRange cells,
                                                          int64_t columnWidth,
                                                          const std::optional<TerminalGlyphPlacementPolicy>& policy,
                                                          const FrameFontSet& viewFonts,
                                                          const GlyphFitMetrics& metrics, RunGlyphFits& single,
                                                          RunGlyphFits& whole, std::vector<RunGlyph>& glyphs) {
    const size_t count = shaped.glyphs.size();
    // One glyph in each cell, cell after cell: each glyph's fit is the one it has alone in its
    // cell, which is kept here.
    bool glyphByGlyph = !policy && int64_t(count) == cells.upperBound - cells.lowerBound;
    for (size_t k = 0; glyphByGlyph && k < count; ++k)
        glyphByGlyph = ordinals[k] == cells.lowerBound + int64_t(k);
    if (!glyphByGlyph) {
        fitShapedRun(metrics, viewFonts, shaped, ordinals, cells.upperBound, columnWidth, policy, whole, glyphs);
        return whole;
    }
    single.fits.resize(count);
    single.scaled = false;
    for (size_t k = 0; k < count; ++k) {
        // A fit depends on the glyph's font and whether that is one of the view's fonts, and on
        // the cell: the fits are made again when the fonts or the cell change.
        const uint32_t glyph = shaped.glyphs[k].glyph;
        GlyphSlotFit fit;
        if (const GlyphSlotFit* kept =
                keptGlyphFit(shaped.font.get(), glyph, columnWidth, viewFonts.normal().get(), metrics)) {
            fit = *kept;
        } else {
            const RunGlyph alone{glyphFitGlyph(*shaped.font, glyph), 0, 0, 0};
            fit = fitRunGlyphs(metrics, std::span(&alone, 1), 1, columnWidth, std::nullopt,
                               isPrimaryFont(viewFonts, *shaped.font))
                      .fits.front();
            keepGlyphFit(shaped.font, glyph, columnWidth, fit);
        }
        single.fits[k] = fit;
        single.scaled = single.scaled || fit.isScaled();
    }
    return single;
}

void CoreGraphicsRenderCache::clearColors() {
    cgColors_.clear();
    recentColors_.clear();
}

} // namespace pallux
