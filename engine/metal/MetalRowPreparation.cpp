/*
 * Turns one terminal row into a PreparedRow: glyph quads, background runs, decoration spans and
 * pictures, with x in pixels from the row's left edge and no screen row yet. prepareRow first
 * tries the plain path, which maps one byte per cell straight to a glyph of a font judged fit for
 * it. When that path refuses the row, prepareShapedRow builds attributed text, shapes it through
 * the shaper cache and maps the shaped glyphs back to cells. Both paths draw on the same glyph
 * store, so the quads carry texture coordinates into its atlases. Shaped segments point into the
 * text built for the row, which has to stay alive until preparation ends.
 */
#include "engine/metal/MetalRowPreparation.h"

#include <cmath>

#include "engine/frame/GeometryGlyphItems.h"
#include "engine/frame_qt/GlyphFitting.h"
#include "engine/frame_qt/TextFontHandle.h"
#include "platform/log/Profiling.h"

namespace pallux {

namespace {

// Half-point minimum, whole device pixels: the line thickness of a font at a scale, in points.
double lineThickness(double underlineThickness, double scale) {
    // Rounding happens in pixels and the minimum is applied in points: 1.2 at scale 2 gives
    // round(2.4) / 2 = 1, while 0.2 rounds to 0 pixels and is lifted to 0.5, so a thin line does
    // not vanish.
    return std::max(0.5, std::round(scale * underlineThickness) / scale);
}

// RGB colours go through the cache by their packed payload; other kinds are resolved and converted
// on the spot.
MetalFloat4 colorOf(const PlainColor& color, MetalColorSIMDCache& colors) {
    return color.isRgb() ? colors.rgb(color.rgbPayload()) : MetalColorSIMDCache::convert(color.resolved());
}

// Texture coordinates of an atlas region.
struct RegionCoordinates {
    float u0, v0, u1, v1;
};
// Atlases are square, so one side length divides both axes: a region at x 64, 16 wide, in a side
// of 1024 gives u 0.0625 to 0.078125. The side has to be that of the atlas holding the region.
RegionCoordinates coordinatesOf(const AtlasRegion& region, double side) {
    return {float(double(region.x) / side), float(double(region.y) / side),
            float(double(region.x + region.width) / side), float(double(region.y + region.height) / side)};
}

// The row's pictures that have a texture.
void appendImages(const TerminalSnapshot::Row& row, MetalRowServices& services, PreparedRow& prepared) {
    // The texture source is optional; without one the row simply gets no pictures.
    if (!services.texture)
        return;
    for (const auto& image : row.images()) {
        if (!image)
            continue;
        // Texture 0 means there is none for this image, and the picture is left out.
        if (const uint32_t texture = services.texture(*image))
            prepared.images.push_back({texture, image->col(), image->pixelWidth(), image->pixelHeight()});
    }
}

// The cell ordinal of a UTF-16 index of a segment: past either end, the nearest end.
int64_t cellOrdinalAt(const ViewLineSegment& segment, int64_t index) {
    // With the map {0, 0, 1}, where two UTF-16 units share the first cell, index 2 gives 1, index
    // 9 also gives 1 and index -1 gives 0. An empty map gives 0.
    const auto& map = segment.utf16ToCellOrdinal;
    if (map.empty() || index < 0)
        return map.empty() ? 0 : map.front();
    return index < int64_t(map.size()) ? map[size_t(index)] : map.back();
}

} // namespace

// An engine style from 0 to 5 wins outright, even 0 over a set nsStyle; the range check guards the
// cast. Otherwise the nsStyle bits decide.
UnderlineStyle resolveUnderlineStyle(int64_t nsStyle, std::optional<int64_t> engineStyle) {
    if (engineStyle && *engineStyle >= 0 && *engineStyle <= 5)
        return static_cast<UnderlineStyle>(*engineStyle);
    // Both bits of 9 must be set, and this test comes before the pattern bits: 0x109 is double,
    // not dotted. It must also precede the final test, which would take 9 for a single line.
    if ((nsStyle & 9) == 9)
        return UnderlineStyle::double_;
    if (nsStyle & 0x100)
        return UnderlineStyle::dotted;
    if (nsStyle & 0x600)
        return UnderlineStyle::dashed;
    return nsStyle != 0 ? UnderlineStyle::single : UnderlineStyle::none;
}

// Pattern and doubling are returned apart, so they can combine: 0x109 gives dotted and true.
// Unlike the underline resolver there is no "none" here: 0 gives a single line, so the caller has
// to know that a strikethrough exists.
std::pair<UnderlineStyle, bool> strikethroughStyle(int64_t bits) {
    const UnderlineStyle style = (bits & 0x100)   ? UnderlineStyle::dotted
                                 : (bits & 0x600) ? UnderlineStyle::dashed
                                                  : UnderlineStyle::single;
    return {style, (bits & 9) == 9};
}

// Gives the font's plain-text tables, or null when it cannot take the plain path. The verdict is
// kept per font object, found by address.
std::shared_ptr<const PlainTextFont> MetalPlainRowPreparer::plainTextFont(const FontReference& font) {
    if (!font)
        return nullptr;
    // A null verdict is cached too, so an unsuitable font is not analysed again for each row.
    if (auto found = verdicts_.find(font.get()); found != verdicts_.end())
        return found->second.second;
    auto verdict = PlainTextFont::analyze(TextFontHandle::textFont(font));
    // A full cache is emptied as a whole. Verdicts already handed out survive this, since callers
    // share their ownership.
    if (verdicts_.size() >= maxFonts)
        verdicts_.clear();
    // The entry holds the font, so its address is not reused while cached.
    verdicts_.emplace(font.get(), std::make_pair(font, verdict));
    return verdict;
}

std::optional<PreparedRow> MetalPlainRowPreparer::prepare(const TerminalSnapshot::Row& row, int64_t absoluteRow,
                                                          const SnapshotRenderContext& context,
                                                          SnapshotTextBuilder& builder, MetalGlyphStore& glyphs,
                                                          MetalColorSIMDCache& colors, double scale) {
    // The normal font has to qualify even if no run of the row uses it, because it also decides
    // whether the path is tried at all.
    if (!plainTextEnabled || !plainTextFont(context.fonts.normal()))
        return std::nullopt;
    const std::optional<PlainRow> plain = rows_.plainRow(builder, row, absoluteRow, context);
    if (!plain)
        return std::nullopt;
    // One slot per font index, filled just for the indices the runs use; the two low bits of the
    // index select the font variant.
    std::array<std::shared_ptr<const PlainTextFont>, 4> fonts;
    std::array<bool, 4> asked{};
    for (const PlainRun& run : plain->runs) {
        const size_t index = size_t(run.style.fontIndex);
        if (asked[index])
            continue;
        asked[index] = true;
        fonts[index] = plainTextFont(context.fonts.font(index & 1, index & 2));
        // A single unsuitable font sends the whole row to shaping. This is settled before the
        // glyph store is touched, so a refused row leaves nothing half prepared.
        if (!fonts[index])
            return std::nullopt;
    }
    return preparePlainRow(*plain, fonts, row, context, builder, glyphs, colors, scale);
}

// Needs a non-null entry in fonts for each font index the runs use, as prepare guarantees; the
// glyph loop dereferences it unchecked. No shaping takes place: the column alone fixes a glyph's
// x.
PreparedRow MetalPlainRowPreparer::preparePlainRow(const PlainRow& plain,
                                                   const std::array<std::shared_ptr<const PlainTextFont>, 4>& fonts,
                                                   const TerminalSnapshot::Row& row,
                                                   const SnapshotRenderContext& context, SnapshotTextBuilder&,
                                                   MetalGlyphStore& glyphs, MetalColorSIMDCache& colors,
                                                   double scale) {
    PreparedRow prepared;
    prepared.renderMode = row.line().renderMode();
    const FontReference& normal = context.fonts.normal();
    // Underline position and thickness come from the normal font whatever font a run uses, so
    // underlines of neighbouring runs line up. Strikethroughs are measured from the run's own font
    // instead.
    const double underlinePosition = normal ? normal->underlinePosition() : 0;
    const double t = lineThickness(normal ? normal->underlineThickness() : 1, scale);
    const double cellWidth = context.cellDimension.width;

    for (const PlainRun& run : plain.runs) {
        // The selection covers an explicit background. A run with neither gets no rectangle, and
        // the view's own background shows.
        std::optional<MetalFloat4> color;
        if (run.style.selectionBackground)
            color = MetalColorSIMDCache::convert(*run.style.selectionBackground);
        else if (run.style.explicitBackground)
            color = colorOf(run.style.background, colors);
        if (color)
            prepared.backgrounds.push_back({run.start, run.end - run.start, *color});
    }

    // What the glyph loop needs of one font, looked up once per row rather than once per cell.
    struct Slot {
        platform::TextFontRef font;
        platform::TextFontRef raster;
        uint32_t token = 0;
        uint32_t fullToken = 0;
        std::optional<GlyphMetricsFont> metricsFont;
    };
    std::array<Slot, 4> fontSlots;
    for (size_t i = 0; i < 4; ++i) {
        // Slots of unused fonts stay empty; no run indexes them.
        if (!fonts[i])
            continue;
        fontSlots[i].font = fonts[i]->shapedFont();
        fontSlots[i].raster = glyphs.scaledFontFor(fontSlots[i].font, scale);
        fontSlots[i].token = glyphs.rasterFontToken(fontSlots[i].raster);
        fontSlots[i].fullToken =
            glyphs.profileFullFontToken(fontSlots[i].raster, fontSlots[i].font, scale, fontSlots[i].token);
    }

    for (const PlainRun& run : plain.runs) {
        Slot& slot = fontSlots[size_t(run.style.fontIndex)];
        const PlainTextFont& font = *fonts[size_t(run.style.fontIndex)];
        // The lowest byte of the payload is the first component: 0x0080FF gives 1, about 0.502 and
        // 0, with alpha 1.
        const FrameColor foreground = run.style.foreground.isRgb()
                                          ? FrameColor{double(run.style.foreground.rgbPayload() & 0xFF) / 255,
                                                       double((run.style.foreground.rgbPayload() >> 8) & 0xFF) / 255,
                                                       double((run.style.foreground.rgbPayload() >> 16) & 0xFF) / 255, 1}
                                          : run.style.foreground.resolved();
        for (int64_t c = run.start; c < run.end; ++c) {
            const uint8_t code = plain.bytes[size_t(c)];
            // The glyph table starts at the space, so 'A' (0x41) is entry 33. The clamp keeps
            // other bytes inside the table: 0 takes the space's entry and 0xFF takes that of 0x7E,
            // entry 94.
            const uint32_t glyph = font.glyphs()[size_t(std::clamp<int>(code, 0x20, 0x7E) - 0x20)];
            glyphs.recordProfileGlyphIdentityAlias(slot.fullToken, slot.token, glyph);
            const auto resolved = glyphs.glyphEntry(slot.token, slot.raster, slot.font, scale, slot.metricsFont, glyph);
            // A glyph with no bitmap area, such as a space, needs no quad. Written as a negated
            // comparison, the test rejects NaN as well. Later glyphs do not shift, since x comes
            // from the column.
            if (!resolved || !(resolved->entry.width > 0) || !(resolved->entry.height > 0))
                continue;
            const GlyphEntry& entry = resolved->entry;
            const bool colorAtlas = entry.atlasKind == GlyphAtlasKind::color;
            const RegionCoordinates uv = coordinatesOf(entry.region, double(glyphs.atlasSide(entry.atlasKind)));
            PreparedGlyph prepared_glyph;
            // Cell width is in points, bearing and bitmap width in pixels: width 8.5 at scale 2,
            // column 3 and bearing 1 give 51 + 1 = 52. The sum stays fractional here; snapping to
            // whole pixels belongs to placement.
            prepared_glyph.x0 = scale * cellWidth * double(c) + entry.bearing.x();
            prepared_glyph.x1 = prepared_glyph.x0 + entry.width;
            prepared_glyph.bearingY = entry.bearing.y();
            prepared_glyph.height = entry.height;
            prepared_glyph.u0 = uv.u0;
            prepared_glyph.v0 = uv.v0;
            prepared_glyph.u1 = uv.u1;
            prepared_glyph.v1 = uv.v1;
            // Glyph pipelines add premultiplied colour.
            prepared_glyph.color = entry.isColor ? MetalFloat4{1, 1, 1, 1} : premultipliedColor(foreground);
            prepared_glyph.usesColorAtlas = colorAtlas;
            prepared.glyphs.push_back(prepared_glyph);
        }

        std::vector<PreparedDecorationSpan> spans;
        // The width is rounded up while the start is not, so neighbouring cells overlap instead of
        // leaving a gap: at width 8.4 and scale 1, cell 0 spans 0 to 9 and cell 1 spans 8.4 to
        // 17.4.
        for (int64_t c = run.start; c < run.end; ++c)
            spans.push_back({scale * cellWidth * double(c), scale * (std::ceil(cellWidth) + cellWidth * double(c)), 0});
        if (const auto& underline = run.style.underline) {
            const UnderlineStyle style = resolveUnderlineStyle(underline->nsStyle, int64_t(underline->style));
            PreparedDecoration decoration;
            // A double underline is stored as a single-line pattern plus the isDouble flag, so
            // placement repeats a plain line instead of handling another pattern.
            decoration.style = style == UnderlineStyle::double_ ? UnderlineStyle::single : style;
            decoration.isDouble = style == UnderlineStyle::double_;
            decoration.color = colorOf(underline->color, colors);
            // Units differ here: the thickness is in pixels, while position and doubleGap stay in
            // points.
            decoration.thicknessPx = scale * t;
            decoration.position = underlinePosition;
            decoration.doubleGap = t;
            // Copied, because a strikethrough of the same run may still need the spans; that later
            // use can move them.
            decoration.spans = spans;
            prepared.decorations.push_back(std::move(decoration));
        }
        if (const auto& strike = run.style.strikethrough) {
            const FontReference& runFont = context.fonts.font(run.style.fontIndex & 1, run.style.fontIndex & 2);
            const double st = lineThickness(runFont ? runFont->underlineThickness() : 1, scale);
            const double xHeight = slot.font ? slot.font->metrics().xHeight : 0;
            PreparedDecoration decoration;
            decoration.color = colorOf(*strike, colors);
            decoration.thicknessPx = scale * st;
            // The line's centre above the baseline, in points: an x-height of 7 and a thickness of
            // 1 give 4, half a thickness above the middle of the x-height.
            decoration.position = (xHeight + st) * 0.5;
            decoration.doubleGap = st;
            decoration.spans = std::move(spans);
            prepared.decorations.push_back(std::move(decoration));
        }
    }
    return prepared;
}

// Shapes the runs of each segment. The result points into segments, so that vector must outlive it
// and must not be resized meanwhile. Runs that cannot be shaped are dropped singly.
std::vector<MetalShapedSegment> buildShapedSegments(const std::vector<ViewLineSegment>& segments,
                                                    const SnapshotRenderContext& context, ShaperCache& shaper,
                                                    const platform::FontFallbackList* fallback) {
    std::vector<MetalShapedSegment> shaped;
    for (const ViewLineSegment& segment : segments) {
        if (segment.text.empty())
            continue;
        MetalShapedSegment out{&segment, {}};
        for (const ViewLineRun& run : segment.runs) {
            // Run ranges count UTF-16 units. A range outside the text is skipped before the substr
            // below, which throws for a start past the end.
            if (run.length <= 0 || run.location < 0 || run.location + run.length > int64_t(segment.text.size()))
                continue;
            // A run without attributes is still shaped, in the normal font, though the row
            // preparation later passes over it.
            const FontReference& font =
                run.attributes && run.attributes->font ? run.attributes->font : context.fonts.normal();
            const platform::TextFontRef textFont = TextFontHandle::textFont(font);
            if (!textFont)
                continue;
            // Runs under a policy keep their shapes to their own font object.
            const uint64_t tag = run.attributes && run.attributes->glyphPolicy
                                     ? uint64_t(std::hash<const void*>()(font.get())) | 1
                                     : 0;
            // The low bit set in the tag above keeps a policy run's tag different from the 0 that
            // other runs share. Cutting the text makes the shaper's indices start at 0 for each
            // run, which is why the run's location is stored with the shapes.
            const std::u16string text = segment.text.substr(size_t(run.location), size_t(run.length));
            // Copied: the cache may evict the entry while the row is still being prepared.
            if (const ShaperRun* shapedRun = shaper.shape(text, textFont, tag, fallback))
                out.runs.push_back({run.attributes, run.location, segment.cellOrdinals(run.location, run.length),
                                    *shapedRun});
        }
        // A segment with no shaped run would add nothing to the row, so it is left out.
        if (!out.runs.empty())
            shaped.push_back(std::move(out));
    }
    return shaped;
}

// Entry point for a row. It yields a row on either path, as shaping takes whatever the plain path
// refuses.
PreparedRow MetalRowPreparer::prepareRow(const TerminalSnapshot::Row& row, int64_t absoluteRow,
                                         const SnapshotRenderContext& context, double cellWidth, double cellHeight,
                                         double /*yOffset*/, double scale, MetalRowServices& services) {
    // prepare repeats this test; asking here first means a row with no chance of the plain path
    // opens no profiling interval for it.
    if (plain.plainTextEnabled && plain.plainTextFont(context.fonts.normal())) {
        const auto interval = platform::ProfilingInterval::begin(platform::ProfilingEvent::rowPlain);
        std::optional<PreparedRow> prepared =
            plain.prepare(row, absoluteRow, context, textBuilder, services.glyphs, services.colors, scale);
        interval.end();
        if (prepared) {
            // Counted once the plain path has succeeded, so a refused row counts as shaped alone.
            // The pictures are added here because prepare leaves them out.
            ++plainRows;
            appendImages(row, services, *prepared);
            return std::move(*prepared);
        }
    }
    return prepareShapedRow(row, absoluteRow, context, cellWidth, cellHeight, scale, services);
}

// The order matters at the start: info owns the segments that the shaped runs point into, so it is
// built first and lives to the end. Backgrounds, glyphs and decorations are then gathered from
// those runs.
PreparedRow MetalRowPreparer::prepareShapedRow(const TerminalSnapshot::Row& row, int64_t absoluteRow,
                                               const SnapshotRenderContext& context, double cellWidth,
                                               double cellHeight, double scale, MetalRowServices& services) {
    ++shapedRows;
    MetalGlyphStore& glyphs = services.glyphs;
    PreparedRow prepared;
    prepared.renderMode = row.line().renderMode();

    auto interval = platform::ProfilingInterval::begin(platform::ProfilingEvent::rowAttributedString);
    const ViewLineInfo info = textBuilder.buildAttributedString(row, absoluteRow, context);
    interval.end();
    interval = platform::ProfilingInterval::begin(platform::ProfilingEvent::rowShape);
    const std::vector<MetalShapedSegment> shaped =
        buildShapedSegments(info.segments, context, services.shaper, services.fallback);
    interval.end();

    // Geometry glyphs use whole-pixel cells of at least 1 pixel: width 8.4 at scale 2 becomes 17.
    // Text glyphs further down keep the fractional cell width.
    const double cellWpx = std::max(1.0, std::round(cellWidth * scale));
    const double cellHpx = std::max(1.0, std::round(cellHeight * scale));
    const FontReference& normal = context.fonts.normal();
    const double underlineThickness = normal ? normal->underlineThickness() : 1;
    const double underlinePosition = normal ? normal->underlinePosition() : 0;
    const double t = lineThickness(underlineThickness, scale);

    // Cells drawn by geometry, from entries of the grayscale atlas.
    if (services.customGlyphEntry &&
        (!info.boxDrawings.empty() || !info.blockElements.empty() || !info.powerlineGlyphs.empty())) {
        const int64_t scalePx = std::max<int64_t>(1, int64_t(std::round(scale)));
        const int64_t thicknessPx = geometryBaseLineThicknessPx(scale, underlineThickness);
        const double side = double(glyphs.atlasSide(GlyphAtlasKind::grayscale));
        // Asks for a bitmap of the wanted pixel size and records its atlas region. The requested
        // width is stored beside the entry's own width and height; without an entry the cell gets
        // no quad.
        const auto add = [&](std::vector<PreparedCustomGlyph>& list, int64_t column, int64_t columnWidth,
                             uint32_t codePoint, const FrameColor& color, int64_t widthPx, int64_t baseThickness,
                             bool antiAlias) {
            const auto entry = services.customGlyphEntry(codePoint, widthPx, int64_t(cellHpx), scalePx,
                                                         baseThickness, antiAlias);
            if (!entry)
                return;
            const RegionCoordinates uv = coordinatesOf(entry->region, side);
            list.push_back({column, columnWidth, widthPx, entry->width, entry->height, codePoint, uv.u0, uv.v0, uv.u1,
                            uv.v1, MetalColorSIMDCache::convert(color)});
        };
        for (const BoxDrawingRenderItem& item : info.boxDrawings)
            add(prepared.boxDrawings, item.column, item.columnWidth, item.codePoint, item.foregroundColor,
                item.columnWidth * int64_t(cellWpx), thicknessPx, false);
        for (const BlockElementRenderItem& item : info.blockElements) {
            // Anti-aliased blocks round the total width, the others multiply a rounded cell: two
            // columns of 8.3 at scale 1 give round(16.6) = 17 against 2 * 8 = 16.
            const int64_t widthPx =
                context.antiAliasCustomBlockGlyphs
                    ? std::max<int64_t>(1, int64_t(std::round(cellWidth * scale * double(item.columnWidth))))
                    : item.columnWidth * int64_t(cellWpx);
            add(prepared.blockElements, item.column, item.columnWidth, item.codePoint, item.foregroundColor, widthPx,
                0, context.antiAliasCustomBlockGlyphs);
        }
        for (const PowerlineRenderItem& item : info.powerlineGlyphs)
            add(prepared.powerlineGlyphs, item.column, item.columnWidth, item.codePoint, item.foregroundColor,
                item.columnWidth * int64_t(cellWpx), thicknessPx, true);
    }

    // Backgrounds: the selection, else a background that is not the default one.
    for (const MetalShapedSegment& segment : shaped) {
        const int64_t width = segment.segment->columnWidth;
        for (const MetalShapedRun& run : segment.runs) {
            // The glyph loop below skips the same runs, so a run is either handled in both passes
            // or in neither.
            if (run.shaperRun.glyphCount == 0 || !run.attributes)
                continue;
            const SnapshotTextAttributes& a = *run.attributes;
            std::optional<FrameColor> color = a.selectionBackgroundColor;
            if (!color && a.explicitBackground)
                color = a.backgroundColor;
            // Source cells are ordinals within the segment, and each covers width columns: in a
            // segment at column 4 with width 2, ordinals 1 up to 3 start at column 6 and span 4.
            const int64_t span = (run.sourceCells.upperBound - run.sourceCells.lowerBound) * width;
            if (color && span >= 1)
                prepared.backgrounds.push_back({segment.segment->column + run.sourceCells.lowerBound * width, span,
                                                MetalColorSIMDCache::convert(*color)});
        }
    }

    appendImages(row, services, prepared);

    const GlyphFitMetrics view = GlyphFitMetrics::of(context.fonts, FrameSize{cellWidth, cellHeight});
    for (const MetalShapedSegment& segment : shaped) {
        const ViewLineSegment& s = *segment.segment;
        const int64_t width = s.columnWidth;
        for (const MetalShapedRun& run : segment.runs) {
            if (run.shaperRun.glyphCount == 0 || !run.attributes)
                continue;
            const SnapshotTextAttributes& a = *run.attributes;
            const FontReference& runFont = a.font ? a.font : normal;
            const MetalFloat4 foreground = premultipliedColor(a.foregroundColor);
            const std::optional<TerminalGlyphPlacementPolicy>& policy = a.glyphPolicy;
            // Shaper indices count from the run's start, the segment's map from the segment's
            // start: index 2 in a run at offset 5 reads map entry 7.
            const auto ordinalOf = [&](size_t stringIndex) {
                return cellOrdinalAt(s, int64_t(stringIndex) + run.utf16Offset);
            };
            // Declared outside the glyph-run loop, so a mark drawn from another font than its base
            // still finds the base's cell and anchor.
            std::optional<int64_t> previousCell;
            double anchorX = 0;
            const std::vector<ShaperGlyphRun>& glyphRuns = run.shaperRun.glyphRuns;
            for (size_t k = 0; k < glyphRuns.size(); ++k) {
                const ShaperGlyphRun& glyphRun = glyphRuns[k];
                if (!glyphRun.font)
                    continue;
                // Candidates for fitting to the cell: glyphs from a non-primary font, in
                // single-width segments, with no policy of their own.
                const bool isFallback = !policy && width == 1 && !isPrimaryFont(context.fonts, *glyphRun.font);
                const platform::TextFontRef raster = glyphs.scaledFontFor(glyphRun.font, scale);
                const uint32_t token = glyphs.rasterFontToken(raster);
                const uint32_t fullToken = glyphs.profileFullFontToken(raster, glyphRun.font, scale, token);
                std::optional<GlyphMetricsFont> metricsFont;
                for (size_t i = 0; i < glyphRun.glyphs.size(); ++i) {
                    const uint32_t glyph = glyphRun.glyphs[i];
                    glyphs.recordProfileGlyphIdentityAlias(fullToken, token, glyph);
                    const auto resolved = glyphs.glyphEntry(token, raster, glyphRun.font, scale, metricsFont, glyph);
                    if (!resolved || !(resolved->entry.width > 0) || !(resolved->entry.height > 0))
                        continue;
                    const int64_t ordinal = ordinalOf(glyphRun.stringIndices[i]);
                    bool fitsFallbackToCell = false;
                    if (isFallback) {
                        // Alone in its cell: neither the glyph before nor the one after shares it.
                        std::optional<int64_t> before;
                        if (i > 0)
                            before = ordinalOf(glyphRun.stringIndices[i - 1]);
                        else if (k > 0 && !glyphRuns[k - 1].stringIndices.empty())
                            before = ordinalOf(glyphRuns[k - 1].stringIndices.back());
                        // The last glyph of the run has no successor, so the end of the run's
                        // cells stands in for it. Neighbours may also lie in the adjacent glyph
                        // run, since a font change splits a run.
                        int64_t after = run.sourceCells.upperBound;
                        if (i + 1 < glyphRun.glyphs.size())
                            after = ordinalOf(glyphRun.stringIndices[i + 1]);
                        else if (k + 1 < glyphRuns.size() && !glyphRuns[k + 1].stringIndices.empty())
                            after = ordinalOf(glyphRuns[k + 1].stringIndices.front());
                        // For ordinal 3, a glyph before at 2 and one after at 4 pass. A next glyph
                        // at 3 shares the cell, and one at 5 means this glyph covers two cells;
                        // both fail.
                        fitsFallbackToCell = before != ordinal && after == ordinal + 1;
                    }
                    const int64_t column = s.column + width * ordinal;
                    const GlyphSlotFit fit = glyphs.glyphSlotFit(*resolved, glyph, width, view, raster, glyphRun.font,
                                                                 scale, metricsFont, policy, fitsFallbackToCell);
                    // The first glyph of a cell starts at the cell's column; later ones keep their
                    // shaped distance from it (a mark over its base).
                    const double shapedX = glyphRun.positions[i].x();
                    // With a base shaped at x 16 and its mark at 17.5, the mark's offset is 1.5
                    // points from the cell's column. Advances between cells are discarded, so text
                    // stays on the grid even if the font's widths differ from it.
                    double clusterOffset = 0;
                    if (previousCell == ordinal)
                        clusterOffset = shapedX - anchorX;
                    else
                        anchorX = shapedX;
                    previousCell = ordinal;

                    const GlyphEntry& entry = resolved->entry;
                    const RegionCoordinates uv = coordinatesOf(entry.region, double(glyphs.atlasSide(entry.atlasKind)));
                    PreparedGlyph g;
                    // The fit scales the bitmap's pixels, while offset, column and dx are points:
                    // bearing 2 at scaleX 0.5, column 3 of width 8, dx 1 and scale 2 give 1 + 2 *
                    // 25 = 51.
                    g.x0 = entry.bearing.x() * fit.scaleX +
                           scale * (clusterOffset + cellWidth * double(column) + fit.dx);
                    g.x1 = g.x0 + entry.width * fit.scaleX;
                    // The shaped y and the fit's shift are kept unscaled and apart from bearingY
                    // and height, which are bitmap pixels with the fit applied.
                    g.coreTextY = glyphRun.positions[i].y();
                    g.fitDY = fit.dy;
                    g.bearingY = entry.bearing.y() * fit.scaleY;
                    g.height = entry.height * fit.scaleY;
                    g.u0 = uv.u0;
                    g.v0 = uv.v0;
                    g.u1 = uv.u1;
                    g.v1 = uv.v1;
                    // White leaves a colour bitmap's own colours unchanged; other glyphs are
                    // tinted with the run's foreground.
                    g.color = entry.isColor ? MetalFloat4{1, 1, 1, 1} : foreground;
                    g.usesColorAtlas = entry.atlasKind == GlyphAtlasKind::color;
                    prepared.glyphs.push_back(g);
                }
            }

            // Decorations, one span per cell of the run.
            if (!a.underline && !a.strikethroughColor)
                continue;
            // All spans of the run share the shaped y of its first glyph, or 0 if there is none,
            // so the line stays level.
            const double baseY =
                !glyphRuns.empty() && !glyphRuns.front().positions.empty() ? glyphRuns.front().positions.front().y() : 0;
            std::vector<PreparedDecorationSpan> spans;
            for (int64_t k = run.sourceCells.lowerBound; k < run.sourceCells.upperBound; ++k) {
                const double x = cellWidth * double(s.column + width * k);
                // The rounded-up cell width is taken once per column, so a double-width cell of
                // 8.4 spans 18 points and overlaps its neighbour rather than falling short of it.
                spans.push_back({scale * x, scale * (std::ceil(cellWidth) * double(width) + x), baseY});
            }
            if (a.underline) {
                // With no nsStyle bits to fall back on, an engine style outside 0 to 5 resolves to
                // none.
                const UnderlineStyle style = resolveUnderlineStyle(0, int64_t(a.underline->style));
                PreparedDecoration decoration;
                decoration.style = style == UnderlineStyle::double_ ? UnderlineStyle::single : style;
                decoration.isDouble = style == UnderlineStyle::double_;
                decoration.color = MetalColorSIMDCache::convert(a.underline->color);
                decoration.thicknessPx = scale * t;
                decoration.position = underlinePosition;
                decoration.doubleGap = t;
                decoration.spans = spans;
                prepared.decorations.push_back(std::move(decoration));
            }
            if (a.strikethroughColor) {
                // Measured from the run's requested font, even where its glyphs came from a
                // fallback, so the line keeps one height along the run.
                const platform::TextFontRef textFont = TextFontHandle::textFont(runFont);
                const double st = lineThickness(runFont ? runFont->underlineThickness() : 1, scale);
                const double xHeight = textFont ? textFont->metrics().xHeight : 0;
                PreparedDecoration decoration;
                decoration.color = MetalColorSIMDCache::convert(*a.strikethroughColor);
                decoration.thicknessPx = scale * st;
                decoration.position = (xHeight + st) * 0.5;
                decoration.doubleGap = st;
                decoration.spans = std::move(spans);
                prepared.decorations.push_back(std::move(decoration));
            }
        }
    }
    // Placeholder cells are passed on as the text builder found them; matching them to pictures is
    // left to placement.
    prepared.kittyPlaceholders = info.kittyPlaceholders;
    return prepared;
}

} // namespace pallux
