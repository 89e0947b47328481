// Sixel pictures decoded by a terminal, the way image tools write them: a palette of 64 colours,
// then each band of six rows painted colour by colour with repeat runs and a carriage return
// between colours. Two sizes a factor of sixteen apart in pixels; time per pixel stays flat when
// the decoding is linear. The host receives the bitmap and drops it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

#include "engine/emulation/Terminal.h"
#include "engine/kitty/KittyExtensions.h"

namespace {

using namespace pallux;

class ImageCountingHost : public TerminalDelegate {
public:
    int64_t images = 0;
    void send(Terminal&, std::span<const uint8_t>) override {}
    void createImageFromBitmap(Terminal&, std::vector<uint8_t>&, int64_t, int64_t) override { ++images; }
};

// A width x height picture in vertical stripes and diagonal bands of 64 colours: every band of six
// rows draws each colour in runs of 1 to 16 pixels.
std::string picture(int64_t width, int64_t height) {
    constexpr int colours = 64;
    std::string s = "\x1bPq\"1;1;" + std::to_string(width) + ";" + std::to_string(height);
    for (int c = 0; c < colours; ++c)
        s += "#" + std::to_string(c) + ";2;" + std::to_string(c * 100 / colours) + ";" +
             std::to_string(100 - c * 100 / colours) + ";" + std::to_string(c * 37 % 101);
    for (int64_t band = 0; band * 6 < height; ++band) {
        for (int c = 0; c < colours; ++c) {
            s += "#" + std::to_string(c);
            int64_t x = 0;
            int64_t run = 1 + (band + c) % 16;
            while (x < width) {
                const int64_t n = std::min(run, width - x);
                // This colour's own columns are those whose stripe index is c; the rest it skips.
                const bool mine = (x / 16 + band) % colours == c;
                s += "!" + std::to_string(n) + (mine ? '~' : '?');
                x += n;
                run = 16;
            }
            s += "$";
        }
        s += "-";
    }
    s += "\x1b\\";
    return s;
}

void BM_SixelPicture(benchmark::State& state) {
    const int64_t width = state.range(0);
    const int64_t height = state.range(1);
    const std::string stream = picture(width, height);
    auto host = std::make_shared<ImageCountingHost>();
    TerminalOptions options;
    options.cols = 80;
    options.rows = 24;
    auto terminal = std::make_shared<Terminal>(host, options);
    terminal->setSilentLog(true);
    installKittyExtensions(*terminal);
    for (auto _ : state)
        terminal->terminalLock().withLock([&] { terminal->feed(stream); });
    if (host->images != int64_t(state.iterations())) state.SkipWithError("a picture was not delivered");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    state.counters["pixels/s"] =
        benchmark::Counter(double(width * height) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SixelPicture)->Args({512, 384})->Args({2048, 1536})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
