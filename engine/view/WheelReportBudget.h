#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace pallux {

// Carries the part of a precise scroll distance that did not make a whole line yet, for one route:
// a change of route drops what was carried.
template <class Route> struct WheelDistanceAccumulator {
    double remainder = 0;
    std::optional<Route> route;

    // Whole lines of `distance` points plus what was carried, truncated toward zero; the rest keeps
    // its sign, so a reversal first eats up what was carried.
    int64_t takeWholeLines(double distance, double cellHeight, Route newRoute) {
        if (!(cellHeight > 0)) return 0;
        double carried = 0;
        if (route && *route == newRoute)
            carried = remainder;
        else
            route = newRoute;
        const double total = distance + carried;
        const auto lines = static_cast<int64_t>(std::trunc(total / cellHeight));
        remainder = total - cellHeight * double(lines);
        return lines;
    }
    void reset() {
        remainder = 0;
        route.reset();
    }
};

// A token bucket for the wheel reports and cursor keys sent to a program: at most 6 at once,
// refilled at 100 a second. What it refuses is dropped.
struct WheelReportBudget {
    static constexpr double capacity = 6;
    static constexpr double tokensPerSecond = 100;

    double allowance = capacity;
    uint64_t stampNanoseconds = 0;

    // How many of `wanted` may be sent at `nowNanoseconds` (system uptime).
    int64_t grant(int64_t wanted, uint64_t nowNanoseconds);
};

} // namespace pallux
