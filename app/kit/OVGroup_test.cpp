/*
 * Tests the kit's layout by showing real groups on a page and comparing the frames of the laid-out
 * widgets, many of them found by probe name. The first tests cover the group's header, the lines
 * of the box and the rows; later ones cover wrapping text at several widths, colours after a
 * change of look, the hover look of a link and the callback of a search field. Most expected
 * numbers follow from margins set in the widgets, so changing a margin there means changing the
 * number here.
 */
#include "app/kit/OVGroup.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QAccessible>
#include <QHBoxLayout>

#include "app/kit/KitTestSupport.h"
#include "app/kit/OVBox.h"
#include "app/kit/OVButton.h"
#include "app/kit/OVColors.h"
#include "app/kit/OVFill.h"
#include "app/kit/OVFont.h"
#include "app/kit/OVLinkRow.h"
#include "app/kit/OVPage.h"
#include "app/kit/OVRow.h"
#include "app/kit/OVSearchField.h"
#include "app/kit/OVText.h"

namespace velm {
namespace {

using kittest::ProbedHost;

// A page holding `group`, shown in a probed host of `width`.
std::unique_ptr<ProbedHost> onPage(OVGroup* group, int width = 600) {
    auto page = std::make_unique<OVPage>();
    page->addPart(group);
    // The tests go on using raw pointers to the group and its rows, so they must keep the returned
    // host as long as they do.
    return std::make_unique<ProbedHost>(std::move(page), QSize(width, 800));
}

TEST(OVGroupLayout, AHeaderLineOnlyWithATitleOrAnAccessory) {
    struct Case {
        const char* what;
        std::optional<QString> title;
        bool accessory;
        bool headerLine;
    };
    // An empty title and no title are different cases: QString() still fills the optional, so the
    // header line is made.
    for (const Case& c : {Case{"neither", std::nullopt, false, false}, Case{"empty title", QString(), false, true},
                         Case{"title", QStringLiteral("Updates"), false, true},
                         Case{"accessory only", std::nullopt, true, true}}) {
        SCOPED_TRACE(c.what);
        auto* group = new OVGroup(c.title, std::nullopt, c.accessory ? new OVButton(QStringLiteral("Reset")) : nullptr);
        group->addRow(new OVRow(QStringLiteral("Label"), std::nullopt, nullptr));
        const auto shown = onPage(group);
        // The group has no probe name of its own, so its frame is mapped into the host's
        // coordinates to be compared with the probed ones.
        const QRect groupFrame(group->mapTo(shown->host.get(), QPoint()), group->size());
        const QRect box = shown->only(QStringLiteral("box"));
        if (c.headerLine)
            EXPECT_GT(box.y(), groupFrame.y());
        else
            EXPECT_EQ(box.y(), groupFrame.y());
        // This asks whether there is a title, not whether it has text: the empty one counts as 1.
        EXPECT_EQ(shown->frames(QStringLiteral("groupTitle")).size(), c.title ? 1u : 0u);
        const auto accessories = shown->frames(QStringLiteral("groupAccessory"));
        EXPECT_EQ(accessories.size(), c.accessory ? 1u : 0u);
        // The accessory sits at the trailing end, 2 in from the group's edge.
        if (c.accessory) {
            // QRect::right() is the last pixel inside on both sides of the comparison, so the
            // difference is just the header's margin of 2.
            EXPECT_EQ(accessories.front().right(), groupFrame.right() - 2);
        }
        // Without a footer the group ends with its box.
        EXPECT_EQ(box.bottom(), groupFrame.bottom());
    }
}

TEST(OVBoxRows, ALineBetweenEachTwoRowsAndNoneAfterTheLast) {
    // One row is the edge case: it must give no line at all.
    for (const int n : {1, 2, 4}) {
        SCOPED_TRACE(n);
        auto* group = new OVGroup(std::nullopt);
        for (int i = 0; i < n; ++i)
            group->addRow(new OVRow(QStringLiteral("Row %1").arg(i), std::nullopt, nullptr));
        const auto shown = onPage(group);
        const auto lines = shown->frames(QStringLiteral("separator"));
        // An assertion that stops the test, since the checks below rely on the number of lines.
        ASSERT_EQ(lines.size(), size_t(n - 1));
        const QRect box = shown->only(QStringLiteral("box"));
        for (const QRect& line : lines) {
            EXPECT_EQ(line.height(), 1);
            // The line keeps to the box's side margins, 12 on the left and 24 for both sides
            // together.
            EXPECT_EQ(line.x(), box.x() + 12);
            EXPECT_EQ(line.width(), box.width() - 24);
        }
        if (!lines.empty()) {
            // More than 30 pixels must remain under the last line, which leaves room for a row
            // there; a line after the last row would lie at the bottom edge.
            EXPECT_LT(lines.back().bottom(), box.bottom() - 30);
        }
    }
}

// Rows that come and go (the sync group's folder and status rows) take their lines with them: no line
// under the last shown row, none above the first.
TEST(OVBoxRows, HiddenRowsLeaveNoLineAtTheEdges) {
    struct Case {
        const char* what;
        std::vector<bool> shown;
        int lines;
    };
    // With the first row hidden, the second loses its line because nothing is shown above it, and
    // the third keeps its own. With the middle one hidden, its line goes and the third row's line
    // stays, now dividing the first row from the third.
    for (const Case& c :
         {Case{"all shown", {true, true, true}, 2}, Case{"the last two hidden", {true, false, false}, 0},
          Case{"the first hidden", {false, true, true}, 1}, Case{"the middle hidden", {true, false, true}, 1},
          Case{"none shown", {false, false, false}, 0}}) {
        SCOPED_TRACE(c.what);
        auto* group = new OVGroup(std::nullopt);
        std::vector<QWidget*> rows;
        for (int i = 0; i < 3; ++i) {
            rows.push_back(new OVRow(QStringLiteral("Row %1").arg(i), std::nullopt, nullptr));
            group->addRow(rows.back());
        }
        // The page is on screen before any row is hidden, so the box has to react to the change
        // and not just to its starting state.
        const auto shown = onPage(group);
        // Hidden after the page is on screen, as the sync group hides its rows, and shown again.
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i]->setVisible(c.shown[i]);
        // Counts the lines actually visible, by type, among the direct children of the box.
        const auto visibleLines = [&] {
            int n = 0;
            // OVFill has no meta-object of its own: findChildren would take every widget for one.
            for (const QObject* child : group->findChild<OVBox*>()->children())
                if (const auto* line = dynamic_cast<const OVFill*>(child)) n += line->isVisible() ? 1 : 0;
            return n;
        };
        EXPECT_EQ(visibleLines(), c.lines);
        for (QWidget* row : rows)
            row->show();
        // With all rows back, both lines must return, whichever rows were hidden before.
        EXPECT_EQ(visibleLines(), 2);
    }
}

// A free row's content spans the row, so flexible space in it reaches the trailing edge.
TEST(OVFreeRowLayout, TheContentSpansTheRow) {
    auto* group = new OVGroup(std::nullopt);
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* button = new OVButton(QStringLiteral("Sync Now"));
    layout->addWidget(new OVText(QStringLiteral("Last synced now"), 13, QFont::Normal, OVColors::secondaryText));
    // The stretch takes all spare width, so the button reaches the row's edge only if the content
    // is as wide as the row.
    layout->addStretch(1);
    layout->addWidget(button);
    auto* row = new OVFreeRow(line);
    group->addRow(row);
    const auto shown = onPage(group);
    EXPECT_EQ(line->width(), row->width());
    // The point at x = width() is one past the button's last pixel, so it equals the row's width
    // exactly when the two edges meet.
    EXPECT_EQ(button->mapTo(row, QPoint(button->width(), 0)).x(), row->width());
}

TEST(OVRowLayout, LabelMinWidthRoundsUpAddsOneAndStopsAt160) {
    const QFont font = OVFont::system(15);
    const QString shortLabel = QStringLiteral("Font size");
    const QString longLabel = QStringLiteral("A label far wider than any label column should ever get");
    // Makes sure the long label really passes the limit; otherwise the check for 160 would not
    // test the limit.
    ASSERT_GT(OVFont::width(longLabel, font), 160);
    // A label 63.2 wide would give 64 + 1 = 65.
    EXPECT_EQ(OVRow::labelMinWidth(shortLabel), int(std::ceil(OVFont::width(shortLabel, font))) + 1);
    EXPECT_EQ(OVRow::labelMinWidth(longLabel), 160);
    // An empty label has no width, so only the added 1 is left.
    EXPECT_EQ(OVRow::labelMinWidth(QString()), 1);
}

TEST(OVRowLayout, OneLineIs46HighAndALongLabelWrapsBesideItsControl) {
    auto* group = new OVGroup(std::nullopt);
    auto* plain = new OVRow(QStringLiteral("Bell"), std::nullopt, new OVButton(QStringLiteral("Choose")));
    const QString words = QStringLiteral("A long label that cannot fit on one line beside its control, so it goes "
                                         "on over several lines while the control keeps its size");
    auto* control = new OVButton(QStringLiteral("Choose"));
    auto* wrapped = new OVRow(words, QStringLiteral("and a sub text"), control);
    group->addRow(plain);
    group->addRow(wrapped);
    // The narrow page forces the long label to wrap, while the short one still fits on one line.
    const auto shown = onPage(group, 420);
    EXPECT_EQ(plain->height(), 46);
    // The control must not be squeezed to make room for the label; the label gives way by
    // wrapping.
    EXPECT_EQ(control->size(), control->sizeHint());
    const QFontMetrics metrics(wrapped->labelText()->font());
    // Two line spacings or more show that the text did wrap.
    EXPECT_GE(wrapped->labelText()->height(), 2 * metrics.lineSpacing());
    // The control stays inside the row.
    EXPECT_LE(control->geometry().right(), wrapped->width() - 1);
}

// The height a wrapping text needs at its width, in its font.
int neededHeight(const QLabel& label) {
    // The 100000 is a height no text here reaches, so only the label's width limits the layout and
    // the result is the full wrapped height.
    return QFontMetrics(label.font())
        .boundingRect(QRect(0, 0, label.contentsRect().width(), 100000), Qt::TextWordWrap, label.text())
        .height();
}

TEST(OVPageLayout, WrappedFootersGetTheirFullHeightAtEveryWidth) {
    const QString footer = QStringLiteral(
        "Settings are kept in a file of their own and read at every start. A change takes effect at once in "
        "every window, and a value that cannot be read is left at its default, without a word.");
    auto* group = new OVGroup(QStringLiteral("Storage"), footer);
    group->addRow(new OVRow(QStringLiteral("Folder"), std::nullopt, nullptr));
    // A second group below the footer makes a footer that gets too little height show up as an
    // overlap.
    auto* after = new OVGroup(QStringLiteral("Next"));
    after->addRow(new OVRow(QStringLiteral("Row"), std::nullopt, nullptr));
    auto page = std::make_unique<OVPage>();
    page->addPart(group);
    page->addPart(after);
    kittest::ProbedHost shown(std::move(page), {700, 800});
    // The footer is taken as the last text in the group; the assertion on the next line confirms
    // that it is the right one.
    auto* footerText = kittest::kitChildren<OVText>(group).back();
    ASSERT_EQ(footerText->text(), footer);
    int lines = 0;
    // Going from wide to narrow, the footer must take more lines the second time; starting from 0,
    // the first pass only asks for at least one.
    for (const int width : {700, 300}) {
        SCOPED_TRACE(width);
        shown.host->resize(width, 800);
        // Lets the pending layout work run, so that the heights below belong to the new width.
        QCoreApplication::processEvents();
        EXPECT_GE(footerText->height(), neededHeight(*footerText));
        // The next group starts below the footer: 18 apart, nothing overlaps.
        const auto boxes = shown.frames(QStringLiteral("box"));
        // Stops here if a box is missing, because the next checks index the second one.
        ASSERT_EQ(boxes.size(), 2u);
        const QRect footerFrame(footerText->mapTo(shown.host.get(), QPoint()), footerText->size());
        // The box lies below its own group's title, which itself starts after the gap, so it has
        // to be further down than the 18 alone.
        EXPECT_GT(boxes[1].y(), footerFrame.bottom() + 18);
        // Whole division drops any spare height, leaving the number of full lines.
        const int nowLines = footerText->height() / QFontMetrics(footerText->font()).lineSpacing();
        EXPECT_GT(nowLines, lines);
        lines = nowLines;
    }
}

TEST(OVTextLook, ItsColourFollowsALaterChangeOfLook) {
    QWidget host;
    // Made before the look changes, so the test sees an existing text being updated and not one
    // built under the new look.
    auto* text = ovSecondary(QStringLiteral("Secondary"), 12.5, &host);
    EXPECT_EQ(text->palette().color(QPalette::WindowText), OVColors::secondaryText(false));
    {
        // The dark look lasts to the closing brace; after it the text must go back to the light
        // colour by itself.
        kittest::LookScope dark(true);
        EXPECT_EQ(text->palette().color(QPalette::WindowText), OVColors::secondaryText(true));
    }
    EXPECT_EQ(text->palette().color(QPalette::WindowText), OVColors::secondaryText(false));
}

TEST(OVLinkRowLook, UnderlinedOnlyUnderThePointer) {
    OVLinkRow row(QStringLiteral("Help"), QString(), {});
    // The row stands alone without a layout, so its size is set by hand.
    row.resize(300, 46);
    EXPECT_EQ(row.height(), 46);
    // The images are compared whole: nothing but the pointer changes between the grabs, so a
    // difference can only come from the hover look.
    const QImage plain = kittest::grabbed(row);
    kittest::pointerEnters(row);
    const QImage hovered = kittest::grabbed(row);
    EXPECT_NE(plain, hovered);
    kittest::pointerLeaves(row);
    // Leaving must restore the first image exactly, with no trace of the underline.
    EXPECT_EQ(kittest::grabbed(row), plain);
    // Asked through the accessibility interface, as assistive technology would, so it checks the
    // role that is really exposed.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&row)->role(), QAccessible::Link);
}

TEST(OVSearchFieldBinding, FollowsTheUsersEditsOnly) {
    QString bound;
    OVSearchField field(QStringLiteral("Search"), [&bound](const QString& text) { bound = text; });
    // Setting the text from code must not call back, so the bound string is still empty
    // afterwards.
    field.setText(QStringLiteral("from outside"));
    EXPECT_EQ(bound, QString());
    field.setFocus();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    // The key goes straight to the field, so the test does not depend on the window really getting
    // the keyboard focus.
    QApplication::sendEvent(&field, &key);
    // The typed letter is added to the text set from code, and the callback gets the whole text,
    // not just the letter.
    EXPECT_EQ(bound, QStringLiteral("from outsidea"));
    EXPECT_EQ(field.placeholderText(), QStringLiteral("Search"));
}

} // namespace
} // namespace velm
