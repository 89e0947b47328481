// Costs of the cell layer's hot paths: packing plain and styled cells (the attribute cache in front
// of the style table), unpacking, and the uncontended terminal lock that guards every parse.
#include <benchmark/benchmark.h>

#include "engine/screen/CellArena.h"
#include "engine/screen/TerminalLock.h"

namespace {

using namespace pallux;

void BM_PackPlainCell(benchmark::State& state) {
    CellArena arena(65535, 65535);
    CharData d(Attribute(), 'a', 1);
    for (auto _ : state) {
        d.code = 'a' + static_cast<int32_t>(state.iterations() % 26);
        benchmark::DoNotOptimize(arena.pack(d));
    }
}
BENCHMARK(BM_PackPlainCell);

void BM_PackStyledCellCached(benchmark::State& state) {
    CellArena arena(65535, 65535);
    Attribute a;
    a.fg = Attribute::Color::ansi256(2);
    a.style = CharacterStyle::bold;
    CharData d(a, 'x', 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(arena.pack(d));
}
BENCHMARK(BM_PackStyledCellCached);

void BM_PackColouredBlank(benchmark::State& state) {
    CellArena arena(65535, 65535);
    Attribute a;
    a.bg = Attribute::Color::trueColor(10, 20, 30);
    CharData d(a, 0, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(arena.pack(d));
}
BENCHMARK(BM_PackColouredBlank);

void BM_UnpackStyledCell(benchmark::State& state) {
    CellArena arena(65535, 65535);
    Attribute a;
    a.fg = Attribute::Color::trueColor(1, 2, 3);
    PackedCell cell = *arena.pack(CharData(a, 'q', 1));
    for (auto _ : state)
        benchmark::DoNotOptimize(arena.unpack(cell));
}
BENCHMARK(BM_UnpackStyledCell);

void BM_SnapshotSynchronizeAfterAppends(benchmark::State& state) {
    CellArena arena(65535, 65535);
    auto copy = CellArena::snapshotOf(arena);
    uint32_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 16; ++i, ++next) {
            Attribute a;
            a.fg = Attribute::Color::trueColor(next & 0xFF, (next >> 8) & 0xFF, 7);
            arena.intern(a);
            if (next >= 65000) state.SkipWithError("style table exhausted");
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(copy->synchronizeSnapshotPrefix(arena));
    }
}
BENCHMARK(BM_SnapshotSynchronizeAfterAppends)->Iterations(2000);

void BM_TerminalLockUncontended(benchmark::State& state) {
    TerminalLock lock;
    for (auto _ : state) {
        lock.lock();
        lock.unlock();
    }
}
BENCHMARK(BM_TerminalLockUncontended);

} // namespace

BENCHMARK_MAIN();
