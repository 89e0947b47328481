/*
 * Drives the shell, its sidebar and its header and checks what they show and where they lie. The
 * shell tests build a fixture that puts one shell into a probing host, then change the shared
 * selection or click a widget. They read back either the widgets themselves or the rectangles the
 * host reports under names such as "sidebar", "page", "nav" and "title". The wide tests expect a
 * host of 900 by 600 pixels, so their literal positions count from that size. After a resize or a
 * change of page, settle() runs the queued events before frames are read.
 */
#include "app/kit/OVShell.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/kit/KitTestSupport.h"
#include "app/kit/OVButton.h"
#include "app/kit/OVFont.h"
#include "app/kit/OVLayout.h"
#include "app/kit/OVNavRow.h"
#include "app/kit/OVPage.h"
#include "app/kit/OVSidebar.h"
#include "app/kit/OVText.h"

namespace velm {
namespace {

using kittest::ProbedHost;

// The order matters to the tests: "general" comes first and is the fixture's starting selection,
// and "about" comes last, which the key cases at either end depend on.
std::vector<OVSection> threeSections() {
    return {{QStringLiteral("general"), QStringLiteral("General"), QStringLiteral("gearshape"), std::nullopt},
            {QStringLiteral("terminal"), QStringLiteral("Terminal"), QStringLiteral("terminal"), std::nullopt},
            {QStringLiteral("about"), QStringLiteral("About"), QStringLiteral("info.circle.fill"), std::nullopt}};
}

// A shell of three sections whose pages are made on demand and counted.
struct ShellFixture {
    // Declared before the host, and so destroyed after it: the shell works on this very selection
    // and its callbacks write to the counters below.
    OVSelection selection{QStringLiteral("general")};
    int pagesMade = 0;
    int closes = 0;
    std::unique_ptr<ProbedHost> shown;
    OVShell* shell = nullptr;

    // The callbacks capture this, so a fixture has to stay where it was built. Moved elsewhere, it
    // would leave them counting into the old object.
    explicit ShellFixture(OVChrome chrome, bool narrow = false, std::vector<OVSection> sections = threeSections(),
                          OVShell::AccessoryFactory accessory = {}) {
        auto made = std::make_unique<OVShell>(
            std::move(sections), selection, chrome, QStringLiteral("Close"), QStringLiteral("Settings"),
            kittest::footer(), [this] { ++closes; },
            [this](const OVSection& section) {
                // Counts calls to the factory, which tells a page that was made again from one
                // that was merely shown again.
                ++pagesMade;
                auto* page = new OVPage;
                // The line edit gives the page state of its own, so a page rebuilt behind a test's
                // back would show up by losing its typed text.
                page->addPart(new QLineEdit(section.title));
                return page;
            },
            std::move(accessory));
        // The plain pointer is taken before ownership moves into the host, and is good for as long
        // as the host keeps the shell.
        shell = made.get();
        // Set before the shell enters the host, so a narrow shell is already narrow when it gets
        // there.
        shell->setNarrow(narrow);
        shown = std::make_unique<ProbedHost>(std::move(made));
    }
    std::vector<QRect> frames(const QString& name) const { return shown->frames(name); }
    QRect only(const QString& name) const { return shown->only(name); }
    void settle() { QCoreApplication::processEvents(); }
};

TEST(OVShellWide, SidebarAndPageColumnsSplitAtTheSidebarWidth) {
    ShellFixture f(OVChrome::window);
    const int w = f.shell->sidebarWidth();
    // The expected width is worked out from all three titles and the footer, not from the selected
    // one, which is why a later change of section must leave it alone.
    EXPECT_EQ(w, int(OVLayout::sidebarWidth({QStringLiteral("General"), QStringLiteral("Terminal"),
                                            QStringLiteral("About")},
                                           kittest::footer(), {})));
    // The sidebar is one pixel narrower than its column. With w at 200 it would cover columns 0 to
    // 198, leave 199 between the two, and the page would start at 200.
    EXPECT_EQ(f.only(QStringLiteral("sidebar")), QRect(0, 0, w - 1, 600));
    EXPECT_EQ(f.only(QStringLiteral("page")).x(), w);
    EXPECT_EQ(f.only(QStringLiteral("page")).right(), 899);

    // A resize records the new frames, relative to the shell.
    f.shown->host->resize(1000, 700);
    // Runs what the resize left in the queue, so the frames read next belong to the new size.
    f.settle();
    EXPECT_EQ(f.only(QStringLiteral("sidebar")).height(), 700);
    EXPECT_EQ(f.only(QStringLiteral("page")).right(), 999);
    // Selecting another section keeps the width.
    f.selection.set(QStringLiteral("about"));
    EXPECT_EQ(f.shell->sidebarWidth(), w);
}

TEST(OVShellWide, NavigationRowsAndHeaderLieWhereTheChromeSays) {
    struct Case {
        OVChrome chrome;
        int firstRowY;
        int headerHeight;
    };
    // 54 and 14 are the top margins the sidebar puts above its rows for each chrome. The header
    // heights differ by one pixel between the two.
    for (const Case c : {Case{OVChrome::window, 54, 52}, Case{OVChrome::panel, 14, 51}}) {
        SCOPED_TRACE(c.chrome == OVChrome::window ? "window" : "panel");
        ShellFixture f(c.chrome);
        const auto rows = f.frames(QStringLiteral("nav"));
        ASSERT_EQ(rows.size(), 3u);
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].x(), 8);
            // A row is 32 high with 2 below it, so rows start 34 apart: at 54, 88 and 122 in a
            // window, and at 14, 48 and 82 in a panel.
            EXPECT_EQ(rows[i].y(), c.firstRowY + int(i) * 34);
            EXPECT_EQ(rows[i].height(), 32);
            // One pixel of the column lies outside the sidebar and the rows' margins take 8 on
            // each side, so a column of 200 leaves rows of 183.
            EXPECT_EQ(rows[i].width(), f.shell->sidebarWidth() - 1 - 16);
        }
        EXPECT_EQ(f.shell->header()->height(), c.headerHeight);
        const int column = f.shell->sidebarWidth();
        EXPECT_EQ(f.only(QStringLiteral("title")).x(), column + 20);
        // QRect::right() is the last column inside the rectangle, so adding 1 gives the true edge,
        // here 886.
        EXPECT_EQ(f.only(QStringLiteral("close")).right() + 1, 900 - 14);
        EXPECT_TRUE(f.frames(QStringLiteral("back")).empty());
        // The page starts under the header.
        EXPECT_EQ(f.only(QStringLiteral("page")).y(), c.headerHeight);
    }
}

