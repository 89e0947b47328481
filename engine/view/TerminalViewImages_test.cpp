#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "engine/kitty/KittyGraphicsStore.h"
#include "engine/view/ViewTestSupport.h"

namespace pallux {
namespace {

using testing::testFont;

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
    std::vector<Inserted> inserted;
    void insertImage(const QImage& image, Terminal&, const ImageSizeRequest& width,
                     const ImageSizeRequest& height, bool preserveAspectRatio) override {
        inserted.push_back({image.size(), width, height, preserveAspectRatio});
    }
};

TEST(TerminalViewImages, SixelPicturesWiderThanTheTerminalAreFittedToIt) {
    ImageRecordingView view; // 80 columns of 9 points: 720 points
    auto& terminal = *view.terminal();
    for (const int64_t width : {1000, 700}) {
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
        view.createImage(terminal, junk, ImageSizeRequests::Auto{}, ImageSizeRequests::Auto{}, true);
        view.createImage(terminal, file, ImageSizeRequests::Cells{4}, ImageSizeRequests::Pixels{25}, false);
    });
    ASSERT_EQ(view.inserted.size(), 1u);
    EXPECT_EQ(view.inserted[0].size, QSize(3, 5));
    EXPECT_EQ(view.inserted[0].width, ImageSizeRequest(ImageSizeRequests::Cells{4}));
    EXPECT_EQ(view.inserted[0].height, ImageSizeRequest(ImageSizeRequests::Pixels{25}));
    EXPECT_FALSE(view.inserted[0].preserveAspectRatio);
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
        KittyGraphicsStore& store = *KittyGraphicsStore::of(terminal);
        store.setClock([&] { return now; });
        store.setTimerScheduler([&](uint64_t, std::function<void()> work) { timers.push_back(std::move(work)); });
    });
    command("q=2,i=1,f=32,s=1,v=1;/wAA/w==");
    command("a=f,q=2,i=1,f=32,s=1,v=1;AP8A/w==");
    command("a=p,q=2,i=1,C=1");
    command("a=a,q=2,i=1,r=1,z=40,s=3");
    ASSERT_FALSE(timers.empty());
    now += 40'000'000;
    (void)view.frameSignal().takePending();
    auto step = std::move(timers.back());
    step();
    EXPECT_TRUE(contains(view.frameSignal().takePending(), FrameDriverEvents::redraw));
}

} // namespace
} // namespace pallux
