/*
 * Checks the sidebar width against sums worked out from the same font measurements. A table runs
 * from no titles at all to one overlong text per contributor, and a single loop compares each
 * result with its expected value and also checks that it is whole and at least 200.
 */
#include "app/kit/OVLayout.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/kit/KitTestSupport.h"
#include "app/kit/OVFont.h"

namespace velm {
namespace {

double navWidth(const QString& title) {
    return OVFont::width(title, OVFont::system(14, QFont::DemiBold));
}

TEST(OVLayoutSidebarWidth, TheWidestOfTitlesLinkAndAppLineAtLeast200) {
    const QString longTitle = QStringLiteral("Synchronisation of shared settings");
    const QString longLink = QStringLiteral("Buy the developers a rather large coffee, please");
    const QString longName = QStringLiteral("Orvane Velm Terminal for Workspaces");
    const QString longVersion = QStringLiteral("10.24.3 (build 20261217)");
    const QFont small = OVFont::system(11);
    struct Case {
        const char* what;
        std::vector<QString> titles;
        OVFooter footer;
        std::vector<QString> attention;
        double expected;
    };
    // The constants are the function's own sums: 62 is 57 + 4 + 1 for a title, 58 is 54 + 4 for
    // the link and 64 is 54 + 6 + 4 for the application line. The attention case lists the same
    // title twice, so the 13 for the dot has to win over the plain width.
    const std::vector<Case> cases = {
        {"nothing", {}, kittest::footer(), {}, 200},
        {"short titles", {QStringLiteral("General"), QStringLiteral("About")}, kittest::footer(), {}, 200},
        {"long title", {longTitle}, kittest::footer(), {}, std::ceil(navWidth(longTitle) + 62)},
        {"attention", {longTitle}, kittest::footer(), {longTitle}, std::ceil(navWidth(longTitle) + 13 + 62)},
        {"long link", {}, kittest::footer(longLink), {},
         std::ceil(OVFont::width(longLink, OVFont::system(12)) + 58)},
        {"long app line", {}, kittest::footer(QStringLiteral("Coffee"), longName, longVersion), {},
         std::ceil(OVFont::width(longName, small) + OVFont::width(longVersion, small) + 64)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double width = OVLayout::sidebarWidth(c.titles, c.footer, c.attention);
        EXPECT_DOUBLE_EQ(width, c.expected);
        EXPECT_EQ(width, std::floor(width));
        EXPECT_GE(width, 200);
    }
    // The long cases really are past the floor, so each sets the width alone.
    for (size_t i = 2; i < cases.size(); ++i)
        EXPECT_GT(cases[i].expected, 200) << cases[i].what;
}

} // namespace
} // namespace velm
