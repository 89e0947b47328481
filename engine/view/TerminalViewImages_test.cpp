/*
 * Exercises image insertion at two depths. A recording view stops each picture at insertImage and
 * keeps the size requests chosen for it, while StripView lets the real view cut strips and reads
 * them back from the buffer's lines, together with the cursor. Pictures enter as escape sequences
 * through the parser, or directly as QImages and raw bytes, with the terminal lock held in each
 * case. The last test leaves strips aside and drives a kitty animation with a hand-moved clock and
 * hand-fired timers.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <regex>

#include "engine/kitty/KittyGraphicsStore.h"
#include "engine/view/ViewTestSupport.h"

namespace pallux {
namespace {

using test_support::testFont;

// A view that keeps what would become strips.
class ImageRecordingView final : public TerminalView {
public:
    ImageRecordingView() : TerminalView(nullptr, testFont()) {}
    struct Inserted {
        QSize size;
        ImageSizeRequest width;
        ImageSizeRequest height;
        bool preserveAspectRatio;
    };
    // In call order. A picture turned away before insertImage leaves no entry, so the count alone
    // shows what was dropped.
    std::vector<Inserted> inserted;
    // Replaces the cutting into strips, so the buffer and cursor stay untouched and the requests
    // arrive exactly as createImage or createImageFromBitmap passed them on.
    void insertImage(const QImage& image, Terminal&, const ImageSizeRequest& width,
                     const ImageSizeRequest& height, bool preserveAspectRatio) override {
        inserted.push_back({image.size(), width, height, preserveAspectRatio});
    }
};

TEST(TerminalViewImages, SixelPicturesWiderThanTheTerminalAreFittedToIt) {
    ImageRecordingView view; // 80 columns of 9 points: 720 points
    auto& terminal = *view.terminal();
    // One width on either side of the terminal's 720 points: 1000 has to be asked for as 100
    // percent, 700 keeps its own size.
    for (const int64_t width : {1000, 700}) {
        // Two rows at four bytes a pixel, 8000 bytes for the 1000-wide picture. Any other length
        // would be refused before the width is looked at.
        std::vector<uint8_t> bytes(size_t(width) * 2 * 4, 0xFF);
        terminal.terminalLock().withLock([&] { view.createImageFromBitmap(terminal, bytes, width, 2); });
    }
    ASSERT_EQ(view.inserted.size(), 2u);
    EXPECT_EQ(view.inserted[0].size, QSize(1000, 2));
    EXPECT_EQ(view.inserted[0].width, ImageSizeRequest(ImageSizeRequests::Percent{100}));
    EXPECT_EQ(view.inserted[1].width, ImageSizeRequest(ImageSizeRequests::Auto{}));
    EXPECT_EQ(view.inserted[1].height, ImageSizeRequest(ImageSizeRequests::Auto{}));
    EXPECT_TRUE(view.inserted[1].preserveAspectRatio);
}

TEST(TerminalViewImages, InlineFilesAreDecodedAndUnreadableOnesChangeNothing) {
    ImageRecordingView view;
    auto& terminal = *view.terminal();
    QImage picture(3, 5, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    picture.save(&buffer, "PNG");
    const std::vector<uint8_t> file(png.begin(), png.end());
    const std::vector<uint8_t> junk{1, 2, 3};
    terminal.terminalLock().withLock([&] {
        // The unreadable bytes go first; the single entry expected below must therefore come from
        // the PNG.
        view.createImage(terminal, junk, ImageSizeRequests::Auto{}, ImageSizeRequests::Auto{}, true);
        // Different kinds of request for width and height, and an aspect flag unlike the junk
        // call's, so that swapped or defaulted arguments would show.
        view.createImage(terminal, file, ImageSizeRequests::Cells{4}, ImageSizeRequests::Pixels{25}, false);
    });
    ASSERT_EQ(view.inserted.size(), 1u);
    EXPECT_EQ(view.inserted[0].size, QSize(3, 5));
    EXPECT_EQ(view.inserted[0].width, ImageSizeRequest(ImageSizeRequests::Cells{4}));
    EXPECT_EQ(view.inserted[0].height, ImageSizeRequest(ImageSizeRequests::Pixels{25}));
    EXPECT_FALSE(view.inserted[0].preserveAspectRatio);
}

// A PNG file of `image`.
std::vector<uint8_t> pngOf(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    image.save(&buffer, "PNG");
    // The image writer went through the QBuffer into `png`, so the finished file is taken from
    // there.
    return std::vector<uint8_t>(png.begin(), png.end());
}

QImage filled(int width, int height, QColor colour) {
    // The same format insertImage converts to, which keeps the colours compared later free of
    // conversion rounding.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// The OSC 1337 sequence of an inline file with the arguments given.
std::string inlineFile(const std::vector<uint8_t>& file, const std::string& arguments) {
    const QByteArray data(reinterpret_cast<const char*>(file.data()), qsizetype(file.size()));
    // Base64 contains no colon, semicolon or BEL, so the payload can neither be taken for an
    // argument nor end the sequence early.
    return "\x1b]1337;File=inline=1;" + arguments + ":" + data.toBase64().toStdString() + "\a";
}

// What a program writes to its output, as it would write it in a pane.
std::string outputOf(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // A program that is missing or runs longer than 30 seconds yields an empty string. Nothing
    // fails here; the caller's check on strips or on the text does.
    if (!process.waitForFinished(30'000)) return {};
    return process.readAllStandardOutput().toStdString();
}

// A view on a 20 x 5 grid whose cells measure 8 x 10 points at image scale 1.
struct StripView {
    // Declared before `terminal`, which is initialised from it; members are built in declaration
    // order.
    TerminalView view{nullptr, testFont(), gridOf(20, 5)};
    Terminal& terminal = *view.terminal();
    Buffer& buffer() { return terminal.buffer(); }

    StripView() {
        // Overwrites the cached measurements so that the expected numbers don't depend on the
        // font. insertImage needs both values and returns without them.
        view.crossThreadState().withLock([](TerminalViewCrossThreadState& state) {
            state.cachedCellPointSize = FrameSize{8, 10};
            // Natural sizes are divided by this scale, so at 1 a picture's pixels equal its
            // points.
            state.cachedImageScale = 1;
        });
    }
    static TerminalOptions gridOf(int64_t cols, int64_t rows) {
        TerminalOptions options = TerminalOptions::defaultOptions();
        options.cols = cols;
        options.rows = rows;
        return options;
    }
    void feed(const std::string& bytes) {
        terminal.terminalLock().withLock([&] { terminal.feed(bytes); });
    }
    // Goes past the parser straight to insertImage, taking the lock that feed takes around
    // parsing.
    void insert(const QImage& image, const ImageSizeRequest& width, const ImageSizeRequest& height, bool keep) {
        terminal.terminalLock().withLock([&] { view.insertImage(image, terminal, width, height, keep); });
    }
    // Takes the bytes by value because createImageFromBitmap wants a modifiable vector, which a
    // temporary could not bind to.
    void bitmap(std::vector<uint8_t> bytes, int64_t width, int64_t height) {
        terminal.terminalLock().withLock([&] { view.createImageFromBitmap(terminal, bytes, width, height); });
    }
    // The view's strips on the buffer's lines, with the line each is on.
    std::vector<std::pair<int64_t, std::shared_ptr<const TerminalView::QtImage>>> strips() {
        // Line numbers count from the start of the buffer, scrollback included, so they compare
        // with yBase plus a screen row. A line holding several strips appears once for each, and
        // images of other types are skipped by the cast.
        std::vector<std::pair<int64_t, std::shared_ptr<const TerminalView::QtImage>>> out;
        for (int64_t i = 0; i < buffer().lines().count(); ++i)
            if (const auto& images = buffer().lines()[i]->images())
                for (const auto& image : *images)
                    if (auto strip = std::dynamic_pointer_cast<const TerminalView::QtImage>(image))
                        out.emplace_back(i, std::move(strip));
        return out;
    }
    // The row is relative to the screen, without yBase, unlike the line numbers from strips().
    Position cursor() { return {buffer().x(), buffer().y()}; }
};

TEST(TerminalViewImages, AnInlineImageBecomesStripsOnConsecutiveLinesAndTheLastHoldsOnlyWhatRemains) {
    StripView v;
    // The escape's positions count from one, so the cursor starts at column 3, row 1. 25 points
    // over 10-point cells make three strips.
    v.feed("\x1b[2;4H" + inlineFile(pngOf(filled(10, 10, Qt::red)), "height=25px"));
    const auto strips = v.strips();
    ASSERT_EQ(strips.size(), 3u);
    for (size_t i = 0; i < strips.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(strips[i].first, v.buffer().yBase() + 1 + int64_t(i));
        EXPECT_EQ(strips[i].second->col(), 3);
        // 25 points high keeps the square: 25 wide.
        EXPECT_EQ(strips[i].second->pixelWidth(), 25);
        // The last strip too is a full cell high, although the picture fills only half of it.
        EXPECT_EQ(strips[i].second->pixelHeight(), 10);
    }
    // Three line feeds lead from row 1 to row 4, the bottom row, without scrolling, and the column
    // is restored after each.
    EXPECT_EQ(v.cursor(), (Position{3, 4}));
    // The third strip shows the last 5 points of the picture at their own height, not stretched.
    const QImage& last = strips[2].second->image();
    // Each strip covers 10 / 25 * 10 = 4 picture pixels. The third crop spans pixels 8 to 12 of
    // 10, so half of it is picture and half transparent.
    ASSERT_EQ(last.size(), QSize(25, 10));
    for (int y = 0; y < 10; ++y) {
        if (y == 4 || y == 5) continue; // the edge may be blended
        EXPECT_EQ(qAlpha(last.pixel(12, y)), y < 5 ? 255 : 0) << y;
    }
    // The second strip is opaque down to its last row, so no gap opens where the third begins.
    EXPECT_EQ(qAlpha(strips[1].second->image().pixel(12, 9)), 255);
}

TEST(TerminalViewImages, AnImageOnTheLastRowScrollsOncePerStripAndRedrawsTheWholeScreen) {
    StripView v;
    v.feed("\x1b[5;3H");
    const int64_t yBase = v.buffer().yBase();
    // Forgets what building the view and moving the cursor marked, leaving only the insertion's
    // own range to be checked.
    v.terminal.terminalLock().withLock([&] { v.terminal.clearUpdateRange(); });
    v.insert(filled(10, 10, Qt::red), ImageSizeRequests::Auto{}, ImageSizeRequests::Pixels{25}, true);
    EXPECT_EQ(v.buffer().yBase(), yBase + 3);
    EXPECT_EQ(v.cursor(), (Position{2, 4}));
    const auto strips = v.strips();
    ASSERT_EQ(strips.size(), 3u);
    // Each strip is attached on row 4 and the line feed then scrolls, raising yBase by one: the
    // strips land on yBase + 4, + 5 and + 6.
    EXPECT_EQ(strips[0].first, yBase + 4);
    EXPECT_EQ(strips[2].first, yBase + 6);
    const auto [range, invariant] = v.terminal.terminalLock().withLock([&] {
        return std::make_pair(v.terminal.getUpdateRange(), v.terminal.getScrollInvariantUpdateRange());
    });
    // Strips were only ever placed on row 4. The range reaches row 0 because scrolling moved every
    // row, which calls for the full-screen update.
    EXPECT_EQ(range, (std::optional<std::pair<int64_t, int64_t>>{{0, 4}}));
    const int64_t yDisp = v.buffer().yDisp();
    EXPECT_EQ(invariant, (std::optional<std::pair<int64_t, int64_t>>{{yDisp, yDisp + 4}}));
}

TEST(TerminalViewImages, APictureAskedIntoABoxIsFittedWholeAndCentred) {
    // 100 x 200, its top 10 rows red: in a 100 x 100 box it is drawn 50 x 100, so the first strip
    // starts with the red top, between transparent margins.
    QImage tall = filled(100, 200, Qt::blue);
    // The temporary painter is destroyed at the end of this statement, so painting has ended
    // before `tall` is used.
    QPainter(&tall).fillRect(0, 0, 100, 10, Qt::red);
    StripView v;
    v.insert(tall, ImageSizeRequests::Pixels{100}, ImageSizeRequests::Pixels{100}, true);
    const auto strips = v.strips();
    ASSERT_EQ(strips.size(), 10u);
    const QImage& first = strips[0].second->image();
    // The strip is as wide as the box, not as the 50-point picture inside it, which runs from x =
    // 25 to 75.
    EXPECT_EQ(strips[0].second->pixelWidth(), 100);
    // At half size the ten red rows take 5 points, so row 2 is red and row 8 already blue.
    EXPECT_EQ(first.pixel(50, 2), QColor(Qt::red).rgba());
    EXPECT_EQ(first.pixel(50, 8), QColor(Qt::blue).rgba());
    EXPECT_EQ(qAlpha(first.pixel(10, 5)), 0);
    EXPECT_EQ(qAlpha(first.pixel(90, 5)), 0);
    EXPECT_EQ(strips[9].second->image().pixel(50, 5), QColor(Qt::blue).rgba());
}

TEST(TerminalViewImages, SizesBeyondTheLimitsInsertNothing) {
    struct Case {
        const char* name;
        int width, height;
        ImageSizeRequest widthRequest, heightRequest;
        bool keep;
        size_t strips;
    };
    using namespace ImageSizeRequests;
    // The refused targets follow from 8 x 10 cells: 41'000 points would take 4100 strips,
    // Cells{80} is 640 points wide and at 1:1000 becomes 640'000 high, and Cells{-2} gives -20.
    const Case cases[] = {
        {"three rows", 4, 4, Auto{}, Pixels{30}, false, 3},
        {"too high", 4, 4, Auto{}, Pixels{100'000}, false, 0},
        {"too wide", 4, 4, Pixels{65'536}, Auto{}, false, 0},
        {"too many strips", 4, 4, Pixels{8}, Pixels{41'000}, false, 0},
        {"one pixel wide and tall, widened", 1, 1000, Cells{80}, Auto{}, true, 0},
        {"no width", 4, 4, Pixels{0}, Auto{}, false, 0},
        {"negative height", 4, 4, Auto{}, Cells{-2}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new view for each case, so strips and cursor moves don't carry over.
        StripView v;
        const Position before = v.cursor();
        v.insert(filled(c.width, c.height, Qt::red), c.widthRequest, c.heightRequest, c.keep);
        EXPECT_EQ(v.strips().size(), c.strips);
        // A refused picture must leave the cursor alone as well: the limits are checked before the
        // first line feed.
        if (c.strips == 0) EXPECT_EQ(v.cursor(), before);
    }
}

TEST(TerminalViewImages, OnlyFilesWithinTheSizeLimitsAreDecoded) {
    struct Case {
        QSize size;
        size_t strips;
    };
    // 16'384 is the longest side accepted, and one pixel more is refused in either direction.
    for (const Case c : {Case{{16'384, 1}, 1}, Case{{16'385, 1}, 0}, Case{{1, 16'385}, 0}}) {
        SCOPED_TRACE(c.size.width());
        StripView v;
        // The small target, 16 x 10 points, passes the target limits and makes one strip, so only
        // the source size decides the outcome.
        v.feed(inlineFile(pngOf(filled(c.size.width(), c.size.height(), Qt::red)), "width=2;height=1"));
        EXPECT_EQ(v.strips().size(), c.strips);
    }
    // A file Qt cannot read changes nothing.
    StripView v;
    v.feed("\x1b[2;2H" + inlineFile({1, 2, 3, 4}, "height=2"));
    EXPECT_TRUE(v.strips().empty());
    EXPECT_EQ(v.cursor(), (Position{1, 1}));
}

TEST(TerminalViewImages, SixelBitmapsNeedExactlyFourBytesAPixelAndAMeasuredCell) {
    // 143, 145 and 144 bytes for a 3 x 12 picture; only the exact length is inserted, its 12
    // points taking two 10-point strips.
    for (const int64_t extra : {-1, 1, 0}) {
        SCOPED_TRACE(extra);
        StripView v;
        v.bitmap(std::vector<uint8_t>(size_t(int64_t(3 * 12 * 4) + extra), 0xFF), 3, 12);
        EXPECT_EQ(v.strips().size(), extra == 0 ? 2u : 0u);
    }
    // Before the view has measured its cell a picture is dropped.
    StripView v;
    v.view.crossThreadState().withLock([](TerminalViewCrossThreadState& state) { state.cachedCellPointSize.reset(); });
    // The byte count is right this time, so the missing cell size alone causes the drop.
    v.bitmap(std::vector<uint8_t>(3 * 12 * 4, 0xFF), 3, 12);
    EXPECT_TRUE(v.strips().empty());
    EXPECT_EQ(v.cursor(), (Position{0, 0}));
}

// What programs in a pane send for a PNG that ImageMagick draws: 32 x 16, left half red, right
// half blue.
TEST(TerminalViewImages, PicturesFromPrintfChafaAndImg2sixelShowAsStrips) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string png = folder.filePath("t.png").toStdString();
    // execute returns a nonzero code when the program is missing as well as when it fails, so the
    // test stops here without ImageMagick.
    ASSERT_EQ(QProcess::execute("convert", {"-size", "32x16", "xc:red", "-fill", "blue", "-draw", "rectangle 16,0 31,15",
                                           QString::fromStdString(png)}),
              0);
    // bash's printf, which knows \e, writes the file inline.
    StripView printed;
    // "print" fills $0 and the path becomes $1. -w0 keeps the base64 on one line, and the raw
    // string leaves the backslashes for printf to interpret.
    printed.feed(outputOf("bash", {"-c", R"sh(printf '\e]1337;File=inline=1;width=8;height=2:%s\a' "$(base64 -w0 "$1")")sh",
                                   "print", QString::fromStdString(png)}));
    const auto strips = printed.strips();
    ASSERT_EQ(strips.size(), 2u);
    for (const auto& [line, strip] : strips) EXPECT_EQ(strip->pixelWidth(), 8 * 8);
    // 32 x 16 fitted into 64 x 20 points: 40 x 20, from x = 12.
    const QImage& top = strips[0].second->image();
    // The halves meet at x = 32, so 20 and 44 lie well inside each colour while 6 falls in the
    // transparent margin.
    EXPECT_EQ(qAlpha(top.pixel(6, 5)), 0);
    EXPECT_EQ(top.pixel(20, 5), QColor(Qt::red).rgba());
    EXPECT_EQ(top.pixel(44, 5), QColor(Qt::blue).rgba());
    EXPECT_EQ(printed.cursor(), (Position{0, 2}));

    // chafa sends a TIFF with its own cell counts, aspect not kept.
    const std::string chafa = outputOf("chafa", {"-f", "iterm", QString::fromStdString(png)});
    std::smatch counts;
    // chafa picks the cell counts itself, so the expectations are read from its output. The
    // matches point into `chafa`, which has to outlive them.
    ASSERT_TRUE(std::regex_search(chafa, counts, std::regex("width=([0-9]+);height=([0-9]+)"))) << chafa.substr(0, 80);
    StripView shown;
    shown.feed(chafa);
    const auto chafaStrips = shown.strips();
    ASSERT_EQ(chafaStrips.size(), size_t(std::stoi(counts[2])));
    const QImage& first = chafaStrips[0].second->image();
    EXPECT_EQ(chafaStrips[0].second->pixelWidth(), 8 * std::stoi(counts[1]));
    const int w = int(chafaStrips[0].second->pixelWidth());
    // The picture is stretched over the full width, so a quarter and three quarters across are the
    // middles of the two halves.
    EXPECT_EQ(first.pixel(w / 4, 3), QColor(Qt::red).rgba());
    EXPECT_EQ(first.pixel(3 * w / 4, 3), QColor(Qt::blue).rgba());

    // img2sixel's picture goes through the sixel decoder: 32 x 16 at its own size, two strips.
    StripView sixel;
    sixel.feed(outputOf("img2sixel", {QString::fromStdString(png)}));
    const auto sixelStrips = sixel.strips();
    ASSERT_EQ(sixelStrips.size(), 2u);
    const QImage& sixelTop = sixelStrips[0].second->image();
    EXPECT_EQ(sixelStrips[0].second->pixelWidth(), 32);
    // Full red and blue in the PNG come back as 247 after the trip through sixel, so the source
    // colours would not match here.
    EXPECT_EQ(sixelTop.pixel(4, 3), QColor(247, 0, 0).rgba());
    EXPECT_EQ(sixelTop.pixel(20, 3), QColor(0, 0, 247).rgba());
    EXPECT_EQ(sixel.cursor(), (Position{0, 2}));
}

// An animation that steps with no output coming in still gets its frame drawn: the timer's step
// publishes a redraw on the view's frame signal.
TEST(TerminalViewImages, AnAnimationStepInAnIdleViewAsksForAFrame) {
    TerminalView view(nullptr, testFont());
    Terminal& terminal = *view.terminal();
    std::vector<std::function<void()>> timers;
    uint64_t now = 1'000'000'000;
    auto command = [&](const std::string& text) {
        terminal.terminalLock().withLock([&] { terminal.feed("\x1b_G" + text + "\x1b\\"); });
    };
    terminal.terminalLock().withLock([&] {
        // Clock and scheduler are installed before any command, so that work scheduled by the
        // animation lands in `timers` and runs only when the test calls it.
        KittyGraphicsStore& store = *KittyGraphicsStore::of(terminal);
        store.setClock([&] { return now; });
        store.setTimerScheduler([&](uint64_t, std::function<void()> work) { timers.push_back(std::move(work)); });
    });
    // The commands store a one-pixel image, add a second frame, place it without moving the
    // cursor, then give frame 1 a 40 ms gap and start it looping.
    command("q=2,i=1,f=32,s=1,v=1;/wAA/w==");
    command("a=f,q=2,i=1,f=32,s=1,v=1;AP8A/w==");
    command("a=p,q=2,i=1,C=1");
    command("a=a,q=2,i=1,r=1,z=40,s=3");
    ASSERT_FALSE(timers.empty());
    // The 40 ms gap in the clock's nanoseconds. The signal is then emptied, so a redraw found
    // afterwards can only come from the step.
    now += 40'000'000;
    (void)view.frameSignal().takePending();
    // Moved out before it is called: the step may schedule its successor, and growing the vector
    // would relocate a function still running inside it.
    auto step = std::move(timers.back());
    step();
    EXPECT_TRUE(contains(view.frameSignal().takePending(), FrameDriverEvents::redraw));
}

} // namespace
} // namespace pallux
