// The terminal comes before any Qt header: Qt's "emit" keyword macro would break its logging
// interface.
#include "tests/support/TerminalFixture.h"

#include "engine/frame_qt/TerminalContentPainter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <string>
#include <vector>

#include "engine/frame_qt/GeometryGlyphPainter.h"
#include "engine/frame_qt/TextFontHandle.h"
#include "tests/support/DejaVuFonts.h"

namespace pallux {
namespace {

namespace fonts = platform::testing;
using testing::optionsOfSize;
using testing::TerminalFixture;

const std::string CSI = "\x1b[";
const FrameColor foreground{0.85, 0.85, 0.8, 1};
const FrameColor background{0.1, 0.12, 0.15, 1};

// The view as the painter sees it, with values a test sets.
struct ImageHost final : TerminalPainterHost {
    FrameViewState state;
    FrameSize bounds;
    bool reverse = false;
    bool hasLayer = true;

    std::optional<FrameSize> cellDimension() const override { return state.cellDimension; }
    FrameSize boundsSize() const override { return bounds; }
    double backingScaleFactor() const override { return state.renderingScale; }
    const FrameFontSet& fontSet() const override { return state.fonts; }
    FrameColor nativeForegroundColor() const override { return foreground; }
    FrameColor nativeBackgroundColor() const override { return background; }
    bool reverseColorsActive() const override { return reverse; }
    bool fontSmoothing() const override { return true; }
    std::optional<FrameColor> layerBackgroundColor() const override {
        return hasLayer ? std::optional<FrameColor>(background) : std::nullopt;
    }
    FrameViewState frameViewState() const override { return state; }
};

// A terminal, its snapshot and a painter for it, drawing into images of the whole view.
struct PaintFixture {
    TerminalFixture f;
    TerminalSnapshot snapshot;
    SnapshotSelectionState selection;
    ImageHost host;
    SnapshotTextBuilder builder;
    CoreGraphicsRenderCache cache;
    int64_t cols;
    int64_t rows;

    PaintFixture(int64_t cols, int64_t rows, double scale = 1, FrameSize cell = {9, 17},
                 std::shared_ptr<const platform::FontFallbackList> fallback = nullptr, double extraHeight = 0)
        : f(optionsOfSize(cols, rows)), cache(std::move(fallback)), cols(cols), rows(rows) {
        host.state.fonts = TextFontHandle::fontSet(
            platform::TextFontFaces::forFont(platform::TextFont::fromFile(fonts::sansMono, 14)));
        host.state.cellDimension = cell;
        host.state.renderingScale = scale;
        host.state.appearance.effectiveForegroundColor = foreground;
        host.state.appearance.effectiveBackgroundColor = background;
        host.state.appearance.selectedTextBackgroundColor = {0.2, 0.3, 0.8, 1};
        host.state.appearance.selectedTextForegroundColor = {1, 1, 0, 1};
        host.bounds = {cell.width * double(cols), cell.height * double(rows) + extraHeight};
        host.state.viewBounds = {0, 0, host.bounds.width, host.bounds.height};
        host.state.viewFrameHeight = host.bounds.height;
    }

    void feed(const std::string& bytes) {
        f.feed(bytes);
        refresh();
    }
    void refresh() {
        f.t().terminalLock().withLock([&] { snapshot.refresh(f.t(), host.state, selection, false); });
    }
    const SnapshotRenderContext& context() const { return *snapshot.renderContext(); }
    double scale() const { return host.state.renderingScale; }

    // The view painted with the dirty rectangle `dirty` (the whole view by default), over a
    // transparent image.
    QImage paint(std::optional<FrameRect> dirty = std::nullopt) {
        const double s = scale();
        QImage image(int(std::lround(host.bounds.width * s)), int(std::lround(host.bounds.height * s)),
                     QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        image.setDevicePixelRatio(s);
        QPainter painter(&image);
        TerminalContentPainter contentPainter(host, builder, cache);
        contentPainter.drawTerminalContents(
            painter, dirty.value_or(FrameRect{0, 0, host.bounds.width, host.bounds.height}), snapshot);
        painter.end();
        return image;
    }
};

QRgb rgbaOf(const FrameColor& color) {
    return toQColor(color).rgba();
}

// Device-pixel rectangle of a cell.
QRect cellPixels(const PaintFixture& p, int64_t column, int64_t row, int64_t width = 1) {
    const FrameSize cell = *p.host.cellDimension();
    const double s = p.scale();
    const int x0 = int(std::lround(cell.width * double(column) * s));
    const int x1 = int(std::lround(cell.width * double(column + width) * s));
    const int y0 = int(std::lround(cell.height * double(row) * s));
    const int y1 = int(std::lround(cell.height * double(row + 1) * s));
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

bool allPixels(const QImage& image, const QRect& area, QRgb value) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) != value) return false;
    return true;
}

// Device rows inside `area` where the two images differ.
std::vector<int> differingRows(const QImage& a, const QImage& b, const QRect& area) {
    std::vector<int> rows;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                rows.push_back(y);
                break;
            }
    return rows;
}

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

TEST(TerminalContentPainter, CharactersTheFontLacksComeFromTheFallbackList) {
    PaintFixture p(6, 1, 1, {9, 17}, platform::FontFallbackList::fromFiles({fonts::sans}));
    p.feed("a\U0001F600b");
    const QImage image = p.paint();
    // The smiley is drawn (DejaVu Sans has it) in its two cells, and nothing reaches the next cell.
    EXPECT_FALSE(allPixels(image, cellPixels(p, 1, 0, 2), rgbaOf(background)));
    PaintFixture alone(6, 1, 1, {9, 17}, platform::FontFallbackList::fromFiles({fonts::sans}));
    alone.feed("a  b");
    EXPECT_TRUE(differingRows(image, alone.paint(), cellPixels(p, 3, 0)).empty());
}

} // namespace
} // namespace pallux
