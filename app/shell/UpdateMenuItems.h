#pragma once

namespace velm {

class Updates;
struct AppServices;

// Puts a checker behind the Help menu's update items: the available update's item and its title,
// "Check for Updates…" and its state while a check runs, both following the checker as it changes.
// The update alert of the item stays the caller's (`showUpdate`).
void connectUpdateItems(AppServices& services, Updates& updates);

} // namespace velm
