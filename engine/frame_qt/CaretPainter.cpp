/*
 * Draws the terminal caret and, for a focused block, the character under it again in the caret's
 * text colour. Setting the text turns the cell's data into shaped glyph runs, which drawing then
 * uses without shaping again. A block shows either a Powerline shape made from geometry or those
 * runs, placed with the fits the host works out from its fonts and cell size. The text has to be
 * set first: without a text line, nothing is drawn.
 */
#include "engine/frame_qt/CaretPainter.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPen>

#include "engine/frame/GeometryGlyphItems.h"
#include "engine/frame/PowerlineRenderer.h"
#include "engine/frame/SnapshotCursor.h"
#include "engine/frame_qt/GeometryGlyphPainter.h"
#include "engine/frame_qt/GlyphFitting.h"
#include "engine/frame_qt/TextFontHandle.h"
#include "engine/screen/UnicodeUtil.h"
#include "platform/text/FontFallback.h"

namespace pallux {

namespace {

// Surrogates and values past U+10FFFF become U+FFFD, so the result is always well-formed. U+1F600
// leaves 0xF600 after the subtraction and gives the pair 0xD83D, 0xDE00.
std::u16string utf16(std::u32string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = U'\uFFFD';
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        }
    }
    return out;
}

bool isBlockStyle(CursorStyle style) {
    return style == CursorStyle::blinkBlock || style == CursorStyle::steadyBlock;
}
bool isUnderlineStyle(CursorStyle style) {
    return style == CursorStyle::blinkUnderline || style == CursorStyle::steadyUnderline;
}

// The Powerline shape of a block caret, in the caret text colour, for the row's render mode: a
// double-height row shows the upper or lower half of the doubled shape, as the row does. The shape
// is clipped to the caret, so the strip that joins a filled shape to its neighbour in a row, which
// lies outside the cell, never shows.
void drawCaretPowerline(QPainter& painter, const QRectF& bounds, const CaretRenderFields& caret,
                        const FontHandle& font, double scale) {
    const int base = geometryBaseLineThicknessPx(scale, font.underlineThickness());
    const auto mode = caret.powerlineRenderMode;
    // Every mode but single doubles the width, the double-height ones included.
    const double fx = mode == BufferLine::RenderLineMode::single ? 1 : 2;
    const bool doubleHeight =
        mode == BufferLine::RenderLineMode::doubledTop || mode == BufferLine::RenderLineMode::doubledDown;
    const double fy = doubleHeight ? 2 : 1;
    painter.save();
    painter.setClipRect(bounds, Qt::IntersectClip);
    // y down: the upper half of a doubled shape lies at the caret's own top, the lower half shows
    // when the shape starts one caret height above it.
    painter.translate(bounds.left(), mode == BufferLine::RenderLineMode::doubledDown
                                         ? bounds.top() - bounds.height()
                                         : bounds.top());
    painter.scale(fx, fy);
    // The cell has half the caret's width in a doubled row but its full height, so a double-height
    // shape comes out twice as tall as the caret. A caret of 16 by 20 gives a cell of 8 by 20 and
    // a shape of 16 by 40, of which the clip shows half.
    const QRectF cell(0, 0, bounds.width() / fx, bounds.height());
    // The width is in units before scaling, and the floor of 1 is one device pixel. Base 1, scale
    // 2 and fy 2 give 2 / 4 = 0.5, which measures 2 pixels vertically once scaled.
    const double lineWidth = std::max(1.0, base * fy) / (scale * fy);
    drawPowerlineGlyph(*caret.powerlineCodePoint, painter, cell, scale * fx, scale * fy,
                       toQColor(caret.renderTextColor), lineWidth);
    painter.restore();
}

} // namespace

// A handle without a platform font gets the identity fit. The metrics are built anew from the
// host's font set and cell size on each call, so no fit is kept here when those change.
GlyphSlotFit CaretDrawingHost::glyphSlotFit(const FontHandle& font, uint32_t glyph,
                                            int64_t columnWidth) const {
    const platform::TextFontRef text = TextFontHandle::textFont(font);
    if (!text) return GlyphSlotFit::identity();
    // The qualifier is needed because the member of the same name hides the free function.
    return pallux::glyphSlotFit(GlyphFitMetrics::of(fontSet(), cellDimension()), *text, glyph, columnWidth);
}

