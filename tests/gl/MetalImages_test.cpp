// Pictures on the GPU: kitty and row-picture textures read back from GL, and whole frames with
// kitty placements and img2sixel's output read back from the framebuffer.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "engine/frame/TerminalSnapshot.h"
#include "engine/frame_qt/TerminalViewQtImage.h"
#include "engine/frame_qt/TextFontHandle.h"
#include "engine/metal/MetalImages.h"
#include "engine/metal/MetalRowCache.h"
#include "engine/metal/MetalTerminalRenderer.h"
#include "engine/view/TerminalView.h"
#include "engine/view/ViewTestSupport.h"
#include "tests/gl/MetalGlTestSupport.h"
#include "tests/support/KittyGraphicsFixture.h"
#include "tests/support/TerminalFixture.h"

namespace pallux {
namespace {

// A texture's texels, row 0 first, four bytes each.
std::vector<uint8_t> texels(MetalDevice& device, uint32_t texture, int64_t width, int64_t height) {
    std::vector<uint8_t> out(size_t(width * height * 4));
    auto& gl = device.gl();
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    return out;
}

struct Textures {
    std::shared_ptr<MetalDevice> device = MetalDevice::create();
    std::unique_ptr<MetalImageTextures> textures;
    KittyGraphicsRenderSnapshot kitty;
    Textures() {
        EXPECT_TRUE(device && device->makeCurrent());
        textures = std::make_unique<MetalImageTextures>(device);
    }
    KittyGraphicsRenderImage& image(uint32_t id, int64_t width, int64_t height, std::vector<uint8_t> rgba) {
        KittyGraphicsRenderImage& image = kitty.imagesById[id];
        image.imageId = id;
        image.width = width;
        image.height = height;
        image.rgba = std::make_shared<const std::vector<uint8_t>>(std::move(rgba));
        return image;
    }
};

TEST(MetalImageTextures, KittyImagesUploadPremultipliedBottomRowFirstAndAreMadeOncePerContent) {
    Textures t;
    // Top row opaque red, bottom row white at alpha 128.
    t.image(1, 2, 2, {255, 0, 0, 255, 255, 0, 0, 255, 255, 255, 255, 128, 255, 255, 255, 128});
    const auto texture = t.textures->kittyTexture(1, t.kitty);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->width, 2);
    EXPECT_EQ(texture->height, 2);
    EXPECT_EQ(texels(*t.device, texture->name, 2, 2),
              (std::vector<uint8_t>{128, 128, 128, 128, 128, 128, 128, 128, 255, 0, 0, 255, 255, 0, 0, 255}));
    EXPECT_EQ(t.textures->kittyTexture(1, t.kitty)->name, texture->name);

