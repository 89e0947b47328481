/*
 * Fills the menu's services with closures that ask the checker anew at each call; they hold it by
 * reference, so it must outlive them and the functions that end a watch.
 */
#include "app/shell/UpdateMenuItems.h"

#include "app/services/Updates.h"
#include "app/shell/AppCommands.h"

namespace velm {

void connectUpdateItems(AppServices& services, Updates& updates) {
    services.availableUpdate = [&updates]() -> std::optional<std::string> {
        if (!updates.available()) return std::nullopt;
        return updates.available()->version;
    };
    services.checkingForUpdates = [&updates] { return updates.isChecking(); };
    services.checkForUpdates = [&updates] { updates.check(true); };
    services.watchUpdates = [&updates](std::function<void()> changed) {
        // Only the two fields the getters above read are passed on; other changes would refresh
        // the menu for nothing.
        const auto token = updates.observers().add([changed = std::move(changed)](Updates::Field field) {
            if (field == Updates::Field::available || field == Updates::Field::isChecking) changed();
        });
        return std::function<void()>([&updates, token] { updates.observers().remove(token); });
    };
}

} // namespace velm
