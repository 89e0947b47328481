/*
 * Turns a caught exception into text and a count of seconds into a clock point, the two
 * conversions that do not depend on a listing's result type.
 */
#include "app/agents/AgentTasks.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace velm::AgentTasks {

std::string message(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Unknown error";
    }
}

std::optional<std::chrono::system_clock::time_point> dateFromSeconds(double seconds) {
    constexpr double kFirst = -62'135'596'800.0, kLast = 253'402'300'799.0;
    if (std::isnan(seconds) || seconds < kFirst || seconds > kLast) return std::nullopt;
    using Clock = std::chrono::system_clock;
    // The clock counts in integers, and with nanosecond ticks it spans only about the years 1677
    // to 2262. A date in the year 3000 passes the check above, so it has to be clamped here before
    // the conversion could overflow.
    const double earliest =
        std::chrono::duration<double>(Clock::time_point::min().time_since_epoch()).count();
    const double latest = std::chrono::duration<double>(Clock::time_point::max().time_since_epoch()).count();
    if (seconds <= earliest) return Clock::time_point::min();
    if (seconds >= latest) return Clock::time_point::max();
    // Whole seconds and the fraction apart, so that a fraction such as .250 is not bent by the rounding
    // of one large product.
    const double whole = std::floor(seconds);
    // Flooring keeps the fraction from being negative: -1.25 splits into -2 and 0.75.
    const auto fraction = std::chrono::round<Clock::duration>(std::chrono::duration<double>(seconds - whole));
    return Clock::time_point(std::chrono::seconds(static_cast<int64_t>(whole))) + fraction;
}

} // namespace velm::AgentTasks
