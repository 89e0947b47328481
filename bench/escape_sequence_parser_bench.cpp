// Parser throughput on the kinds of output terminals see most: plain text, text broken by SGR
// colour changes, cursor-addressed redraws, and an OSC-heavy stream.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/emulation/EscapeSequenceParser.h"

namespace {

using namespace pallux;

// Does as little as possible with each call, so the numbers are the parser's.
class NullHandler : public ParserHandler {
public:
    // Summing what arrives gives each run a result that run() can hand to DoNotOptimize.
    size_t bytes = 0;
    bool print(std::span<const uint8_t> run) override {
        bytes += run.size();
        return false;
    }
    void lineFeed() override { ++bytes; }
    void dispatchExecute(uint8_t) override { ++bytes; }
    void dispatchEsc(std::span<const uint8_t>, uint8_t) override { ++bytes; }
    void dispatchCsi(uint8_t, const CsiParameters& pars, std::span<const uint8_t>) override { bytes += pars.size(); }
    // None of the inputs below contains a DCS sequence, so there is no handler to supply.
    std::shared_ptr<DcsHandler> dispatchDcs(std::span<const uint8_t>, uint8_t, const CsiParameters&) override {
        return nullptr;
    }
    void dispatchAccumulatedOsc(std::span<const uint8_t> osc, bool, bool, uint8_t) override { bytes += osc.size(); }
    void dispatchApc(uint8_t, std::span<const uint8_t> content) override { bytes += content.size(); }
    bool silentLog() const override { return true; }
    void clearPutbackBuffer() override {}
    void flushPutbackBuffer() override {}
};

// Appends whole units only, so the text never ends inside a sequence but may pass `size`: the
// 73-byte plain line gives 1,048,645 bytes for a request of 1,048,576. An empty unit would loop
// forever.
std::string repeatTo(const std::string& unit, size_t size) {
    std::string out;
    while (out.size() < size) out += unit;
    return out;
}

void run(benchmark::State& state, const std::string& input) {
    // One parser serves all chunks and iterations, because a chunk boundary can fall inside a
    // sequence and its state has to carry over. As the input ends on a whole unit, the next pass
    // starts between sequences.
    EscapeSequenceParser parser;
    NullHandler handler;
    const auto* data = reinterpret_cast<const uint8_t*>(input.data());
    for (auto _ : state) {
        // Feed in 64 KiB chunks, as the IO pipeline does.
        for (size_t off = 0; off < input.size(); off += 65536)
            parser.parseBorrowed(std::span<const uint8_t>(data + off, std::min<size_t>(65536, input.size() - off)),
                                 handler);
    }
    benchmark::DoNotOptimize(handler.bytes);
    // Uses the real input length, which can exceed `size`.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

constexpr size_t size = 1 << 20;

void BM_PlainText(benchmark::State& state) {
    run(state, repeatTo("The quick brown fox jumps over the lazy dog, again and again and again.\r\n", size));
}
BENCHMARK(BM_PlainText);

void BM_ColouredText(benchmark::State& state) {
    // Covers an indexed colour, several parameters in one sequence, and a reset both with an
    // explicit 0 and with no parameter.
    run(state, repeatTo("\x1b[38;5;208mwarning\x1b[0m: \x1b[1;31merror\x1b[m in file.cpp:12\r\n", size));
}
BENCHMARK(BM_ColouredText);

void BM_CursorRedraw(benchmark::State& state) {
    std::string unit;
    // Each of the 24 rows is addressed, erased and given a true-colour background, so sequences
    // outweigh the few printed letters.
    for (int row = 1; row <= 24; ++row)
        unit += "\x1b[" + std::to_string(row) + ";1H\x1b[2K\x1b[48;2;30;30;30mline " + std::to_string(row);
    run(state, repeatTo(unit, size));
}
BENCHMARK(BM_CursorRedraw);

void BM_OscTitles(benchmark::State& state) {
    // The first OSC ends in BEL and the second in ESC backslash, so both terminators are
    // exercised.
    run(state, repeatTo("\x1b]0;user@host: ~/src/project\x07$ ls\r\n\x1b]7;file://host/home/user\x1b\\", size));
}
BENCHMARK(BM_OscTitles);

} // namespace

BENCHMARK_MAIN();
