#include "engine/frame_qt/CaretPainter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <string>
#include <vector>

#include "engine/frame/SnapshotCursor.h"
#include "engine/frame_qt/TextFontHandle.h"
#include "platform/text/FontFallback.h"
#include "tests/support/DejaVuFonts.h"

namespace pallux {
namespace {

namespace fonts = platform::test_support;

const FrameColor caretBlue{0, 0, 1, 1};
const FrameColor textYellow{1, 1, 0, 1};
const QRgb blue = qRgb(0, 0, 255);
const QRgb yellow = qRgb(255, 255, 0);
// What lies around the caret before it draws: the caret must leave it alone.
const QRgb marker = qRgb(255, 0, 0);

constexpr double cellW = 8;
constexpr double cellH = 17;

// The owning view: a cell of 8 x 17 points, DejaVu Sans Mono (or another font) at 13 points and a
// backing scale. Its fits are the view's own, recorded as they are asked for and moved `shift`
// points right, which shows where a glyph whose ink lies left of its origin starts.
class TestHost final : public CaretDrawingHost {
public:
    explicit TestHost(double scale, const QString& font = fonts::sansMono)
        : scale_(scale), fonts_(TextFontHandle::fontSet(
                             platform::TextFontFaces::forFont(platform::TextFont::fromFile(font, 13)))) {}

    std::optional<FrameSize> cellDimension() const override { return FrameSize{cellW, cellH}; }
    const FrameFontSet& fontSet() const override { return fonts_; }
    double backingScaleFactor() const override { return scale_; }
    GlyphSlotFit glyphSlotFit(const FontHandle& font, uint32_t glyph, int64_t columnWidth) const override {
        calls.push_back("slot " + std::to_string(columnWidth));
        return shifted(CaretDrawingHost::glyphSlotFit(font, glyph, columnWidth));
    }
    GlyphSlotFit glyphSlotFit(const FontHandle& font, uint32_t glyph, int64_t columnWidth,
                              const TerminalGlyphPlacementPolicy& policy) const override {
        calls.push_back("policy " + std::to_string(columnWidth));
        return shifted(CaretDrawingHost::glyphSlotFit(font, glyph, columnWidth, policy));
    }
    GlyphSlotFit fallbackGlyphFit(const FontHandle& font, uint32_t glyph) const override {
        calls.push_back("fallback");
        return shifted(CaretDrawingHost::fallbackGlyphFit(font, glyph));
    }

    mutable std::vector<std::string> calls;
    double shift = 0;

private:
    GlyphSlotFit shifted(GlyphSlotFit fit) const {
        fit.dx += shift;
        return fit;
    }

