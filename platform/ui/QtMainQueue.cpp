#include "platform/ui/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <utility>

#include "platform/dispatch/MainQueue.h"

namespace platform {

void bindMainQueueToQtEventLoop() {
    MainQueue::shared().bindPoster([](std::function<void()> block, std::chrono::nanoseconds delay) {
        QCoreApplication* app = QCoreApplication::instance();
        // Work that arrives after the application is gone has no loop left to run in.
        if (!app) return;
        // Queued events are safe to post from any thread; timers start only on the loop's thread.
        QMetaObject::invokeMethod(
            app,
            [block = std::move(block), delay]() mutable {
                if (delay <= std::chrono::nanoseconds(0)) return block();
                // Rounded up, so a block never runs before its deadline.
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(delay);
                QTimer::singleShot(wait, Qt::PreciseTimer, QCoreApplication::instance(), std::move(block));
            },
            Qt::QueuedConnection);
    });
}

} // namespace platform
