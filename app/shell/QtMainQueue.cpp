#include "app/shell/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <chrono>

#include "platform/dispatch/MainQueue.h"

namespace velm {

void bindMainQueueToQt() {
    platform::MainQueue::shared().bindPoster([](std::function<void()> block, std::chrono::nanoseconds delay) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        // Queued to the application's thread first: a timer belongs to the thread that starts it.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
        QMetaObject::invokeMethod(
            app,
            [app, ms, block = std::move(block)]() mutable {
                if (ms <= 0) return block();
                QTimer::singleShot(int(ms), Qt::PreciseTimer, app, std::move(block));
            },
            Qt::QueuedConnection);
    });
}

} // namespace velm
