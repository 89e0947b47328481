#include "engine/metal/MetalRowPreparation.h"

#include <cmath>

#include "engine/frame_qt/TextFontHandle.h"

namespace pallux {

namespace {

// Half-point minimum, whole device pixels: the line thickness of a font at a scale, in points.
double lineThickness(double underlineThickness, double scale) {
    return std::max(0.5, std::round(scale * underlineThickness) / scale);
}

MetalFloat4 colorOf(const PlainColor& color, MetalColorSIMDCache& colors) {
    return color.isRgb() ? colors.rgb(color.rgbPayload()) : MetalColorSIMDCache::convert(color.resolved());
}

} // namespace

UnderlineStyle resolveUnderlineStyle(int64_t nsStyle, std::optional<int64_t> engineStyle) {
    if (engineStyle && *engineStyle >= 0 && *engineStyle <= 5)
        return static_cast<UnderlineStyle>(*engineStyle);
    if ((nsStyle & 9) == 9)
        return UnderlineStyle::double_;
    if (nsStyle & 0x100)
        return UnderlineStyle::dotted;
    if (nsStyle & 0x600)
        return UnderlineStyle::dashed;
    return nsStyle != 0 ? UnderlineStyle::single : UnderlineStyle::none;
}

std::pair<UnderlineStyle, bool> strikethroughStyle(int64_t bits) {
    const UnderlineStyle style = (bits & 0x100)   ? UnderlineStyle::dotted
                                 : (bits & 0x600) ? UnderlineStyle::dashed
                                                  : UnderlineStyle::single;
    return {style, (bits & 9) == 9};
}

std::shared_ptr<const PlainTextFont> MetalPlainRowPreparer::plainTextFont(const FontReference& font) {
    if (!font)
        return nullptr;
    if (auto found = verdicts_.find(font.get()); found != verdicts_.end())
        return found->second.second;
    auto verdict = PlainTextFont::analyze(TextFontHandle::textFont(font));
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
    if (!plainTextEnabled || !plainTextFont(context.fonts.normal()))
        return std::nullopt;
    const std::optional<PlainRow> plain = rows_.plainRow(builder, row, absoluteRow, context);
    if (!plain)
        return std::nullopt;
    std::array<std::shared_ptr<const PlainTextFont>, 4> fonts;
    std::array<bool, 4> asked{};
    for (const PlainRun& run : plain->runs) {
        const size_t index = size_t(run.style.fontIndex);
        if (asked[index])
            continue;
        asked[index] = true;
        fonts[index] = plainTextFont(context.fonts.font(index & 1, index & 2));
        if (!fonts[index])
            return std::nullopt;
    }
    return preparePlainRow(*plain, fonts, row, context, builder, glyphs, colors, scale);
}

PreparedRow MetalPlainRowPreparer::preparePlainRow(const PlainRow& plain,
                                                   const std::array<std::shared_ptr<const PlainTextFont>, 4>& fonts,
                                                   const TerminalSnapshot::Row& row,
                                                   const SnapshotRenderContext& context, SnapshotTextBuilder&,
                                                   MetalGlyphStore& glyphs, MetalColorSIMDCache& colors,
                                                   double scale) {
    PreparedRow prepared;
    prepared.renderMode = row.line().renderMode();
    const FontReference& normal = context.fonts.normal();
    const double underlinePosition = normal ? normal->underlinePosition() : 0;
    const double t = lineThickness(normal ? normal->underlineThickness() : 1, scale);
    const double cellWidth = context.cellDimension.width;

    for (const PlainRun& run : plain.runs) {
        std::optional<MetalFloat4> color;
        if (run.style.selectionBackground)
            color = MetalColorSIMDCache::convert(*run.style.selectionBackground);
        else if (run.style.explicitBackground)
            color = colorOf(run.style.background, colors);
        if (color)
            prepared.backgrounds.push_back({run.start, run.end - run.start, *color});
    }

    struct Slot {
        platform::TextFontRef font;
        platform::TextFontRef raster;
        uint32_t token = 0;
        std::optional<GlyphMetricsFont> metricsFont;
    };
    std::array<Slot, 4> fontSlots;
    for (size_t i = 0; i < 4; ++i) {
        if (!fonts[i])
            continue;
        fontSlots[i].font = fonts[i]->shapedFont();
        fontSlots[i].raster = glyphs.scaledFontFor(fontSlots[i].font, scale);
        fontSlots[i].token = glyphs.rasterFontToken(fontSlots[i].raster);
    }

    for (const PlainRun& run : plain.runs) {
        Slot& slot = fontSlots[size_t(run.style.fontIndex)];
        const PlainTextFont& font = *fonts[size_t(run.style.fontIndex)];
        const FrameColor foreground = run.style.foreground.isRgb()
                                          ? FrameColor{double(run.style.foreground.rgbPayload() & 0xFF) / 255,
                                                       double((run.style.foreground.rgbPayload() >> 8) & 0xFF) / 255,
                                                       double((run.style.foreground.rgbPayload() >> 16) & 0xFF) / 255, 1}
                                          : run.style.foreground.resolved();
        for (int64_t c = run.start; c < run.end; ++c) {
            const uint8_t code = plain.bytes[size_t(c)];
            const uint32_t glyph = font.glyphs()[size_t(std::clamp<int>(code, 0x20, 0x7E) - 0x20)];
            const auto resolved = glyphs.glyphEntry(slot.token, slot.raster, slot.font, scale, slot.metricsFont, glyph);
            if (!resolved || !(resolved->entry.width > 0) || !(resolved->entry.height > 0))
                continue;
            const GlyphEntry& entry = resolved->entry;
            const bool colorAtlas = entry.atlasKind == GlyphAtlasKind::color;
            const double side = double(glyphs.atlasSide(entry.atlasKind));
            PreparedGlyph prepared_glyph;
            prepared_glyph.x0 = scale * cellWidth * double(c) + entry.bearing.x();
            prepared_glyph.x1 = prepared_glyph.x0 + entry.width;
            prepared_glyph.bearingY = entry.bearing.y();
            prepared_glyph.height = entry.height;
            prepared_glyph.u0 = float(double(entry.region.x) / side);
            prepared_glyph.v0 = float(double(entry.region.y) / side);
            prepared_glyph.u1 = float(double(entry.region.x + entry.region.width) / side);
            prepared_glyph.v1 = float(double(entry.region.y + entry.region.height) / side);
            // Glyph pipelines add premultiplied colour.
            prepared_glyph.color = entry.isColor ? MetalFloat4{1, 1, 1, 1} : premultipliedColor(foreground);
            prepared_glyph.usesColorAtlas = colorAtlas;
            prepared.glyphs.push_back(prepared_glyph);
        }

        std::vector<PreparedDecorationSpan> spans;
        for (int64_t c = run.start; c < run.end; ++c)
            spans.push_back({scale * cellWidth * double(c), scale * (std::ceil(cellWidth) + cellWidth * double(c)), 0});
        if (const auto& underline = run.style.underline) {
            const UnderlineStyle style = resolveUnderlineStyle(underline->nsStyle, int64_t(underline->style));
            PreparedDecoration decoration;
            decoration.style = style == UnderlineStyle::double_ ? UnderlineStyle::single : style;
            decoration.isDouble = style == UnderlineStyle::double_;
            decoration.color = colorOf(underline->color, colors);
            decoration.thicknessPx = scale * t;
            decoration.position = underlinePosition;
            decoration.doubleGap = t;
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
            decoration.position = (xHeight + st) * 0.5;
            decoration.doubleGap = st;
            decoration.spans = std::move(spans);
            prepared.decorations.push_back(std::move(decoration));
        }
    }
    return prepared;
}

} // namespace pallux
