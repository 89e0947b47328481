#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"

// What the agent listings share: the thread each blocking listing runs on, the message of its
// failure and the dates their records give.
namespace velm::AgentTasks {

// Runs `work` on a thread of its own and hands its result to `completion` on the main queue; a
// failure becomes the result that `failed` makes of its message.
template <class Result>
void detach(std::function<Result()> work, std::function<Result(std::string)> failed,
            std::function<void(Result)> completion);

// The message a listing shows for a failure: a user-facing error's text, a write failure's reason.
std::string message(const std::exception_ptr& failure);

// The date `seconds` after 1970-01-01 UTC, for a number from the first second of the year 1 to the
// last second of the year 9999; none for anything else (NaN too). The clock holds less than that:
// dates beyond its range are its earliest or latest point.
std::optional<std::chrono::system_clock::time_point> dateFromSeconds(double seconds);

template <class Result>
void detach(std::function<Result()> work, std::function<Result(std::string)> failed,
            std::function<void(Result)> completion) {
    std::thread([work = std::move(work), failed = std::move(failed),
                 completion = std::move(completion)]() mutable {
        std::optional<Result> result;
        try {
            result = work();
        } catch (...) {
            result = failed(message(std::current_exception()));
        }
        platform::DispatchQueue::main().async(
            [completion = std::move(completion), result = std::move(*result)]() mutable {
                completion(std::move(result));
            });
    }).detach();
}

} // namespace velm::AgentTasks