GlyphSlotFit CaretDrawingHost::glyphSlotFit(const FontHandle& font, uint32_t glyph, int64_t columnWidth,
                                            const TerminalGlyphPlacementPolicy& policy) const {
    const platform::TextFontRef text = TextFontHandle::textFont(font);
    if (!text) return GlyphSlotFit::identity();
    return pallux::glyphSlotFit(GlyphFitMetrics::of(fontSet(), cellDimension()), *text, glyph, columnWidth,
                                policy);
}

GlyphSlotFit CaretDrawingHost::fallbackGlyphFit(const FontHandle& font, uint32_t glyph) const {
    const platform::TextFontRef text = TextFontHandle::textFont(font);
    if (!text) return GlyphSlotFit::identity();
    return pallux::fallbackGlyphFit(GlyphFitMetrics::of(fontSet(), cellDimension()), *text, glyph);
}

// Sums over all runs, since one character's text may be split between fonts; drawCursor uses the
// sum to recognise a lone glyph.
size_t CaretTextLine::glyphCount() const {
    size_t count = 0;
    for (const CaretGlyphRun& run : runs)
        count += run.glyphs.size();
    return count;
}

// Prefers the attributes' own font to the normal one. Empty text or a font without a platform font
// gives a line with no runs, which drawCursor still accepts as a line.
CaretTextLine makeCaretTextLine(std::u16string text, const SnapshotTextAttributes& attributes,
                                const FontReference& normalFont, const platform::FontFallbackList* fallback) {
    CaretTextLine line;
    line.text = std::move(text);
    line.attributes = attributes;
    const FontReference& font = attributes.font ? attributes.font : normalFont;
    const platform::TextFontRef textFont = TextFontHandle::textFont(font);
    if (!textFont || line.text.empty()) return line;
    for (platform::ShapedRun& shaped : platform::shapeWithFallback(line.text, textFont, fallback)) {
        CaretGlyphRun run;
        // A fallback run gets a handle of its own, while the others keep the requested font;
        // drawCursor later asks the font set about this handle to choose the fit.
        run.font = shaped.isFallback ? TextFontHandle::make(shaped.font) : font;
        run.glyphPolicy = attributes.glyphPolicy;
        run.glyphs = std::move(shaped.glyphs);
        if (!run.glyphs.empty()) line.runs.push_back(std::move(run));
    }
    return line;
}

void CaretRenderFields::setText(const CaretRenderData& data, BufferLine::RenderLineMode renderMode,
                                const platform::FontFallbackList* fallback) {
    // At least one column, also when the cell's width is 0.
    glyphColumnWidth = std::max<int64_t>(1, data.width);
    renderCursorColor = data.cursorColor;
    renderTextColor = data.textColor;
    renderCustomBlockGlyphs = data.customBlockGlyphs;
    renderNormalFont = data.normalFont;
    const CharacterStyle cellStyle = data.cellAttribute.style;
    // A blinking cell in its off phase counts as hidden, so the caret shows a space in its place.
    const bool hidden = contains(cellStyle, CharacterStyle::invisible) ||
                        (contains(cellStyle, CharacterStyle::blink) && !data.textBlinkVisible);
    std::u32string text = hidden || data.character.empty() ? std::u32string(U" ") : data.character;
    powerlineCodePoint.reset();
    // Tested before the selector below is added, which would make the text two code points long.
    if (!hidden && text.size() == 1 && PowerlineRenderer::isShape(text[0])) powerlineCodePoint = text[0];
    // U+FE0E asks for the text form of a character that also has an emoji form; with a glyph
    // policy the text stays as it is.
    if (!hidden && !data.attributes.glyphPolicy && UnicodeUtil::prefersTextPresentation(text))
        text += U'\uFE0E';
    // Built for Powerline shapes too, because drawCursor requires a line and draws from it when
    // custom block glyphs are off.
    ctline = makeCaretTextLine(utf16(text), data.attributes, data.normalFont, fallback);
    powerlineRenderMode = renderMode;
}

