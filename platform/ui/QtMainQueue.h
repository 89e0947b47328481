#pragma once

namespace platform {

// Hands the main queue's work to the Qt application's event loop: blocks queued from any thread run
// on the application's thread as Qt events, a delayed block through a timer started there when its
// event runs. The application calls it once its application object exists and before its event
// loop starts; until then, and in tests that drive it by hand, the main queue is its own run loop.
void bindMainQueueToQtEventLoop();

} // namespace platform
