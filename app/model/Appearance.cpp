/*
 * Converts an Appearance to and from its stored text and gives its translated title.
 */
#include "app/model/Appearance.h"

#include <QCoreApplication>

namespace velm::Appearances {

namespace {

// Indexed by the enumerator's value, so the order must be that of Appearance: `dark` is 2 and
// finds "dark". A new enumerator needs its entry at the same place.
constexpr std::string_view kRawValues[] = {"system", "light", "dark"};

} // namespace

std::optional<Appearance> fromRawValue(std::string_view rawValue) {
    for (Appearance a : allCases)
        if (kRawValues[static_cast<size_t>(a)] == rawValue) return a;
    return std::nullopt;
}

std::string_view rawValue(Appearance appearance) {
    return kRawValues[static_cast<size_t>(appearance)];
}

QString title(Appearance appearance) {
    switch (appearance) {
    case Appearance::system:
        return QCoreApplication::translate("Appearance", "System",
                                       "Appearance: follow the system's light or dark mode");
    case Appearance::light:
        return QCoreApplication::translate("Appearance", "Light", "Appearance: light mode");
    case Appearance::dark:
        return QCoreApplication::translate("Appearance", "Dark", "Appearance: dark mode");
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

} // namespace velm::Appearances
