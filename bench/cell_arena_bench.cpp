// Costs of the cell layer's hot paths: packing plain and styled cells (the attribute cache in front
// of the style table), unpacking, and the uncontended terminal lock that guards every parse; and
// what a collection of a full style table costs for the cells it scans.
#include <benchmark/benchmark.h>

#include <vector>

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

// Holds cells that use half of the style table.
struct HalfTheTable final : CellArena::Collector {
    std::vector<PackedCell> cells;
    int64_t arenaRootCellCount() const override { return static_cast<int64_t>(cells.size()); }
    void markArenaRoots(CellArena::Marks& marks) override { marks.cells(cells); }
    void arenaCollected(CellArena::Table) override {}
};

Attribute numbered(uint32_t n) {
    Attribute a;
    a.fg = Attribute::Color::trueColor(uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n));
    return a;
}

// One request that finds the table full: it marks state.range(0) cells and frees half the table.
// The time is a part for the 32,767 ids it frees (each serves a later request) and a part that
// grows with the cells marked.
void BM_CollectFullStyleTable(benchmark::State& state) {
    CellArena arena(65535, 65535);
    HalfTheTable roots;
    for (int64_t i = 0; i < state.range(0); ++i)
        roots.cells.push_back(
            PackedCell::make(PackedCell::scalar, 'x', uint16_t(1 + i % 32768), 0, false, 0, 0));
    arena.setCollector(&roots);
    uint32_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        while (arena.attributeCount() <= arena.attributeCapacity() || arena.freeAttributeCount() > 0)
            arena.intern(numbered(next++));
        state.ResumeTiming();
        benchmark::DoNotOptimize(arena.intern(numbered(next++)));
    }
    if (arena.collectionEpoch() != uint64_t(state.iterations()))
        state.SkipWithError("a request did not collect");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CollectFullStyleTable)->Arg(1 << 14)->Arg(1 << 17)->Arg(1 << 20)->Iterations(20);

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
