#pragma once

// Painting a terminal's screen into images in tests: a host with values a test sets, a terminal
// with its snapshot and painter, and the pixel questions the painter's tests ask of the images.

#include <QImage>
#include <QPainter>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/frame/CellColorMapping.h"
#include "engine/frame/SnapshotTextBuilder.h"
#include "engine/frame/TerminalSnapshot.h"
#include "engine/frame_qt/CoreGraphicsRenderCache.h"
#include "engine/frame_qt/GeometryGlyphPainter.h"
#include "engine/frame_qt/TerminalContentPainter.h"
#include "engine/frame_qt/TerminalPainterHost.h"
#include "engine/frame_qt/TextFontHandle.h"
#include "platform/text/FontFallback.h"
#include "tests/support/DejaVuFonts.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TestBytes.h"

namespace pallux::test_support {

inline const FrameColor foreground{0.85, 0.85, 0.8, 1};
inline const FrameColor background{0.1, 0.12, 0.15, 1};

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
    std::optional<FrameColor> layerBackgroundColor() const override {
        return hasLayer ? std::optional<FrameColor>(background) : std::nullopt;
    }
    FrameViewState frameViewState() const override { return state; }
    KittyPlacementImageCache* kittyPlacementImageCache() const override { return &kittyCache; }
    mutable KittyPlacementImageCache kittyCache;
};

// A terminal, its snapshot and a painter for it, drawing into images of the whole view.
// The sans face with the colour emoji face behind it.
inline std::shared_ptr<const platform::FontFallbackList> colorEmojiFallback() {
    return platform::FontFallbackList::fromFiles({platform::test_support::sans, platform::test_support::colorEmoji});
}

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
            platform::TextFontFaces::forFont(platform::TextFont::fromFile(platform::test_support::sansMono, 14)));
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

    // The view painted with the dirty rectangle `dirty` (the whole view by default), over an image
    // filled with `under` (transparent by default).
    QImage paint(std::optional<FrameRect> dirty = std::nullopt, QColor under = Qt::transparent) {
        const double s = scale();
        QImage image(int(std::lround(host.bounds.width * s)), int(std::lround(host.bounds.height * s)),
                     QImage::Format_ARGB32_Premultiplied);
        image.fill(under);
        image.setDevicePixelRatio(s);
        QPainter painter(&image);
        TerminalContentPainter contentPainter(host, builder, cache);
        contentPainter.drawTerminalContents(
            painter, dirty.value_or(FrameRect{0, 0, host.bounds.width, host.bounds.height}), snapshot);
        painter.end();
        return image;
    }
};

inline QRgb rgbaOf(const FrameColor& color) {
    return toQColor(color).rgba();
}

// Device-pixel rectangle of a cell.
inline QRect cellPixels(const PaintFixture& p, int64_t column, int64_t row, int64_t width = 1) {
    const FrameSize cell = *p.host.cellDimension();
    const double s = p.scale();
    const int x0 = int(std::lround(cell.width * double(column) * s));
    const int x1 = int(std::lround(cell.width * double(column + width) * s));
    const int y0 = int(std::lround(cell.height * double(row) * s));
    const int y1 = int(std::lround(cell.height * double(row + 1) * s));
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

inline bool allPixels(const QImage& image, const QRect& area, QRgb value) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) != value) return false;
    return true;
}

// Device rows inside `area` where the two images differ.
inline std::vector<int> differingRows(const QImage& a, const QImage& b, const QRect& area) {
    std::vector<int> rows;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                rows.push_back(y);
                break;
            }
    return rows;
}

// The bounding box of the pixels in `area` that are not `bg`.
inline QRect inkBox(const QImage& image, const QRect& area, QRgb bg) {
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) != bg) box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace pallux::test_support
