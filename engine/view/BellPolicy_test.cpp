/*
 * Tests the bell's rate limit without waiting, since the time is handed in: first on BellPolicy
 * alone, then through a TerminalView whose clock reads a field of the fixture. The view tests ring
 * with deliverBell and look at the delegate's count for sound and at the overlay's animation for
 * the flash.
 */
#include "engine/view/BellPolicy.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QVariantAnimation>

#include "engine/view/ViewTestSupport.h"

namespace pallux {
namespace {

using test_support::RecordingViewDelegate;
using test_support::testFont;

constexpr uint64_t ms = 1'000'000;

TEST(BellPolicy, LetsOneBellThroughEvery100Milliseconds) {
    struct Case {
        uint64_t gap;
        bool second;
    };
    // One nanosecond short of 100 ms is still refused, while exactly 100 ms passes.
    for (const Case c : {Case{50 * ms, false}, Case{100 * ms - 1, false}, Case{100 * ms, true}}) {
        BellPolicy policy;
        // Starts at 5 ms because a stored time of 0 would read as never delivered.
        EXPECT_TRUE(policy.shouldDeliver(5 * ms));
        EXPECT_EQ(policy.shouldDeliver(5 * ms + c.gap), c.second);
        EXPECT_EQ(policy.suppressedCount(), c.second ? 0 : 1);
    }
    BellPolicy policy;
    policy.setStyle(BellStyle::none);
    EXPECT_FALSE(policy.shouldDeliver(5 * ms));
    EXPECT_EQ(policy.suppressedCount(), 1);
}

TEST(BellPolicy, AStyleChangeLetsTheNextBellThroughAndTheSameStyleKeepsTheTimer) {
    BellPolicy policy;
    ASSERT_TRUE(policy.shouldDeliver(5 * ms));
    // Sound is already the default, so the timer from 5 ms goes on and 10 ms is too soon.
    policy.setStyle(BellStyle::sound);
    EXPECT_FALSE(policy.shouldDeliver(10 * ms));
    // A real change resets the timer: 11 ms passes though only 6 ms have gone by.
    policy.setStyle(BellStyle::visual);
    EXPECT_TRUE(policy.shouldDeliver(11 * ms));
}

TEST(BellPolicy, TagNamesAreExact) {
    EXPECT_EQ(BellStyles::fromTagName("soundAndVisual"), BellStyle::soundAndVisual);
    EXPECT_EQ(BellStyles::fromTagName("none"), BellStyle::none);
    // Matching minds the case and does not take the display name.
    for (const char* text : {"Sound", "", "SoundAndVisual", "Sound and Visual"})
        EXPECT_EQ(BellStyles::fromTagName(text), std::nullopt) << text;
    EXPECT_EQ(BellStyles::displayName(BellStyle::soundAndVisual), "Sound and Visual");
    EXPECT_EQ(BellStyles::tagName(BellStyle::visual), "visual");
}

// The clock callback holds `this`, so a BellView has to stay where it was built. The host is
// declared before the view and therefore outlives it.
struct BellView {
    BellView() : view(nullptr, testFont()) {
        view.resize(200, 100);
        view.setTerminalDelegate(&host);
        view.setBellClock([this] { return now; });
    }
    ~BellView() { view.setTerminalDelegate(nullptr); }
    QVariantAnimation* flash() {
        return view.visualBellOverlay()
                   ? view.visualBellOverlay()->findChild<QVariantAnimation*>("visualBell")
                   : nullptr;
    }

    uint64_t now = 1000 * ms;
    RecordingViewDelegate host;
    TerminalView view;
};

TEST(TerminalViewBell, TwoBellsFiftyMillisecondsApartRingOnce) {
    BellView f;
    f.view.deliverBell();
    f.now += 50 * ms;
    f.view.deliverBell();
    EXPECT_EQ(f.host.bells, 1);
    EXPECT_EQ(f.view.visualBellOverlay(), nullptr); // sound only
    // Now 100 ms after the first bell; the refused one in between did not restart the interval.
    f.now += 50 * ms;
    f.view.deliverBell();
    EXPECT_EQ(f.host.bells, 2);

    f.view.setTerminalDelegate(nullptr);
    // Well past the interval, so the rate limit cannot be what keeps this bell silent.
    f.now += 200 * ms;
    f.view.deliverBell(); // silent without a host
    EXPECT_EQ(f.host.bells, 2);
}

TEST(TerminalViewBell, TheVisualStyleFlashesTheTextColourFor200Milliseconds) {
    BellView f;
    f.view.deliverBell();
    f.view.setBellStyle(BellStyle::visual);
    f.view.deliverBell(); // at once after the change
    // Still the count from the sound bell: the visual style does not ring the host.
    EXPECT_EQ(f.host.bells, 1);
    QVariantAnimation* flash = f.flash();
    ASSERT_NE(flash, nullptr);
    EXPECT_EQ(f.view.visualBellOverlay()->geometry(), f.view.rect());
    EXPECT_EQ(flash->duration(), 200);
    const auto opacityAt = [&](int t) {
        flash->setCurrentTime(t);
        return f.view.visualBellOverlay()->property("opacity").toDouble();
    };
    // The peak is at 60 ms. Half of it is expected midway up, at 30, and midway down to the end at
    // 200, which is 130.
    EXPECT_DOUBLE_EQ(opacityAt(60), 0.35);
    EXPECT_NEAR(opacityAt(30), 0.175, 1e-9);
    EXPECT_NEAR(opacityAt(130), 0.175, 1e-9);
    flash->setCurrentTime(200); // the end removes the overlay
    // No event loop runs here, so the overlay's deferred deletion has to be sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(f.view.visualBellOverlay(), nullptr);

    f.view.setBellStyle(BellStyle::soundAndVisual);
    // The clock has not moved; the style change alone lets this bell through, to both host and
    // overlay.
    f.view.deliverBell();
    EXPECT_EQ(f.host.bells, 2);
    EXPECT_NE(f.flash(), nullptr);
}

} // namespace
} // namespace pallux
