// What a write of many rectangular checksum requests costs the terminal lock on the largest screen:
// 1,000 whole-screen requests in one write, fed as the render owner feeds a chunk, one turn per
// lock hold, against the same write parsed in a single hold. The counters give the longest hold
// and the number of holds; the bytes are made here, so every run sees the same input.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalDelegate.h"

namespace {

using namespace pallux;

struct TrustingHost : TerminalDelegate {
    int64_t replies = 0;
    bool isProcessTrusted(Terminal&) override { return true; }
    void send(Terminal&, std::span<const uint8_t>) override { ++replies; }
};

std::string requests(int64_t count, int64_t cols, int64_t rows) {
    std::string s;
    for (int64_t i = 0; i < count; ++i)
        s += "\x1b[" + std::to_string(i) + ";1;1;1;" + std::to_string(rows) + ";" + std::to_string(cols) + "*y";
    return s;
}

void run(benchmark::State& state, bool inTurns) {
    constexpr int64_t cols = 4096, rows = 4096, count = 1000;
    TerminalOptions options;
    options.cols = cols;
    options.rows = rows;
    options.scrollback = 0;
    auto host = std::make_shared<TrustingHost>();
    Terminal terminal(host, options);
    terminal.terminalLock().withLock([&] { terminal.feed(std::string_view("checksum me")); });
    const std::string input = requests(count, cols, rows);
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    double longest = 0;
    int64_t holds = 0;
    for (auto _ : state) {
        size_t taken = 0;
        do {
            const auto start = std::chrono::steady_clock::now();
            terminal.terminalLock().withLock([&] {
                if (inTurns) {
                    taken += terminal.feedTurn(bytes.subspan(taken));
                } else {
                    terminal.feed(bytes);
                    taken = bytes.size();
                }
            });
            const std::chrono::duration<double, std::milli> held = std::chrono::steady_clock::now() - start;
            longest = std::max(longest, held.count());
            ++holds;
        } while (taken < bytes.size());
    }
    if (host->replies != count * int64_t(state.iterations())) state.SkipWithError("replies went missing");
    state.counters["longest_hold_ms"] = longest;
    state.counters["holds"] = double(holds) / double(state.iterations());
    state.counters["bytes"] = double(input.size());
}

void BM_ChecksumRequestsOneHold(benchmark::State& state) {
    run(state, false);
}
void BM_ChecksumRequestsOneHoldPerTurn(benchmark::State& state) {
    run(state, true);
}

BENCHMARK(BM_ChecksumRequestsOneHold)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChecksumRequestsOneHoldPerTurn)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
