/*
 * Sends kitty graphics commands to a terminal fixture and checks the animation they leave: frames
 * and gaps, pixels, playback position, timers and replies. Most playback tests start from the same
 * three-frame image and step a fake clock: they add to f.now, run the due timers and then read
 * currentIndex, so no real time passes. The last test instead builds a real terminal and waits
 * until a timer step calls its host. Setup commands carry q=2, so they add no replies to those a
 * test compares.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/kitty/KittyGraphicsStore.h"
#include "tests/support/KittyGraphicsFixture.h"

namespace pallux {
namespace {

using test_support::KittyFixture;
using test_support::solidPixels;
using State = KittyGraphicsAnimation::PlaybackState;

// The fixture's clock and its timer deadlines count a millisecond as 1,000,000 units, so a 40 ms
// gap is 40,000,000.
constexpr uint64_t ms = 1'000'000;

// Reads the screen in use and dereferences the animation unchecked, so the image must be on that
// screen and already have had a frame added or edited.
const KittyGraphicsAnimation& animationOf(KittyFixture& f, uint32_t id) {
    return *f.screen().imagesById.at(id).animation;
}

std::vector<uint32_t> gaps(KittyFixture& f, uint32_t id) {
    std::vector<uint32_t> out;
    for (const auto& frame : animationOf(f, id).frames) out.push_back(frame.gapMilliseconds);
    return out;
}

// Image 1, 2 x 2 pixels, with frames 2 and 3 added (each 40 ms) and placed.
void threeFrames(KittyFixture& f) {
    // Each frame takes 2 x 2 x 4 = 16 bytes, which the byte totals further down build on. The gaps
    // start as 0, 40 and 40 ms.
    f.image("q=2,i=1", 2, 2, 0x000000ffu);
    f.command("a=f,q=2,i=1,f=32,s=2,v=2", solidPixels(2, 2, 0x111111ffu));
    f.command("a=f,q=2,i=1,f=32,s=2,v=2", solidPixels(2, 2, 0x222222ffu));
    f.command("a=p,q=2,i=1");
}

TEST(KittyAnimation, FramesAreAddedEditedAndAnswered) {
    KittyFixture f;
    f.image("q=2,i=1", 2, 1);
    f.command("a=f,i=1,f=32,s=2,v=1", solidPixels(2, 1, 0x00ff00ffu));
    EXPECT_EQ(f.replies(), KittyFixture::reply("Gi=1,r=2;OK"));
    EXPECT_EQ(gaps(f, 1), (std::vector<uint32_t>{0, 40}));
    EXPECT_EQ(*animationOf(f, 1).frames[0].rgba, solidPixels(2, 1)) << "frame 1 keeps the image's pixels";
    // Two frames of 2 x 1 pixels at 4 bytes each: 8 + 8.
    EXPECT_EQ(f.screen().totalImageBytes, 16);

    struct Case {
        const char* command;
        const char* reply;
    };
    // The cases share one image and run in order: r=9 names no existing frame and so appends frame
    // 3, and z=70 then changes the gap of frame 2. The gaps checked after the loop come from these
    // two.
    const Case cases[] = {
        {"a=f,i=1,f=32,s=2,v=1,c=5", "Gi=1;EINVAL: base frame not found"},
        {"a=f,i=1,f=32,s=2,v=1,r=9", "Gi=1,r=3;OK"},
        {"a=f,i=1,f=32,s=2,v=1,r=2,z=70", "Gi=1,r=2;OK"},
        {"a=f,i=1,f=32,s=3,v=1", "Gi=1;EINVAL: frame dimensions exceed image"},
        {"a=f,i=7,f=32,s=2,v=1", "Gi=7;ENOENT: image not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // The pixel data follow the width given in s, so the s=3 case fails on its dimensions and
        // not on missing bytes.
        const int64_t w = std::string(c.command).find("s=3") != std::string::npos ? 3 : 2;
        f.command(c.command, solidPixels(w, 1, 0x0000ffffu));
        EXPECT_EQ(f.replies(), KittyFixture::reply(c.reply));
    }
    EXPECT_EQ(gaps(f, 1), (std::vector<uint32_t>{0, 70, 40}));
}

TEST(KittyAnimation, ComposingBlendsOrReplacesPixels) {
    struct Case {
        const char* name;
        uint32_t destination, source;
        const char* mode;
        std::vector<uint8_t> expected;
    };
    // Colours are written as 0xRRGGBBAA. In the first case a red of 255 at alpha 0x80 over opaque
    // black gives 255 x 128 / 255 = 128, and the result stays opaque.
    const Case cases[] = {
        {"half alpha onto opaque", 0x000000ffu, 0xff000080u, "", {128, 0, 0, 255}},
        {"transparent leaves the frame", 0x102030ffu, 0x00000000u, "", {0x10, 0x20, 0x30, 0xff}},
        {"X=1 replaces, even with transparent", 0x102030ffu, 0x00000000u, ",X=1", {0, 0, 0, 0}},
        {"onto transparent copies", 0x00000000u, 0x40506070u, "", {0x40, 0x50, 0x60, 0x70}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KittyFixture f;
        f.image("q=2,i=1", 1, 1, c.destination);
        f.command(std::string("a=f,q=2,i=1,r=1,f=32,s=1,v=1") + c.mode, solidPixels(1, 1, c.source));
        EXPECT_EQ(*animationOf(f, 1).frames[0].rgba, c.expected);
        EXPECT_EQ(*f.snapshot().imagesById.at(1).rgba, c.expected) << "the current frame is what is shown";
    }
}

TEST(KittyAnimation, CompositionChecksFramesAndRectangles) {
    struct Case {
        const char* command;
        const char* reply;
    };
    // Here r and X,Y name the source, c and x,y the destination. Copying within one frame is
    // allowed while the rectangles share no pixel: row 1 onto row 0 passes, a pixel onto itself
    // does not. On a frame 2 pixels wide, an offset of 1 with w=2 ends at 3 and is out of bounds.
    const Case cases[] = {
        {"a=c,i=1,r=1,c=1,x=1,y=1,X=1,Y=1,w=1,h=1", "Gi=1;EINVAL: source and destination rectangles overlap"},
        {"a=c,i=1,r=1,c=1,x=0,y=0,X=0,Y=1,w=2,h=1", "Gi=1;OK"},
        {"a=c,i=1,r=4,c=1", "Gi=1;ENOENT: source frame not found"},
        {"a=c,i=1,r=1,c=0", "Gi=1;ENOENT: destination frame not found"},
        {"a=c,i=1,r=1,c=2,x=1,w=2", "Gi=1;EINVAL: destination rectangle out of bounds"},
        {"a=c,i=1,r=1,c=2,X=1,w=2", "Gi=1;EINVAL: source rectangle out of bounds"},
        {"a=c,i=1,r=3,c=2", "Gi=1;OK"},
    };
    KittyFixture f;
    threeFrames(f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        f.command(c.command);
        EXPECT_EQ(f.replies(), KittyFixture::reply(c.reply));
    }
    // w=0 and h=0 copied the whole of frame 3 over frame 2.
    EXPECT_EQ(*animationOf(f, 1).frames[1].rgba, solidPixels(2, 2, 0x222222ffu));
}

TEST(KittyAnimation, PlaybackRunsItsLoopsAndStaysOnTheLastFrame) {
    KittyFixture f;
    threeFrames(f);
    // Frame 1 starts with a gap of 0; this gives it 100 ms, which becomes the first deadline.
    f.command("a=a,q=2,i=1,r=1,z=100");
    // v counts one more than the loops stored: v=2 sets maxLoops to 1.
    f.command("a=a,q=2,i=1,s=3,v=2");
    EXPECT_EQ(animationOf(f, 1).maxLoops, 1u);
    ASSERT_EQ(f.timers.size(), 1u);
    EXPECT_EQ(f.timers[0].first, f.now + 100 * ms);

    // The third step finds the single loop used up, so the index stays at 2 and only the first two
    // steps wake the host.
    const std::pair<uint64_t, size_t> steps[] = {{100, 1}, {40, 2}, {40, 2}};
    for (auto [after, frame] : steps) {
        f.now += after * ms;
        f.runDueTimers();
        EXPECT_EQ(animationOf(f, 1).currentIndex, frame);
    }
    EXPECT_TRUE(f.timers.empty()) << "loops used up: no timer is armed";
    EXPECT_EQ(animationOf(f, 1).currentLoop, 1u);
    EXPECT_EQ(f.host->animationWakeups, 2);
    EXPECT_EQ(*f.snapshot().imagesById.at(1).rgba, solidPixels(2, 2, 0x222222ffu));
}

TEST(KittyAnimation, WaitingPlaybackStopsAtTheLastFrameUntilOneIsAdded) {
    KittyFixture f;
    threeFrames(f);
    f.command("a=a,q=2,i=1,r=1,z=10,s=2");
    // Two steps reach the last frame; the other two show that playback waits there and does not
    // wrap round to frame 1.
    for (int k = 0; k < 4; ++k) {
        f.now += 40 * ms;
        f.runDueTimers();
    }
    EXPECT_EQ(animationOf(f, 1).currentIndex, 2u);
    EXPECT_TRUE(f.timers.empty());
    f.command("a=f,q=2,i=1,f=32,s=2,v=2", solidPixels(2, 2, 0x333333ffu));
    // Adding the frame is enough to resume: it arms a timer without another a=a command.
    ASSERT_EQ(f.timers.size(), 1u);
    f.now += 40 * ms;
    f.runDueTimers();
    EXPECT_EQ(animationOf(f, 1).currentIndex, 3u);
}

TEST(KittyAnimation, OnlyPlacedImagesOfTheScreenInUseAdvanceAndOneFrameAtATime) {
    KittyFixture f;
    threeFrames(f);
    f.command("a=a,q=2,i=1,r=1,z=40,s=3");
    // Switches to the alternate screen, while the animated image stays on the primary one.
    f.feed("\x1b[?47h");
    f.now += 1000 * ms;
    f.runDueTimers();
    EXPECT_EQ(f.store().primary().imagesById.at(1).animation->currentIndex, 0u);
    f.feed("\x1b[?47l");
    // Read before any timer is run: switching back moves the image itself, by one frame although
    // 25 gaps of 40 ms have passed.
    EXPECT_EQ(animationOf(f, 1).currentIndex, 1u) << "a long pause moves one frame only";
    f.command("a=d,d=a");
    f.now += 1000 * ms;
    f.runDueTimers();
    EXPECT_EQ(animationOf(f, 1).currentIndex, 1u) << "no placement, no playback";
}

TEST(KittyAnimation, DeletingFramesMovesTheCurrentOneAndEndsInAStillImage) {
    KittyFixture f;
    threeFrames(f);
    f.command("a=f,q=2,i=1,f=32,s=2,v=2", solidPixels(2, 2, 0x333333ffu));
    // Makes frame 4 current, so that deleting it has to move the index from 3 to 2.
    f.command("a=a,q=2,i=1,c=4");
    f.command("a=d,d=f,i=1,r=4");
    EXPECT_EQ(animationOf(f, 1).currentIndex, 2u);
    EXPECT_EQ(animationOf(f, 1).frames.size(), 3u);
    EXPECT_EQ(f.screen().totalImageBytes, 48);
    // Without r, these two deletions take frames 1 and 2. The pixels of frame 3 become the payload
    // of the still image.
    f.command("a=d,d=f,i=1");
    f.command("a=d,d=f,i=1");
    EXPECT_FALSE(f.screen().imagesById.at(1).animation.has_value());
    EXPECT_EQ(*f.screen().imagesById.at(1).payload.rgba, solidPixels(2, 2, 0x222222ffu));
    f.command("a=d,d=f,i=1");
    EXPECT_TRUE(f.hasImage(1)) << "d=f on a still image keeps it";
    f.command("a=d,d=F,i=1");
    EXPECT_FALSE(f.hasImage(1));
}

TEST(KittyAnimation, AFrameOverTheQuotaIsRefused) {
    TerminalOptions o = test_support::optionsOfSize(80, 24);
    // The two images fill the limit exactly, 4 + 16 bytes. The new frame needs 16 more, and
    // evicting image 2 frees only 4, so it cannot fit.
    o.kittyGraphics.storageLimitBytesPerScreen = 20;
    KittyFixture f(o);
    f.image("q=2,i=2", 1, 1);
    f.image("q=2,i=1", 2, 2);
    f.command("a=f,i=1,f=32,s=2,v=2", solidPixels(2, 2));
    EXPECT_EQ(f.replies(), KittyFixture::reply("Gi=1;ENOSPC: animation frame storage full"));
    EXPECT_FALSE(f.hasImage(2)) << "other images were evicted for it";
    EXPECT_FALSE(f.screen().imagesById.at(1).animation.has_value());
}

TEST(KittyAnimationTimer, AStaleOrOrphanedWorkItemDoesNothing) {
    auto f = std::make_unique<KittyFixture>();
    threeFrames(*f);
    f->command("a=a,q=2,i=1,r=1,z=40,s=3");
    f->command("a=a,q=2,i=1,r=2,z=40");
    ASSERT_EQ(f->timers.size(), 2u);
    f->now += 40 * ms;
    // The callbacks are moved out and called by hand, to run one that a later command has
    // superseded.
    auto stale = std::move(f->timers[0].second);
    stale();
    EXPECT_EQ(animationOf(*f, 1).currentIndex, 0u) << "a newer timer was armed since";
    // Taken out before the reset, which destroys the fixture together with its timer list.
    auto pending = std::move(f->timers[1].second);
    f.reset();
    pending(); // the terminal is gone: nothing to reach
}

TEST(KittyAnimationTimer, ARealTimerStepWakesTheHost) {
    auto host = std::make_shared<test_support::KittyHost>();
    auto terminal = std::make_shared<Terminal>(host, test_support::optionsOfSize(80, 24));
    installKittyExtensions(*terminal);
    std::mutex mutex;
    std::condition_variable woken;
    bool stepped = false;
    host->onAnimationWakeup = [&] {
        std::lock_guard guard(mutex);
        stepped = true;
        woken.notify_all();
    };
    auto feed = [&](std::string_view control, const std::vector<uint8_t>& payload) {
        terminal->terminalLock().withLock([&] {
            terminal->feed("\x1b_G" + std::string(control) + ";" + test_support::base64(payload) + "\x1b\\");
        });
    };
    feed("q=2,i=1,f=32,s=1,v=1", solidPixels(1, 1));
    feed("a=f,q=2,i=1,f=32,s=1,v=1,z=1", solidPixels(1, 1, 0x00ff00ffu));
    feed("a=p,q=2,i=1", {});
    feed("a=a,q=2,i=1,r=1,z=1,s=3", {});
    std::unique_lock lock(mutex);
    // The predicate also covers a step that came before the wait began. The 20 seconds are only an
    // upper bound; the wait ends with the first step.
    EXPECT_TRUE(woken.wait_for(lock, std::chrono::seconds(20), [&] { return stepped; }));
    lock.unlock();
    // The callback refers to locals of this test and the animation keeps looping, so it is cleared
    // before they go out of scope. The mutex is released first: a step holding the terminal lock
    // while waiting for that mutex would otherwise deadlock with this line.
    terminal->terminalLock().withLock([&] { host->onAnimationWakeup = nullptr; });
}

} // namespace
} // namespace pallux
