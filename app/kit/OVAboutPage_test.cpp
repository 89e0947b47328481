/*
 * Shows real About pages in a probed host and checks them in two ways: by the frames the probe
 * recorded under names such as "box" and "separator", and by the kit widgets found below the page.
 * The cases cover a page with links, privacy link and legal lines, a page with none of these, and
 * how the description wraps when the page narrows. Each test starts from the same base content and
 * changes only what it is about.
 */
#include "app/kit/OVAboutPage.h"

#include <gtest/gtest.h>

#include <QAccessible>

#include "app/kit/KitTestSupport.h"
#include "app/kit/OVGroup.h"
#include "app/kit/OVLinkRow.h"
#include "app/kit/OVRow.h"
#include "app/kit/OVText.h"

namespace velm {
namespace {

using kittest::ProbedHost;

// Sets neither links nor a privacy link, so a test that wants them adds them. The 256 pixel icon
// is larger than the 84 the page shows, which makes the size check depend on the page and not on
// the picture.
OVAboutContent content() {
    OVAboutContent c;
    QPixmap icon(256, 256);
    icon.fill(Qt::darkCyan);
    c.icon = icon;
    c.name = QStringLiteral("Velm");
    c.versionLine = QStringLiteral("Version 1.2.3");
    c.description = QStringLiteral(
        "A terminal with two levels of tabs. Workspaces hold session tabs, and each tab holds one terminal or "
        "panes side by side.");
    c.linksTitle = QStringLiteral("Links");
    c.privacyTitle = QStringLiteral("Privacy");
    c.privacyHeadline = QStringLiteral("Free for everyone, no account, no ads.");
    c.privacyText = QStringLiteral("Your terminals run on this computer.");
    c.legal = {QStringLiteral("Legal line one"), QStringLiteral("Legal line two")};
    return c;
}

// The action writes through the pointer, so the counter must outlive the page. The test declares
// it before the host, which is therefore destroyed first.
OVAboutLink link(std::optional<QString> label, QString title, std::optional<QString> symbol, int* clicks) {
    return OVAboutLink{QUuid::createUuid(), std::move(label), std::move(title), std::move(symbol),
                       [clicks] { ++*clicks; }};
}

TEST(OVAboutPageLayout, IconLinksPrivacyAndLegal) {
    int clicks = 0;
    OVAboutContent c = content();
    c.links = {link(QStringLiteral("Website"), QStringLiteral("example.org"), std::nullopt, &clicks),
               link(std::nullopt, QStringLiteral("Help"), QStringLiteral("arrow.up.right"), &clicks)};
    c.privacyLink = link(QStringLiteral("not shown"), QStringLiteral("Privacy Policy"), QStringLiteral("arrow.up.right"),
                         &clicks);
    auto page = std::make_unique<OVAboutPage>(c);
    // Taken before the move, since the host owns the page afterwards; the pointer is good for as
    // long as `shown` lives.
    OVAboutPage* about = page.get();
    ProbedHost shown(std::move(page), {700, 900});

    // only() returns an empty rectangle unless exactly one frame has the name, so this checks the
    // count of icons as well as the size.
    EXPECT_EQ(shown.only(QStringLiteral("aboutIcon")).size(), QSize(84, 84));
    // Two legal lines still give one frame, as the probe sits on the part that holds them both.
    EXPECT_EQ(shown.frames(QStringLiteral("aboutLegal")).size(), 1u);

    const auto groups = kittest::kitChildren<OVGroup>(about);
    ASSERT_EQ(groups.size(), 2u);
    // The labelled link: the label on the left and the title as an underlined text link on the right.
    const auto rows = kittest::kitChildren<OVRow>(groups[0]);
    // The Help link lies in the same group, so a count of one also shows that a link row is not
    // found as an OVRow.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->labelText()->text(), QStringLiteral("Website"));
    auto* textLink = dynamic_cast<OVTextLink*>(rows[0]->control());
    ASSERT_NE(textLink, nullptr);
    EXPECT_EQ(textLink->text(), QStringLiteral("example.org"));
    EXPECT_TRUE(textLink->font().underline());
    EXPECT_EQ(textLink->font().pixelSize(), 13);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(textLink)->role(), QAccessible::Link);
    // The link's position is mapped into the row, since its own x counts from its direct parent.
    EXPECT_GT(textLink->mapTo(rows[0], QPoint()).x(), rows[0]->labelText()->geometry().right());
    // The label-less link is a link row; the privacy link too, its label not shown.
    const auto linkRows = kittest::kitChildren<OVLinkRow>(about);
    ASSERT_EQ(linkRows.size(), 2u);
    EXPECT_EQ(linkRows[0]->text(), QStringLiteral("Help"));
    EXPECT_EQ(linkRows[1]->text(), QStringLiteral("Privacy Policy"));
    for (const OVText* text : kittest::kitChildren<OVText>(about))
        EXPECT_NE(text->text(), QStringLiteral("not shown"));
    textLink->click();
    linkRows[0]->click();
    // Both links share one counter, so each click must have run its action exactly once to reach
    // 2.
    EXPECT_EQ(clicks, 2);
    // Two boxes, a line in the links box and one in the privacy box.
    EXPECT_EQ(shown.frames(QStringLiteral("separator")).size(), 2u);