    // New pixels make a new texture; an image that left the snapshot loses its texture.
    t.kitty.imagesById[1].contentGeneration = 7;
    t.kitty.imagesById[1].rgba = std::make_shared<const std::vector<uint8_t>>(16, 255);
    const auto remade = t.textures->kittyTexture(1, t.kitty);
    ASSERT_TRUE(remade);
    EXPECT_EQ(texels(*t.device, remade->name, 2, 2), std::vector<uint8_t>(16, 255));
    t.textures->prune(t.kitty);
    EXPECT_EQ(t.textures->kittyCount(), 1u);
    t.textures->prune({});
    EXPECT_EQ(t.textures->kittyCount(), 0u);
}

// Pixels a program sent are checked before anything reads them: a byte count other than
// width x height x 4 (or a product that overflows) and a side above the largest texture give no
// texture. Run under the address checks, a read past the short buffers fails here.
TEST(MetalImageTextures, ImagesWhoseBytesDoNotMatchTheirSizeOrThatExceedTheLargestTextureGetNone) {
    Textures t;
    const int64_t largest = t.device->maxTextureSize();
    ASSERT_GT(largest, 0);
    struct Case {
        const char* name;
        int64_t width, height;
        size_t bytes;
    };
    for (const Case& c : {Case{"one byte short", 2, 2, 15}, Case{"one byte over", 2, 2, 17}, Case{"empty", 3, 1, 0},
                          Case{"product overflows", int64_t(1) << 62, 4, 16}, Case{"negative", -2, -2, 16},
                          Case{"wider than the largest texture", largest + 1, 1, size_t(largest + 1) * 4}}) {
        t.image(5, c.width, c.height, std::vector<uint8_t>(c.bytes, 200));
        EXPECT_FALSE(t.textures->kittyTexture(5, t.kitty)) << c.name;
        EXPECT_EQ(t.textures->upload(*t.kitty.imagesById[5].rgba, c.width, c.height), 0u) << c.name;
    }
    t.kitty.imagesById[5].rgba.reset();
    EXPECT_FALSE(t.textures->kittyTexture(5, t.kitty));
    EXPECT_EQ(t.textures->kittyCount(), 0u);
}

TEST(MetalImageTextures, RowPicturesAreMirroredAndLeaveTheCacheWithTheirPicture) {
    Textures t;
    QImage strip(1, 2, QImage::Format_ARGB32_Premultiplied);
    strip.setPixel(0, 0, qRgba(255, 0, 0, 255));
    strip.setPixel(0, 1, qRgba(0, 0, 128, 128));
    auto picture = std::make_shared<const TerminalViewQtImage>(strip, 1, 2, 0);
    auto slice = std::make_shared<SnapshotImage>(picture, 1, 2, 0);
    const uint32_t texture = t.textures->texture(*slice);
    ASSERT_NE(texture, 0u);
    EXPECT_EQ(texels(*t.device, texture, 1, 2), (std::vector<uint8_t>{0, 0, 128, 128, 255, 0, 0, 255}));
    // Another row's copy of the same picture shares its texture.
    EXPECT_EQ(t.textures->texture(SnapshotImage(picture, 1, 2, 3)), texture);
    t.textures->prune(t.kitty);
    EXPECT_EQ(t.textures->rowPictureCount(), 1u);
    slice.reset();
    picture.reset();
    t.textures->prune(t.kitty);
    EXPECT_EQ(t.textures->rowPictureCount(), 0u);
}

constexpr int imageCellW = 10;
constexpr int imageCellH = 20;

// A terminal drawn by the renderer's row-cache pass into a framebuffer of its size, cells of
// 10 x 20 points at scale 1.
struct PictureFrame {
    int64_t cols, rows;
    Terminal& terminal;
    std::shared_ptr<TerminalSnapshot> snapshot;
    FrameViewState state;
    SnapshotSelectionState selection;
    MetalRenderTarget target;
    std::unique_ptr<MetalTerminalRenderer> renderer;

