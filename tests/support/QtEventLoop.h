#pragma once

#include <QCoreApplication>

#include <chrono>
#include <functional>

#include "platform/dispatch/MainQueue.h"

namespace pallux::test_support {

// Runs Qt's events and the main queue's run loop until `predicate` holds; false after a generous
// while.
inline bool runUntil(const std::function<bool()>& predicate) {
    using namespace std::chrono_literals;
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        platform::MainQueue::shared().drain();
    }
    return true;
}

} // namespace pallux::test_support