    double scale_;
    FrameFontSet fonts_;
};

// A caret over `text` drawn in `font` (the view's normal font when null).
CaretRenderFields caretOver(std::u16string text, CursorStyle style, const FontReference& font,
                            int64_t columns = 1) {
    CaretRenderFields caret;
    SnapshotTextAttributes attributes;
    attributes.font = font;
    caret.ctline = makeCaretTextLine(std::move(text), attributes, font, nullptr);
    caret.glyphColumnWidth = columns;
    caret.renderCursorColor = caretBlue;
    caret.renderTextColor = textYellow;
    caret.renderNormalFont = font;
    caret.style = style;
    return caret;
}

// The caret drawn at (2, 1) points in a canvas of marker colour with a 2-point margin, at `scale`
// device pixels per point; the caret is `columns` cells wide.
struct Drawn {
    QImage image;
    QRect caret; // device pixels
};
Drawn draw(const CaretRenderFields& caret, bool focused, const TestHost& host, int columns = 1) {
    const double scale = host.backingScaleFactor();
    const QRectF bounds(2, 1, cellW * columns, cellH);
    QImage image(static_cast<int>((bounds.width() + 4) * scale),
                 static_cast<int>((bounds.height() + 2) * scale), QImage::Format_ARGB32_Premultiplied);
    image.fill(marker);
    image.setDevicePixelRatio(scale);
    {
        QPainter painter(&image);
        drawCursor(painter, bounds, focused, caret, &host);
    }
    const QRect device(static_cast<int>(2 * scale), static_cast<int>(1 * scale),
                       static_cast<int>(bounds.width() * scale), static_cast<int>(cellH * scale));
    return {image, device};
}

// Every pixel outside the caret still has the marker colour.
bool untouchedAround(const Drawn& d) {
    for (int y = 0; y < d.image.height(); ++y)
        for (int x = 0; x < d.image.width(); ++x)
            if (!d.caret.contains(x, y) && d.image.pixel(x, y) != marker) return false;
    return true;
}

// The device pixels inside the caret, by colour: the ones of `colour` and the transparent ones.
int countInCaret(const Drawn& d, QRgb colour) {
    int n = 0;
    for (int y = d.caret.top(); y <= d.caret.bottom(); ++y)
        for (int x = d.caret.left(); x <= d.caret.right(); ++x)
            if (d.image.pixel(x, y) == colour) ++n;
    return n;
}

// The bounding box of pixels inside the caret that are neither the caret colour nor transparent.
QRect inkInCaret(const Drawn& d) {
    QRect box;
    for (int y = d.caret.top(); y <= d.caret.bottom(); ++y)
        for (int x = d.caret.left(); x <= d.caret.right(); ++x) {
            const QRgb p = d.image.pixel(x, y);
            if (p != blue && qAlpha(p) != 0) box |= QRect(x, y, 1, 1);
        }
    return box;
}

FontReference mono13() {
    return TextFontHandle::make(platform::TextFont::fromFile(fonts::sansMono, 13));
}

const CursorStyle allStyles[] = {CursorStyle::blinkBlock,     CursorStyle::steadyBlock,
                                 CursorStyle::blinkUnderline, CursorStyle::steadyUnderline,
                                 CursorStyle::blinkBar,       CursorStyle::steadyBar};

TEST(CaretPainter, NothingIsDrawnBeforeTheCaretHasACharacterOrWithoutItsView) {
    const TestHost host(2);
    CaretRenderFields empty = caretOver(u"A", CursorStyle::steadyBlock, mono13());
    empty.ctline.reset();
    for (bool focused : {true, false}) {
        const Drawn none = draw(empty, focused, host);
        EXPECT_EQ(countInCaret(none, marker), none.caret.width() * none.caret.height());
    }
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(marker);
    {
        QPainter painter(&image);
        drawCursor(painter, QRectF(0, 0, 8, 17), true, caretOver(u"A", CursorStyle::steadyBlock, mono13()),
                   nullptr);
    }
    EXPECT_EQ(image.pixel(3, 3), marker);
}

TEST(CaretPainter, UnfocusedEveryStyleIsTheSameOutlineInsideTheCell) {
    const TestHost host(2);
    for (CursorStyle style : allStyles) {
        SCOPED_TRACE(static_cast<int>(style));
        const Drawn d = draw(caretOver(u"A", style, mono13()), false, host);
        EXPECT_TRUE(untouchedAround(d));
        // 1.5 points at scale 2: three whole device pixels along each edge, cleared inside.
        const QRect inner = d.caret.adjusted(3, 3, -3, -3);
        for (int y = d.caret.top(); y <= d.caret.bottom(); ++y)
            for (int x = d.caret.left(); x <= d.caret.right(); ++x) {
                const QRgb expected = inner.contains(x, y) ? qRgba(0, 0, 0, 0) : blue;
                ASSERT_EQ(d.image.pixel(x, y), expected) << x << "," << y;
            }
    }
}

TEST(CaretPainter, FocusedUnderlineAndBarAreTwoPointBarsAndLeaveTheCharacterToTheRow) {
    const TestHost host(2);
    for (CursorStyle style : {CursorStyle::blinkUnderline, CursorStyle::steadyUnderline,
                              CursorStyle::blinkBar, CursorStyle::steadyBar}) {
        SCOPED_TRACE(static_cast<int>(style));
        const bool underline = style == CursorStyle::blinkUnderline || style == CursorStyle::steadyUnderline;
        const Drawn d = draw(caretOver(u"A", style, mono13()), true, host);
        EXPECT_TRUE(untouchedAround(d));
        // y down: the underline is the bottom 4 device rows, the bar the left 4 device columns.
        const QRect bar = underline ? QRect(d.caret.left(), d.caret.bottom() - 3, d.caret.width(), 4)
                                    : QRect(d.caret.left(), d.caret.top(), 4, d.caret.height());
        for (int y = d.caret.top(); y <= d.caret.bottom(); ++y)
            for (int x = d.caret.left(); x <= d.caret.right(); ++x) {
                const QRgb expected = bar.contains(x, y) ? blue : qRgba(0, 0, 0, 0);
                ASSERT_EQ(d.image.pixel(x, y), expected) << x << "," << y;
            }
    }
}

TEST(CaretPainter, FocusedBlockFillsTheCellAndRedrawsTheCharacterOnTheBaselineInTheTextColour) {
    const TestHost host(2);
    const FontReference font = mono13();
    for (CursorStyle style : {CursorStyle::blinkBlock, CursorStyle::steadyBlock}) {
        const Drawn d = draw(caretOver(u"A", style, font), true, host);
        EXPECT_TRUE(untouchedAround(d));
        EXPECT_EQ(countInCaret(d, qRgba(0, 0, 0, 0)), 0);
        EXPECT_GT(countInCaret(d, yellow), 10);
        EXPECT_GT(countInCaret(d, blue), d.caret.width() * d.caret.height() / 2);
        // The baseline lies ceil(descent + leading) + floor(spare / 2) points above the bottom.
        const platform::TextFontRef text = TextFontHandle::textFont(font);
        const double spare =
            std::max(0.0, cellH - std::ceil(font->ascent() + font->descent() + font->leading()));
        const double baseline =
            1 + cellH - (std::ceil(font->descent() + font->leading()) + std::floor(spare / 2));
        const QRectF ink = text->inkBounds(text->glyphIndex(U'A')).translated(2, baseline);
        const QRect drawn = inkInCaret(d);
        EXPECT_NEAR(drawn.left(), ink.left() * 2, 1.0);
        EXPECT_NEAR(drawn.right() + 1, ink.right() * 2, 1.0);
        EXPECT_NEAR(drawn.top(), ink.top() * 2, 1.0);
        // "A" stands on the baseline.
        EXPECT_EQ(drawn.bottom() + 1, static_cast<int>(baseline * 2));
    }
}

TEST(CaretPainter, AWideCharacterIsCentredInItsTwoCellsByTheViewsSlotFit) {
    // DejaVu Sans's smiley is narrower than two cells: without the fit it would start at the
    // caret's left edge.
    TestHost host(2);
    const auto sansOnly = platform::FontFallbackList::fromFiles({fonts::sans});
    const FontReference mono = mono13();
    CaretRenderFields caret = caretOver(u"A", CursorStyle::steadyBlock, mono, 2);
    SnapshotTextAttributes attributes;
    attributes.font = mono;
    caret.ctline = makeCaretTextLine(u"\U0001F600", attributes, mono, sansOnly.get());
    const Drawn d = draw(caret, true, host, 2);
    EXPECT_EQ(host.calls, std::vector<std::string>{"slot 2"});
    EXPECT_TRUE(untouchedAround(d));
    const QRect ink = inkInCaret(d);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left() - d.caret.left(), 4);
    EXPECT_LE(std::abs((ink.left() - d.caret.left()) - (d.caret.right() - ink.right())), 2);
}

TEST(CaretPainter, AFallbackGlyphWiderThanItsCellShrinksUniformlyIntoIt) {
    // DejaVu Sans draws the digraph U+01C4 over two cells wide at this size; the view's font lacks it.
    TestHost host(2);
    const auto sansOnly = platform::FontFallbackList::fromFiles({fonts::sans});
    const FontReference mono = mono13();
    CaretRenderFields caret = caretOver(u"A", CursorStyle::steadyBlock, mono);
    SnapshotTextAttributes attributes;
    attributes.font = mono;
    caret.ctline = makeCaretTextLine(u"\u01C4", attributes, mono, sansOnly.get());
    ASSERT_EQ(caret.ctline->glyphCount(), 1u);
    const platform::TextFontRef sans = TextFontHandle::textFont(caret.ctline->runs[0].font);
    const uint32_t glyph = caret.ctline->runs[0].glyphs[0].glyph;
    const double scale = cellW / sans->advance(glyph);
    ASSERT_LT(scale, 0.5);
    const Drawn d = draw(caret, true, host);
    EXPECT_EQ(host.calls, std::vector<std::string>{"fallback"});
    const QRect ink = inkInCaret(d);
    ASSERT_FALSE(ink.isEmpty());
    // Scaled about its origin on the baseline at the caret's left edge, both ways alike.
    const QRectF unscaled = sans->inkBounds(glyph);
    EXPECT_NEAR(ink.width(), 2 * scale * unscaled.width(), 2);
    EXPECT_NEAR(ink.height(), 2 * scale * unscaled.height(), 2);
    EXPECT_NEAR(ink.left(), d.caret.left() + 2 * scale * unscaled.left(), 1.5);
}

TEST(CaretPainter, TheFitFollowsThePolicyTheColumnsAndWhetherTheFontIsTheViewsOwn) {
    TestHost host(2);
    const FontReference mono = mono13();
    const FontReference sans = TextFontHandle::make(platform::TextFont::fromFile(fonts::sans, 13));
    TerminalGlyphPlacementPolicy icon;

    struct Case {
        const char* name;
        std::u16string text;
        FontReference font;
        int64_t columns;
        bool policy;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"policy", u"A", sans, 2, true, {"policy 2"}},
        {"wide", u"A", mono, 2, false, {"slot 2"}},
        {"fallback font in one cell", u"A", sans, 1, false, {"fallback"}},
        {"the view's own font", u"A", mono, 1, false, {"slot 1"}},
        // Two glyphs in a font that is not the view's: no fallback fit.
        {"base and mark", u"q\u0301", sans, 1, false, {"slot 1", "slot 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaretRenderFields caret = caretOver(c.text, CursorStyle::steadyBlock, c.font, c.columns);
        if (c.policy)
            for (CaretGlyphRun& run : caret.ctline->runs)
                run.glyphPolicy = icon;
        host.calls.clear();
        draw(caret, true, host, static_cast<int>(c.columns));
        EXPECT_EQ(host.calls, c.calls);
    }
}

// The bounding box of the device pixels where two drawings differ.
QRect difference(const Drawn& a, const Drawn& b) {
    QRect box;
    for (int y = 0; y < a.image.height(); ++y)
        for (int x = 0; x < a.image.width(); ++x)
            if (a.image.pixel(x, y) != b.image.pixel(x, y)) box |= QRect(x, y, 1, 1);
    return box;
}

TEST(CaretPainter, AMarkAfterItsBaseStartsAtTheCaretsLeftEdgeToo) {
    // The shaper puts DejaVu Sans's acute at the pen position after "q", its ink reaching back over
    // the letter. In the caret every glyph starts at the left edge, so with both glyphs moved 5
    // points right the mark's ink lies 5 points plus its own bearing from the caret's edge. The
    // view's font is DejaVu Sans, so the letter alone gets no fallback fit either.
    TestHost host(2, fonts::sans);
    host.shift = 5;
    const FontReference sans = TextFontHandle::make(platform::TextFont::fromFile(fonts::sans, 13));
    const CaretRenderFields caret = caretOver(u"q\u0301", CursorStyle::steadyBlock, sans);
    ASSERT_EQ(caret.ctline->glyphCount(), 2u);
    ASSERT_GT(caret.ctline->runs[0].glyphs[1].x, 5);
    const QRect mark = difference(draw(caret, true, host),
                                  draw(caretOver(u"q", CursorStyle::steadyBlock, sans), true, host));
    const platform::TextFontRef text = TextFontHandle::textFont(sans);
    const QRectF ink = text->inkBounds(caret.ctline->runs[0].glyphs[1].glyph);
    const double baseline =
        1 + cellH -
        (std::ceil(sans->descent() + sans->leading()) +
         std::floor(std::max(0.0, cellH - std::ceil(sans->ascent() + sans->descent() + sans->leading())) /
                    2));
    ASSERT_FALSE(mark.isEmpty());
    EXPECT_NEAR(mark.left(), (2 + 5 + ink.left()) * 2, 1.5);
    EXPECT_NEAR(mark.right() + 1, (2 + 5 + ink.right()) * 2, 1.5);
    EXPECT_NEAR(mark.top(), (baseline + ink.top()) * 2, 1.5);
}

TEST(CaretPainter, APowerlineSymbolIsDrawnByGeometryInTheTextColourWithoutItsJoinStrip) {
    const TestHost host(2);
    CaretRenderFields caret = caretOver(u"\uE0B0", CursorStyle::steadyBlock, mono13());
    caret.powerlineCodePoint = 0xE0B0;
    const Drawn d = draw(caret, true, host);
    EXPECT_TRUE(untouchedAround(d));
    const int midY = d.caret.top() + d.caret.height() / 2;
    // The flat left edge is the arrow's, over the whole height; its point reaches the right edge at
    // mid height; the corners at the right stay the caret colour.
    EXPECT_EQ(d.image.pixel(d.caret.left(), d.caret.top() + 2), yellow);
    EXPECT_EQ(d.image.pixel(d.caret.left(), d.caret.bottom() - 2), yellow);
    EXPECT_EQ(d.image.pixel(d.caret.right() - 1, midY), yellow);
    EXPECT_EQ(d.image.pixel(d.caret.right(), d.caret.top()), blue);
    EXPECT_EQ(d.image.pixel(d.caret.right(), d.caret.bottom()), blue);

    // With custom block glyphs off the font's own glyph is drawn instead.
    caret.renderCustomBlockGlyphs = false;
    const Drawn fromFont = draw(caret, true, host);
    EXPECT_NE(fromFont.image, d.image);
}

TEST(CaretPainter, ADoubleHeightRowShowsTheMatchingHalfOfTheDoubledShape) {
    const TestHost host(2);
    CaretRenderFields caret = caretOver(u"\uE0B0", CursorStyle::steadyBlock, mono13());
    caret.powerlineCodePoint = 0xE0B0;
    // Doubled, the arrow's point lies on the caret's bottom edge for the upper half and on its top
    // edge for the lower half; the opposite right corner is outside the arrow.
    caret.powerlineRenderMode = BufferLine::RenderLineMode::doubledTop;
    const Drawn top = draw(caret, true, host);
    EXPECT_TRUE(untouchedAround(top));
    EXPECT_EQ(top.image.pixel(top.caret.right() - 2, top.caret.bottom()), yellow);
    EXPECT_EQ(top.image.pixel(top.caret.right(), top.caret.top()), blue);
    caret.powerlineRenderMode = BufferLine::RenderLineMode::doubledDown;
    const Drawn down = draw(caret, true, host);
    EXPECT_TRUE(untouchedAround(down));
    EXPECT_EQ(down.image.pixel(down.caret.right() - 2, down.caret.top()), yellow);
    EXPECT_EQ(down.image.pixel(down.caret.right(), down.caret.bottom()), blue);
}

TEST(CaretPainter, SetTextTakesTheCursorCellsCaretData) {
    CaretRenderData data;
    data.character = U"\uE0B0";
    data.width = 0;
    data.cursorColor = caretBlue;
    data.textColor = textYellow;
    data.customBlockGlyphs = false;
    data.normalFont = mono13();
    CaretRenderFields caret;
    caret.setText(data, BufferLine::RenderLineMode::doubleWidth, nullptr);
    ASSERT_TRUE(caret.ctline);
    EXPECT_EQ(caret.ctline->text, u"\uE0B0");
    EXPECT_EQ(caret.powerlineCodePoint, 0xE0B0u);
    EXPECT_EQ(caret.glyphColumnWidth, 1);
    EXPECT_EQ(caret.powerlineRenderMode, BufferLine::RenderLineMode::doubleWidth);
    EXPECT_EQ(caret.renderCursorColor, caretBlue);
    EXPECT_EQ(caret.renderTextColor, textYellow);
    EXPECT_FALSE(caret.renderCustomBlockGlyphs);
    EXPECT_EQ(caret.renderNormalFont, data.normalFont);

    // Invisible text, and blinking text in its hidden phase, show a space.
    data.cellAttribute.style = CharacterStyle::invisible;
    caret.setText(data, BufferLine::RenderLineMode::single, nullptr);
    EXPECT_EQ(caret.ctline->text, u" ");
    EXPECT_FALSE(caret.powerlineCodePoint);
    data.cellAttribute.style = CharacterStyle::blink;
    data.textBlinkVisible = false;
    caret.setText(data, BufferLine::RenderLineMode::single, nullptr);
    EXPECT_EQ(caret.ctline->text, u" ");
    data.textBlinkVisible = true;
    data.character = U"\u4E2D";
    data.width = 2;
    caret.setText(data, BufferLine::RenderLineMode::single, nullptr);
    EXPECT_EQ(caret.ctline->text, u"\u4E2D");
    EXPECT_EQ(caret.glyphColumnWidth, 2);

    // An emoji that prefers text presentation asks for it, unless a placement policy draws it.
    data.character = U"\u2764";
    data.width = 1;
    caret.setText(data, BufferLine::RenderLineMode::single, nullptr);
    EXPECT_EQ(caret.ctline->text, u"\u2764\uFE0E");
    data.attributes.glyphPolicy = TerminalGlyphPlacementPolicy{};
    caret.setText(data, BufferLine::RenderLineMode::single, nullptr);
    EXPECT_EQ(caret.ctline->text, u"\u2764");
}

TEST(CaretPainter, ACharacterTheFontLacksIsShapedInAFallbackFontThatIsNotTheViews) {
    const auto sansOnly = platform::FontFallbackList::fromFiles({fonts::sans});
    SnapshotTextAttributes attributes;
    attributes.font = mono13();
    const CaretTextLine line = makeCaretTextLine(u"\U0001F600", attributes, attributes.font, sansOnly.get());
    ASSERT_EQ(line.runs.size(), 1u);
    ASSERT_EQ(line.glyphCount(), 1u);
    const platform::TextFontRef font = TextFontHandle::textFont(line.runs[0].font);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->filePath(), fonts::sans);
    EXPECT_NE(line.runs[0].glyphs[0].glyph, 0u);

    TestHost host(2);
    CaretRenderFields caret = caretOver(u"A", CursorStyle::steadyBlock, attributes.font);
    caret.ctline = line;
    draw(caret, true, host);
    EXPECT_EQ(host.calls, std::vector<std::string>{"fallback"});
}

} // namespace
} // namespace pallux
