/*
 * Checks the switch by grabbing its picture and reading pixels on the middle row, and checks its
 * state through the widget and its accessible interface. The slide is moved by setting the
 * animation's current time, so no test waits for the clock.
 */
#include "app/kit/OVSwitch.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QPropertyAnimation>
#include <QTest>

#include "app/kit/KitTestSupport.h"
#include "app/kit/OVColors.h"
#include "app/kit/OVRow.h"

namespace velm {
namespace {

using kittest::grabbed;

// The track's colour on its middle row, on the side the knob is not.
QColor trackPixel(OVSwitch& toggle) {
    // Row 14 is the track's middle, 5 + 18 / 2. The knob covers 16 to 30 when on and 4 to 18 when
    // off, so 8 and 26 are clear of it.
    return grabbed(toggle).pixelColor(toggle.isChecked() ? 8 : 26, 14);
}

// Sums the channel differences, from 0 for equal colours to 765 for black against white.
int distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The knob's left edge on the middle row: the first pixel nearer the knob's colour than the track's.
int knobEdge(OVSwitch& toggle) {
    const QImage image = grabbed(toggle);
    const QColor surface = OVColors::surface(OVColors::isDark(toggle));
    const QColor track = toggle.trackColor();
    // Starts inside the track, whose left edge is at 2, so the background beside it cannot pass
    // for the knob. Without a match the result is -1.
    for (int x = 3; x < image.width(); ++x)
        if (distance(image.pixelColor(x, 14), surface) < distance(image.pixelColor(x, 14), track)) return x;
    return -1;
}

TEST(OVSwitchLook, OffAndOnAfterTheSlideInBothLooks) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        kittest::LookScope look(dark);
        OVSwitch toggle(QStringLiteral("Bell"));
        toggle.resize(toggle.sizeHint());
        EXPECT_EQ(toggle.size(), QSize(34, 28));
        EXPECT_EQ(trackPixel(toggle), OVColors::switchOff(dark));
        EXPECT_EQ(knobEdge(toggle), 4);

        // This point lies outside the track but inside the widget, whose whole area takes clicks.
        QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(1, 1));
        EXPECT_TRUE(toggle.isChecked());
        EXPECT_EQ(toggle.animation()->duration(), 150);
        // Half the time is more than half the way: the curve gives 1 - 0.5³ = 0.875, which puts
        // the knob's edge at 4 + 10.5 = 14.5. The test asks merely for a place between the ends.
        toggle.animation()->setCurrentTime(75);
        EXPECT_GT(toggle.knobLeft(), 4);
        EXPECT_LT(toggle.knobLeft(), 16);
        toggle.animation()->setCurrentTime(150);
        EXPECT_EQ(trackPixel(toggle), OVColors::accent(dark));
        EXPECT_EQ(knobEdge(toggle), 16);
    }
}

TEST(OVSwitchLook, DisabledDrawsAtHalfOpacityAndIgnoresClicks) {
    OVSwitch toggle;
    toggle.resize(toggle.sizeHint());
    toggle.setEnabled(false);
    const QColor under = toggle.palette().color(QPalette::Window);
    const QColor off = OVColors::switchOff(false);
    const QColor pixel = trackPixel(toggle);
    // At half opacity the pixel is the mean of track and window colour, so 200 over 240 gives 220;
    // the tolerance absorbs rounding.
    EXPECT_NEAR(pixel.red(), (off.red() + under.red()) / 2.0, 1.5);
    EXPECT_NEAR(pixel.blue(), (off.blue() + under.blue()) / 2.0, 1.5);
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(17, 14));
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_EQ(toggle.knob(), 0);
}

TEST(OVToggleRowSwitch, IsACheckBoxNamedByTheRowLabel) {
    OVToggleRow row(QStringLiteral("Audible bell"), std::nullopt);
    auto* iface = QAccessible::queryAccessibleInterface(row.toggle());
    EXPECT_EQ(iface->role(), QAccessible::CheckBox);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Audible bell"));
    EXPECT_FALSE(iface->state().checked);
    row.toggle()->click();
    // The same interface object is asked again, so it has to report the button's present state.
    EXPECT_TRUE(iface->state().checked);
}

} // namespace
} // namespace velm
