/*
 * Gives each thread one record, a name and a map of numbers, which the setters and getters reach
 * through state(). A thread sees only its own entries, so no lock is taken, and the record goes
 * when the thread ends.
 */
#include "platform/thread/ThreadInfo.h"

#include <pthread.h>

#include <map>
#include <thread>

namespace platform::ThreadInfo {

namespace {

struct ThreadState {
    std::optional<std::string> name;
    // The transparent comparator lets find take a string_view without building a string.
    std::map<std::string, int64_t, std::less<>> values;
};

ThreadState& state() {
    thread_local ThreadState s;
    return s;
}

// Static initialisation runs on the thread that starts the process.
const std::thread::id mainThreadId = std::this_thread::get_id();

} // namespace

void setCurrentName(std::string_view name) {
    state().name = std::string(name);
    // Linux refuses a name over 16 bytes with its terminator, so a longer one left uncut would not
    // be set.
    std::string kernelName(name.substr(0, 15));
    pthread_setname_np(pthread_self(), kernelName.c_str());
}

std::string currentName() {
    return state().name.value_or(std::string());
}

void setValue(std::string_view key, int64_t value) {
    auto& values = state().values;
    auto it = values.find(key);
    if (it == values.end())
        values.emplace(std::string(key), value);
    else
        it->second = value;
}

std::optional<int64_t> value(std::string_view key) {
    auto& values = state().values;
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

void removeValue(std::string_view key) {
    auto& values = state().values;
    auto it = values.find(key);
    if (it != values.end()) values.erase(it);
}

bool isMainThread() {
    return std::this_thread::get_id() == mainThreadId;
}

} // namespace platform::ThreadInfo
