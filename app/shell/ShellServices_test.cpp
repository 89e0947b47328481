/*
 * Tests the services around the shell's window: symbol icons, site addresses, counted texts,
 * process signals, and the save and child shutdown on quitting. The lookups are compared with
 * literal tables. The signal and window tests drive real events instead: a raised signal has to
 * wait for the event loop, and a closed window is judged by how often each fake terminal was
 * terminated and by the layout read back from disk.
 */
#include <QCoreApplication>
#include <QImage>
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <set>
#include <string>

#include "app/shell/CloseAlert.h"
#include "app/shell/MainWindow.h"
#include "app/shell/ProcessSignals.h"
#include "app/shell/ShellTestSupport.h"
#include "app/shell/SiteAddresses.h"
#include "app/shell/SymbolIcons.h"
#include "app/shell/Translations.h"

namespace velm {
namespace {

// Opaque pixels of the icon drawn at 16 by 16.
int inkOf(const QIcon& icon) {
    // The pixmap can be larger than 16 by 16 on a high-density screen, so the loops below use the
    // image's own size. A null icon yields an empty image and a count of 0.
    const QImage image = icon.pixmap(16, 16).toImage();
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += qAlpha(image.pixel(x, y)) > 128;
    return ink;
}

// The names are collected first, so the later checks can ask whether a symbol used by a profile or
// by the shell is in the list at all.
TEST(SymbolIcons, EverySymbolHasAnIconAndADrawingOfItsOwn) {
    std::set<std::string> names;
    for (const char* name : symbolNames()) {
        // insert reports false in second when the name is already in the set, which turns a
        // duplicate entry into a failure that names it.
        EXPECT_TRUE(names.insert(name).second) << name << " twice";
        EXPECT_FALSE(symbolIcon(name).isNull()) << name;
        // The fallback drawing is measured, not symbolIcon's result, because an icon can be
        // non-null and still paint nothing. More than 8 pixels must be over half opaque, so a few
        // stray dots do not pass.
        EXPECT_GT(inkOf(symbolFallbackIcon(name)), 8) << name << " draws nothing";
    }
    for (const ProfileID profile : ProfileIDs::allCases)
        EXPECT_TRUE(names.count(profileSymbol(profile))) << profileSymbol(profile);
    for (const char* used :
         {"arrow.clockwise", "xmark", "plus", "checkmark", "sidebar.left", "arrow.up.right", "gearshape",
          "sparkles", "hand.raised", "info.circle", "mug", "square.stack.3d.up", "rectangle.split.2x1", "sparkle",
          "network", "arrow.counterclockwise"})
        EXPECT_TRUE(names.count(used)) << used;
    // An unknown name has to give a null icon from both functions, not a placeholder picture.
    EXPECT_TRUE(symbolIcon("no.such.symbol").isNull());
    EXPECT_TRUE(symbolFallbackIcon("no.such.symbol").isNull());
}

TEST(SiteAddresses, PagesOfTheConfiguredSiteAndNoneWithoutOne) {
    const Site site{QUrl(QStringLiteral("https://site.example/")), QStringLiteral("Site")};
    const std::string id = "0f8e4c2a-1b3d-4e5f-9a7b-112233445566";
    // The installation's id is expected in the fragment of the ideas and review addresses, which a
    // browser does not send to the server. On the ideas page the query app=velm has to come before
    // the "#", or it would become part of the fragment.
    const std::pair<SitePage, const char*> help[] = {
        {SitePage::help, "https://site.example/de/velm/help"},
        {SitePage::whatsNew, "https://site.example/de/velm/whats-new"},
        {SitePage::ideas, "https://site.example/de/ideas/new?app=velm#install=0f8e4c2a-1b3d-4e5f-9a7b-112233445566"},
        {SitePage::review, "https://site.example/de/velm/review#install=0f8e4c2a-1b3d-4e5f-9a7b-112233445566"},
        {SitePage::coffee, "https://site.example/de/#coffee"},
    };
    for (const auto& [page, address] : help) {
        EXPECT_EQ(SiteAddresses::help(site, page, id, "de").toString(), QLatin1String(address));
        // Without a site the result must be an invalid URL, even though the page, id and language
        // are all given.
        EXPECT_FALSE(SiteAddresses::help(std::nullopt, page, id, "de").isValid());
    }
    // The About page's pages are in the application's language: only their ends are fixed here.
    const std::pair<AboutSitePage, const char*> about[] = {
        {AboutSitePage::home, "velm/"},           {AboutSitePage::whatsNew, "velm/whats-new"},
        {AboutSitePage::support, "support"},      {AboutSitePage::coffee, "#coffee"},
        {AboutSitePage::help, "velm/help"},       {AboutSitePage::privacy, "velm/privacy"},
    };
    for (const auto& [page, end] : about) {
        const QString address = SiteAddresses::about(site, page).toString();
        EXPECT_TRUE(address.startsWith(QLatin1String("https://site.example/")) && address.endsWith(QLatin1String(end)))
            << address.toStdString();
        EXPECT_FALSE(SiteAddresses::about(std::nullopt, page).isValid());
    }
}

TEST(Translations, CountedTextsHaveTheirSingular) {
    // The singular forms come from the installed translation. Without it Qt just puts the number
    // into the source text, and a count of 1 would read "1 tabs".
    ASSERT_TRUE(installTranslations());
    struct Case {
        int64_t count;
        QString close;
        QString quit;
    };
    const Case cases[] = {
        {1, "This ends the running terminal session.",
         "The running terminal session ends. Your workspaces, tabs and panes open again the next time."},
        {2, "This ends 2 running terminal sessions.",
         "2 running terminal sessions end. Your workspaces, tabs and panes open again the next time."},
        {12, "This ends 12 running terminal sessions.",
         "12 running terminal sessions end. Your workspaces, tabs and panes open again the next time."},
    };
    for (const auto& c : cases) {
        // The alert is made without a parent, so the test has to own it and delete it.
        const std::unique_ptr<QMessageBox> alert(makeCloseAlert(nullptr, "Close pane?", c.count));
        EXPECT_EQ(alert->informativeText(), c.close);
        EXPECT_EQ(quitAlertText(c.count), c.quit);
    }
    // The status line's counts.
    const auto count = [](const char* text, const char* comment, int n) {
        return QCoreApplication::translate("StatusLine", text, comment, n);
    };
    EXPECT_EQ(count("%n tabs", "Status line: number of tabs in the workspace", 1), "1 tab");
    // Zero takes the plural form in English, so the singular must be chosen for 1 alone.
    EXPECT_EQ(count("%n tabs", "Status line: number of tabs in the workspace", 0), "0 tabs");
    EXPECT_EQ(count("%n panes", "Status line: number of panes in the tab", 1), "1 pane");
    EXPECT_EQ(count("%n panes", "Status line: number of panes in the tab", 3), "3 panes");
}

// Each raise returns before its handler has run; processEvents then delivers what is pending. The
// counters therefore show both when a handler runs and how often.
TEST(ProcessSignals, HandlersRunOnTheEventLoop) {
    int first = 0, second = 0;
    onProcessSignal(SIGUSR2, [&] { ++first; });
    ::raise(SIGUSR2);
    EXPECT_EQ(first, 0) << "not inside the signal handler";
    QCoreApplication::processEvents();
    EXPECT_EQ(first, 1);
    // A new handler replaces the old one.
    onProcessSignal(SIGUSR2, [&] { ++second; });
    ::raise(SIGUSR2);
    ::raise(SIGUSR2);
    QCoreApplication::processEvents();
    EXPECT_EQ(first, 1);
    // Two signals raised before the loop turns give two calls: they are not merged into one.
    EXPECT_EQ(second, 2);
    // The previous handler holds references to this test's local counters, so an empty one
    // replaces it before they go out of scope.
    onProcessSignal(SIGUSR2, [] {});
}

// One pane's child is running and the other's has exited before the quit, so the termination
// counts tell apart children that must be ended from those already gone.
TEST(MainWindow, QuitWithoutAskingSavesAndEndsEveryChild) {
    test_support::ShellFixture s;
    const auto a = s.m.launch(ProfileID::bash, {}, Placement::tab, nullptr);
    const auto b = s.m.launch(ProfileID::bash, {}, Placement::right, nullptr);
    s.f.drain();
    ASSERT_TRUE(test_support::fake(*a).running);
    test_support::fake(*b).exit(0);
    MainWindow window(s.f.model);
    window.show();
    window.quitWithoutAsking();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(test_support::fake(*a).terminations, 1);
    EXPECT_EQ(test_support::fake(*b).terminations, 0) << "its child has ended already";
    const auto layout = s.f.layoutFolder() / "layout.json";
    ASSERT_TRUE(std::filesystem::exists(layout));
    const auto saved = s.f.model->store().load();
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->workspaces.size(), 1u);
    // Asked again, nothing more happens.
    window.quitWithoutAsking();
    // The count staying at 1 shows that the repeated call does not terminate the same child twice.
    EXPECT_EQ(test_support::fake(*a).terminations, 1);
}

TEST(MainWindow, ClosingItIsTheQuitThatSavesAndEndsEveryRunningChild) {
    test_support::ShellFixture s;
    const auto a = s.m.launch(ProfileID::bash, {}, Placement::tab, nullptr);
    const auto b = s.m.launch(ProfileID::bash, {}, Placement::right, nullptr);
    const auto c = s.m.launch(ProfileID::bash, {}, Placement::tab, nullptr);
    s.f.drain();
    test_support::fake(*b).exit(0);
    MainWindow window(s.f.model);
    window.show();
    const auto layout = s.f.layoutFolder() / "layout.json";
    // Any layout file written earlier is removed, so its presence after the close proves that
    // closing wrote it.
    std::filesystem::remove(layout);
    // Under tests nothing is asked: the close goes on as a confirmed quit does.
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(test_support::fake(*a).terminations, 1);
    EXPECT_EQ(test_support::fake(*b).terminations, 0) << "its child has ended already";
    EXPECT_EQ(test_support::fake(*c).terminations, 1) << "a pane of a tab that is not shown";
    // Written at once, not after the save delay: the clock has not moved.
    ASSERT_TRUE(std::filesystem::exists(layout));
    const auto saved = s.f.model->store().load();
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->workspaces.size(), 1u);
    // Three panes were launched but two tabs are expected: the pane placed to the right shares the
    // first one's tab, and the last launch opened a second.
    EXPECT_EQ(saved->workspaces[0].tabs.size(), 2u);
}

} // namespace
} // namespace velm