    PictureFrame(Terminal& terminal, int64_t cols, int64_t rows)
        : cols(cols), rows(rows), terminal(terminal), target(cols * imageCellW, rows * imageCellH) {
        auto font = TextFontHandle::make(platform::TextFont::fromFile(notoMonoPath, 14));
        state.fonts = FrameFontSet(font, font, font, font);
        state.cellDimension = {double(imageCellW), double(imageCellH)};
        state.viewBounds = {0, 0, double(cols * imageCellW), double(rows * imageCellH)};
        state.appearance.effectiveForegroundColor = {1, 1, 1, 1};
        state.appearance.effectiveBackgroundColor = {0, 0, 0, 1};
        renderer = std::make_unique<MetalTerminalRenderer>(target, std::make_unique<MetalRowCachePass>(testFallbackFonts()));
    }
    // The cursor is hidden: these frames are about the pictures and the cells beneath them.
    QImage draw(const std::string& bytes = {}) {
        terminal.terminalLock().withLock([&] {
            terminal.feed("\x1b[?25l" + bytes);
            snapshot = std::make_shared<TerminalSnapshot>();
            snapshot->refresh(terminal, state, selection, false);
        });
        renderer->setPreparedSnapshot(snapshot, *snapshot->renderContext());
        renderer->render(nullptr);
        EXPECT_TRUE(renderer->waitForFrameInFlight(FrameRenderer::Clock::now() + std::chrono::seconds(10)));
        return target.readPixels();
    }
};

// A kitty terminal of cols x rows whose cells measure 10 x 20 pixels.
struct KittyFrame {
    test_support::TerminalFixture f;
    PictureFrame frame;
    KittyFrame(int64_t cols, int64_t rows) : f(test_support::optionsOfSize(cols, rows, 50)), frame(f.t(), cols, rows) {
        f.host->cellPixels = TerminalDelegate::CellSize{imageCellW, imageCellH};
    }
    static std::string command(const std::string& control, const std::vector<uint8_t>& payload) {
        return "\x1b_G" + control + ";" + test_support::base64(payload) + "\x1b\\";
    }
};

using Pixel = std::array<int, 4>;
bool allPixels(const QImage& image, QRect rect, Pixel expected) {
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (pixelAt(image, x, y) != expected) {
                ADD_FAILURE() << x << "," << y << " is " << pixelAt(image, x, y)[0] << "," << pixelAt(image, x, y)[1]
                              << "," << pixelAt(image, x, y)[2];
                return false;
            }
    return true;
}
const Pixel black{0, 0, 0, 255};
const Pixel green{0, 255, 0, 255};

TEST(MetalImageFrames, TheZIndexPutsAPlacementUnderBackgroundsUnderTextOrOverText) {
    // Cell 0 has an explicit background, cell 1 a letter on the default background; the green
    // placement covers both.
    const std::string cells = "\x1b[41m \x1b[0mM";
    struct Case {
        int32_t z;
        bool underBackground;
        bool textShows;
    };
    for (const Case c : {Case{-1'073'741'825, true, true}, Case{-1'073'741'824, false, true}, Case{0, false, false}}) {
        SCOPED_TRACE(c.z);
        KittyFrame plain(4, 2);
        const QImage text = plain.frame.draw(cells);
        KittyFrame k(4, 2);
        const QImage image = k.frame.draw(cells + "\x1b[H" +
                                          KittyFrame::command("a=T,q=2,i=1,f=32,s=2,v=1,c=2,r=1,C=1,z=" +
                                                                  std::to_string(c.z),
                                                              test_support::solidPixels(2, 1, 0x00ff00ffu)));
        const Pixel red = pixelAt(text, 2, 2);
        ASSERT_NE(red, black);
        EXPECT_TRUE(allPixels(image, QRect(0, 0, imageCellW, imageCellH), c.underBackground ? red : green));
        bool inkShows = false;
        for (int y = 0; y < imageCellH; ++y)
            for (int x = imageCellW; x < 2 * imageCellW; ++x) {
                if (pixelAt(text, x, y) == black)
                    EXPECT_EQ(pixelAt(image, x, y), green) << x << "," << y;
                else if (pixelAt(image, x, y) != green)
                    inkShows = true;
            }
        EXPECT_EQ(inkShows, c.textShows);
        EXPECT_TRUE(allPixels(image, QRect(2 * imageCellW, 0, 2 * imageCellW, 2 * imageCellH), black));
    }
}

TEST(MetalImageFrames, APictureWithoutCellCountsKeepsItsOwnSizeAndOneCountKeepsItsProportions) {
    for (const test_support::KittySizingCase& c : test_support::kittySizingCases) {
        SCOPED_TRACE(c.name());
        KittyFrame k(4, 3);
        const QImage image = k.frame.draw(c.command());
        int64_t wrong = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                wrong += pixelAt(image, x, y) != (c.covers(x, y) ? green : black) ? 1 : 0;
        EXPECT_EQ(wrong, 0);
    }
}

TEST(MetalImageFrames, EachRowOfATallPlacementDrawsItsOwnThirdInEitherBufferingMode) {
    KittyFrame k(2, 4);
    // Three bands of 10 image rows, drawn 60 points high over three rows.
    std::vector<uint8_t> bands;
    for (uint32_t colour : {0xff0000ffu, 0x00ff00ffu, 0x0000ffffu})
        for (const uint8_t byte : test_support::solidPixels(10, 10, colour))
            bands.push_back(byte);
    const QImage image = k.frame.draw(KittyFrame::command("a=T,q=2,i=1,f=32,s=10,v=30,c=1,r=3,C=1", bands));
    ASSERT_EQ(k.frame.renderer->imageTextures().kittyCount(), 1u);
    // Inside each band (away from the filtered seams) one colour; the fourth row stays empty.
    EXPECT_TRUE(allPixels(image, QRect(0, 2, imageCellW, 16), Pixel{255, 0, 0, 255}));
    EXPECT_TRUE(allPixels(image, QRect(0, 22, imageCellW, 16), green));
    EXPECT_TRUE(allPixels(image, QRect(0, 42, imageCellW, 16), Pixel{0, 0, 255, 255}));
    EXPECT_TRUE(allPixels(image, QRect(0, 60, 2 * imageCellW, imageCellH), black));
    EXPECT_TRUE(allPixels(image, QRect(imageCellW, 0, imageCellW, 60), black));
    k.frame.state.metalBufferingMode = MetalBufferingMode::perFrameAggregated;
    EXPECT_EQ(k.frame.draw(), image);
    k.frame.state.metalBufferingMode = MetalBufferingMode::perRowPersistent;
    EXPECT_EQ(k.frame.draw(), image);
}

// The same picture through placeholder cells of a virtual placement and as a real placement: the
// cells show it letter-boxed in their grid, the real placement stretched over its rectangle.
TEST(MetalImageFrames, PlaceholderCellsShowTheirPieceLetterBoxed) {
    KittyFrame k(4, 2);
    // 100 x 50, left half red, right half blue; a virtual placement on a 2 x 1 grid.
    std::vector<uint8_t> halves;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x)
            for (const uint8_t byte : test_support::solidPixels(1, 1, x < 50 ? 0xff0000ffu : 0x0000ffffu))
                halves.push_back(byte);
    const std::string placeholder = "\xf4\x8e\xbb\xae";
    const QImage image = k.frame.draw(KittyFrame::command("q=2,i=5,f=32,s=100,v=50", halves) + "\x1b_Ga=p,q=2,i=5,U=1,c=2,r=1\x1b\\" +
                                      "\x1b[38;5;5m" + placeholder + placeholder + placeholder + "\x1b[m\x1b[2;1H" +
                                      "\x1b_Ga=p,q=2,i=5,c=2,r=1,C=1\x1b\\");
    const Pixel red{255, 0, 0, 255};
    const Pixel blue{0, 0, 255, 255};
    // The 2 x 1 grid is 20 x 20 points; the picture fits it 20 x 10, from y 5 to 15.
    for (const int cell : {0, 1}) {
        SCOPED_TRACE(cell);
        const int x = cell * imageCellW;
        EXPECT_TRUE(allPixels(image, QRect(x, 0, imageCellW, 5), black));
        EXPECT_TRUE(allPixels(image, QRect(x, 15, imageCellW, 5), black));
        EXPECT_TRUE(allPixels(image, QRect(x + 1, 6, imageCellW - 2, 8), cell == 0 ? red : blue));
        EXPECT_TRUE(allPixels(image, QRect(x + 1, 21, imageCellW - 2, 18), cell == 0 ? red : blue));
    }
    // The third placeholder cell lies outside the grid.
    EXPECT_TRUE(allPixels(image, QRect(2 * imageCellW, 0, 2 * imageCellW, imageCellH), black));
}

