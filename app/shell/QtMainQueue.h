#pragma once

namespace velm {

// Hands the engine's main queue to Qt's event loop: every block then runs on the application's
// thread, at once or after its delay, from whichever thread it was queued. Needs the application
// object; call once, before the loop starts.
void bindMainQueueToQt();

} // namespace velm