void drawCursor(QPainter& painter, const QRectF& bounds, bool hasFocus, const CaretRenderFields& caret,
                const CaretDrawingHost* host) {
    if (!caret.ctline || !host) return;
    painter.save();
    painter.setClipRect(bounds, Qt::IntersectClip);
    // Source mode replaces the old pixels with transparent ones; under SourceOver a transparent
    // fill would change nothing.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(bounds, Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QColor cursorColor = toQColor(caret.renderCursorColor);

    // Without focus the caret style is not consulted: each style gets the same outline and no
    // text.
    if (!hasFocus) {
        // A 3-point line centred on the edges, of which the clip keeps the inner half.
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(cursorColor, 3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.drawRect(bounds);
        painter.restore();
        return;
    }

    // y down: the underline runs along the bottom edge, the bar along the left one.
    if (isBlockStyle(caret.style)) {
        // The fill covers the character, so only the block goes on to draw it; underline and bar
        // are 2 points thick and end here.
        painter.fillRect(bounds, cursorColor);
    } else {
        painter.fillRect(isUnderlineStyle(caret.style)
                             ? QRectF(bounds.left(), bounds.bottom() - 2, bounds.width(), 2)
                             : QRectF(bounds.left(), bounds.top(), 2, bounds.height()),
                         cursorColor);
        painter.restore();
        return;
    }

    const FontReference& font = caret.renderNormalFont ? caret.renderNormalFont : host->fontSet().normal();
    // Without a font the filled block stays, with no character on it.
    if (!font) {
        painter.restore();
        return;
    }
    // A scale of 0 or less is read as 1, which keeps the division in drawCaretPowerline defined.
    const double scale = host->backingScaleFactor() > 0 ? host->backingScaleFactor() : 1;
    if (caret.powerlineCodePoint && caret.renderCustomBlockGlyphs &&
        PowerlineRenderer::isShape(*caret.powerlineCodePoint)) {
        drawCaretPowerline(painter, bounds, caret, *font, scale);
        painter.restore();
        return;
    }

    // The baseline sits the font's descent and leading, plus half the spare height, above the
    // bottom edge; y down, that is that far above bounds.bottom().
    const auto cell = host->cellDimension();
    const double cellH = cell ? cell->height : bounds.height();
    const double a = font->ascent(), d = font->descent(), l = font->leading();
    const double baselineY = bounds.bottom() - cellBaselineOffset(a, d, l, cellH);
    // The glyph calls below are passed no colour, so the pen carries it.
    painter.setPen(toQColor(caret.renderTextColor));

    const CaretTextLine& line = *caret.ctline;
    const size_t glyphTotal = line.glyphCount();
    const int64_t columns = caret.glyphColumnWidth;
    for (const CaretGlyphRun& run : line.runs) {
        const FontReference& runFont = run.font ? run.font : font;
        const platform::TextFontRef textFont = TextFontHandle::textFont(runFont);
        if (!textFont) continue;
        // The fallback fit is for a lone glyph in a single column whose font is outside the set. A
        // glyph policy overrides it, and text of several glyphs uses the slot fit.
        const bool fallbackFit =
            !run.glyphPolicy && columns == 1 && glyphTotal == 1 && !host->fontSet().contains(*runFont);
        std::vector<uint32_t> glyphs;
        std::vector<QPointF> positions;
        RunGlyphFits fits;
        for (const platform::ShapedGlyph& g : run.glyphs) {
            const GlyphSlotFit fit = run.glyphPolicy
                                         ? host->glyphSlotFit(*runFont, g.glyph, columns, *run.glyphPolicy)
                                     : fallbackFit ? host->fallbackGlyphFit(*runFont, g.glyph)
                                                   : host->glyphSlotFit(*runFont, g.glyph, columns);
            // Every glyph starts at the caret's left edge; the shaper's own positions are not used.
            glyphs.push_back(g.glyph);
            positions.emplace_back(bounds.left() + fit.dx, baselineY + fit.dy);
            // Glyphs, positions and fits stay parallel, one entry each; a single scaled fit marks
            // the whole run as scaled.
            fits.fits.push_back(fit);
            fits.scaled = fits.scaled || fit.isScaled();
        }
        // Snapping comes after the loop so that it works on positions that already include the fit
        // offsets.
        snapToDevicePixels(painter, positions);
        drawFittedGlyphs(painter, textFont, glyphs, positions, fits);
    }
    painter.restore();
}

} // namespace pallux
