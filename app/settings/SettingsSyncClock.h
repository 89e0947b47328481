#pragma once

#include <memory>

#include "app/model/ModelClock.h"

namespace velm {

// The sync's time in the running application: the system clock, and Qt timers on the main thread
// for the delayed write and the periodic read. Needs the application object.
class SettingsSyncClock final : public ModelClock {
public:
    Date now() override;
    std::unique_ptr<ScheduledWork> after(Duration delay, std::function<void()> work) override;
    std::unique_ptr<ScheduledWork> every(Duration interval, std::function<void()> work) override;
};

} // namespace velm
