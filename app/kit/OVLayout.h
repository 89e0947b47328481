#pragma once

#include <vector>

#include <QString>

namespace velm {

struct OVFooter;

namespace OVLayout {

// The width of a shell's sidebar and divider: room for the widest section title in the selected
// row's font (an attention's dot adds 13), the footer's link and its application line; at least 200,
// a whole number.
double sidebarWidth(const std::vector<QString>& titles, const OVFooter& footer,
                    const std::vector<QString>& attentionTitles);

} // namespace OVLayout

} // namespace velm
