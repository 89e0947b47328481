/*
 * Checks the chrome colours for both appearances, their installation in the view kit, and the
 * writing of the accent into a palette. The colour functions are pure, so expected values sit in
 * tables and literals. The kit test is the exception: it changes hooks held outside the test and
 * has to empty them afterwards.
 */
#include "app/shell/VelmChrome.h"

#include <QPalette>

#include <gtest/gtest.h>

#include "app/kit/OVColors.h"
#include "app/kit/OVSymbols.h"

namespace velm {
namespace {

TEST(VelmChrome, ColoursFollowTheAppearance) {
    struct Case {
        // A plain function pointer lets one table hold functions from both namespaces. Colour and
        // opacity are separate columns because QColor::rgb() reports an opaque value whatever the
        // alpha.
        QColor (*token)(bool);
        QRgb lightColour;
        double lightAlpha;
        QRgb darkColour;
        double darkAlpha;
    };
    const Case cases[] = {
        {VelmChrome::selectedTab, qRgb(0, 0, 0), 0.09, qRgb(255, 255, 255), 0.14},
        {VelmChrome::selectedTabEdge, qRgb(0, 0, 0), 0.24, qRgb(255, 255, 255), 0.32},
        {VelmChrome::icon, qRgb(0, 0, 0), 0.50, qRgb(255, 255, 255), 0.55},
        {VelmChrome::activePane, qRgb(0, 0, 0), 0.50, qRgb(255, 255, 255), 0.55},
        {VelmChrome::running, qRgb(0, 0, 0), 0.85, qRgb(255, 255, 255), 0.85},
        {VelmChrome::waiting, qRgb(0, 0, 0), 0.50, qRgb(255, 255, 255), 0.55},
        {VelmChrome::stopped, qRgb(0, 0, 0), 0.26, qRgb(255, 255, 255), 0.25},
        {VelmLook::kitOnAccent, qRgb(255, 255, 255), 1, qRgb(11, 17, 24), 1},
    };
    for (const auto& c : cases) {
        const QColor light = c.token(false);
        const QColor dark = c.token(true);
        EXPECT_EQ(light.rgb(), c.lightColour);
        // The tolerance allows for rounding of the stored opacity: even with 255 steps, half a
        // step is about 0.002.
        EXPECT_NEAR(light.alphaF(), c.lightAlpha, 0.003);
        EXPECT_EQ(dark.rgb(), c.darkColour);
        EXPECT_NEAR(dark.alphaF(), c.darkAlpha, 0.003);
    }
}

TEST(VelmLook, TheKitTakesTheApplicationsAccentsAndSymbols) {
    VelmLook::installInKit();
    for (const bool dark : {false, true}) {
        EXPECT_EQ(OVColors::accent(dark), VelmChrome::accentText(dark));
        EXPECT_EQ(OVColors::onAccent(dark), VelmLook::kitOnAccent(dark));
    }
    for (const char* symbol : {"chevron.left", "chevron.right", "arrow.up.right"})
        EXPECT_FALSE(OVSymbols::pixmap(QString::fromLatin1(symbol), 15, Qt::black, 1).isNull()) << symbol;
    // Empties the three hooks, which would otherwise stay installed for tests that run later in
    // the same process.
    OVColors::setAccent({});
    OVColors::setOnAccent({});
    OVSymbols::setPainter({});
}

TEST(VelmChrome, AccentsFollowTheAppearance) {
    EXPECT_EQ(VelmChrome::accent(true), QColor("#31414e"));
    EXPECT_EQ(VelmChrome::accent(false), QColor("#425465"));
    EXPECT_EQ(VelmChrome::accentText(true), QColor("#94a3b0"));
    EXPECT_EQ(VelmChrome::accentText(false), QColor("#425465"));
    EXPECT_EQ(VelmChrome::onAccent(), QColor(Qt::white));
}

TEST(VelmChrome, DarkIsTheLightnessOfTheWindowColour) {
    QPalette palette;
    // Equal channels make the lightness the channel value itself: 0x1e is 30, below the middle of
    // 0 to 255, and 0xef is 239, above it.
    palette.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    EXPECT_TRUE(VelmChrome::isDark(palette));
    palette.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
    EXPECT_FALSE(VelmChrome::isDark(palette));
}

TEST(AccentSelection, PutsTheAccentIntoTheHighlightOnce) {
    for (const bool dark : {false, true}) {
        QPalette palette;
        // The window colour is what apply reads to choose the accent, so setting it selects the
        // appearance under test: 30 is dark, 240 is light.
        palette.setColor(QPalette::Window, dark ? QColor(30, 30, 30) : QColor(240, 240, 240));
        EXPECT_TRUE(AccentSelection::apply(palette));
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            EXPECT_EQ(palette.color(group, QPalette::Highlight), VelmChrome::accent(dark));
            EXPECT_EQ(palette.color(group, QPalette::HighlightedText), VelmChrome::onAccent());
        }
        // Already there: nothing to write, so its own palette change is not answered again.
        EXPECT_FALSE(AccentSelection::apply(palette));
    }
}

} // namespace
} // namespace velm
