// What a resize of a terminal with a large scrollback costs in time and in memory. Each case reports
// the heap in use before and after the resize and the highest it reached in between, counted at
// operator new and delete (the line memory takes its slabs there too), so one process can measure
// several cases in a row.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "HeapCount.h"

#include "engine/emulation/Terminal.h"
#include "engine/screen/BufferLine.h"

namespace {

using namespace pallux;

constexpr size_t chunkBytes = size_t(64) << 10;
constexpr double gigabyte = 1e9;

class DiscardingHost final : public TerminalDelegate {
public:
    void send(Terminal&, std::span<const uint8_t>) override {}
};

struct Session {
    std::shared_ptr<DiscardingHost> host = std::make_shared<DiscardingHost>();
    std::shared_ptr<Terminal> terminal;

    Session(int64_t cols, int64_t rows, int64_t scrollback) {
        TerminalOptions options;
        options.cols = cols;
        options.rows = rows;
        options.scrollback = scrollback;
        terminal = std::make_shared<Terminal>(std::weak_ptr<TerminalDelegate>(host), std::move(options));
    }

    // `count` lines of `length` letters each, fed as a program writes them.
    void feedLines(int64_t count, int64_t length) {
        std::string chunk;
        for (int64_t i = 0; i < count; ++i) {
            for (int64_t c = 0; c < length; ++c)
                chunk += char('a' + (i + c) % 26);
            chunk += "\r\n";
            if (chunk.size() >= chunkBytes || i + 1 == count) {
                const auto* data = reinterpret_cast<const uint8_t*>(chunk.data());
                terminal->terminalLock().withLock([&] { terminal->feed(std::span(data, chunk.size())); });
                chunk.clear();
            }
        }
    }
};

// Resizes once per iteration of a fresh or carried session and reports the heap around it.
void measureResize(benchmark::State& state, Session& session, int64_t cols, int64_t rows) {
    for (auto _ : state) {
        BufferLine::releaseKeptLineMemory();
        const int64_t before = liveHeapBytes.load();
        peakHeapBytes.store(before);
        const auto start = std::chrono::steady_clock::now();
        session.terminal->terminalLock().withLock([&] { session.terminal->resize(cols, rows, std::nullopt); });
        const auto elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        BufferLine::releaseKeptLineMemory();
        state.counters["before_GB"] = double(before) / gigabyte;
        state.counters["peak_GB"] = double(peakHeapBytes.load()) / gigabyte;
        state.counters["after_GB"] = double(liveHeapBytes.load()) / gigabyte;
    }
}

// 100,000 lines of 300 characters on 400 x 100, narrowed to 40 x 20: each line becomes eight rows,
// of which the ring keeps the newest 100,020.
void BM_Narrow400To40(benchmark::State& state) {
    Session session(400, 100, 100000);
    session.feedLines(100000, 300);
    measureResize(state, session, 40, 20);
}
BENCHMARK(BM_Narrow400To40)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One session through the extremes: 100,000 lines of 60 characters wrapped at 17 columns, then
// 4,096 x 4,096, 17 x 5, 4,096 x 1, 1 x 4,096 and back to 4,096 x 4,096, each step measured.
Session& cycleSession() {
    static Session* const session = [] {
        auto* s = new Session(17, 5, 100000);
        s->feedLines(100000, 60);
        return s;
    }();
    return *session;
}

void BM_Cycle(benchmark::State& state) {
    measureResize(state, cycleSession(), state.range(0), state.range(1));
}
BENCHMARK(BM_Cycle)
    ->ArgNames({"cols", "rows"})
    ->Args({4096, 4096})
    ->Args({17, 5})
    ->Args({4096, 1})
    ->Args({1, 4096})
    ->Args({4096, 4096})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
