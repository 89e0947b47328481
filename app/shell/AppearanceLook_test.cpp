/*
 * Checks that switching appearances changes the application's real style and palette and can be
 * undone, then tests the dark threshold on a palette of its own.
 */
#include "app/shell/AppearanceLook.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>
#include <QStyle>

namespace velm {
namespace {

TEST(Appearance, ApplyingLightOrDarkSetsAPaletteAndSystemRestoresThePlatforms) {
    // Read before the first apply, since these are the values that system must bring back.
    const QString style = QApplication::style()->name();
    const QPalette palette = QApplication::palette();

    Appearances::apply(Appearance::dark);
    EXPECT_TRUE(Appearances::isDark());
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
    Appearances::apply(Appearance::light);
    EXPECT_FALSE(Appearances::isDark());
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
    // Going dark again first shows that system restores the starting look, not the one applied
    // just before.
    Appearances::apply(Appearance::dark);
    Appearances::apply(Appearance::system);
    EXPECT_EQ(QApplication::style()->name(), style);
    EXPECT_EQ(QApplication::palette(), palette);

    QPalette black;
    // Lightness 32 is below the threshold of 128; 240 further down is above it.
    black.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    EXPECT_TRUE(Appearances::isDark(black));
    black.setColor(QPalette::Window, QColor(0xf0, 0xf0, 0xf0));
    EXPECT_FALSE(Appearances::isDark(black));
}

} // namespace
} // namespace velm
