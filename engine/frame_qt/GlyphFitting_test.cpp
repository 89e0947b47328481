// The snapshot's headers come before any of Qt's, whose `emit` keyword would clash with them.
#include "engine/frame/SnapshotTextBuilder.h"
#include "engine/frame/TerminalSnapshot.h"
#include "tests/support/TerminalFixture.h"

#include "engine/frame_qt/GlyphFitting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <QImage>
#include <QPainter>

#include "engine/frame_qt/TextFontHandle.h"
#include "platform/text/FontFallback.h"
#include "platform/text/TextFontFaces.h"
#include "tests/support/DejaVuFonts.h"

namespace pallux {
namespace {

namespace fonts = platform::test_support;
using Placement = TerminalGlyphPlacementPolicy::Placement;

// DejaVu Sans Mono at 16 pixels as the view's four faces, with DejaVu Sans as the only substitute.
struct MonoView {
    platform::TextFontFaces faces = platform::TextFontFaces::fromFiles(
        fonts::sansMono, fonts::sansMonoBold, fonts::sansMonoOblique, fonts::sansMonoBoldOblique, 16);
    FrameFontSet fonts = TextFontHandle::fontSet(faces);
    std::shared_ptr<const platform::FontFallbackList> sansOnly =
        platform::FontFallbackList::fromFiles({fonts::sans});

    GlyphFitMetrics metrics(FrameSize cell) const { return GlyphFitMetrics::of(fonts, cell); }
};

// The ink of an image painted black on white: the bounding box of the pixels that are not white.
QRect inkOf(const QImage& image) {
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255)) ink |= QRect(x, y, 1, 1);
    return ink;
}

