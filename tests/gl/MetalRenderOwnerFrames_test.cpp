// Real programs' output through a render owner with the GPU renderer in its slot, as a view with
// the renderer switched on draws it; every check reads the frame back from the framebuffer.

#include <gtest/gtest.h>

#include <fstream>

#include "engine/frame/TerminalRenderOwner.h"
#include "engine/frame_qt/TextFontHandle.h"
#include "engine/metal/MetalRowCache.h"
#include "engine/metal/MetalTerminalRenderer.h"
#include "engine/text/SearchService.h"
#include "engine/text/SelectionService.h"
#include "tests/gl/MetalGlTestSupport.h"
#include "tests/support/HeadlessSession.h"
#include "tests/support/RenderOwnerFeedingHost.h"

namespace pallux {
namespace {

using test_support::FeedingHost;
using test_support::HeadlessSession;
using test_support::ScratchHome;

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    return out;
}

constexpr int cellW = 9;
constexpr int cellH = 18;

// A terminal of `cols` x `rows` behind a render owner whose renderer draws into a framebuffer of
// the view's size; programs run in a pseudo-terminal and their output goes through the owner.
struct OwnerFrame {
    int64_t cols;
    int64_t rows;
    TerminalRenderOwner owner;
    std::shared_ptr<FeedingHost> host;
    std::shared_ptr<ViewTerminal> terminal;
    std::shared_ptr<LocalProcess> process;
    MetalRenderTarget target;
    std::shared_ptr<MetalTerminalRenderer> renderer;
    FrameViewState state;
    ScratchHome home;

    OwnerFrame(int64_t cols, int64_t rows, const QString& fontPath = notoMonoPath)
        : cols(cols), rows(rows), target(cols * cellW, rows * cellH) {
        host = std::make_shared<FeedingHost>(owner, rows, cols);
        terminal = std::make_shared<ViewTerminal>(host, test_support::optionsOfSize(cols, rows, 200), nullptr,
                                                  owner.synchronizedOutputWatchdogHandler());
        owner.attach(terminal, std::make_shared<SelectionService>(terminal, false),
                     std::make_shared<SearchService>(terminal));
        auto font = TextFontHandle::make(platform::TextFont::fromFile(fontPath, 14));
        state.fonts = FrameFontSet(font, font, font, font);
        state.cellDimension = {double(cellW), double(cellH)};
        state.viewBounds = {0, 0, double(cols * cellW), double(rows * cellH)};
        state.viewFrameHeight = double(rows * cellH);
        state.appearance.effectiveForegroundColor = {1, 1, 1, 1};
        state.appearance.effectiveBackgroundColor = {0, 0, 0, 1};
        renderer = std::make_shared<MetalTerminalRenderer>(target, std::make_unique<MetalRowCachePass>(testFallbackFonts()));
        EXPECT_TRUE(owner.replaceMetalRenderer(renderer, false));
    }
    ~OwnerFrame() {
        if (process && !host->ended)
            process->terminate();
        owner.removeMetalRenderer();
    }

