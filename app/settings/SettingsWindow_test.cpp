/*
 * Drives a real settings window through the calls and clicks a user would cause, and checks the
 * page, the sidebar, the title, the size and the stored defaults. Each test that builds a window
 * declares its fixture first, so the services it hands out outlive the window using them. Pages
 * are fetched only after their section was shown, because a page does not exist before that.
 * Windows are closed at the end of a test so that none stays on screen.
 */
#include "app/settings/SettingsWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "app/kit/KitTestSupport.h"
#include "app/kit/OVButton.h"
#include "app/kit/OVText.h"
#include "app/kit/OVHeader.h"
#include "app/kit/OVLinkRow.h"
#include "app/kit/OVNavRow.h"
#include "app/kit/OVShell.h"
#include "app/kit/OVSidebar.h"
#include "app/kit/OVWindow.h"
#include "app/settings/GeneralPage.h"
#include "app/settings/SettingsTestSupport.h"
#include "app/settings/TerminalPage.h"

namespace velm {
namespace {

using settingstest::SettingsFixture;

int settingsWindowsOnScreen() {
    int count = 0;
    // The list covers the whole process, so the cast leaves out other top-level widgets and the
    // visibility check leaves out windows that were only hidden by closing.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (dynamic_cast<OVWindow*>(top) && top->isVisible()) ++count;
    return count;
}

// The sidebar row drawn selected, by its title.
QString selectedRow(const SettingsWindow& settings) {
    for (OVNavRow* row : settings.shell()->sidebar()->rows())
        if (row->selected()) return row->text();
    // With no row selected the result is an empty string, which matches no section title, so a
    // comparison by the caller fails instead of crashing.
    return {};
}

TEST(SettingsWindow, OneWindowThatOpensOnGeneralAndThenKeepsThePageShownLast) {
    SettingsFixture f;
    SettingsWindow settings(f.services());
    // Constructing the owner makes no window; the first `show` does. The pointer taken after it is
    // compared again below to prove that later shows reuse the same window.
    EXPECT_EQ(settings.window(), nullptr);
    settings.show();
    OVWindow* window = settings.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(settings.section(), SettingsSection::general);
    EXPECT_EQ(selectedRow(settings), "General");
    EXPECT_NE(dynamic_cast<GeneralSettings*>(settings.page(SettingsSection::general)), nullptr);
    EXPECT_EQ(window->windowTitle(), "Velm Settings");
    EXPECT_EQ(window->size(), QSize(780, 560));
    EXPECT_EQ(window->minimumSize(), QSize(720, 460));

    // The user picks Terminal in the sidebar, closes the window and opens it again without a page.
    settings.shell()->sidebar()->rows()[1]->click();
    // Row 1 is the second sidebar entry, Terminal. The click goes through the sidebar, not
    // `setSection`, so this proves that the user's choice reaches the owner.
    EXPECT_EQ(settings.section(), SettingsSection::terminal);
    settings.shell()->header()->closeButton()->click();
    EXPECT_FALSE(window->isVisible());
    settings.show();
    EXPECT_EQ(settings.window(), window);
    EXPECT_EQ(settings.section(), SettingsSection::terminal);
    EXPECT_EQ(selectedRow(settings), "Terminal");

    // A page named moves the page and the sidebar; showing twice keeps one window.
    settings.show(SettingsSection::about);
    // Without a section this second call must leave About selected and must not make another
    // window.
    settings.show();
    EXPECT_EQ(settings.window(), window);
    EXPECT_EQ(settings.section(), SettingsSection::about);
    EXPECT_EQ(selectedRow(settings), "About");
    EXPECT_EQ(settings.shell()->header()->title()->text(), "About");
    EXPECT_EQ(settingsWindowsOnScreen(), 1);

    // Escape hides it as the close button does, and the same window comes back.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    settings.show();
    EXPECT_EQ(settings.window(), window);
    window->close();
}

TEST(SettingsWindow, TheSidebarListsTheFiveSectionsWithTheirSymbols) {
    const std::vector<OVSection> entries = SettingsSections::entries();
    const std::vector<std::pair<QString, QString>> expected = {{"General", "gearshape"},
                                                               {"Terminal", "terminal"},
                                                               {"AI Profiles", "sparkles"},
                                                               {"Privacy", "hand.raised"},
                                                               {"About", "info.circle"}};
    // An ASSERT, because the loop below indexes `expected` by the size of `entries` and must not
    // run when the two differ.
    ASSERT_EQ(entries.size(), expected.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].title, expected[i].first);
        EXPECT_EQ(entries[i].symbol, expected[i].second);
        EXPECT_FALSE(entries[i].attention);
        // Keys must lead back to the sections in the same order as `allCases`, so the third
        // entry's key, for example, has to give `allCases[2]`.
        EXPECT_EQ(SettingsSections::fromKey(entries[i].key), SettingsSections::allCases[i]);
    }
    // A title is not a key: "General" as shown in the sidebar gives no section.
    EXPECT_FALSE(SettingsSections::fromKey("General"));
}

