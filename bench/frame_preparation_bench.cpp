// What one frame costs the render owner on a 200 x 60 screen: a feed that changes one row followed
// by the frame that takes it in, a feed that scrolls the whole screen by one line and its frame, and
// a frame with nothing changed; and on an 80 x 50 screen of plain left-to-right rows, a frame after
// every row was written again and a frame with nothing changed (what bidirectional layout must not
// make dearer for rows without right-to-left text); and frames between the chunks of streamed output.
// Each frame is the whole preparation: sizing, the snapshot refresh under the terminal lock, the
// dirty region and the blinking rows.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engine/emulation/Terminal.h"
#include "engine/frame/TerminalRenderOwner.h"
#include "engine/text/SearchService.h"
#include "engine/text/SelectionService.h"

#include "VtebenchWorkloads.h"

namespace {

using namespace pallux;

struct Pane {
    const int64_t cols;
    const int64_t rows;
    std::unique_ptr<TerminalRenderOwner> owner = std::make_unique<TerminalRenderOwner>();
    std::shared_ptr<ViewTerminal> terminal;
    FramePreparationRequest request;

    explicit Pane(int64_t width = 200, int64_t height = 60) : cols(width), rows(height) {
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
        request.viewState.viewBounds = {0, 0, double(8 * cols), double(17 * rows)};
        std::string screen;
        for (int64_t r = 0; r < rows * 2; ++r)
            screen += "\x1b[1;3" + std::to_string(r % 8) + "mrow " + std::to_string(r) +
                      std::string(size_t(cols * 3 / 4), 'x') + "\x1b[0m\r\n";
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

// Every row of the screen written again: each row is copied and laid out anew.
void BM_PlainScreenRewritten80x50(benchmark::State& state) {
    Pane pane(80, 50);
    std::string screen = "\x1b[H";
    for (int64_t r = 0; r < pane.rows; ++r)
        screen += "\x1b[" + std::to_string(r + 1) + ";1Hplain text of row " + std::to_string(r) + " " +
                  std::string(50, 'y');
    for (auto _ : state) {
        pane.owner->feed(std::string_view(screen));
        benchmark::DoNotOptimize(pane.owner->prepareFrame(pane.request));
    }
}
BENCHMARK(BM_PlainScreenRewritten80x50);

void BM_PlainScreenUnchanged80x50(benchmark::State& state) {
    Pane pane(80, 50);
    for (auto _ : state)
        benchmark::DoNotOptimize(pane.owner->prepareFrame(pane.request));
}
BENCHMARK(BM_PlainScreenUnchanged80x50);

// Output as `cat` streams it into a 150 x 47 pane (about what 1200 x 800 shows), with a frame after
// each 1.5 MiB, about what one refresh takes in: screens of cells each with its own colours (about
// 60,000 styles, near the style table's size, so that it is collected now and then), and lines of
// mixed scripts, emoji and clusters. Only the frames are timed: what they hold the terminal lock
// for is what the parser waits.
void BM_OutputBetweenFrames(benchmark::State& state, benchwork::Workload (benchwork::WorkloadMaker::*make)() const) {
    Pane pane(150, 47);
    benchwork::WorkloadMaker maker;
    maker.terminalCols = pane.cols;
    maker.terminalRows = pane.rows;
    maker.workloadBytes = size_t(16) << 20;
    const benchwork::Workload output = (maker.*make)();
    pane.owner->feed(std::string_view(output.setup));
    constexpr size_t chunk = size_t(3) << 19;
    size_t at = 0;
    for (auto _ : state) {
        state.PauseTiming();
        pane.owner->feed(std::string_view(output.body).substr(at, chunk));
        at = at + chunk < output.body.size() ? at + chunk : 0;
        state.ResumeTiming();
        benchmark::DoNotOptimize(pane.owner->prepareFrame(pane.request));
    }
}
BENCHMARK_CAPTURE(BM_OutputBetweenFrames, dense_cells, &benchwork::WorkloadMaker::makeDenseCells)
    ->Iterations(110)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OutputBetweenFrames, unicode, &benchwork::WorkloadMaker::makeUnicode)
    ->Iterations(110)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