TEST(OVShellWide, PagesAreMadeOncePerSectionAndKeepTheirState) {
    ShellFixture f(OVChrome::window);
    // Building the shell makes the page of the selected section alone; the other two wait until
    // they are selected.
    EXPECT_EQ(f.pagesMade, 1);
    auto* general = f.shell->pageFor(QStringLiteral("general"));
    ASSERT_NE(general, nullptr);
    general->findChild<QLineEdit*>()->setText(QStringLiteral("typed"));
    f.selection.set(QStringLiteral("terminal"));
    EXPECT_EQ(f.shell->header()->title()->text(), QStringLiteral("Terminal"));
    f.selection.set(QStringLiteral("general"));
    // Two sections have been visited, and coming back to the first made no third page. The pointer
    // and the typed text below confirm that it is the same object.
    EXPECT_EQ(f.pagesMade, 2);
    EXPECT_EQ(f.shell->pageFor(QStringLiteral("general")), general);
    EXPECT_EQ(general->findChild<QLineEdit*>()->text(), QStringLiteral("typed"));
    EXPECT_TRUE(general->isVisible());
}

TEST(OVShellWide, ClickingARowSelectsItsSection) {
    ShellFixture f(OVChrome::window);
    // Goes through the row's clicked signal, which sets the selection; the selection's observer
    // then updates the highlight on the rows.
    f.shell->sidebar()->rows()[2]->click();
    EXPECT_EQ(f.selection.value(), QStringLiteral("about"));
    EXPECT_TRUE(f.shell->sidebar()->rows()[2]->selected());
    EXPECT_FALSE(f.shell->sidebar()->rows()[0]->selected());
}

