// Whole-terminal throughput on the output programs send most, fed the way the IO pipeline feeds it:
// 64 KiB per parse entry, each under the terminal lock. Plus what a full scrollback costs per cell.
// Every workload is made here from a fixed seed, so runs and machines see the same bytes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "HeapCount.h"
#include "VtebenchWorkloads.h"

#include "engine/emulation/Terminal.h"
#include "engine/kitty/KittyExtensions.h"
#include "engine/screen/BufferLineMemory.h"

namespace {

using namespace pallux;
using namespace benchwork;

constexpr int64_t terminalCols = 120;
constexpr int64_t terminalRows = 40;
constexpr int64_t terminalScrollback = 10000;
constexpr size_t workloadBytes = size_t(4) << 20;
constexpr size_t chunkBytes = size_t(64) << 10;

// Replies are dropped; no workload here asks for one.
class DiscardingHost final : public TerminalDelegate {
public:
    void send(Terminal&, std::span<const uint8_t> data) override { sentBytes += data.size(); }
    size_t sentBytes = 0;
};

// The host side of one terminal. The delegate is declared first so that it outlives the terminal.
struct Session {
    std::shared_ptr<DiscardingHost> host = std::make_shared<DiscardingHost>();
    std::shared_ptr<Terminal> terminal;

    explicit Session(int64_t rows = terminalRows, int64_t cols = terminalCols) {
        TerminalOptions options;
        options.cols = cols;
        options.rows = rows;
        options.scrollback = terminalScrollback;
        terminal = std::make_shared<Terminal>(std::weak_ptr<TerminalDelegate>(host), std::move(options));
        installKittyExtensions(*terminal);
    }

    void feed(std::string_view bytes) {
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        for (size_t at = 0; at < bytes.size(); at += chunkBytes) {
            const std::span<const uint8_t> chunk(data + at, std::min(chunkBytes, bytes.size() - at));
            terminal->terminalLock().withLock([&] { terminal->feed(chunk); });
        }
    }
};

void runWorkload(benchmark::State& state, const Workload& workload, int64_t rows = terminalRows) {
    Session session(rows);
    session.feed(workload.setup);
    // One untimed pass first, so the loop sees the steady state: a full scrollback ring that recycles
    // its oldest lines, and every style and cluster already interned.
    session.feed(workload.body);
    for (auto _ : state)
        session.feed(workload.body);
    benchmark::DoNotOptimize(session.host->sentBytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(workload.body.size()));
}

// Made at the benchmark's first run, outside the timed loop, and kept for its later runs.
const WorkloadMaker standardScreen{terminalCols, terminalRows, workloadBytes};

template <Workload (WorkloadMaker::*make)() const> const Workload& cached() {
    static const Workload workload = (standardScreen.*make)();
    return workload;
}

int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0;
    int64_t resident = 0;
    statm >> size >> resident;
    return resident * int64_t(sysconf(_SC_PAGESIZE));
}

// Bytes handed out and not had back: unlike the resident size, this does not depend on whether
// freed memory was reused.
int64_t heapBytesInUse() {
#if defined(__GLIBC__)
    return liveHeapBytes.load(std::memory_order_relaxed);
#else
    return 0;
#endif
}

