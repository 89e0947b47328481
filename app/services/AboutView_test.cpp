/*
 * Checks the mug outline, the About view and the reuse of a kept window by building the real
 * objects and reading back what they show. Each view gets its own review model and temporary
 * stores, so results do not depend on the user's settings. Clicks are observed through callbacks
 * that record their calls, and symbols through a replacement painter. The window test uses a plain
 * widget, so it covers the keeping alone.
 */
#include "app/services/AboutView.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <set>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/kit/OVSymbols.h"
#include "app/services/AppWindows.h"
#include "app/services/ServiceSettings.h"
#include "app/services/Review.h"
#include "platform/defaults/UserDefaults.h"

namespace velm {
namespace {

TEST(CoffeeMug, IsDrawnFromTheTopLeftInTwentyFourthsOfTheShorterSide) {
    // Twice as wide as high, so the height sets the unit to 1 and path coordinates can be compared
    // with the drawing's own numbers.
    const QPainterPath path = CoffeeMug::path(QRectF(0, 0, 48, 24));
    // Cup: move, two lines, then 24 segments of the first arc.
    ASSERT_GT(path.elementCount(), 27);
    EXPECT_TRUE(path.elementAt(0).isMoveTo());
    EXPECT_EQ(QPointF(path.elementAt(0)), QPointF(4.5, 8));
    // Element 0 is the move and 1 and 2 are lines, so the arc's 24 points are elements 3 to 26.
    // The last one is compared with a tolerance because it comes from sine and cosine.
    const QPointF arcEnd = path.elementAt(3 + 23);
    EXPECT_NEAR(arcEnd.x(), 10.5, 1e-9);
    EXPECT_NEAR(arcEnd.y(), 19, 1e-9);
    // Three subpaths: cup, handle, heart; nothing beyond 24 units right or down.
    int moves = 0;
    for (int i = 0; i < path.elementCount(); ++i)
        moves += path.elementAt(i).isMoveTo();
    EXPECT_EQ(moves, 3);
    EXPECT_LE(path.boundingRect().right(), 24);
    // Now the width is the shorter side. The unit is 1 again, so the start moves by exactly the
    // rectangle's origin.
    const QPainterPath shifted = CoffeeMug::path(QRectF(10, 5, 24, 48));
    EXPECT_EQ(QPointF(shifted.elementAt(0)), QPointF(10 + 4.5, 5 + 8));
}

TEST(AboutView, VersionFallsBackAndTheReviewLinkGoesOnceSent) {
    EXPECT_EQ(AboutView::versionOf("1.4.2", 212), QStringLiteral("1.4.2 (212)"));
    EXPECT_EQ(AboutView::versionOf("", 0), QStringLiteral("1.0.0 (1)"));

    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.filePath(QStringLiteral("u.ini")), QStringList());
    Review review(ReviewServices{.defaults = &defaults, .endpoint = std::nullopt, .endpointGiven = true,
                                 .transport = {}, .install = [] { return std::string("x"); }});
    std::vector<QUrl> opened;
    int reviews = 0;
    AboutView::Actions actions;
    actions.site = Site{QUrl(QStringLiteral("https://site.example/")), QStringLiteral("site.example")};
    actions.openUrl = [&opened](const QUrl& url) { opened.push_back(url); };
    actions.showReview = [&reviews] { ++reviews; };
    AboutView view(review, actions);
    view.show();
    auto links = view.links();
    // Four site links and the review link, which comes last.
    ASSERT_EQ(links.size(), 5u);
    EXPECT_EQ(links[0]->text(), QStringLiteral("site.example"));
    links[0]->click();
    links[1]->click();
    // Goes to the review callback, not the opener, hence two opened addresses after three clicks.
    links[4]->click();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].toString(), QStringLiteral("https://site.example/velm/"));
    EXPECT_EQ(opened[1].toString(), QStringLiteral("https://site.example/velm/whats-new"));
    EXPECT_EQ(reviews, 1);
    defaults.set("reviewSent", true);
    review.setRating(1);  // any change of the model makes the view look again
    EXPECT_EQ(view.links().size(), 4u);
    // The pointer from the earlier list is still valid: the link is hidden, not deleted.
    EXPECT_FALSE(links[4]->isVisible());
}

