/*
 * Wraps a work item in a block that shares ownership of it and calls perform at its turn, so a
 * cancel made before then still takes effect; null items are ignored.
 */
#include "platform/dispatch/DispatchQueue.h"

#include "platform/dispatch/DispatchWorkItem.h"
#include "platform/dispatch/MainQueue.h"

namespace platform {

void DispatchQueue::async(std::shared_ptr<DispatchWorkItem> item) {
    if (!item) return;
    submit([item = std::move(item)] { item->perform(); }, std::nullopt);
}

void DispatchQueue::asyncAfter(TimePoint deadline, std::shared_ptr<DispatchWorkItem> item) {
    if (!item) return;
    submit([item = std::move(item)] { item->perform(); }, deadline);
}

DispatchQueue& DispatchQueue::main() {
    return MainQueue::shared();
}

} // namespace platform
