#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Per-thread facts that the engine's diagnostics read: the thread's full name (the kernel keeps only
// 15 bytes of it, so the whole name is kept here as well) and a small per-thread dictionary of
// numbers, the stand-in for a thread object's dictionary.
namespace ThreadInfo {

// Names the calling thread. The kernel name is the first 15 bytes; `currentName()` answers the
// whole text.
void setCurrentName(std::string_view name);
// The name given with `setCurrentName` on this thread, "" when it was never named. Kernel names are
// inherited by new threads, so they are not consulted: a thread is named only when it says so.
std::string currentName();

// The thread-local dictionary.
void setValue(std::string_view key, int64_t value);
std::optional<int64_t> value(std::string_view key);
void removeValue(std::string_view key);

// The thread the process started on, which the application's event loop runs on.
bool isMainThread();

} // namespace ThreadInfo

} // namespace platform