// Paints one shaped run whose glyphs all sit in the slot starting at screen column `column` of a
// one-row image, each glyph at the slot's origin on the baseline plus its fit, rounded to whole
// pixels.
QImage paintInCell(const platform::ShapedRun& run, const RunGlyphFits& fits, const GlyphFitMetrics& view,
                   int columns, int column) {
    const FrameSize cell = *view.cellSize;
    QImage image(int(std::ceil(cell.width * columns)), int(cell.height), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    std::vector<uint32_t> glyphs;
    std::vector<QPointF> positions;
    const double baseline = cell.height - view.baselineOffset();
    for (size_t k = 0; k < run.glyphs.size(); ++k) {
        const GlyphSlotFit& fit = fits.fits[k];
        glyphs.push_back(run.glyphs[k].glyph);
        positions.emplace_back(std::round(cell.width * column + fit.dx), std::round(baseline + fit.dy));
    }
    drawFittedGlyphs(painter, run.font, glyphs, positions, fits);
    painter.end();
    return image;
}

TEST(GlyphFitting, AWideCharacterFromTheFallbackFontIsFittedToItsTwoCells) {
    const MonoView v;
    const std::vector<platform::ShapedRun> runs =
        platform::shapeWithFallback(u"\U0001F600", v.faces.normal, v.sansOnly.get());
    ASSERT_EQ(runs.size(), 1u);
    const platform::ShapedRun& run = runs[0];
    EXPECT_TRUE(run.isFallback);
    EXPECT_EQ(run.font->filePath(), fonts::sans);
    ASSERT_EQ(run.glyphs.size(), 1u);
    EXPECT_FALSE(isPrimaryFont(v.fonts, *run.font));
    EXPECT_TRUE(isPrimaryFont(v.fonts, *v.faces.bold));

    // A cell the face was made for, and one too small for the glyph, which then shrinks into it.
    for (const FrameSize cell : {FrameSize{10, 19}, FrameSize{5, 9}}) {
        const GlyphFitMetrics view = v.metrics(cell);
        const int64_t ordinals[] = {0};
        const RunGlyphFits fits = fitShapedRun(view, v.fonts, run, ordinals, 1, 2, std::nullopt);
        EXPECT_EQ(fits.kind, RunFitKind::slot);
        ASSERT_EQ(fits.fits.size(), 1u);
        EXPECT_EQ(fits.fits[0], glyphSlotFit(view, *run.font, run.glyphs[0].glyph, 2));
        const QImage image = paintInCell(run, fits, view, 4, 2);
        // The ink stays in its two cells (antialiasing may touch one pixel more) and is centred.
        const QRect ink = inkOf(image);
        ASSERT_FALSE(ink.isEmpty());
        EXPECT_GE(ink.left(), 2 * cell.width - 1) << cell.width;
        EXPECT_LE(ink.right() + 1, 4 * cell.width + 1) << cell.width;
        EXPECT_GE(ink.top(), -1);
        EXPECT_LE(ink.bottom() + 1, cell.height + 1) << cell.width;
        EXPECT_NEAR((ink.left() + ink.right() + 1) / 2.0, 3 * cell.width, 1.5) << cell.width;
        if (cell.width == 5) {
            EXPECT_TRUE(fits.scaled);
            EXPECT_LT(fits.fits[0].scaleX, 1);
            EXPECT_NEAR((ink.top() + ink.bottom() + 1) / 2.0, cell.height / 2, 1.5);
        }
    }
}

TEST(GlyphFitting, ANarrowFallbackGlyphWiderThanItsCellShrinksToIt) {
    const MonoView v;
    const GlyphFitMetrics view = v.metrics({10, 19});
    // DejaVu Sans Mono lacks the digraph U+01C4, which DejaVu Sans draws 22.75 pixels wide.
    const std::vector<platform::ShapedRun> runs =
        platform::shapeWithFallback(u"a\u01C4b", v.faces.normal, v.sansOnly.get());
    ASSERT_EQ(runs.size(), 3u);
    const platform::ShapedRun& digraph = runs[1];
    ASSERT_TRUE(digraph.isFallback);
    ASSERT_EQ(digraph.glyphs.size(), 1u);
    const int64_t ordinals[] = {1};
    const RunGlyphFits fits = fitShapedRun(view, v.fonts, digraph, ordinals, 2, 1, std::nullopt);
    EXPECT_EQ(fits.kind, RunFitKind::fallback);
    const double advance = digraph.font->advance(digraph.glyphs[0].glyph);
    EXPECT_NEAR(advance, 22.75, 0.01);
    EXPECT_EQ(fits.fits[0], (GlyphSlotFit{0, 0, 10 / advance, 10 / advance}));
    const QImage image = paintInCell(digraph, fits, view, 3, 1);
    const QRect ink = inkOf(image);
    EXPECT_GE(ink.left(), 10);
    EXPECT_LE(ink.right() + 1, 21);

    // The view's own glyphs keep their place in one column, but one whose ink is wider than a
    // narrow cell shrinks into it rather than reach the next cell.
    const int64_t first[] = {0};
    const RunGlyphFits own = fitShapedRun(v.metrics({8, 19}), v.fonts, runs[0], first, 1, 1, std::nullopt);
    EXPECT_EQ(own.kind, RunFitKind::none);
    EXPECT_TRUE(own.scaled);
}

// Hands U+01C4 and the letter a to DejaVu Sans, placed as a one-cell icon.
class SansIconProvider final : public TerminalGlyphFallbackProvider {
public:
    static TerminalGlyphPlacementPolicy icon() { return {Placement::icon, 1, std::nullopt, {}}; }
    uint64_t cacheIdentity() const override { return 41; }
    std::optional<TerminalGlyphPlacementPolicy> placementPolicy(char32_t s) const override {
        if (s == U'\u01C4' || s == U'a') return icon();
        return std::nullopt;
    }
    FontReference fallbackFont(double pointSize) const override {
        return TextFontHandle::make(platform::TextFont::fromFile(fonts::sans, pointSize));
    }
};

// The first row of a terminal, built for drawing with the DejaVu view fonts.
struct RowFixture {
    MonoView v;
    test_support::TerminalFixture f{test_support::optionsOfSize(10, 2)};
    FrameViewState state;
    SnapshotSelectionState selection;
    TerminalSnapshot snapshot;
    SnapshotTextBuilder builder;

    RowFixture() {
        state.fonts = v.fonts;
        state.cellDimension = {10, 19};
        state.appearance.effectiveForegroundColor = {0, 0, 0, 1};
        state.appearance.effectiveBackgroundColor = {1, 1, 1, 1};
    }
    ViewLineSegment firstSegment(const std::string& bytes) {
        f.feed(bytes);
        f.t().terminalLock().withLock([&] { snapshot.refresh(f.t(), state, selection, false); });
        ViewLineInfo info =
            builder.buildAttributedString(*snapshot.rows()[0], snapshot.yDisp(), *snapshot.renderContext());
        return info.segments.at(0);
    }
};

// The fits of a run of `segment` shaped in `shaped`, as the row painter asks for them.
RunGlyphFits fitsInSegment(const GlyphFitMetrics& view, const FrameFontSet& fonts,
                           const ViewLineSegment& segment, const ViewLineRun& run,
                           const platform::ShapedRun& shaped) {
    const CellOrdinalRange cells = segment.cellOrdinals(int64_t(shaped.start), int64_t(shaped.length));
    return fitShapedRun(view, fonts, shaped, glyphCellOrdinals(segment, shaped), cells.upperBound,
                        segment.columnWidth, run.attributes->glyphPolicy);
}

const ViewLineRun& runAt(const ViewLineSegment& segment, int64_t at) {
    for (const ViewLineRun& run : segment.runs)
        if (at >= run.location && at < run.location + run.length) return run;
    ADD_FAILURE() << "no run at " << at;
    return segment.runs.front();
}

TEST(GlyphFitting, AProvidersFontAndPolicyReachTheFit) {
    RowFixture r;
    auto provider = std::make_shared<SansIconProvider>();
    r.state.glyphFallbackProvider = provider;
    const ViewLineSegment segment = r.firstSegment("a\xC7\x84");
    const GlyphFitMetrics view = GlyphFitMetrics::of(r.v.fonts, r.state.cellDimension);

    // The view's font has the letter a: no fallback, though the provider offers one.
    const ViewLineRun& letter = runAt(segment, 0);
    EXPECT_EQ(letter.attributes->font, r.v.fonts.normal());
    EXPECT_FALSE(letter.attributes->glyphPolicy);

    const ViewLineRun& digraph = runAt(segment, 1);
    ASSERT_EQ(digraph.length, 1);
    EXPECT_EQ(TextFontHandle::textFont(digraph.attributes->font)->filePath(), fonts::sans);
    ASSERT_EQ(digraph.attributes->glyphPolicy, SansIconProvider::icon());
    // Shaped in the run's font, as the painter does.
    const platform::ShapedRun shaped = platform::shapeRun(TextFontHandle::textFont(digraph.attributes->font),
                                                          segment.text, size_t(digraph.location), 1);
    EXPECT_EQ(glyphCellOrdinals(segment, shaped), (std::vector<int64_t>{1}));
    const RunGlyphFits fits = fitsInSegment(view, r.v.fonts, segment, digraph, shaped);
    EXPECT_EQ(fits.kind, RunFitKind::policy);
    EXPECT_EQ(fits.fits.at(0),
              glyphSlotFit(view, *shaped.font, shaped.glyphs[0].glyph, 1, SansIconProvider::icon()));
    EXPECT_TRUE(fits.scaled);
    // The icon sits in its one cell, centred both ways.
    const QImage image = paintInCell(shaped, fits, view, 3, 1);
    const QRect ink = inkOf(image);
    EXPECT_GE(ink.left(), 9);
    EXPECT_LE(ink.right() + 1, 21);
    EXPECT_NEAR((ink.left() + ink.right() + 1) / 2.0, 15, 1);
    EXPECT_NEAR((ink.top() + ink.bottom() + 1) / 2.0, 9.5, 1);
}

TEST(GlyphFitting, ACharacterNoFontHasKeepsItsCell) {
    RowFixture r;
    const ViewLineSegment segment = r.firstSegment("a\xF4\x8F\xBF\xBD"
                                                   "b"); // U+10FFFD
    EXPECT_EQ(segment.text.substr(0, 4), u"a\U0010FFFDb");
    EXPECT_EQ(
        std::vector<int64_t>(segment.utf16ToCellOrdinal.begin(), segment.utf16ToCellOrdinal.begin() + 4),
        (std::vector<int64_t>{0, 1, 1, 2}));
    // Not in the list's font either: the view's font keeps it and draws its missing-glyph box.
    const std::vector<platform::ShapedRun> runs = platform::shapeWithFallback(
        std::u16string_view(segment.text).substr(0, 4), r.v.faces.normal, r.v.sansOnly.get());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0].isFallback);
    ASSERT_EQ(runs[0].glyphs.size(), 3u);
    EXPECT_EQ(runs[0].glyphs[1].glyph, 0u);
    EXPECT_EQ(glyphCellOrdinals(segment, runs[0]), (std::vector<int64_t>{0, 1, 2}));
    const GlyphFitMetrics view = GlyphFitMetrics::of(r.v.fonts, r.state.cellDimension);
    const RunGlyphFits fits = fitsInSegment(view, r.v.fonts, segment, segment.runs.at(0), runs[0]);
    EXPECT_EQ(fits.kind, RunFitKind::none);
    // The box alone, at its cell's origin, stays inside that cell.
    platform::ShapedRun box = runs[0];
    box.glyphs = {runs[0].glyphs[1]};
    const QImage image = paintInCell(box, {RunFitKind::none, {GlyphSlotFit::identity()}, false}, view, 3, 1);
    const QRect ink = inkOf(image);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left(), 10);
    EXPECT_LE(ink.right() + 1, 20);
}

