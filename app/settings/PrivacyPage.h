#pragma once

#include "app/kit/OVPage.h"
#include "app/settings/SettingsWindowServices.h"

namespace velm {

// The Privacy page: what leaves this computer, the installation count's section, which the maker's
// services give; the page holds nothing else.
class PrivacySettings final : public OVPage {
public:
    explicit PrivacySettings(const SettingsWindowServices& services, QWidget* parent = nullptr);
};

} // namespace velm
