/*
 * Runs delayed work on single-shot timers held in a map by handle; an entry exists exactly while
 * its work is pending.
 */
#include "app/kit/OVScheduler.h"

#include <map>
#include <memory>

#include <QTimer>

namespace velm {

namespace {

class TimerScheduler final : public OVScheduler {
public:
    Handle after(int milliseconds, std::function<void()> work) override {
        const Handle handle = ++last_;
        auto timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, [this, handle, work = std::move(work)] {
            // Taken out first: the work may schedule more.
            const auto it = timers_.find(handle);
            if (it == timers_.end()) return;
            // This runs inside the timer's own signal, and the timer's connection owns `work`.
            // Deleting it later keeps both alive until the call returns.
            it->second.release()->deleteLater();
            timers_.erase(it);
            work();
        });
        timer->start(milliseconds);
        // The timer fires only from the event loop, so even a delay of 0 finds this entry in
        // place.
        timers_.emplace(handle, std::move(timer));
        return handle;
    }

    void cancel(Handle handle) override { timers_.erase(handle); }

private:
    Handle last_ = 0;
    std::map<Handle, std::unique_ptr<QTimer>> timers_;
};

} // namespace

OVScheduler& OVScheduler::main() {
    // Not destroyed at exit, so late `cancel` calls still find it.
    static auto* scheduler = new TimerScheduler;
    return *scheduler;
}

} // namespace velm
