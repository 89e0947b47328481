// What one frame costs the render owner on a 200 x 60 screen: a feed that changes one row followed
// by the frame that takes it in, a feed that scrolls the whole screen by one line and its frame, and
// a frame with nothing changed. Each frame is the whole preparation: sizing, the snapshot refresh
// under the terminal lock, the dirty region and the blinking rows.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engine/emulation/Terminal.h"
#include "engine/frame/TerminalRenderOwner.h"
#include "engine/text/SearchService.h"
#include "engine/text/SelectionService.h"

namespace {

using namespace pallux;

constexpr int64_t cols = 200;
constexpr int64_t rows = 60;

struct Pane {
    std::unique_ptr<TerminalRenderOwner> owner = std::make_unique<TerminalRenderOwner>();
    std::shared_ptr<ViewTerminal> terminal;
    FramePreparationRequest request;

    Pane() {
        TerminalOptions options;
        options.cols = cols;
        options.rows = rows;
        options.scrollback = 1000;
        terminal = std::make_shared<ViewTerminal>(std::weak_ptr<TerminalDelegate>(), options, nullptr,
                                                  owner->synchronizedOutputWatchdogHandler());
        owner->attach(terminal, std::make_shared<SelectionService>(terminal, false),
                      std::make_shared<SearchService>(terminal));
        request.viewState.cellDimension = {8, 17};
        request.viewState.viewFrameHeight = 17 * rows;
        request.viewState.viewBounds = {0, 0, 8 * cols, 17 * rows};
        std::string screen;
        for (int64_t r = 0; r < rows * 2; ++r)
            screen += "\x1b[1;3" + std::to_string(r % 8) + "mrow " + std::to_string(r) +
                      std::string(150, 'x') + "\x1b[0m\r\n";
        owner->feed(std::string_view(screen));
        owner->prepareFrame(request);
    }
    ~Pane() { owner.reset(); }
};

void BM_OneChangedRow(benchmark::State& state) {
    Pane pane;
    int64_t n = 0;
    for (auto _ : state) {
        pane.owner->feed("\x1b[10;1Hchanged " + std::to_string(n++));
        benchmark::DoNotOptimize(pane.owner->prepareFrame(pane.request));
    }
}
BENCHMARK(BM_OneChangedRow);

void BM_ScrollByOneLine(benchmark::State& state) {
    Pane pane;
    pane.owner->feed(std::string_view("\x1b[60;1H"));
    int64_t n = 0;
    for (auto _ : state) {
        pane.owner->feed("\r\nscrolled " + std::to_string(n++));
        benchmark::DoNotOptimize(pane.owner->prepareFrame(pane.request));
    }
}
BENCHMARK(BM_ScrollByOneLine);

void BM_NothingChanged(benchmark::State& state) {
    Pane pane;
    for (auto _ : state)
        benchmark::DoNotOptimize(pane.owner->prepareFrame(pane.request));
}
BENCHMARK(BM_NothingChanged);

} // namespace

BENCHMARK_MAIN();