TEST(AboutView, TheMakersLinesAreSettingsAndAnUnsetCountryIsLeftOut) {
    QTemporaryDir dir;
    platform::UserDefaults plain(dir.filePath(QStringLiteral("u.ini")), QStringList());
    ServiceSettings::registerDefaults(plain);
    // Both stores name the same file, so the maker's lines can come only from the argument list
    // given here, as pairs of a dashed key and its value.
    platform::UserDefaults made(dir.filePath(QStringLiteral("u.ini")),
                                {QStringLiteral("-about.copyright"), QStringLiteral("(c) 2031 Maker"),
                                 QStringLiteral("-about.country"), QStringLiteral("Made in Testland")});
    ServiceSettings::registerDefaults(made);
    Review review(ReviewServices{.defaults = &plain, .endpoint = std::nullopt, .endpointGiven = true,
                                 .transport = {}, .install = [] { return std::string("x"); }});
    // Painting the feature lines asks for their symbols.
    std::set<QString> painted;
    // Stands in for the real symbol drawing: it notes the name and returns a plain filled pixmap.
    OVSymbols::setPainter([&painted](const QString& symbol, int size, QColor tint, qreal ratio) {
        painted.insert(symbol);
        QPixmap pixmap(size, size);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(tint);
        return pixmap;
    });
    AboutView::Actions actions;
    actions.defaults = &plain;
    AboutView bare(review, actions);
    // Only the year's form is checked, as the default line carries a year that changes.
    EXPECT_TRUE(bare.copyrightLabel()->text().contains(QRegularExpression(QStringLiteral("^\u00A9 20\\d\\d Orvane$"))))
        << bare.copyrightLabel()->text().toStdString();
    EXPECT_EQ(bare.countryLabel(), nullptr);
    ASSERT_EQ(bare.features().size(), 5u);
    // Renders the view into a pixmap without showing it, which runs the paint events of its
    // feature symbols.
    bare.grab();
    // Compared as sets, so neither the paint order nor repeated painting of a symbol matters.
    EXPECT_EQ(painted, std::set<QString>(AboutView::featureSymbols().begin(), AboutView::featureSymbols().end()));
    EXPECT_TRUE(painted.count(QStringLiteral("arrow.counterclockwise")));
    // The painter refers to the local set `painted`, so it must be taken out before the test
    // returns.
    OVSymbols::setPainter({});

    actions.defaults = &made;
    AboutView configured(review, actions);
    EXPECT_EQ(configured.copyrightLabel()->text(), QStringLiteral("(c) 2031 Maker"));
    ASSERT_NE(configured.countryLabel(), nullptr);
    EXPECT_EQ(configured.countryLabel()->text(), QStringLiteral("Made in Testland"));
}

TEST(AppWindows, AWindowIsMadeOnceAndKeepsItsPlaceWhenShownAgain) {
    // The slot showKept() fills: null asks for a new window, and the same variable has to be
    // passed again to get that window back.
    QWidget* kept = nullptr;
    int made = 0;
    const auto make = [&made] {
        ++made;
        auto* window = new QWidget(nullptr, Qt::Window);
        window->resize(300, 200);
        return window;
    };
    QWidget* first = AppWindows::showKept(kept, make);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->size(), QSize(300, 200));
    first->move(40, 50);
    // Closing only hides the widget, since delete-on-close is not set, so the pointer stays usable
    // below.
    first->close();
    EXPECT_FALSE(first->isVisible());
    QWidget* again = AppWindows::showKept(kept, make);
    EXPECT_EQ(again, first);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(again->isVisible());
    EXPECT_EQ(again->pos(), QPoint(40, 50));
    // The window has no parent to delete it, so the test does.
    delete kept;
}

} // namespace
} // namespace velm
