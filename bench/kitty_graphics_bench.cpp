// The kitty image store under floods of small commands: numbered one-pixel images (each takes the
// lowest free id) and displays that stack placements without moving the cursor. Each runs at two
// sizes a factor of ten apart; time per command stays flat when the work is linear.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engine/emulation/Terminal.h"
#include "engine/kitty/KittyExtensions.h"

namespace {

using namespace pallux;

class NullHost : public TerminalDelegate {
public:
    void send(Terminal&, std::span<const uint8_t>) override {}
};

std::shared_ptr<Terminal> makeTerminal(const std::shared_ptr<NullHost>& host) {
    TerminalOptions options;
    options.cols = 80;
    options.rows = 24;
    auto terminal = std::make_shared<Terminal>(host, options);
    terminal->setSilentLog(true);
    installKittyExtensions(*terminal);
    return terminal;
}

// One opaque red pixel, base64.
constexpr const char* onePixel = "/wAA/w==";

void feed(Terminal& terminal, const std::string& bytes) {
    terminal.terminalLock().withLock([&] { terminal.feed(bytes); });
}

void BM_NumberedImages(benchmark::State& state) {
    const auto count = state.range(0);
    std::string stream;
    for (int64_t k = 1; k <= count; ++k)
        stream += "\x1b_Gq=2,f=32,s=1,v=1,I=" + std::to_string(k) + ";" + onePixel + "\x1b\\";
    auto host = std::make_shared<NullHost>();
    for (auto _ : state) {
        state.PauseTiming();
        auto terminal = makeTerminal(host);
        state.ResumeTiming();
        feed(*terminal, stream);
        state.PauseTiming();
        terminal.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_NumberedImages)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_StackedDisplays(benchmark::State& state) {
    const auto count = state.range(0);
    std::string stream;
    for (int64_t k = 0; k < count; ++k) stream += "\x1b_Ga=p,q=2,i=1,C=1\x1b\\";
    auto host = std::make_shared<NullHost>();
    for (auto _ : state) {
        state.PauseTiming();
        auto terminal = makeTerminal(host);
        feed(*terminal, std::string("\x1b_Gq=2,f=32,s=1,v=1,i=1;") + onePixel + "\x1b\\");
        state.ResumeTiming();
        feed(*terminal, stream);
        state.PauseTiming();
        terminal.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
// Past 10,000 every display also removes the oldest placement, so 100,000 against 200,000 shows the
// ratio once that cap is reached.
BENCHMARK(BM_StackedDisplays)->Arg(10'000)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