// What a program writes to its output, as it would write it in a pane.
std::string outputOf(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30'000))
        return {};
    return process.readAllStandardOutput().toStdString();
}

// img2sixel's picture through the sixel decoder and the view's strips, drawn by the GPU: red over
// blue, 20 x 40 pixels, two rows of strips from the top-left cell.
TEST(MetalImageFrames, Img2sixelOutputShowsThroughTheGpuRenderer) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QImage picture(20, 40, QImage::Format_RGB32);
    picture.fill(Qt::red);
    for (int y = 20; y < 40; ++y)
        for (int x = 0; x < 20; ++x)
            picture.setPixel(x, y, qRgb(0, 0, 255));
    const QString png = folder.filePath("p.png");
    ASSERT_TRUE(picture.save(png));
    const std::string sixel = outputOf("img2sixel", {png});
    ASSERT_FALSE(sixel.empty());

    TerminalOptions options = TerminalOptions::defaultOptions();
    options.cols = 4;
    options.rows = 3;
    TerminalView view(nullptr, test_support::testFont(), options);
    view.crossThreadState().withLock([](TerminalViewCrossThreadState& state) {
        state.cachedCellPointSize = FrameSize{imageCellW, imageCellH};
        state.cachedImageScale = 1;
    });
    PictureFrame frame(*view.terminal(), 4, 3);
    const QImage image = frame.draw(sixel);
    EXPECT_EQ(frame.renderer->imageTextures().rowPictureCount(), 2u);
    // The sixel palette gives 247 for a full channel.
    EXPECT_TRUE(allPixels(image, QRect(2, 2, 16, 16), Pixel{247, 0, 0, 255}));
    EXPECT_TRUE(allPixels(image, QRect(2, 22, 16, 16), Pixel{0, 0, 247, 255}));
    EXPECT_TRUE(allPixels(image, QRect(2 * imageCellW + 2, 0, 2 * imageCellW - 2, 2 * imageCellH), black));
    EXPECT_TRUE(allPixels(image, QRect(0, 2 * imageCellH + 1, 4 * imageCellW, imageCellH - 1), black));
}

} // namespace
} // namespace pallux
