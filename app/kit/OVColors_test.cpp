/*
 * Checks the palette functions directly and then through the pixels and colour methods of real
 * buttons. The button tests grab a rendered image and read chosen points of it, so they cover the
 * painting as well as the choice of colour. The accent functions are shared by the whole process,
 * so a test that replaces them has to put the defaults back.
 */
#include "app/kit/OVColors.h"

#include <gtest/gtest.h>


#include "app/kit/KitTestSupport.h"
#include "app/kit/OVButton.h"

namespace velm {
namespace {

using kittest::grabbed;
using kittest::LookScope;

TEST(OVColors, DynamicPicksTheLookValue) {
    EXPECT_EQ(OVColors::dynamic(0x0066D6, 0x64B0FF, true), QColor(100, 176, 255));
    EXPECT_EQ(OVColors::dynamic(0x0066D6, 0x64B0FF, false), QColor(0, 102, 214));
}

TEST(OVColors, TheApplicationReplacesTheAccentsAndCanGiveThemBack) {
    OVColors::setAccent([](bool dark) { return dark ? QColor(1, 2, 3) : QColor(4, 5, 6); });
    OVColors::setOnAccent([](bool) { return QColor(7, 8, 9); });
    EXPECT_EQ(OVColors::accent(true), QColor(1, 2, 3));
    EXPECT_EQ(OVColors::accent(false), QColor(4, 5, 6));
    EXPECT_EQ(OVColors::onAccent(false), QColor(7, 8, 9));
    // Emptying both functions is part of the test and also its clean-up: the later tests compare
    // with the default accents.
    OVColors::setAccent({});
    OVColors::setOnAccent({});
    EXPECT_EQ(OVColors::accent(false), QColor(0, 102, 214));
    EXPECT_EQ(OVColors::onAccent(true), QColor(0x05, 0x17, 0x2B));
}

// The colour a button draws at a point of its fill away from the text and the outline.
QColor fillPixel(OVButton& button) {
    button.resize(button.sizeHint());
    // Four pixels in lies between the one-pixel outline and the text, which starts 12 in; half the
    // height keeps clear of the rounded corners.
    return grabbed(button).pixelColor(4, button.height() / 2);
}

QColor outlinePixel(OVButton& button) {
    button.resize(button.sizeHint());
    // Row 0 is the outline itself, and the middle of the width is away from the corners, where the
    // outline curves down.
    return grabbed(button).pixelColor(button.width() / 2, 0);
}

TEST(OVButtonLook, FillsTextAndOutlinesFollowTheStateInBothLooks) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Declared before the buttons, so they are built, drawn and destroyed under this look.
        LookScope look(dark);

        OVButton primary(QStringLiteral("Save"), true);
        EXPECT_EQ(fillPixel(primary), OVColors::accent(dark));
        // Pressing must leave the primary fill alone, while the plain button below goes from
        // surface to hover.
        primary.setDown(true);
        EXPECT_EQ(primary.fillColor(), OVColors::accent(dark));
        EXPECT_EQ(fillPixel(primary), OVColors::accent(dark));
        EXPECT_EQ(primary.textColor(), OVColors::onAccent(dark));

        OVButton plain(QStringLiteral("Close"));
        EXPECT_EQ(fillPixel(plain), OVColors::surface(dark));
        plain.setDown(true);
        EXPECT_EQ(fillPixel(plain), OVColors::hover(dark));
        EXPECT_EQ(plain.textColor(), OVColors::text(dark));

        OVButton destructive(QStringLiteral("Delete"), false, OVButton::Role::destructive);
        EXPECT_EQ(fillPixel(destructive), OVColors::surface(dark));
        // A destructive button differs from a plain one in its text only; fill and outline stay
        // the same.
        EXPECT_EQ(outlinePixel(destructive), OVColors::border(dark));
        EXPECT_EQ(destructive.textColor(), OVColors::danger(dark));
        // The text is drawn in the danger colour: some pixel of the label carries it.
        const QImage image = grabbed(destructive);
        // textColor only reports the choice, so the image is searched too. The match is exact: one
        // pixel fully covered by a letter is enough, since the blended edges of the letters do not
        // count.
        bool found = false;
        for (int y = 0; y < image.height() && !found; ++y)
            for (int x = 0; x < image.width() && !found; ++x)
                found = image.pixelColor(x, y) == OVColors::danger(dark);
        EXPECT_TRUE(found);
    }
}

TEST(OVButtonLook, ADisabledPrimaryButtonIsItsAccentAtHalfOpacity) {
    OVButton button(QStringLiteral("Save"), true);
    button.setEnabled(false);
    // Grabbed alone, the button is drawn over its window's background: half of each.
    const QColor pixel = fillPixel(button);
    const QColor accent = OVColors::accent(false);
    const QColor under = button.palette().color(QPalette::Window);
    // Half opacity gives the mean of the two colours: an accent blue of 214 over a background blue
    // of 240 would give 227. The tolerance of 1.5 takes up the rounding in the blend.
    EXPECT_NEAR(pixel.red(), (accent.red() + under.red()) / 2.0, 1.5);
    EXPECT_NEAR(pixel.green(), (accent.green() + under.green()) / 2.0, 1.5);
    EXPECT_NEAR(pixel.blue(), (accent.blue() + under.blue()) / 2.0, 1.5);
}

TEST(OVButtonLook, KeepsItsOneLineSizeAndTheLeastHeight) {
    OVButton button(QStringLiteral("A rather long title for a button"));
    const QSize hint = button.sizeHint();
    // Text height plus 8 stays under the minimum here, so the minimum of 30 decides.
    EXPECT_EQ(hint.height(), 30);
    // The 24 is the padding of 12 on both sides. Measuring with the button's own font keeps the
    // check independent of the font installed.
    EXPECT_EQ(hint.width(), int(std::ceil(QFontMetricsF(button.font()).horizontalAdvance(button.text()) + 24)));
    EXPECT_EQ(button.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
}

} // namespace
} // namespace velm
