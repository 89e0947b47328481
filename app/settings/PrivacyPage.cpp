/*
 * Fills the page with the one section the services may give; without the service, or when it
 * returns null, the page stays empty.
 */
#include "app/settings/PrivacyPage.h"

namespace velm {

PrivacySettings::PrivacySettings(const SettingsWindowServices& services, QWidget* parent) : OVPage(parent) {
    if (services.installCountSection)
        if (QWidget* section = services.installCountSection()) addPart(section);
}

} // namespace velm