TEST(GlyphFitting, FittedGlyphsAreDrawnAtTheirScaleAboutTheirOrigin) {
    // "A" at 16 pixels with its origin at (4, 20) of a white canvas: a uniform half, a squash to
    // half the height, and no scale, which draws the run as it is.
    const platform::TextFontRef font = platform::TextFont::fromFile(fonts::sansMono, 16);
    const uint32_t glyph = font->glyphIndex(U'A');
    auto drawn = [&](GlyphSlotFit fit) {
        QImage image(40, 30, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setPen(Qt::black);
        const uint32_t glyphs[] = {glyph};
        const QPointF at[] = {{4, 20}};
        drawFittedGlyphs(painter, font, glyphs, at, {RunFitKind::slot, {fit}, fit.isScaled()});
        painter.end();
        return inkOf(image);
    };
    const QRect plain = drawn(GlyphSlotFit::identity());
    ASSERT_FALSE(plain.isEmpty());
    EXPECT_EQ(plain.bottom() + 1, 20);
    struct Case {
        double scaleX, scaleY;
    } cases[] = {{0.5, 0.5}, {1, 0.5}, {0.5, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.scaleX << " x " << c.scaleY);
        const QRect scaled = drawn({0, 0, c.scaleX, c.scaleY});
        EXPECT_NEAR(scaled.width(), plain.width() * c.scaleX, 1.5);
        EXPECT_NEAR(scaled.height(), plain.height() * c.scaleY, 1.5);
        // It still stands on the baseline, from about the same left bearing.
        EXPECT_NEAR(scaled.bottom(), plain.bottom(), 1);
        EXPECT_NEAR(scaled.left() - 4, (plain.left() - 4) * c.scaleX, 1);
    }
}

TEST(GlyphFitting, PointsSnapToTheDevicePixelsOfThePaintersTransform) {
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    std::vector<QPointF> points{{8.3, 2.6}, {1.24, -0.26}};
    snapToDevicePixels(painter, points);
    EXPECT_EQ(points, (std::vector<QPointF>{{8, 3}, {1, 0}}));
    // Two device pixels per point and a shift of a quarter point: halves of points, shifted back.
    painter.translate(0.25, 0);
    painter.scale(2, 2);
    points = {{8.3, 2.6}};
    snapToDevicePixels(painter, points);
    EXPECT_EQ(points, (std::vector<QPointF>{{8.375, 2.5}}));
    // A transform that cannot be inverted leaves them alone.
    painter.scale(0, 1);
    snapToDevicePixels(painter, points);
    EXPECT_EQ(points, (std::vector<QPointF>{{8.375, 2.5}}));
}

TEST(GlyphFitting, GlyphCellOrdinalsReadTheSegmentsMap) {
    ViewLineSegment segment;
    segment.utf16ToCellOrdinal = {0, 1, 1, 2};
    platform::ShapedRun run;
    for (size_t cluster : {0, 1, 2, 3, 9})
        run.glyphs.push_back({7, cluster, 0, 0, 0});
    // A cluster past the map's end reads its last entry; an empty map gives cell 0.
    EXPECT_EQ(glyphCellOrdinals(segment, run), (std::vector<int64_t>{0, 1, 1, 2, 2}));
    segment.utf16ToCellOrdinal.clear();
    EXPECT_EQ(glyphCellOrdinals(segment, run), std::vector<int64_t>(5, 0));
}

} // namespace
} // namespace pallux