TEST(OVSidebarKeys, MoveTheSelectionWithinTheSections) {
    struct Case {
        const char* what;
        std::vector<OVSection> sections;
        QString start;
        Qt::Key key;
        QString expected;
    };
    const auto three = threeSections();
    // Up and Down step from the current position, so they do nothing at the ends or when the
    // selected key is not in the list. Home and End need no position and so lead back into the
    // list from "gone", unless there are no sections at all.
    const std::vector<Case> cases = {
        {"down", three, QStringLiteral("general"), Qt::Key_Down, QStringLiteral("terminal")},
        {"up", three, QStringLiteral("about"), Qt::Key_Up, QStringLiteral("terminal")},
        {"up on the first", three, QStringLiteral("general"), Qt::Key_Up, QStringLiteral("general")},
        {"down on the last", three, QStringLiteral("about"), Qt::Key_Down, QStringLiteral("about")},
        {"home", three, QStringLiteral("about"), Qt::Key_Home, QStringLiteral("general")},
        {"end", three, QStringLiteral("general"), Qt::Key_End, QStringLiteral("about")},
        {"left", three, QStringLiteral("terminal"), Qt::Key_Left, QStringLiteral("terminal")},
        {"down outside the sections", three, QStringLiteral("gone"), Qt::Key_Down, QStringLiteral("gone")},
        {"up outside the sections", three, QStringLiteral("gone"), Qt::Key_Up, QStringLiteral("gone")},
        {"home outside the sections", three, QStringLiteral("gone"), Qt::Key_Home, QStringLiteral("general")},
        {"home without sections", {}, QStringLiteral("gone"), Qt::Key_Home, QStringLiteral("gone")},
        {"end without sections", {}, QStringLiteral("gone"), Qt::Key_End, QStringLiteral("gone")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OVSelection selection(c.start);
        OVSidebar sidebar(c.sections, selection, OVChrome::window, QStringLiteral("Settings"), kittest::footer());
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
        // Sent straight to the list, so the case needs neither a visible window nor the keyboard
        // focus.
        QApplication::sendEvent(sidebar.list(), &press);
        EXPECT_EQ(selection.value(), c.expected);
        // Home and End count as taken even where the list is empty and the selection stays put.
        if (c.key == Qt::Key_Home || c.key == Qt::Key_End) {
            EXPECT_TRUE(press.isAccepted());
        }
    }
}

TEST(OVShellNarrow, ListThenPageThenBackWithPanelHeaders) {
    QWidget* accessory = nullptr;
    // The factory answers for "terminal" alone; null means the section has no accessory. The
    // captured pointer stays null until that page is built.
    ShellFixture f(OVChrome::window, true, threeSections(), [&accessory](const OVSection& section) -> QWidget* {
        if (section.key != QStringLiteral("terminal")) return nullptr;
        accessory = new QLabel(QStringLiteral("extra"));
        return accessory;
    });
    EXPECT_TRUE(f.shell->showsList());
    OVHeader* listHeader = f.shell->header();
    EXPECT_EQ(listHeader->title()->text(), QStringLiteral("Settings"));
    EXPECT_EQ(listHeader->height(), 51);
    EXPECT_EQ(listHeader->backButton(), nullptr);
    // Looks among direct children only, so the title has to belong to the header itself and not to
    // a widget nested in it.
    EXPECT_EQ(listHeader->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly)->text(), QStringLiteral("Settings"));
    EXPECT_TRUE(f.frames(QStringLiteral("nav")).empty());
    EXPECT_EQ(f.frames(QStringLiteral("listRow")).size(), 3u);
    for (const QRect& row : f.frames(QStringLiteral("listRow")))
        EXPECT_GE(row.height(), 48);

    // One click both selects the section and swaps the list for its page.
    f.shell->listRows()[1]->click();
    f.settle();
    EXPECT_EQ(f.selection.value(), QStringLiteral("terminal"));
    EXPECT_FALSE(f.shell->showsList());
    OVHeader* pageHeader = f.shell->header();
    EXPECT_EQ(pageHeader->title()->text(), QStringLiteral("Terminal"));
    EXPECT_EQ(pageHeader->height(), 51);
    ASSERT_NE(pageHeader->backButton(), nullptr);
    EXPECT_EQ(static_cast<QAbstractButton*>(pageHeader->backButton())->text(), QStringLiteral("Settings"));
    ASSERT_NE(accessory, nullptr);
    EXPECT_TRUE(accessory->isVisible());
    EXPECT_TRUE(f.shell->pageFor(QStringLiteral("terminal"))->isVisible());
    // The back button sits 12 from the edge and the title 8 after it.
    const QRect back = f.only(QStringLiteral("back"));
    EXPECT_EQ(back.x(), 12);
    const auto titles = f.frames(QStringLiteral("title"));
    // More than one title may be reported, since the list's header lives on beside the page's, so
    // one match is enough. A back button 80 wide would end at right() 91 and put the title at 91 +
    // 1 + 8 = 100.
    EXPECT_TRUE(std::any_of(titles.begin(), titles.end(),
                            [&](const QRect& t) { return t.x() == back.right() + 1 + 8 && t.isValid(); }));

    static_cast<QAbstractButton*>(pageHeader->backButton())->click();
    EXPECT_TRUE(f.shell->showsList());
    // Going back changes what is shown but not what is selected, and the list returns with the
    // header it had before.
    EXPECT_EQ(f.selection.value(), QStringLiteral("terminal"));
    EXPECT_EQ(f.shell->header(), listHeader);
}

TEST(OVHeaderLayout, ALongTitleIsNeverShortened) {
    const QString title = QStringLiteral("A very long page title that needs far more room than the header has");
    OVHeader header(title, OVChrome::panel, QStringLiteral("Close"), {});
    header.resize(300, 51);
    header.show();
    QCoreApplication::processEvents();
    // The header is 300 wide, less than the text needs. The title must still get its full measured
    // width, and the fixed policy checked below keeps a layout from squeezing it.
    EXPECT_GE(header.title()->width(),
              int(OVFont::width(title, OVFont::system(17, QFont::DemiBold))));
    EXPECT_EQ(header.title()->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
}

TEST(OVShellWide, CloseRunsTheCloseAction) {
    ShellFixture f(OVChrome::window);
    // A real mouse click at the button's centre, so the button has to accept the press as well as
    // be wired to the action.
    QTest::mouseClick(f.shell->header()->closeButton(), Qt::LeftButton);
    EXPECT_EQ(f.closes, 1);
    EXPECT_EQ(f.shell->header()->closeButton()->toolTip(), QStringLiteral("Close"));
}

} // namespace
} // namespace velm
