#include "app/kit/OVLayout.h"

#include <algorithm>
#include <cmath>

#include "app/kit/OVFont.h"
#include "app/kit/OVFooter.h"

namespace velm::OVLayout {

double sidebarWidth(const std::vector<QString>& titles, const OVFooter& footer,
                    const std::vector<QString>& attentionTitles) {
    // Every title in the semibold of a selected row, so the width does not follow the selection.
    const QFont nav = OVFont::system(14, QFont::DemiBold);
    double widest = 0;
    for (const QString& title : titles)
        widest = std::max(widest, OVFont::width(title, nav));
    for (const QString& title : attentionTitles)
        widest = std::max(widest, OVFont::width(title, nav) + 13);
    // The row's insets, symbol frame and spacing.
    const double navigation = widest + 57 + 4 + 1;
    const double link = OVFont::width(footer.linkTitle, OVFont::system(12)) + 54 + 4;
    const QFont small = OVFont::system(11);
    const double appLine = OVFont::width(footer.appName, small) + 54 + 6 + OVFont::width(footer.version, small) + 4;
    return std::ceil(std::max({200.0, navigation, link, appLine}));
}

} // namespace velm::OVLayout
