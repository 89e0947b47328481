#include "tests/support/TerminalFixture.h"

#include "engine/frame_qt/TerminalContentPainter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPaintEngine>
#include <QPainter>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/frame/CellColorMapping.h"
#include "engine/frame_qt/GeometryGlyphPainter.h"
#include "engine/frame_qt/TextFontHandle.h"
#include "tests/support/DejaVuFonts.h"
#include "tests/support/FakeFontHandle.h"
#include "tests/support/PaintFixture.h"

namespace pallux {
namespace {

namespace fonts = platform::test_support;
using namespace test_support;

// The baseline of screen row `row` in points, y down.
double baselineY(const PaintFixture& p, int64_t row) {
    const FontReference& normal = p.host.state.fonts.normal();
    const FrameSize cell = *p.host.cellDimension();
    return cell.height * double(row + 1) -
           TerminalContentPainter::baselineOffset(normal->ascent(), normal->descent(), normal->leading(),
                                                  cell.height);
}

TEST(TerminalContentPainter, BackgroundsFillTheirCellsExactlyAndUnderlinesSitAtTheFontsPosition) {
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        PaintFixture p(10, 2, scale);
        p.feed(CSI + "41m  " + CSI + "0m" + CSI + "4mx");
        const QImage image = p.paint();
        const QRgb red = rgbaOf(p.context().ansiColors[1]);
        EXPECT_TRUE(allPixels(image, cellPixels(p, 0, 0, 2), red));
        // Every other cell outside the "x" shows the default background.
        EXPECT_TRUE(allPixels(image, cellPixels(p, 3, 0, 7), rgbaOf(background)));
        EXPECT_TRUE(allPixels(image, cellPixels(p, 0, 1, 10), rgbaOf(background)));

        // The underline is what differs from the same "x" without one.
        PaintFixture plain(10, 2, scale);
        plain.feed(CSI + "41m  " + CSI + "0mx");
        const std::vector<int> rows = differingRows(image, plain.paint(), cellPixels(p, 2, 0));
        const FontReference& normal = p.host.state.fonts.normal();
        const double t = std::max(0.5, std::round(scale * normal->underlineThickness()) / scale);
        ASSERT_EQ(rows.size(), size_t(std::lround(t * scale)));
        for (size_t i = 1; i < rows.size(); ++i)
            EXPECT_EQ(rows[i], rows[i - 1] + 1);
        // The band's centre is the underline position below the baseline, to the pixel.
        const double centre = (baselineY(p, 0) - normal->underlinePosition()) * scale;
        EXPECT_NEAR((rows.front() + rows.back() + 1) / 2.0, centre, 0.5 + 1e-9);
        // And it spans the whole cell.
        const QRect cell = cellPixels(p, 2, 0);
        for (int x = cell.left(); x <= cell.right(); ++x)
            EXPECT_EQ(image.pixel(x, rows.front()), rgbaOf(foreground)) << x;
    }
}

TEST(TerminalContentPainter, EachGlyphOfAShapedRunStartsAtItsOwnCell) {
    // The font's advance (8.43 px at 14 px) is narrower than the 9-px cell: a glyph placed by the
    // shaper's advances would drift left by half a pixel per cell.
    PaintFixture run(6, 1);
    run.feed("abcde");
    const QImage together = run.paint();
    for (int64_t column = 0; column < 5; ++column) {
        PaintFixture alone(6, 1);
        alone.feed(std::string(size_t(column), ' ') + std::string(1, char('a' + column)));
        const QImage single = alone.paint();
        const QRect cell = cellPixels(run, column, 0);
        EXPECT_TRUE(differingRows(together, single, cell).empty()) << column;
        EXPECT_FALSE(allPixels(single, cell, rgbaOf(background))) << column;
    }
}

TEST(TerminalContentPainter, GlyphOriginsSnapToWholeDevicePixels) {
    // Cells 8.5 points wide at scale 1 put the second cell's origin at 8.5, which rounds to 9:
    // the glyph is drawn exactly as in a 9-point cell, not blurred between pixels.
    PaintFixture half(4, 1, 1, {8.5, 17});
    half.feed(" b");
    PaintFixture whole(4, 1, 1, {9, 17});
    whole.feed(" b");
    const QImage a = half.paint();
    const QImage b = whole.paint();
    EXPECT_TRUE(differingRows(a, b, QRect(9, 0, 8, 17)).empty());
    EXPECT_FALSE(allPixels(a, QRect(9, 0, 8, 17), rgbaOf(background)));
}

TEST(TerminalContentPainter, ACombiningMarkIsDrawnInItsBasesCell) {
    // The font has no precomposed "x" with an acute, so the mark is a glyph of its own, second of
    // its cell: it keeps the shaper's offset from the base instead of starting a cell.
    PaintFixture p(4, 1, 2);
    p.feed(" x\u0301");
    const QImage image = p.paint();
    const QRgb bg = rgbaOf(background);
    EXPECT_TRUE(allPixels(image, cellPixels(p, 0, 0), bg));
    PaintFixture base(4, 1, 2);
    base.feed(" x");
    const QRect withMark = inkBox(image, cellPixels(p, 1, 0), bg);
    const QRect alone = inkBox(base.paint(), cellPixels(base, 1, 0), bg);
    // The mark adds ink above the base, over the base's width.
    EXPECT_LT(withMark.top(), alone.top() - 2);
    EXPECT_GE(withMark.left(), alone.left() - 1);
}

TEST(TerminalContentPainter, StackedMarksStayOverTheirBase) {
    // Two marks on one base, one above and one below, in the view's font and with a fallback list:
    // all of their ink is in the base's cell, and the cells beside it stay empty.
    for (const bool withFallback : {false, true}) {
        SCOPED_TRACE(withFallback);
        const auto list = withFallback ? platform::FontFallbackList::fromFiles({fonts::sans}) : nullptr;
        PaintFixture p(3, 1, 2, {9, 17}, list);
        p.feed(" e\u0301\u0323");
        const QImage image = p.paint();
        const QRgb bg = rgbaOf(background);
        EXPECT_TRUE(allPixels(image, cellPixels(p, 0, 0), bg));
        EXPECT_TRUE(allPixels(image, cellPixels(p, 2, 0), bg));
        PaintFixture base(3, 1, 2, {9, 17}, list);
        base.feed(" e");
        const QRect plain = inkBox(base.paint(), cellPixels(base, 1, 0), bg);
        const QRect marked = inkBox(image, cellPixels(p, 1, 0), bg);
        // The acute adds ink above the "e" and the dot below it.
        EXPECT_LT(marked.top(), plain.top() - 2);
        EXPECT_GT(marked.bottom(), plain.bottom() + 1);
    }
}

TEST(TerminalContentPainter, EachCellKeepsItsOwnGlyphsWhateverTheShaperMoves) {
    // The shaper splits Thai SARA AM into two parts and moves one before the character ahead of
    // it, here a blank cell: shaped as one text, the vowel was drawn in the blank cell. Printed
    // after a cursor move, the vowel has a cell of its own.
    PaintFixture p(4, 1, 2);
    p.feed(CSI + "1;3H\u0E33b");
    const QImage image = p.paint();
    for (int64_t column : {0, 1})
        EXPECT_TRUE(allPixels(image, cellPixels(p, column, 0), rgbaOf(background))) << column;
    EXPECT_FALSE(allPixels(image, cellPixels(p, 2, 0), rgbaOf(background)));
    PaintFixture letter(4, 1, 2);
    letter.feed("   b");
    EXPECT_TRUE(differingRows(image, letter.paint(), cellPixels(p, 3, 0)).empty());
}

TEST(TerminalContentPainter, WideCharactersStartAtTheLeftEdgeOfTheirTwoCells) {
    PaintFixture p(6, 1);
    p.feed("a\u4E2D\u4E2Db");
    // DejaVu Sans Mono lacks U+4E2D; without a fallback list the font draws its missing-glyph box,
    // which must start in the wide cell's first column: the columns before it stay background.
    const QImage image = p.paint();
    for (int64_t column : {1, 3})
        EXPECT_FALSE(allPixels(image, cellPixels(p, column, 0), rgbaOf(background))) << column;
    PaintFixture alone(6, 1);
    alone.feed("   \u4E2D");
    const QImage single = alone.paint();
    EXPECT_TRUE(differingRows(image, single, cellPixels(p, 3, 0, 2)).empty());
}

TEST(TerminalContentPainter, DoubleWidthAndDoubleHeightRowsDrawTwiceTheSizeInTheirOwnStrips) {
    const QRgb bg = rgbaOf(background);
    PaintFixture single(8, 3);
    single.feed("Hl");
    const QImage normal = single.paint();
    const QRect l = inkBox(normal, cellPixels(single, 1, 0), bg);
    ASSERT_FALSE(l.isEmpty());

    // Double width: the second glyph in columns 2 and 3, twice as wide, as tall as before.
    PaintFixture wide(8, 3);
    wide.feed("\x1b#6Hl");
    const QImage wideImage = wide.paint();
    const QRect wideL = inkBox(wideImage, cellPixels(wide, 2, 0, 2), bg);
    EXPECT_NEAR(wideL.left(), 2 * l.left(), 2);
    EXPECT_NEAR(wideL.width(), 2 * l.width(), 2);
    EXPECT_EQ(wideL.top(), l.top());
    EXPECT_EQ(wideL.bottom(), l.bottom());

    // Double height: the upper half in the first row, the lower half in the second, together one
    // glyph twice as tall and wide.
    PaintFixture tall(8, 3);
    tall.feed("\x1b#3Hl\r\n\x1b#4Hl");
    const QImage tallImage = tall.paint();
    const QRect top = inkBox(tallImage, cellPixels(tall, 2, 0, 2), bg);
    const QRect bottom = inkBox(tallImage, cellPixels(tall, 2, 1, 2), bg);
    ASSERT_FALSE(top.isEmpty());
    ASSERT_FALSE(bottom.isEmpty());
    EXPECT_EQ(top.bottom(), cellPixels(tall, 0, 0).bottom());
    EXPECT_EQ(bottom.top(), cellPixels(tall, 0, 1).top());
    EXPECT_NEAR((top | bottom).height(), 2 * l.height(), 2);
    EXPECT_NEAR((top | bottom).width(), 2 * l.width(), 2);
    EXPECT_NEAR((top | bottom).left(), 2 * l.left(), 2);

    // Each half stays in its own row.
    PaintFixture upper(8, 3);
    upper.feed("\x1b#3Hl");
    EXPECT_TRUE(allPixels(upper.paint(), cellPixels(upper, 0, 1, 8), bg));
}

TEST(TerminalContentPainter, ASelectedRunPaintsTheSelectionColourAsItsBackground) {
    PaintFixture p(10, 2);
    p.f.feed("hello");
    p.selection.active = true;
    p.selection.start = Position{1, 0};
    p.selection.end = Position{4, 0};
    p.refresh();
    const QImage image = p.paint();
    const QRgb selected = rgbaOf(p.context().selectionFillColor);
    // Column 1 to 3 selected; whatever the glyph leaves uncovered is the selection fill.
    for (int64_t column = 1; column < 4; ++column) {
        const QRect cell = cellPixels(p, column, 0);
        EXPECT_EQ(image.pixel(cell.left(), cell.top()), selected) << column;
    }
    EXPECT_EQ(image.pixel(cellPixels(p, 4, 0).topLeft()), rgbaOf(background));
    EXPECT_EQ(image.pixel(cellPixels(p, 0, 0).topLeft()), rgbaOf(background));
}

TEST(TerminalContentPainter, TheBottomStripIsFilledOnlyWhenTheBackgroundIsOpaque) {
    {
        // A view 5 points taller than its rows, no layer under it: the painter itself fills the strip.
        PaintFixture p(4, 2, 1, {9, 17}, nullptr, 5);
        p.host.hasLayer = false;
        p.feed(CSI + "42mab");
        const QImage image = p.paint();
        EXPECT_TRUE(allPixels(image, QRect(0, 34, 36, 5), rgbaOf(background)));
        // Cells without a background of their own are left cleared.
        EXPECT_EQ(qAlpha(image.pixel(cellPixels(p, 3, 1).center())), 0);
        // Only the rows the dirty rectangle reaches are painted: line 0 exactly visits lines 0
        // and 1, and the strip is not reached.
        QImage partial(36, 39, QImage::Format_ARGB32_Premultiplied);
        partial.fill(Qt::transparent);
        {
            QPainter painter(&partial);
            TerminalContentPainter(p.host, p.builder, p.cache)
                .drawTerminalContents(painter, {0, 0, 36, 17}, p.snapshot);
        }
        EXPECT_EQ(partial.pixel(cellPixels(p, 0, 0).topLeft()), rgbaOf(p.context().ansiColors[2]));
        EXPECT_EQ(qAlpha(partial.pixel(0, 36)), 0);
    }
    {
        // Translucent: a half-transparent cell replaces the background fill instead of darkening
        // it, and the strip gets no opaque fill of its own: it shows the translucent fill of the
        // whole dirty rectangle.
        PaintFixture p(4, 2, 1, {9, 17}, nullptr, 5);
        p.host.state.appearance.effectiveBackgroundColor = {0.1, 0.12, 0.15, 0.5};
        p.host.state.translucentCellBackgrounds = true;
        p.feed(CSI + "44m ");
        const QImage image = p.paint();
        ASSERT_TRUE(p.context().translucentCellBackgroundAlpha);
        const QColor cell = QColor::fromRgba(image.pixel(cellPixels(p, 0, 0).center()));
        EXPECT_NEAR(cell.alphaF(), 0.5, 0.01);
        const QColor rest = QColor::fromRgba(image.pixel(cellPixels(p, 2, 0).center()));
        EXPECT_NEAR(rest.alphaF(), 0.5, 0.01);
        EXPECT_NE(cell.rgba(), rest.rgba());
        EXPECT_TRUE(allPixels(image, QRect(0, 34, 36, 5), rest.rgba()));
    }
}

TEST(TerminalContentPainter, NothingIsDrawnOutsideTheDirtyRectangle) {
    PaintFixture p(6, 3);
    p.feed(CSI + "41mabcdef\r\n" + CSI + "42mghijkl\r\n\x1b#3" + CSI + "44mmno");
    const QImage whole = p.paint();
    const QColor marker(255, 0, 255);
    // Line 1 exactly (which also visits line 2), a piece of line 1 two cells wide that cuts its
    // glyphs in half, and the right half of the double-height line 2.
    for (const FrameRect dirty :
         {FrameRect{0, 17, 54, 17}, FrameRect{13.5, 17, 18, 17}, FrameRect{27, 34, 27, 17}}) {
        SCOPED_TRACE(dirty.x);
        const QImage part = p.paint(dirty, marker);
        const QRect inside(int(dirty.x), int(dirty.y), int(std::ceil(dirty.maxX())) - int(dirty.x),
                           int(dirty.height));
        for (int y = 0; y < part.height(); ++y)
            for (int x = 0; x < part.width(); ++x) {
                const QRgb expected = inside.contains(x, y) ? whole.pixel(x, y) : marker.rgba();
                if (dirty.x == 13.5 && (x == inside.left() || x == inside.right()))
                    continue; // cut glyphs blend
                ASSERT_EQ(part.pixel(x, y), expected) << x << "," << y;
            }
    }
}

TEST(TerminalContentPainter, RunsThatCannotBeShapedKeepTheirBackgroundsAndDecorations) {
    // Fonts the text layer cannot shape with: no glyphs at all, yet every cell keeps its look.
    PaintFixture p(8, 1);
    const auto font = std::make_shared<test_support::FakeFontHandle>(3);
    p.host.state.fonts = FrameFontSet(font, font, font, font);
    p.feed(CSI + "41mab" + CSI + "0m " + CSI + "4mcd" + CSI + "0m e");
    const QImage image = p.paint();
    EXPECT_TRUE(allPixels(image, cellPixels(p, 0, 0, 2), rgbaOf(p.context().ansiColors[1])));
    EXPECT_TRUE(allPixels(image, cellPixels(p, 2, 0), rgbaOf(background)));
    EXPECT_TRUE(allPixels(image, cellPixels(p, 5, 0, 3), rgbaOf(background)));
    // The underline runs across both underlined cells.
    const QRect underlined = cellPixels(p, 3, 0, 2);
    int lines = 0;
    for (int y = underlined.top(); y <= underlined.bottom(); ++y)
        if (allPixels(image, QRect(underlined.left(), y, underlined.width(), 1), rgbaOf(foreground))) ++lines;
    EXPECT_EQ(lines, 1);
}

// A paint device that draws nothing and counts the straight lines painted on it.
class LineCountingDevice final : public QPaintDevice {
public:
    int lines() const { return engine_.lines; }
    QPaintEngine* paintEngine() const override { return &engine_; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            return 400;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(QPaintDevice::devicePixelRatioFScale());
        default:
            return 32;
        }
    }

private:
    struct Engine final : QPaintEngine {
        Engine() : QPaintEngine(AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawTextItem(const QPointF&, const QTextItem&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawRects(const QRectF*, int) override {}
        void drawLines(const QLineF*, int count) override { lines += count; }
        Type type() const override { return User; }
        int lines = 0;
    };
    mutable Engine engine_;
};

TEST(TerminalContentPainter, NeighbouringCellsDecoratedAlikeAreOneLineAcrossRuns) {
    struct Case {
        const char* name;
        std::string text;
        int lines;
    };
    const std::string red = CSI + "58:2::255:0:0m";
    const Case cases[] = {
        // Four runs of their own text colours under one underline colour, then another colour.
        {"one underline colour", CSI + "4m" + red + CSI + "31m=" + CSI + "32m=" + CSI + "33m=" + CSI + "34m=" +
                                     CSI + "58:2::0:0:255m=",
         2},
        // A double underline is two lines however many runs it spans.
        {"double", CSI + "4:2m" + red + CSI + "31m=" + CSI + "32m=" + CSI + "33m=", 2},
        // Strike-throughs take their run's text colour: one line per colour.
        {"strike-through", CSI + "9;31m==" + CSI + "32m=" + CSI + "31m=", 3},
        // A cell between them without the underline ends the line.
        {"interrupted", CSI + "4m" + red + CSI + "31m=" + CSI + "24m=" + CSI + "4m=", 2},
        // Glyphs that reach into the underline of the cell before them are drawn over it, as
        // every run's glyphs are over the decorations of the runs before: no line waits for them.
        {"glyphs in the band", CSI + "4m" + red + CSI + "31mW" + CSI + "32mW" + CSI + "33mW", 3},
    };
    for (const Case& c : cases) {
        PaintFixture p(8, 1);
        p.feed(c.text + CSI + "0m");
        LineCountingDevice device;
        QPainter painter(&device);
        TerminalContentPainter(p.host, p.builder, p.cache)
            .drawTerminalContents(painter, FrameRect{0, 0, p.host.bounds.width, p.host.bounds.height}, p.snapshot);
        painter.end();
        EXPECT_EQ(device.lines(), c.lines) << c.name;
    }
    // The line along the runs is unbroken, in the underline's colour.
    PaintFixture p(8, 1);
    p.feed(CSI + "4;58:2::255:0:0;31m==" + CSI + "32m==" + CSI + "0m");
    const QImage image = p.paint();
    const QRect cells = cellPixels(p, 0, 0, 4);
    int lines = 0;
    for (int y = cells.top(); y <= cells.bottom(); ++y)
        if (allPixels(image, QRect(cells.left(), y, cells.width(), 1), qRgba(255, 0, 0, 255))) ++lines;
    EXPECT_EQ(lines, 1);
}

TEST(TerminalContentPainter, GlyphsAreFittedToTheCellsTheFrameWasPreparedFor) {
    // The view's cells grew after the frame was made: the frame's glyphs keep the fit of the
    // frame's own cells, on the same baseline.
    PaintFixture p(4, 1, 1, {9, 17}, platform::FontFallbackList::fromFiles({fonts::sans}));
    p.feed("\U0001F600");
    const QRgb bg = rgbaOf(background);
    const QRect prepared = inkBox(p.paint(), QRect(0, 0, 36, 17), bg);
    ASSERT_FALSE(prepared.isEmpty());
    p.host.state.cellDimension = FrameSize{12, 17};
    EXPECT_EQ(inkBox(p.paint(), QRect(0, 0, 36, 17), bg), prepared);
}

TEST(TerminalContentPainter, ThePaintersStateIsItsCallersAgainAfterADraw) {
    // A row of box drawing (drawn without anti-aliasing) above a row of text (drawn with it), in
    // every render mode a row can have.
    for (const std::string mode : {"", "\x1b#6", "\x1b#3"}) {
        SCOPED_TRACE(mode);
        PaintFixture p(8, 2, 2);
        p.feed(mode + "\u2500\u2500\u2584\uE0B0\r\n" + mode + "ab" + CSI + "4mc");
        QImage image(32, 68, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setRenderHint(QPainter::TextAntialiasing, false);
        const QPen pen(QColor(1, 2, 3), 7);
        painter.setPen(pen);
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        TerminalContentPainter(p.host, p.builder, p.cache)
            .drawTerminalContents(painter, {0, 0, 72, 34}, p.snapshot);
        EXPECT_FALSE(painter.testRenderHint(QPainter::Antialiasing));
        EXPECT_FALSE(painter.testRenderHint(QPainter::TextAntialiasing));
        EXPECT_EQ(painter.pen(), pen);
        EXPECT_EQ(painter.compositionMode(), QPainter::CompositionMode_Multiply);
        EXPECT_FALSE(painter.hasClipping());
        EXPECT_TRUE(painter.transform().isIdentity());
    }
}

// Hands the digraph U+01C4 and the letter a to DejaVu Sans, placed as a one-cell icon.
class PainterSansIconProvider final : public TerminalGlyphFallbackProvider {
public:
    std::optional<TerminalGlyphPlacementPolicy> placementPolicy(char32_t s) const override {
        if (s != U'\u01C4' && s != U'a') return std::nullopt;
        return TerminalGlyphPlacementPolicy{
            TerminalGlyphPlacementPolicy::Placement::icon, 1, std::nullopt, {}};
    }
    FontReference fallbackFont(double pointSize) const override {
        return TextFontHandle::make(platform::TextFont::fromFile(fonts::sans, pointSize));
    }
};

TEST(TerminalContentPainter, AProvidersFontDrawsItsCharactersPlacedByItsPolicy) {
    PaintFixture p(4, 1, 2);
    p.host.state.glyphFallbackProvider = std::make_shared<PainterSansIconProvider>();
    p.feed("a\u01C4b");
    const QImage image = p.paint();
    const QRgb bg = rgbaOf(background);
    // The view's font has the letter a: drawn as without a provider.
    PaintFixture own(4, 1, 2);
    own.feed("a");
    EXPECT_TRUE(differingRows(image, own.paint(), cellPixels(p, 0, 0)).empty());
    // The digraph, over two cells wide in DejaVu Sans, shrinks into its one cell, centred both ways.
    const QRect cell = cellPixels(p, 1, 0);
    const QRect icon = inkBox(image, cell, bg);
    ASSERT_FALSE(icon.isEmpty());
    EXPECT_GE(icon.left(), cell.left());
    EXPECT_LE(std::abs((icon.left() - cell.left()) - (cell.right() - icon.right())), 2);
    EXPECT_LE(std::abs((icon.top() - cell.top()) - (cell.bottom() - icon.bottom())), 2);
    EXPECT_FALSE(allPixels(image, cellPixels(p, 2, 0), bg));
}

// A font with the underline metrics a test chooses.
class UnderlineFont final : public FontHandle {
public:
    UnderlineFont(double position, double thickness) : position_(position), thickness_(thickness) {}
    double pointSize() const override { return 14; }
    uint64_t hash() const override { return 7; }
    bool isEqual(const FontHandle& other) const override { return &other == this; }
    double underlinePosition() const override { return position_; }
    double underlineThickness() const override { return thickness_; }
    double ascent() const override { return 12; }
    double descent() const override { return 4; }
    double leading() const override { return 0; }
    bool hasGlyph(char32_t) const override { return false; }

private:
    double position_;
    double thickness_;
};

// Decorations drawn alone, without glyphs, into a transparent image.
struct DecorationCanvas {
    ImageHost host;
    SnapshotTextBuilder builder;
    CoreGraphicsRenderCache cache;
    QImage image;

    DecorationCanvas(double scale, double underlineThickness, int width = 40, int height = 24) {
        const auto font = std::make_shared<UnderlineFont>(-2, underlineThickness);
        host.state.fonts = FrameFontSet(font, font, font, font);
        host.state.renderingScale = scale;
        image = QImage(int(width * scale), int(height * scale), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        image.setDevicePixelRatio(scale);
    }
    void draw(const SnapshotTextAttributes& attributes, std::vector<QPointF> cells, double cellWidth) {
        QPainter painter(&image);
        TerminalContentPainter(host, builder, cache).drawRunAttributes(attributes, cells, cellWidth, painter);
    }
    bool inked(int x, int y) const { return qAlpha(image.pixel(x, y)) != 0; }
    std::vector<int> inkedRows() const {
        std::vector<int> rows;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (inked(x, y)) {
                    rows.push_back(y);
                    break;
                }
        return rows;
    }
    // Starts of the runs of ink along device row y.
    std::vector<int> runStarts(int y) const {
        std::vector<int> starts;
        for (int x = 0; x < image.width(); ++x)
            if (inked(x, y) && (x == 0 || !inked(x - 1, y))) starts.push_back(x);
        return starts;
    }
};

SnapshotTextAttributes underlined(UnderlineStyle style) {
    SnapshotTextAttributes a;
    a.underline = SnapshotTextUnderline{{1, 0, 0, 1}, style};
    return a;
}

TEST(TerminalContentPainter, UnderlineStylesDrawCellByCellWhereTheFontPutsThem) {
    // Scale 1, thickness 1: T = T1 = 1 and dashes of 2. The baseline at y 10.5 puts the line
    // (2 below it) on the middle of device row 12. Two cells of 10 points from x 0.
    const std::vector<QPointF> cells{{0, 10.5}, {10, 10.5}};
    {
        DecorationCanvas c(1, 1);
        c.draw(underlined(UnderlineStyle::single), cells, 10);
        EXPECT_EQ(c.inkedRows(), (std::vector<int>{12}));
        EXPECT_EQ(c.runStarts(12), (std::vector<int>{0}));
        EXPECT_TRUE(c.inked(19, 12));
        EXPECT_FALSE(c.inked(20, 12));
        EXPECT_EQ(c.image.pixel(5, 12), qRgba(255, 0, 0, 255));
    }
    {
        // The second line lies T + 1 below the first.
        DecorationCanvas c(1, 1);
        c.draw(underlined(UnderlineStyle::double_), cells, 10);
        EXPECT_EQ(c.inkedRows(), (std::vector<int>{12, 14}));
    }
    {
        // 2 on, 2 off, restarting at each cell's left edge: 10 is not a multiple of 4.
        DecorationCanvas c(1, 1);
        c.draw(underlined(UnderlineStyle::dashed), cells, 10);
        EXPECT_EQ(c.inkedRows(), (std::vector<int>{12}));
        // The dash from 8 runs on into the second cell's first dash.
        EXPECT_EQ(c.runStarts(12), (std::vector<int>{0, 4, 8, 14, 18}));
    }
    {
        // Round dots of T1 every 3 points (T1 on, 2 T1 off), restarting at each cell.
        DecorationCanvas c(1, 1);
        c.draw(underlined(UnderlineStyle::dotted), {{0, 10.5}, {11, 10.5}}, 11);
        const std::vector<int> starts = c.runStarts(12);
        ASSERT_EQ(starts.size(), 8u);
        for (size_t i = 1; i < 4; ++i) {
            EXPECT_EQ(starts[i] - starts[i - 1], 3);
            EXPECT_EQ(starts[i + 4] - starts[i + 3], 3);
        }
        EXPECT_EQ(starts[4] - starts[0], 11);
    }
    {
        // A wave of amplitude T1 and wavelength 4 about the line: the aliased stroke puts the
        // half-wave above the line on the line's row and the half below on the row under it,
        // and each cell starts its wave again at its left edge (x 10), going up.
        DecorationCanvas c(1, 1);
        c.draw(underlined(UnderlineStyle::curly), cells, 10);
        EXPECT_EQ(c.inkedRows(), (std::vector<int>{12, 13}));
        EXPECT_EQ(c.runStarts(12), (std::vector<int>{0, 4, 8, 14, 18}));
        EXPECT_EQ(c.runStarts(13), (std::vector<int>{2, 6, 12, 16}));
    }
}

TEST(TerminalContentPainter, SolidLinesJoinOnlyCellsThatTouchOnOneBaseline) {
    // Cells of 10 points: two that touch, one after a gap, one on another baseline (a row below).
    const std::vector<QPointF> cells{{0, 10.5}, {10, 10.5}, {30, 10.5}, {40, 20.5}};
    for (const UnderlineStyle style : {UnderlineStyle::single, UnderlineStyle::double_}) {
        SCOPED_TRACE(int(style));
        DecorationCanvas c(1, 1, 60, 30);
        c.draw(underlined(style), cells, 10);
        EXPECT_EQ(c.runStarts(12), (std::vector<int>{0, 30}));
        EXPECT_TRUE(c.inked(9, 12));
        EXPECT_TRUE(c.inked(10, 12));
        EXPECT_TRUE(c.inked(19, 12));
        EXPECT_FALSE(c.inked(20, 12));
        EXPECT_TRUE(c.inked(39, 12));
        EXPECT_FALSE(c.inked(40, 12));
        EXPECT_EQ(c.runStarts(22), (std::vector<int>{40}));
        EXPECT_FALSE(c.inked(39, 22));
    }
}

TEST(TerminalContentPainter, NeighbouringRunsOfOneBackgroundFillTheirCellsExactly) {
    // Two runs (other text colours) on one red background, in cells whose edges fall between
    // device pixels at scale 1, then a default one and a red one that does not touch them.
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        PaintFixture p(8, 1, scale, {8.5, 17});
        p.feed(CSI + "41;31m  " + CSI + "32m  " + CSI + "0m " + CSI + "41m " + CSI + "0m");
        const QImage image = p.paint();
        const QRgb red = rgbaOf(p.context().ansiColors[1]);
        EXPECT_TRUE(allPixels(image, cellPixels(p, 0, 0, 4), red));
        EXPECT_TRUE(allPixels(image, cellPixels(p, 4, 0), rgbaOf(background)));
        EXPECT_TRUE(allPixels(image, cellPixels(p, 5, 0), red));
        EXPECT_TRUE(allPixels(image, cellPixels(p, 6, 0, 2), rgbaOf(background)));
    }
}

TEST(TerminalContentPainter, DecorationThicknessSnapsToDevicePixels) {
    // Thickness 0.6: at scale 2, round(1.2) / 2 = 0.5 point, one device row; at scale 1 a whole
    // point. A thickness that rounds to no pixel still draws half a point.
    struct Case {
        double scale;
        double thickness;
        size_t rows;
    } cases[] = {{2, 0.6, 1}, {1, 0.6, 1}, {2, 1.6, 3}, {2, 0.1, 1}, {1, 0.1, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.scale << " " << k.thickness);
        DecorationCanvas c(k.scale, k.thickness);
        c.draw(underlined(UnderlineStyle::single), {{0, 10.25}}, 10);
        const std::vector<int> rows = c.inkedRows();
        if (k.scale == 1 && k.thickness == 0.1) {
            // Half a point at scale 1 is half a pixel: aliased, it may land on one row or none.
            EXPECT_LE(rows.size(), 1u);
            continue;
        }
        EXPECT_EQ(rows.size(), k.rows);
    }
}

TEST(TerminalContentPainter, StrikeThroughCrossesTheXHeightsMiddle) {
    DecorationCanvas c(2, 1);
    const platform::TextFontRef mono = platform::TextFont::fromFile(fonts::sansMono, 14);
    SnapshotTextAttributes a;
    a.font = TextFontHandle::make(mono);
    a.strikethroughColor = FrameColor{0, 0, 1, 1};
    c.draw(a, {{0, 16}, {9, 16}}, 9);
    const std::vector<int> rows = c.inkedRows();
    // T = round(2 x the font's thickness) / 2; the line's middle (x-height + T) / 2 above the
    // baseline.
    const double t = std::max(0.5, std::round(2 * mono->metrics().underlineThickness) / 2);
    ASSERT_EQ(rows.size(), size_t(std::lround(2 * t)));
    const double centre = 2 * (16 - (mono->metrics().xHeight + t) / 2);
    EXPECT_NEAR((rows.front() + rows.back() + 1) / 2.0, centre, 0.5 + 1e-9);
    EXPECT_EQ(c.runStarts(rows.front()), (std::vector<int>{0}));
    EXPECT_TRUE(c.inked(35, rows.front()));
}

TEST(TerminalContentPainter, CharactersTheFontLacksComeFromTheFallbackList) {
    PaintFixture p(6, 1, 1, {9, 17}, platform::FontFallbackList::fromFiles({fonts::sans}));
    p.feed("a\U0001F600b");
    const QImage image = p.paint();
    // The smiley is drawn (DejaVu Sans has it) in its two cells, and nothing reaches the next cell.
    EXPECT_FALSE(allPixels(image, cellPixels(p, 1, 0, 2), rgbaOf(background)));
    // Without the list the view's font draws its missing-glyph box there instead.
    PaintFixture withoutList(6, 1);
    withoutList.feed("a\U0001F600b");
    EXPECT_FALSE(differingRows(image, withoutList.paint(), cellPixels(p, 1, 0, 2)).empty());
    PaintFixture alone(6, 1, 1, {9, 17}, platform::FontFallbackList::fromFiles({fonts::sans}));
    alone.feed("a  b");
    EXPECT_TRUE(differingRows(image, alone.paint(), cellPixels(p, 3, 0)).empty());
    // Fitted to its two-column slot: all its ink inside the two cells, centred across them.
    PaintFixture fitted(4, 1, 1, {9, 17}, platform::FontFallbackList::fromFiles({fonts::sans}));
    fitted.feed("\U0001F600");
    const QImage fittedImage = fitted.paint();
    const QRect slot = cellPixels(fitted, 0, 0, 2);
    const QRect ink = inkBox(fittedImage, cellPixels(fitted, 0, 0, 4), rgbaOf(background));
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_TRUE(slot.contains(ink)) << ink.x() << "," << ink.width();
    EXPECT_LE(std::abs((ink.left() - slot.left()) - (slot.right() - ink.right())), 1);

    // A scalar no font of the list has: the view's font draws its missing-glyph box in that
    // cell, and the cells after it keep their places.
    PaintFixture missing(6, 1, 1, {9, 17}, platform::FontFallbackList::fromFiles({fonts::sans}));
    missing.feed("a\U000F0001b");
    const QImage missingImage = missing.paint();
    EXPECT_FALSE(allPixels(missingImage, cellPixels(missing, 1, 0), rgbaOf(background)));
    PaintFixture spaced(6, 1, 1, {9, 17}, platform::FontFallbackList::fromFiles({fonts::sans}));
    spaced.feed("a b");
    EXPECT_TRUE(differingRows(missingImage, spaced.paint(), cellPixels(missing, 2, 0)).empty());
}

TEST(TerminalContentPainter, OneColumnSymbolsFromAColourBitmapFontDrawInsideTheirCells) {
    // These symbols are one column wide and only the colour emoji font has them; fitting them into
    // one cell used to ask the font engine for a scaled colour bitmap, which overran its buffer.
    for (const char* symbol : {"\u23F8", "\u23FA", "\u23F1"}) {
        SCOPED_TRACE(symbol);
        PaintFixture p(5, 1, 2, {9, 17}, colorEmojiFallback());
        p.feed(std::string("x ") + symbol + " y");
        const QImage image = p.paint();
        const QRgb bg = rgbaOf(background);
        const QRect ink = inkBox(image, cellPixels(p, 1, 0, 3), bg);
        ASSERT_FALSE(ink.isEmpty());
        EXPECT_TRUE(cellPixels(p, 2, 0).contains(ink)) << ink.x() << "+" << ink.width();
        // The neighbours keep their places.
        PaintFixture plain(5, 1, 2);
        plain.feed("x   y");
        const QImage plainImage = plain.paint();
        for (int64_t column : {0, 4})
            EXPECT_TRUE(differingRows(image, plainImage, cellPixels(p, column, 0)).empty()) << column;
    }
}

} // namespace
} // namespace pallux

namespace pallux {
namespace {

// What `ls --color=always -l` prints for a folder with a file, a program, folders and a link.
const std::string lsOutput = "-rw-r--r-- 1 user user    0  a.txt\r\n"
                             "-rwxr-xr-x 1 user user    0  \x1b[0m\x1b[01;32mb.sh\x1b[0m\r\n"
                             "drwxr-xr-x 2 user user 4096  \x1b[01;34mdir1\x1b[0m\r\n"
                             "lrwxrwxrwx 1 user user    5  \x1b[01;36mlink\x1b[0m -> a.txt\r\n"
                             "drwxr-xr-x 2 user user 4096  \x1b[01;34msrc\x1b[0m\r\n";

// A `git log --graph --oneline --color=always` history with a merge.
const std::string gitGraphOutput = "*   \x1b[33m64e4499\x1b[m Merge branch 'topic'\r\n"
                                   "\x1b[31m|\x1b[m\x1b[32m\\\x1b[m  \r\n"
                                   "\x1b[31m|\x1b[m * \x1b[33m95db994\x1b[m Check the layers\r\n"
                                   "\x1b[31m|\x1b[m * \x1b[33m3d1cf85\x1b[m Describe the fonts\r\n"
                                   "* \x1b[32m|\x1b[m \x1b[33m2c3874e\x1b[m Name the table\r\n"
                                   "\x1b[32m|\x1b[m\x1b[32m/\x1b[m  \r\n"
                                   "* \x1b[33m8fcdf99\x1b[m Test the glyphs\r\n";

// A message box as `dialog --msgbox` draws it: a blue screen, a grey box with a drop shadow, its
// title, text and a highlighted button, in the line-drawing characters.
const std::string dialogScreen =
    "\x1b[0;44;37m\x1b[2J\x1b[1;1H\x1b[1m Settings\x1b[0;44m"
    "\x1b[3;4H\x1b[0;47;30m\u250C\u2500\u2500\u2500\u2524\x1b[1m Note \x1b[0;47;30m"
    "\u251C\u2500\u2500\u2500\u2500\u2500\u2500\u2510"
    "\x1b[4;4H\u2502 Saved the file. \u2502\x1b[40m  "
    "\x1b[5;4H\x1b[47;30m\u251C\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2524\x1b[40m  "
    "\x1b[6;4H\x1b[47;30m\u2502     \x1b[44;37;1m< OK >\x1b[0;47;30m      \u2502"
    "\x1b[40m  "
    "\x1b[7;4H\x1b[47;30m\u2514\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2518\x1b[40m  "
    "\x1b[8;6H\x1b[40m                   \x1b[0;44m";

// Whether a pixel is the text colour `ink` over `bg`, or an anti-aliased blend of the two.
bool isTextBlend(QRgb c, QRgb ink, QRgb bg) {
    if (c == ink || c == bg) return true;
    // The blend's weight from the channel that changes most, then every channel checked.
    const int channels[3][3] = {{qRed(c), qRed(bg), qRed(ink)},
                                {qGreen(c), qGreen(bg), qGreen(ink)},
                                {qBlue(c), qBlue(bg), qBlue(ink)}};
    int widest = 0;
    for (int i = 1; i < 3; ++i)
        if (std::abs(channels[i][2] - channels[i][1]) > std::abs(channels[widest][2] - channels[widest][1]))
            widest = i;
    const double t =
        double(channels[widest][0] - channels[widest][1]) / double(channels[widest][2] - channels[widest][1]);
    if (t < -0.02 || t > 1.02) return false;
    for (const auto& ch : channels)
        if (std::abs(ch[1] + t * (ch[2] - ch[1]) - ch[0]) > 3) return false;
    return true;
}

// Whether text in `area` is drawn in `ink` over `bg`: some pixels are exactly the ink, and every
// other pixel is the background or an anti-aliased blend of the two.
bool drawnInColour(const QImage& image, const QRect& area, QRgb ink, QRgb bg) {
    bool sawInk = false;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (c == ink) sawInk = true;
            if (!isTextBlend(c, ink, bg)) return false;
        }
    return sawInk;
}

// The pixels in `area` that text drawn in `ink` over `bg` cannot give: a picture's own colours.
int pixelsNotOfText(const QImage& image, const QRect& area, QRgb ink, QRgb bg) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += isTextBlend(image.pixel(x, y), ink, bg) ? 0 : 1;
    return count;
}

// With PALLUX_PAINTER_REVIEW_DIR set, the real-output pictures are saved there for a look.
void saveForReview(const QImage& image, const char* name) {
    if (const char* dir = std::getenv("PALLUX_PAINTER_REVIEW_DIR"))
        image.save(QString::fromUtf8(dir) + "/" + QString::fromUtf8(name) + ".png");
}

TEST(TerminalContentPainter, ColouredListingsAndGraphsDrawInTheirPaletteColours) {
    {
        PaintFixture p(44, 6, 2);
        p.feed(lsOutput);
        const QImage image = p.paint();
        saveForReview(image, "ls");
        const QRgb bg = rgbaOf(background);
        const auto& palette = p.context().ansiColors;
        // Bold with bright colours on: green, blue and cyan names in their bright palette entries.
        EXPECT_TRUE(drawnInColour(image, cellPixels(p, 29, 1, 4), rgbaOf(palette[10]), bg));
        EXPECT_TRUE(drawnInColour(image, cellPixels(p, 29, 2, 4), rgbaOf(palette[12]), bg));
        EXPECT_TRUE(drawnInColour(image, cellPixels(p, 29, 3, 4), rgbaOf(palette[14]), bg));
        EXPECT_TRUE(drawnInColour(image, cellPixels(p, 29, 0, 5), rgbaOf(foreground), bg));
        EXPECT_TRUE(drawnInColour(image, cellPixels(p, 37, 3, 5), rgbaOf(foreground), bg));
        EXPECT_TRUE(allPixels(image, cellPixels(p, 0, 5, 44), bg));
    }
    {
        PaintFixture p(40, 8, 2);
        p.feed(gitGraphOutput);
        const QImage image = p.paint();
        saveForReview(image, "git-graph");
        const QRgb bg = rgbaOf(background);
        const auto& palette = p.context().ansiColors;
        for (int64_t row : {1, 2, 3})
            EXPECT_TRUE(drawnInColour(image, cellPixels(p, 0, row), rgbaOf(palette[1]), bg)) << row;
        EXPECT_TRUE(drawnInColour(image, cellPixels(p, 1, 1), rgbaOf(palette[2]), bg));
        EXPECT_TRUE(drawnInColour(image, cellPixels(p, 4, 0, 7), rgbaOf(palette[3]), bg));
        EXPECT_TRUE(drawnInColour(image, cellPixels(p, 0, 0), rgbaOf(foreground), bg));
    }
}

TEST(TerminalContentPainter, PaletteRulesShowInThePaintedColours) {
    struct Case {
        const char* name;
        std::function<void(FrameViewState&)> options;
        std::string bytes;
        // Checks cell 0 of the painted row.
        std::function<void(const PaintFixture&, const QImage&)> check;
    };
    const auto textIn = [](auto colourOf) {
        return [colourOf](const PaintFixture& p, const QImage& image) {
            EXPECT_TRUE(drawnInColour(image, cellPixels(p, 0, 0), rgbaOf(colourOf(p)), rgbaOf(background)));
        };
    };
    const auto paletteText = [&](size_t i) {
        return textIn([i](const PaintFixture& p) { return p.context().ansiColors[i]; });
    };
    const auto brightOffCollapseOn = [](FrameViewState& s) {
        s.useBrightColors = false;
        s.collapseBrightColorsToBase = true;
    };
    const Case cases[] = {
        {"bold palette 3 with bright colours", [](FrameViewState&) {}, CSI + "1;33mB", paletteText(11)},
        {"palette 255 collapsed", brightOffCollapseOn, CSI + "38;5;255mW", paletteText(247)},
        {"palette 9 collapsed", brightOffCollapseOn, CSI + "91mR", paletteText(1)},
        {"inverse default colours",
         [](FrameViewState& s) {
             s.appearance.effectiveBackgroundColor = {0.1, 0.12, 0.15, 0.7};
             s.translucentCellBackgrounds = true;
         },
         CSI + "7mI",
         [](const PaintFixture& p, const QImage& image) {
             // The view's foreground fills the cell; the letter is the view's background, opaque.
             const QRect cell = cellPixels(p, 0, 0);
             EXPECT_EQ(image.pixel(cell.topLeft()), rgbaOf(foreground));
             EXPECT_TRUE(drawnInColour(image, cell, rgbaOf({0.1, 0.12, 0.15, 1}), rgbaOf(foreground)));
         }},
        {"minimum contrast", [](FrameViewState& s) { s.minimumContrastRatio = 4.5; }, CSI + "90;47mx\u2500",
         [](const PaintFixture& p, const QImage& image) {
             // Palette 8 on palette 7 is too faint: the letter is lifted, the line keeps palette 8.
             const FrameColor grey = p.context().ansiColors[8];
             const QRgb light = rgbaOf(p.context().ansiColors[7]);
             EXPECT_TRUE(drawnInColour(image, cellPixels(p, 0, 0),
                                       rgbaOf(withContrast(grey, 4.5, p.context().ansiColors[7])), light));
             EXPECT_FALSE(drawnInColour(image, cellPixels(p, 0, 0), rgbaOf(grey), light));
             const QRect line = cellPixels(p, 1, 0);
             int rows = 0;
             for (int y = line.top(); y <= line.bottom(); ++y)
                 if (allPixels(image, QRect(line.left(), y, line.width(), 1), rgbaOf(grey))) ++rows;
             EXPECT_GT(rows, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaintFixture p(4, 1, 2);
        c.options(p.host.state);
        p.feed(c.bytes);
        c.check(p, p.paint());
    }

    // The collapsed bright colour shows in the bold face: the same pixels as bold palette 1.
    PaintFixture bright(4, 1, 2), bold(4, 1, 2), plain(4, 1, 2);
    for (PaintFixture* p : {&bright, &bold, &plain})
        brightOffCollapseOn(p->host.state);
    bright.feed(CSI + "91mR");
    bold.feed(CSI + "1;31mR");
    plain.feed(CSI + "31mR");
    const QImage brightImage = bright.paint();
    EXPECT_TRUE(differingRows(brightImage, bold.paint(), cellPixels(bright, 0, 0)).empty());
    EXPECT_FALSE(differingRows(brightImage, plain.paint(), cellPixels(bright, 0, 0)).empty());
}

TEST(TerminalContentPainter, AWholeScreenOfRealOutputDrawsEveryCellInPlace) {
    // Text with a coloured name, a wide character the view's font has, a box-drawn frame and an
    // emoji only the fallback font has, through the parser, the snapshot and the row builder.
    PaintFixture p(12, 4, 2, {9, 17}, platform::FontFallbackList::fromFiles({fonts::sans}));
    p.feed("ls " + CSI + "1;34msrc" + CSI +
           "0m\r\n"
           "a\u2615b\r\n"
           "\u250C\u2500\u2500\u2510\r\n"
           "\U0001F600!");
    const QImage image = p.paint();
    saveForReview(image, "screen");
    const QRgb bg = rgbaOf(background);
    const auto& palette = p.context().ansiColors;
    const auto empty = [&](int64_t column, int64_t row, int64_t width) {
        return allPixels(image, cellPixels(p, column, row, width), bg);
    };
    // The ink of cells [column, column + width) of a row: present, and none in the cells around.
    const auto inkOf = [&](int64_t column, int64_t row, int64_t width) {
        return inkBox(image, cellPixels(p, column, row, width), bg);
    };

    EXPECT_TRUE(drawnInColour(image, cellPixels(p, 0, 0, 2), rgbaOf(foreground), bg));
    EXPECT_TRUE(empty(2, 0, 1));
    EXPECT_TRUE(drawnInColour(image, cellPixels(p, 3, 0, 3), rgbaOf(palette[12]), bg));
    EXPECT_TRUE(empty(6, 0, 6));

    // The cup in its two cells, centred across them, between the letters in theirs.
    for (int64_t column : {0, 3})
        EXPECT_FALSE(inkOf(column, 1, 1).isEmpty()) << column;
    const QRect cup = inkOf(1, 1, 2);
    const QRect cupCells = cellPixels(p, 1, 1, 2);
    ASSERT_FALSE(cup.isEmpty());
    EXPECT_LE(std::abs((cup.left() - cupCells.left()) - (cupCells.right() - cup.right())), 2);
    EXPECT_TRUE(empty(4, 1, 8));

    // The frame's top edge: one band of whole device rows from the corner's middle to the other's.
    const QRect edge = cellPixels(p, 0, 2, 4);
    std::vector<int> band;
    for (int y = edge.top(); y <= edge.bottom(); ++y)
        if (allPixels(image, QRect(cellPixels(p, 1, 2).left(), y, 2 * cellPixels(p, 1, 2).width(), 1),
                      rgbaOf(foreground)))
            band.push_back(y);
    ASSERT_FALSE(band.empty());
    EXPECT_EQ(band.back() - band.front() + 1, int(band.size()));
    for (int y : band)
        EXPECT_TRUE(
            allPixels(image,
                      QRect(cellPixels(p, 0, 2).center().x() + 1, y,
                            cellPixels(p, 3, 2).center().x() - cellPixels(p, 0, 2).center().x() - 1, 1),
                      rgbaOf(foreground)))
            << y;
    EXPECT_TRUE(empty(4, 2, 8));

    // The emoji from the fallback font in its two cells, centred; the "!" after it in its own cell.
    const QRect face = inkOf(0, 3, 2);
    const QRect faceCells = cellPixels(p, 0, 3, 2);
    ASSERT_FALSE(face.isEmpty());
    EXPECT_LE(std::abs((face.left() - faceCells.left()) - (faceCells.right() - face.right())), 2);
    EXPECT_TRUE(drawnInColour(image, cellPixels(p, 2, 3), rgbaOf(foreground), bg));
    PaintFixture alone(12, 4, 2);
    alone.feed("\r\n\r\n\r\n  !");
    EXPECT_TRUE(differingRows(image, alone.paint(), cellPixels(p, 2, 3, 10)).empty());
}

TEST(TerminalContentPainter, ADialogBoxJoinsItsLinesAndFillsItsColours) {
    PaintFixture p(30, 10, 2);
    p.feed(dialogScreen);
    const QImage image = p.paint();
    saveForReview(image, "dialog");
    const auto& palette = p.context().ansiColors;
    const QRgb blue = rgbaOf(palette[4]);
    const QRgb grey = rgbaOf(palette[7]);
    const QRgb black = rgbaOf(palette[0]);
    // The screen, the box, its shadow and the button fill their cells exactly.
    EXPECT_TRUE(allPixels(image, cellPixels(p, 0, 9, 30), blue));
    for (int64_t row = 3; row <= 6; ++row)
        EXPECT_TRUE(allPixels(image, cellPixels(p, 22, row, 2), black)) << row;
    EXPECT_TRUE(allPixels(image, cellPixels(p, 5, 7, 19), black));
    // The button: bold white on blue.
    EXPECT_TRUE(drawnInColour(image, cellPixels(p, 9, 5, 6), rgbaOf(palette[15]), blue));
    // The bottom border: one unbroken line from the middle of the corner on the left to the
    // middle of the corner on the right, the same device rows in every cell.
    const QRect bottom = cellPixels(p, 3, 6, 19);
    std::vector<int> lineRows;
    for (int y = bottom.top(); y <= bottom.bottom(); ++y)
        if (image.pixel(bottom.center().x(), y) == black) lineRows.push_back(y);
    ASSERT_FALSE(lineRows.empty());
    const int left = cellPixels(p, 3, 6).center().x() + 1;
    const int right = cellPixels(p, 21, 6).center().x() - 1;
    for (int y : lineRows)
        for (int x = left; x <= right; ++x)
            ASSERT_EQ(image.pixel(x, y), black) << x << "," << y;
    // The left border runs unbroken through the rows of the box.
    const int borderX = cellPixels(p, 3, 3).center().x();
    for (int y = cellPixels(p, 3, 3).top(); y <= cellPixels(p, 3, 5).bottom(); ++y)
        ASSERT_EQ(image.pixel(borderX, y), black) << y;
    // Inside the box, away from text and lines, the grey of the box.
    EXPECT_EQ(image.pixel(cellPixels(p, 20, 5).center()), grey);
}

TEST(TerminalContentPainter, EmojiPicturesComeFromTheColourFontInTheirTwoCells) {
    // DejaVu Sans has outlines of the smiley and the heart, and comes first for the view's font;
    // a cluster shown as a picture still comes from the colour font.
    const std::vector<std::pair<const char*, std::string>> clusters = {
        {"smiley", "\U0001F600"},
        {"heart with emoji selector", "\u2764\uFE0F"},
        {"family", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"},
    };
    for (const auto& [name, cluster] : clusters) {
        SCOPED_TRACE(name);
        PaintFixture p(5, 1, 2, {9, 17}, colorEmojiFallback());
        p.feed("a" + cluster + "b");
        const QImage image = p.paint();
        const QRect cells = cellPixels(p, 1, 0, 2);
        const QRect ink = inkBox(image, cellPixels(p, 0, 0, 5), rgbaOf(background));
        // Much of the picture has colours that the grey text over the background cannot give.
        EXPECT_GT(pixelsNotOfText(image, cells, rgbaOf(foreground), rgbaOf(background)),
                  cells.width() * cells.height() / 4);
        // Only the picture and the letters beside it: all of the picture's ink in its two cells.
        const QRect picture = inkBox(image, cells, rgbaOf(background));
        ASSERT_FALSE(picture.isEmpty());
        EXPECT_EQ(inkBox(image, cellPixels(p, 3, 0, 2), rgbaOf(background)),
                  inkBox(image, cellPixels(p, 3, 0), rgbaOf(background)));
        PaintFixture letters(5, 1, 2);
        letters.feed("a  b");
        const QImage lettersImage = letters.paint();
        for (int64_t column : {0, 3})
            EXPECT_TRUE(differingRows(image, lettersImage, cellPixels(p, column, 0)).empty()) << column;
        EXPECT_LE(std::abs((picture.left() - cells.left()) - (cells.right() - picture.right())), 2);
        EXPECT_TRUE(ink.isValid());
    }
    // A text presentation selector keeps the heart in the text fonts, monochrome.
    PaintFixture text(5, 1, 2, {9, 17}, colorEmojiFallback());
    text.feed("a\u2764\uFE0Eb");
    EXPECT_EQ(pixelsNotOfText(text.paint(), cellPixels(text, 1, 0), rgbaOf(foreground), rgbaOf(background)), 0);
}

} // namespace
} // namespace pallux
