// How fast the parser can walk a long printable run to the control byte that ends it, against the
// one-byte-at-a-time loop the scanner replaces.
#include <benchmark/benchmark.h>

#include "engine/screen/ByteRunScanner.h"

#include <vector>

namespace {

// The values cycle through the 95 codes from 0x20 to 0x7E, so no byte is below 0x20 until the last
// one is overwritten with ESC. A scan from 0 therefore has to cross all 65,536 bytes.
std::vector<uint8_t> printableRunEndingInEscape() {
    std::vector<uint8_t> bytes(64 * 1024);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(0x20 + i % 0x5F);
    bytes.back() = 0x1B;
    return bytes;
}

// Gives the size of the input when no byte at or after `from` is below 0x20.
size_t naiveFirstC0Byte(const std::vector<uint8_t>& bytes, size_t from) {
    for (size_t i = from; i < bytes.size(); ++i) {
        if (bytes[i] < 0x20) return i;
    }
    return bytes.size();
}

void BM_FirstC0Byte(benchmark::State& state) {
    const auto bytes = printableRunEndingInEscape();
    for (auto _ : state) {
        // Letting the pointer escape keeps the compiler from treating the scan as a constant and
        // computing it once for all iterations.
        benchmark::DoNotOptimize(bytes.data());
        benchmark::DoNotOptimize(pallux::ByteRunScanner::firstC0Byte(bytes, 0));
    }
    // Counting the whole buffer is right only because its sole control byte is the last one.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_FirstC0Byte);

void BM_NaiveLoop(benchmark::State& state) {
    const auto bytes = printableRunEndingInEscape();
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes.data());
        benchmark::DoNotOptimize(naiveFirstC0Byte(bytes, 0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_NaiveLoop);

} // namespace

BENCHMARK_MAIN();