    // Runs the program until it ends, or until `until` shows on the screen when given.
    bool run(const std::string& program, const std::vector<std::string>& args, const std::string& until = {}) {
        process = std::make_shared<LocalProcess>(host, nullptr, /*directDelivery=*/true);
        host->process = process;
        process->startProcess(program, args, home.environment(), std::nullopt, home.home().string());
        return HeadlessSession::waitUntil([&] { return until.empty() ? host->ended.load() : screenHas(until); });
    }
    bool screenHas(const std::string& text) {
        std::lock_guard guard(host->feedGate);
        return HeadlessSession::contains(owner.visibleRowsText(0, rows), text);
    }
    void type(const std::string& keys) {
        process->send(std::span(reinterpret_cast<const uint8_t*>(keys.data()), keys.size()));
    }
    // A frame of the screen as it is now, or, given `showing`, of the first screen that holds that
    // text: a program may still be repainting when the text was first seen.
    QImage draw(const std::string& showing = {}) {
        for (bool taken = false; !taken;) {
            std::unique_lock guard(host->feedGate);
            if (!showing.empty() && !HeadlessSession::contains(owner.visibleRowsText(0, rows), showing)) {
                guard.unlock();
                if (!HeadlessSession::waitUntil([&] { return screenHas(showing); })) {
                    ADD_FAILURE() << "the screen never showed " << showing;
                    return QImage();
                }
                continue;
            }
            EXPECT_TRUE(owner.refreshMetalSnapshot(state));
            taken = true;
        }
        EXPECT_TRUE(owner.withMetalRenderer([](FrameRenderer& r) { r.render(nullptr); }));
        EXPECT_TRUE(renderer->waitForFrameInFlight(FrameRenderer::Clock::now() + std::chrono::seconds(10)));
        return target.readPixels();
    }
    CellInk ink(const QImage& image, int col, int row, int count = 1) const {
        return cellInk(image, col, row, cellW, cellH, count);
    }
    // The columns of a row that hold ink.
    std::string inkedColumns(const QImage& image, int row) const {
        std::string out;
        for (int c = 0; c < cols; ++c)
            out += ink(image, c, row).pixels > 0 ? '#' : '.';
        return out;
    }
};

TEST(MetalRenderOwnerFrames, SeqScrollsTenThousandLinesAndKeepsTheLastOnes) {
    OwnerFrame f(12, 4);
    ASSERT_TRUE(f.run("/usr/bin/seq", {"1", "10000"}));
    const QImage image = f.draw();
    // 9998, 9999, 10000 and the empty line the cursor went to.
    EXPECT_EQ(f.inkedColumns(image, 0), "####........");
    EXPECT_EQ(f.inkedColumns(image, 1), "####........");
    EXPECT_EQ(f.inkedColumns(image, 2), "#####.......");
    EXPECT_EQ(f.inkedColumns(image, 3), "............");
    // One glyph, snapped to whole pixels, draws the same pixels in every cell: the four 9s.
    const QImage nine = image.copy(0, cellH, cellW, cellH);
    for (int c = 1; c < 4; ++c)
        EXPECT_EQ(image.copy(c * cellW, cellH, cellW, cellH), nine) << c;
    EXPECT_NE(image.copy(0, 2 * cellH, cellW, cellH), nine);
}

TEST(MetalRenderOwnerFrames, LsColoursDirectoriesApartFromFiles) {
    OwnerFrame f(16, 3);
    const auto folder = f.home.tmp() / "listing";
    std::filesystem::create_directories(folder / "dir");
    std::ofstream(folder / "file") << "x";
    ASSERT_TRUE(f.run("/usr/bin/ls", {"--color=always", "-1", folder.string()}));
    const QImage image = f.draw();
    EXPECT_EQ(f.inkedColumns(image, 0), "###.............");
    EXPECT_EQ(f.inkedColumns(image, 1), "####............");
    const CellInk dir = f.ink(image, 0, 0, 3);
    const CellInk file = f.ink(image, 0, 1, 4);
    EXPECT_TRUE(dir.colored);
    EXPECT_FALSE(file.colored);
    // The directory's colour is blue: its brightest pixel has more blue than red.
    int blue = 0, red = 0;
    for (int y = 0; y < cellH; ++y)
        for (int x = 0; x < 3 * cellW; ++x) {
            const auto p = pixelAt(image, x, y);
            if (p[2] > blue) {
                blue = p[2];
                red = p[0];
            }
        }
    EXPECT_GT(blue, red + 60);
}

TEST(MetalRenderOwnerFrames, VimShowsItsBufferTildesAndMessage) {
    OwnerFrame f(20, 6);
    // In the child's working folder, so the message names it short.
    std::ofstream(f.home.home() / "f.txt") << "hello\n";
    ASSERT_TRUE(f.run("/usr/bin/vim", {"-u", "NONE", "-N", "-i", "NONE", "-n", "f.txt"}, "\"f.txt\""))
        << joined(f.owner.visibleRowsText(0, 6));
    const QImage image = f.draw("hello");
    // Column 0 holds vim's cursor, a block over the "h" that shows it in the background colour.
    EXPECT_EQ(f.inkedColumns(image, 0).substr(1), "####...............");
    for (int row = 1; row < 5; ++row) {
        EXPECT_EQ(f.inkedColumns(image, row), "#...................") << row;
        EXPECT_TRUE(f.ink(image, 0, row).colored) << "the tilde of row " << row;
    }
    // The message line starts with the file's name in quotes.
    EXPECT_GT(f.ink(image, 0, 5, 8).pixels, 20);
    f.type("\x1b:q!\r");
    EXPECT_TRUE(HeadlessSession::waitUntil([&] { return f.host->ended.load(); }));
}

// DEC double-width, double-height lines: each half draws the text twice as wide, and the two
// halves meet, the top half's glyphs reaching its bottom edge and the bottom half's its top edge.
TEST(MetalRenderOwnerFrames, DecDoubleLinesDrawBothHalvesTwiceAsWide) {
    OwnerFrame f(10, 3);
    ASSERT_TRUE(f.run("/usr/bin/printf", {"\\033#3BIG\\n\\033#4BIG\\n"}));
    const QImage image = f.draw();
    EXPECT_EQ(f.inkedColumns(image, 0), "######....");
    EXPECT_EQ(f.inkedColumns(image, 1), "######....");
    const CellInk top = f.ink(image, 0, 0, 6);
    const CellInk bottom = f.ink(image, 0, 1, 6);
    EXPECT_EQ(top.maxY, cellH - 1);
    EXPECT_EQ(bottom.minY, cellH);
    // Twice as wide as one "B" in a single-width row.
    EXPECT_GT(top.maxX - top.minX, 4 * cellW);
}

// Each underline style on a row of its own, over spaces, so only the line draws: its shape along
// the row tells the styles apart.
TEST(MetalRenderOwnerFrames, UnderlineStylesAndStrikeThroughKeepTheirShapes) {
    for (const QString& font : {notoMonoPath, dejaVuMonoPath}) {
        SCOPED_TRACE(font.toStdString());
        OwnerFrame f(6, 6, font);
        ASSERT_TRUE(f.run("/usr/bin/printf", {"\\033[4m    \\033[0m\\n\\033[21m    \\033[0m\\n"
                                              "\\033[4:3m    \\033[0m\\n\\033[4:4m    \\033[0m\\n"
                                              "\\033[4:5m    \\033[0m\\n\\033[9m    \\033[0m"}));
        const QImage image = f.draw();
        struct Shape {
            int runs = 0;       // separate stretches of ink along x
            int longestRun = 0; // in pixels
            int bands = 0;      // separate stretches of ink along y
            int top = 0;        // first inked pixel row within the cell
            int height = 0;     // inked pixel rows
        };
        const auto shapeOf = [&](int row) {
            Shape shape;
            std::vector<bool> columns(size_t(4 * cellW)), lines(cellH);
            for (int y = 0; y < cellH; ++y)
                for (int x = 0; x < 4 * cellW; ++x)
                    if (pixelAt(image, x, row * cellH + y)[0] > 60)
                        columns[size_t(x)] = lines[size_t(y)] = true;
            for (size_t x = 0, run = 0; x <= columns.size(); ++x) {
                if (x < columns.size() && columns[x]) {
                    shape.runs += run == 0;
                    shape.longestRun = std::max(shape.longestRun, int(++run));
                } else {
                    run = 0;
                }
            }
            shape.top = -1;
            for (int y = 0; y < cellH; ++y) {
                if (lines[size_t(y)] && (y == 0 || !lines[size_t(y - 1)]))
                    ++shape.bands;
                if (lines[size_t(y)] && shape.top < 0)
                    shape.top = y;
                shape.height += lines[size_t(y)];
            }
            return shape;
        };
        const Shape single = shapeOf(0), doubled = shapeOf(1), curly = shapeOf(2), dotted = shapeOf(3),
                    dashed = shapeOf(4), strike = shapeOf(5);
        EXPECT_EQ(single.runs, 1);
        EXPECT_EQ(single.longestRun, 4 * cellW);
        EXPECT_EQ(single.bands, 1);
        EXPECT_EQ(doubled.runs, 1);
        EXPECT_EQ(doubled.bands, 2);
        EXPECT_EQ(curly.runs, 1);
        EXPECT_EQ(curly.bands, 1);
        // A wave covers more pixel rows than a straight line.
        EXPECT_GT(curly.height, single.height);
        EXPECT_GT(dotted.runs, dashed.runs);
        EXPECT_GT(dashed.runs, 2);
        EXPECT_LT(dotted.longestRun, dashed.longestRun);
        EXPECT_EQ(strike.runs, 1);
        EXPECT_EQ(strike.bands, 1);
        EXPECT_LT(strike.top, single.top - 2) << "the strike-through runs through the middle";
    }
}

} // namespace
} // namespace pallux
