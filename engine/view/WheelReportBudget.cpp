#include "engine/view/WheelReportBudget.h"

#include <algorithm>

namespace pallux {

int64_t WheelReportBudget::grant(int64_t wanted, uint64_t nowNanoseconds) {
    if (wanted < 1) return 0;
    uint64_t elapsed = 0;
    // A clock that went back refills nothing and keeps the stamp.
    if (nowNanoseconds >= stampNanoseconds) {
        elapsed = nowNanoseconds - stampNanoseconds;
        stampNanoseconds = nowNanoseconds;
    }
    allowance = std::min(allowance + double(elapsed) / 1e9 * tokensPerSecond, capacity);
    const int64_t granted = std::min(wanted, static_cast<int64_t>(allowance));
    allowance -= double(granted);
    return granted;
}

} // namespace pallux
