/*
 * Maps each settings section to its fixed key, translated title and symbol, and bundles the three
 * into sidebar entries. A new section needs a case in each switch and a place in allCases, because
 * fromKey() and entries() see only what allCases lists.
 */
#include "app/settings/SettingsSection.h"

#include <QCoreApplication>

namespace velm::SettingsSections {

namespace {

QString sectionText(const char* text, const char* comment) {
    return QCoreApplication::translate("Settings", text, comment);
}

} // namespace

// Keys are not translated, so a section is selected by the same text in each language. The switch
// has no default, which lets the compiler warn about a section without a case; the last return
// serves only a value outside the enum.
QString key(SettingsSection section) {
    switch (section) {
    case SettingsSection::general:
        return QStringLiteral("general");
    case SettingsSection::terminal:
        return QStringLiteral("terminal");
    case SettingsSection::profiles:
        return QStringLiteral("profiles");
    case SettingsSection::privacy:
        return QStringLiteral("privacy");
    case SettingsSection::about:
        return QStringLiteral("about");
    }
    return QStringLiteral("general");
}

// Compares with key() itself, so the two can't drift apart. The match is exact: "General" or an
// empty text gives none.
std::optional<SettingsSection> fromKey(const QString& text) {
    for (const SettingsSection section : allCases)
        if (key(section) == text) return section;
    return std::nullopt;
}

// Looked up on each call, so the title follows the translator installed at that time.
QString title(SettingsSection section) {
    switch (section) {
    case SettingsSection::general:
        return sectionText("General", "Settings section");
    case SettingsSection::terminal:
        return sectionText("Terminal", "Settings section");
    case SettingsSection::profiles:
        return sectionText("AI Profiles", "Settings section: Claude and ChatGPT profiles");
    case SettingsSection::privacy:
        return sectionText("Privacy", "Settings section: what leaves this computer (the installation count)");
    case SettingsSection::about:
        return sectionText("About", "Settings section: about this app");
    }
    return {};
}

QString symbol(SettingsSection section) {
    switch (section) {
    case SettingsSection::general:
        return QStringLiteral("gearshape");
    case SettingsSection::terminal:
        return QStringLiteral("terminal");
    case SettingsSection::profiles:
        return QStringLiteral("sparkles");
    case SettingsSection::privacy:
        return QStringLiteral("hand.raised");
    case SettingsSection::about:
        return QStringLiteral("info.circle");
    }
    return {};
}

OVSection entry(SettingsSection section) {
    return {key(section), title(section), symbol(section), std::nullopt};
}

// The order is that of allCases.
std::vector<OVSection> entries() {
    std::vector<OVSection> all;
    for (const SettingsSection section : allCases)
        all.push_back(entry(section));
    return all;
}

} // namespace velm::SettingsSections