    // Only the version line can be selected.
    for (const OVText* text : kittest::kitChildren<OVText>(about))
        EXPECT_EQ(text->textInteractionFlags().testFlag(Qt::TextSelectableByMouse),
                  text->text() == QStringLiteral("Version 1.2.3"))
            << text->text().toStdString();
}

TEST(OVAboutPageLayout, WithoutPrivacyLinkOrLegalOrLinks) {
    OVAboutContent c = content();
    // Only the legal lines need clearing, because the base content has no links of either sort.
    c.legal.clear();
    auto page = std::make_unique<OVAboutPage>(c);
    ProbedHost shown(std::move(page), {700, 900});
    EXPECT_TRUE(shown.frames(QStringLiteral("aboutLegal")).empty());
    // The links box has no row and the privacy box one, so there is nothing to separate.
    EXPECT_TRUE(shown.frames(QStringLiteral("separator")).empty());
    // The links group still shows its title above an empty box.
    EXPECT_EQ(shown.frames(QStringLiteral("box")).size(), 2u);
    EXPECT_EQ(shown.frames(QStringLiteral("groupTitle")).size(), 2u);
}

// Guards against a wrapped text being given too little height, which would cut it off or let the
// next group overlap it.
TEST(OVAboutPageLayout, TheDescriptionGetsItsFullHeightAtTwoWidths) {
    OVAboutContent c = content();
    c.description = c.description.repeated(3);
    auto page = std::make_unique<OVAboutPage>(c);
    OVAboutPage* about = page.get();
    ProbedHost shown(std::move(page), {800, 900});
    OVText* description = nullptr;
    for (OVText* text : kittest::kitChildren<OVText>(about))
        if (text->text() == c.description) description = text;
    ASSERT_NE(description, nullptr);
    int previous = 0;
    // Wide first, then narrow: the height has to grow at each step, starting from 0. At 800 the
    // cap of 440 applies; at 380 the icon (84), the spacing (16) and the side margins (2 + 2)
    // leave at most 276, so the same text needs more lines.
    for (const int width : {800, 380}) {
        SCOPED_TRACE(width);
        shown.host->resize(width, 900);
        // Layout work set off by the resize can wait in the event queue, so it is run before any
        // size is read.
        QCoreApplication::processEvents();
        EXPECT_LE(description->width(), 440);
        // Measures the text wrapped at the width it really got; the height of 100000 is only a
        // bound too large to matter.
        const int needed = QFontMetrics(description->font())
                               .boundingRect(QRect(0, 0, description->width(), 100000), Qt::TextWordWrap,
                                             description->text())
                               .height();
        EXPECT_GE(description->height(), needed);
        EXPECT_GT(description->height(), previous);
        previous = description->height();
        // The links group starts below the header, icon and text alike.
        const QRect descriptionFrame(description->mapTo(shown.host.get(), QPoint()), description->size());
        EXPECT_GT(shown.frames(QStringLiteral("box")).front().y(), descriptionFrame.bottom());
    }
}

} // namespace
} // namespace velm