// The prefix goes only when it stands at the start, in this exact case and with the space after
// it. "Orvane Velm" becomes "Velm", while "orvane Velm" and "OrvaneVelm" stay whole.
TEST(SettingsWindow, TheShortNameDropsOnlyALeadingOrvaneAndASpace) {
    struct Case {
        std::string displayName;
        QString shown;
    };
    const Case cases[] = {
        {"Orvane Velm", "Velm"},
        {"Velm Nightly", "Velm Nightly"},
        {"orvane Velm", "orvane Velm"},
        {"OrvaneVelm", "OrvaneVelm"},
        {"My Orvane Velm", "My Orvane Velm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.displayName);
        SettingsFixture f;
        auto services = f.services();
        services.displayName = c.displayName;
        // An app name that is already set would be kept by `resolved`, so it is cleared to have
        // the short name derived from this case's display name.
        services.about.appName.clear();
        SettingsWindow settings(services.resolved());
        EXPECT_EQ(SettingsWindow::title(c.displayName), c.shown + " Settings");
        EXPECT_EQ(settings.footer().appName, c.shown);
        settings.show(SettingsSection::about);
        EXPECT_EQ(settings.window()->windowTitle(), c.shown + " Settings");
        EXPECT_EQ(AboutLinks::content(true, services.resolved().about).name, c.shown);
        settings.window()->close();
    }
}

TEST(SettingsWindow, TheFrameIsKeptUnderSettingsForTheNextLaunch) {
    SettingsFixture f;
    {
        // The inner scope destroys the first owner before the store is read. The size 900 by 640
        // differs from the default 780 by 560 and lies above the minimum, so finding it again can
        // only come from the stored frame.
        SettingsWindow settings(f.services());
        settings.show();
        settings.window()->resize(900, 640);
        settings.window()->close();
    }
    ASSERT_TRUE(f.defaults->string("windowGeometry.Settings"));
    f.reopen();
    // A new owner on the reopened store stands for the next launch.
    SettingsWindow next(f.services());
    next.show();
    EXPECT_EQ(next.window()->size(), QSize(900, 640));
    next.window()->close();

    // A window made without the frame kept leaves the store alone.
    f.defaults->remove("windowGeometry.Settings");
    SettingsWindow other(f.services());
    // `makeWindow` hands the window to the caller, so `other` does not hold it. Declared after
    // `other`, it is also destroyed before it.
    auto window = other.makeWindow(false);
    window->show();
    window->close();
    EXPECT_FALSE(f.defaults->string("windowGeometry.Settings"));
}

TEST(SettingsWindow, TheAboutPageLeavesOutTheReviewOnceItWasSent) {
    SettingsFixture f;
    bool sent = false;
    auto services = f.services();
    // The lambda refers to the local flag, which is declared before `settings` and so outlives it.
    // Changing the flag changes the answer at the next call.
    services.reviewSent = [&sent] { return sent; };
    SettingsWindow settings(services);
    settings.show(SettingsSection::about);
    QWidget* about = settings.page(SettingsSection::about);
    ASSERT_NE(about, nullptr);
    // The rows are looked up anew on each call, since a rebuild replaces them. The `about` pointer
    // is kept across the rebuild, so the page widget itself has to stay the same one.
    const auto titles = [about] {
        std::vector<QString> shown;
        for (OVLinkRow* row : kittest::kitChildren<OVLinkRow>(about))
            shown.push_back(row->text());
        return shown;
    };
    // Seven links and the privacy policy.
    const auto reviewShown = [&titles] {
        const auto shown = titles();
        return std::ranges::find(shown, QStringLiteral("Write a Review\u2026")) != shown.end();
    };
    EXPECT_EQ(titles().size(), 8u);
    EXPECT_TRUE(reviewShown());
    sent = true;
    // The flag alone changes nothing on screen; this call rebuilds the page. The test runs no
    // event loop before counting, so the old rows must be gone when it returns: 8 less the review
    // makes 7.
    settings.reviewSentChanged();
    EXPECT_EQ(titles().size(), 7u);
    EXPECT_FALSE(reviewShown());
    settings.window()->close();
}

TEST(SettingsWindow, PagesOfTheWindowWriteTheStoreTheyWereGiven) {
    SettingsFixture f;
    SettingsWindow settings(f.services());
    settings.show(SettingsSection::terminal);
    auto* terminal = dynamic_cast<TerminalSettings*>(settings.page(SettingsSection::terminal));
    ASSERT_NE(terminal, nullptr);
    terminal->largerButton()->click();
    // Checked before the window closes, because a control writes at once and does not wait for a
    // close. The stored value is the floating-point 14.0.
    EXPECT_EQ(f.defaults->object("terminalFontSize"), platform::DefaultsValue(14.0));
    settings.window()->close();
}

} // namespace
} // namespace velm