// Resident growth from making a terminal and filling its whole normal-screen ring with distinct
// full-width lines, per cell of that ring. Registered first, so no earlier benchmark has left freed
// memory behind for the terminal to reuse.
void BM_ScrollbackMemory(benchmark::State& state) {
    Rng rng(10);
    std::string input;
    // More lines than the ring holds, so every slot ends up with a line of text.
    for (int64_t line = 0; line < terminalRows + terminalScrollback + terminalRows; ++line) {
        const std::string number = std::to_string(line) + " ";
        input += number + asciiText(rng, size_t(terminalCols) - number.size()) + "\r\n";
    }
    int64_t ringLines = 0;
    int64_t residentGrowth = 0;
    int64_t heapGrowth = 0;
    int64_t keptGrowth = 0;
    for (auto _ : state) {
        // Line memory a terminal of an earlier run left is kept for later lines; give it back, so
        // that this terminal's lines are counted in full.
        BufferLine::releaseKeptLineMemory();
        const int64_t residentBefore = residentBytes();
        const int64_t heapBefore = heapBytesInUse();
        const auto keptBefore = int64_t(BufferLineMemory::usage().keptBytes);
        Session session;
        session.feed(input);
        residentGrowth = residentBytes() - residentBefore;
        heapGrowth = heapBytesInUse() - heapBefore;
        // Empty slabs the line memory keeps for later lines are free memory, as the allocator's own
        // free lists are (they hold the blocks of the rows the terminal is made with, which setup
        // gives the options' width); they are counted on their own.
        keptGrowth = int64_t(BufferLineMemory::usage().keptBytes) - keptBefore;
        heapGrowth -= keptGrowth;
        ringLines = session.terminal->normalBuffer().lines().maxLength();
        if (session.terminal->normalBuffer().lines().count() != ringLines)
            state.SkipWithError("ring not full");
    }
    const double cells = double(ringLines) * double(terminalCols);
    state.counters["ring_lines"] = double(ringLines);
    state.counters["rss_bytes_per_cell"] = double(residentGrowth) / cells;
    state.counters["heap_bytes_per_cell"] = double(heapGrowth) / cells;
    state.counters["kept_line_bytes"] = double(keptGrowth);
}
BENCHMARK(BM_ScrollbackMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PlainAsciiLines(benchmark::State& state) {
    runWorkload(state, cached<&WorkloadMaker::makePlainText>());
}
BENCHMARK(BM_PlainAsciiLines)->Unit(benchmark::kMillisecond);

void BM_YesScrolling(benchmark::State& state) {
    runWorkload(state, cached<&WorkloadMaker::makeYes>());
}
BENCHMARK(BM_YesScrolling)->Unit(benchmark::kMillisecond);

void BM_FullWidthScrolling(benchmark::State& state) {
    runWorkload(state, cached<&WorkloadMaker::makeFullWidthLines>());
}
BENCHMARK(BM_FullWidthScrolling)->Unit(benchmark::kMillisecond);

void BM_RegionScrolling(benchmark::State& state) {
    runWorkload(state, cached<&WorkloadMaker::makeRegionScroll>());
}
BENCHMARK(BM_RegionScrolling)->Unit(benchmark::kMillisecond);

void BM_RegionLineFeeds(benchmark::State& state) {
    runWorkload(state, cached<&WorkloadMaker::makeRegionLineFeeds>(), regionScreenRows);
}
BENCHMARK(BM_RegionLineFeeds)->Unit(benchmark::kMillisecond);

// A new terminal whose history fills for the first time: lines of text until the ring holds rows
// plus scrollback lines. Each iteration makes, fills and drops one terminal, so what is measured is
// making lines, not recycling them. The memory of the lines of the terminal before is kept for the
// next one's, as it is for a host that closes a pane and opens another; the second benchmark gives
// that memory back to the system allocator first, so that only what the allocator keeps is reused.
std::string scrollbackFillInput() {
    Rng rng(11);
    std::string input;
    // The first rows - 1 line feeds move the cursor down the screen; every later one pushes a line.
    for (int64_t line = 0; line < terminalRows - 1 + terminalScrollback; ++line)
        input += asciiText(rng, rng.between(1, terminalCols)) + "\r\n";
    return input;
}

void BM_FirstScrollbackFill(benchmark::State& state) {
    static const std::string input = scrollbackFillInput();
    for (auto _ : state) {
        Session session;
        session.feed(input);
        const auto& ring = session.terminal->normalBuffer().lines();
        if (ring.count() != ring.maxLength()) state.SkipWithError("ring not full");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}
BENCHMARK(BM_FirstScrollbackFill)->Unit(benchmark::kMillisecond);

void BM_FirstScrollbackFillNoKeptMemory(benchmark::State& state) {
    static const std::string input = scrollbackFillInput();
    for (auto _ : state) {
        state.PauseTiming();
        BufferLine::releaseKeptLineMemory();
        state.ResumeTiming();
        Session session;
        session.feed(input);
        const auto& ring = session.terminal->normalBuffer().lines();
        if (ring.count() != ring.maxLength()) state.SkipWithError("ring not full");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}
BENCHMARK(BM_FirstScrollbackFillNoKeptMemory)->Unit(benchmark::kMillisecond);

void BM_DenseCellsAltScreen(benchmark::State& state) {
    runWorkload(state, cached<&WorkloadMaker::makeDenseCells>());
}
BENCHMARK(BM_DenseCellsAltScreen)->Unit(benchmark::kMillisecond);

void BM_UnicodeText(benchmark::State& state) {
    runWorkload(state, cached<&WorkloadMaker::makeUnicode>());
}
BENCHMARK(BM_UnicodeText)->Unit(benchmark::kMillisecond);

void BM_MixedCsi(benchmark::State& state) {
    runWorkload(state, cached<&WorkloadMaker::makeMixedCsi>());
}
BENCHMARK(BM_MixedCsi)->Unit(benchmark::kMillisecond);

void BM_CursorMotion(benchmark::State& state) {
    runWorkload(state, cached<&WorkloadMaker::makeCursorMotion>());
}
BENCHMARK(BM_CursorMotion)->Unit(benchmark::kMillisecond);

void BM_ModeSwitches(benchmark::State& state) {
    runWorkload(state, cached<&WorkloadMaker::makeModeSwitches>());
}
BENCHMARK(BM_ModeSwitches)->Unit(benchmark::kMillisecond);

void BM_LongOsc(benchmark::State& state) {
    runWorkload(state, cached<&WorkloadMaker::makeLongOsc>());
}
BENCHMARK(BM_LongOsc)->Unit(benchmark::kMillisecond);

// `ls --hyperlink=always` in columns: lines of file names, each name a link of its own to a file no
// other line names, fed to a fresh 200 x 50 terminal with 10,000 lines of scrollback until a million
// links have gone through. The ring holds more names than a terminal has payload codes, so once the
// history is full every new link needs a code that a line leaving the ring gave back. The same names
// without links are the yardstick: "text_bytes_per_second" counts only the printed names and spaces,
// so the two runs compare the rate at which the same screen content goes by.
constexpr int64_t listingCols = 200;
constexpr int64_t listingRows = 50;
constexpr int64_t listingLinks = 1000000;

std::string listingName(int64_t n) {
    std::string digits = std::to_string(n);
    return "file-" + std::string(7 - std::min<size_t>(7, digits.size()), '0') + digits + ".txt";
}

struct Listing {
    std::string bytes;
    size_t textBytes = 0;
};

Listing makeListing(bool links) {
    Listing out;
    const int64_t nameWidth = int64_t(listingName(0).size());
    const int64_t perLine = (listingCols + 2) / (nameWidth + 2);
    for (int64_t n = 0; n < listingLinks; ++n) {
        const std::string name = listingName(n);
        const bool lastInLine = (n + 1) % perLine == 0 || n + 1 == listingLinks;
        if (links) out.bytes += "\x1b]8;;file://host.test/home/user/listing/" + name + "\a";
        out.bytes += name;
        if (links) out.bytes += "\x1b]8;;\a";
        const std::string gap = lastInLine ? "\r\n" : "  ";
        out.bytes += gap;
        out.textBytes += name.size() + (lastInLine ? 0 : gap.size());
    }
    return out;
}

void BM_LinkedListing(benchmark::State& state) {
    const bool links = state.range(0) != 0;
    static const Listing linked = makeListing(true);
    static const Listing plain = makeListing(false);
    const Listing& listing = links ? linked : plain;
    double linkedCells = 0;
    double nameCells = 0;
    for (auto _ : state) {
        auto session = std::make_unique<Session>(listingRows, listingCols);
        session->feed(listing.bytes);
        state.PauseTiming();
        // How much of the history still shows its links: the table cannot hold every name the ring does.
        linkedCells = nameCells = 0;
        session->terminal->normalBuffer().lines().forEachStoredLine([&](const BufferLine& line) {
            for (const PackedCell cell : line.cells()) {
                if (cell.kind() != PackedCell::scalar || cell.content() <= ' ') continue;
                ++nameCells;
                if (cell.payloadCode() != 0) ++linkedCells;
            }
        });
        session.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(listing.bytes.size()));
    state.counters["text_bytes_per_second"] =
        benchmark::Counter(double(listing.textBytes), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["linked_fraction"] = nameCells > 0 ? linkedCells / nameCells : 0;
}
BENCHMARK(BM_LinkedListing)->ArgName("links")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One letter with a flood of combining marks on it, as a broken or hostile program may send, printed
// again and again at the same place: the time per mark and what the arena holds afterwards must not
// grow with the number of marks.
void BM_CombiningMarksOnOneCell(benchmark::State& state) {
    const auto marks = static_cast<size_t>(state.range(0));
    std::string body = "\x1b[He";
    for (size_t i = 0; i < marks; ++i)
        appendUtf8(body, 0x0301);
    const int64_t heapBefore = heapBytesInUse();
    Session session;
    for (auto _ : state)
        session.feed(body);
    const CellArena& arena = *session.terminal->cellArena();
    state.counters["seconds_per_mark"] = benchmark::Counter(
        double(marks), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["clusters"] = double(arena.graphemeCount());
    state.counters["cell_scalars"] =
        double(arena.scalarValues(session.terminal->getLine(0)->packedCell(0)).size());
    state.counters["heap_growth_bytes"] = double(heapBytesInUse() - heapBefore);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_CombiningMarksOnOneCell)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
