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

#include "engine/emulation/Terminal.h"
#include "engine/kitty/KittyExtensions.h"
#include "engine/screen/BufferLineMemory.h"

namespace {

using namespace pallux;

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

// splitmix64: the standard distributions differ between libraries, this does not.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    uint32_t between(uint32_t lo, uint32_t hi) { return lo + below(hi - lo + 1); }
    template <class T, size_t N> const T& pick(const std::array<T, N>& items) { return items[below(N)]; }

private:
    uint64_t state_;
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

struct Workload {
    std::string setup; // fed once before timing, not counted
    std::string body;
};

void appendUtf8(std::string& out, uint32_t scalar) {
    if (scalar < 0x80) {
        out += char(scalar);
    } else if (scalar < 0x800) {
        out += char(0xC0 | (scalar >> 6));
        out += char(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        out += char(0xE0 | (scalar >> 12));
        out += char(0x80 | ((scalar >> 6) & 0x3F));
        out += char(0x80 | (scalar & 0x3F));
    } else {
        out += char(0xF0 | (scalar >> 18));
        out += char(0x80 | ((scalar >> 12) & 0x3F));
        out += char(0x80 | ((scalar >> 6) & 0x3F));
        out += char(0x80 | (scalar & 0x3F));
    }
}

void appendUtf8(std::string& out, std::initializer_list<uint32_t> scalars) {
    for (uint32_t s : scalars)
        appendUtf8(out, s);
}

// Words of printable ASCII, mostly lower case, single spaces between them, exactly `length` bytes.
std::string asciiText(Rng& rng, size_t length) {
    std::string out;
    while (out.size() < length) {
        if (!out.empty()) out += ' ';
        const size_t word = rng.between(1, 10);
        for (size_t i = 0; i < word && out.size() < length; ++i)
            out += rng.below(4) ? char(rng.between('a', 'z')) : char(rng.between(0x21, 0x7E));
    }
    return out;
}

char letter(Rng& rng) {
    return rng.below(2) ? char(rng.between('a', 'z')) : char(rng.between('A', 'Z'));
}

void appendCsi(std::string& out, std::string_view parameters, char final) {
    out += "\x1b[";
    out += parameters;
    out += final;
}

// One of `count` fixed colours, as the colon form's r:g:b.
std::string paletteRgb(Rng& rng, uint32_t count) {
    static constexpr std::array<std::string_view, 8> colours{"230:57:70",  "29:53:87",  "241:250:238",
                                                             "69:123:157", "255:183:3", "33:158:188",
                                                             "2:48:71",    "251:133:0"};
    return std::string(colours[rng.below(std::min<uint32_t>(count, colours.size()))]);
}

std::string cup(uint32_t row, uint32_t col) {
    return std::to_string(row) + ";" + std::to_string(col);
}

Workload makePlainText() {
    Rng rng(1);
    Workload w;
    while (w.body.size() < workloadBytes)
        w.body += asciiText(rng, rng.between(1, terminalCols)) + "\r\n";
    return w;
}

Workload makeYes() {
    Workload w;
    for (size_t i = 0; i < workloadBytes / 2; ++i)
        w.body += "y\n";
    return w;
}

std::string fullWidthLines(uint64_t seed) {
    Rng rng(seed);
    std::string out;
    while (out.size() < workloadBytes)
        out += asciiText(rng, terminalCols) + "\r\n";
    return out;
}

Workload makeFullWidthLines() {
    return {"", fullWidthLines(3)};
}

// Every line but the last scrolls inside the margins; the status row stays put.
Workload makeRegionScroll() {
    return {"\x1b[1;" + std::to_string(terminalRows - 1) + "r", fullWidthLines(4)};
}

// A screen taller than the region, so that the region has rows above and below it: a status bar and
// a command line around a pager, say.
constexpr int64_t regionScreenRows = 50;
constexpr int64_t regionRows = 40;

// Line feeds without carriage returns at the bottom of a region inside the screen: every two bytes
// scroll the region by one line. The cursor walks right one column a line, then stays in the last.
Workload makeRegionLineFeeds() {
    const int64_t top = (regionScreenRows - regionRows) / 2 + 1;
    const int64_t bottom = top + regionRows - 1;
    Workload w{"\x1b[" + std::to_string(top) + ";" + std::to_string(bottom) + "r\x1b[" +
                   std::to_string(bottom) + ";1H",
               ""};
    w.body.reserve(workloadBytes);
    while (w.body.size() < workloadBytes)
        w.body += "x\n";
    return w;
}

// Whole alternate screens, every cell with its own colours and styles; auto-wrap moves to the next row.
// The colour pairs are random, so about 60,000 distinct styles are in use, near the style table's 65,536.
Workload makeDenseCells() {
    Rng rng(5);
    Workload w{"\x1b[?1049h", ""};
    while (w.body.size() < workloadBytes) {
        w.body += "\x1b[H";
        for (int64_t cell = 0; cell < terminalCols * terminalRows; ++cell) {
            appendCsi(w.body,
                      "38;5;" + std::to_string(rng.below(256)) + ";48;5;" + std::to_string(rng.below(256)) +
                          ";1;3;4",
                      'm');
            w.body += letter(rng);
        }
    }
    return w;
}

// Runs of one script at a time, each an estimated number of columns wide, then a space; lines break
// at a random width below the terminal's so that most of them do not wrap.
Workload makeUnicode() {
    Rng rng(6);
    // Zero-padded to the longest.
    constexpr std::array<std::array<uint32_t, 7>, 6> zwjSequences{{
        {0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467, 0x200D, 0x1F466}, // family
        {0x1F469, 0x200D, 0x1F4BB},                                   // technologist
        {0x1F3F3, 0xFE0F, 0x200D, 0x1F308},                           // rainbow flag
        {0x1F468, 0x1F3FD, 0x200D, 0x1F373},                          // cook with a skin tone
        {0x2764, 0xFE0F, 0x200D, 0x1F525},                            // heart on fire
        {0x1F469, 0x200D, 0x2764, 0xFE0F, 0x200D, 0x1F468},           // couple with heart
    }};
    constexpr std::array<uint32_t, 6> toneBases{0x1F44D, 0x1F44B, 0x1F64F, 0x1F590, 0x1F926, 0x1F9D1};
    constexpr std::array<std::string_view, 10> flags{"JP", "DE", "US", "FR", "IN",
                                                     "BR", "KR", "CN", "GB", "UA"};
    constexpr std::array<std::array<uint32_t, 3>, 4> conjuncts{{
        {0x0915, 0x094D, 0x0937}, // ksha
        {0x0924, 0x094D, 0x0930}, // tra
        {0x091C, 0x094D, 0x091E}, // jnya
        {0x0936, 0x094D, 0x0930}, // shra
    }};
    constexpr std::array<uint32_t, 5> vowelSigns{0x093E, 0x093F, 0x0940, 0x0947, 0x094B};

    Workload w;
    while (w.body.size() < workloadBytes) {
        const uint32_t lineWidth = rng.between(10, 110);
        uint32_t width = 0;
        while (width < lineWidth) {
            const uint32_t runLength = rng.between(1, 6);
            const uint32_t kind = rng.below(8);
            for (uint32_t i = 0; i < runLength; ++i) {
                switch (kind) {
                case 0: // ideographs
                case 1:
                    appendUtf8(w.body, 0x4E00 + rng.below(0x5000));
                    width += 2;
                    break;
                case 2: // kana and hangul
                    appendUtf8(w.body, rng.below(2) ? 0x3041 + rng.below(0x56) : 0xAC00 + rng.below(11172));
                    width += 2;
                    break;
                case 3: {
                    const auto& sequence = rng.pick(zwjSequences);
                    for (uint32_t s : sequence)
                        if (s) appendUtf8(w.body, s);
                    width += 2;
                    break;
                }
                case 4:
                    appendUtf8(w.body, {rng.pick(toneBases), 0x1F3FB + rng.below(5)});
                    width += 2;
                    break;
                case 5: {
                    const std::string_view flag = rng.pick(flags);
                    appendUtf8(w.body,
                               {0x1F1E6u + uint32_t(flag[0] - 'A'), 0x1F1E6u + uint32_t(flag[1] - 'A')});
                    width += 2;
                    break;
                }
                case 6: // Latin letters with combining marks
                    if (rng.below(2)) {
                        appendUtf8(w.body, {'e', 0x0301});
                    } else {
                        appendUtf8(w.body, {uint32_t(rng.between('a', 'z')), 0x0302, 0x0323});
                    }
                    width += 1;
                    break;
                default: { // Devanagari syllables, some of them conjuncts
                    if (rng.below(2)) {
                        const auto& conjunct = rng.pick(conjuncts);
                        appendUtf8(w.body, {conjunct[0], conjunct[1], conjunct[2]});
                    } else {
                        appendUtf8(w.body, {0x0915 + rng.below(0x25), rng.pick(vowelSigns)});
                    }
                    width += 2;
                    break;
                }
                }
            }
            w.body += ' ';
            ++width;
        }
        w.body += "\r\n";
    }
    return w;
}

// Colon-form SGR, cursor moves, erases and repeats, with short runs of text between them. The colours
// come from small sets, as a program's theme would, so the distinct styles (at most 25 foregrounds x
// 9 backgrounds x 6 underlines x 5 underline colours x 2) stay well inside the style table: random
// RGB would fill it, and then everything prints in the default style.
Workload makeMixedCsi() {
    Rng rng(7);
    Workload w;
    while (w.body.size() < workloadBytes) {
        switch (rng.below(10)) {
        case 0:
            appendCsi(w.body, "38:2::" + paletteRgb(rng, 8), 'm');
            break;
        case 1:
            appendCsi(w.body, "48:2::" + paletteRgb(rng, 8), 'm');
            break;
        case 2:
            appendCsi(w.body, "38:5:" + std::to_string(16 + 12 * rng.below(16)), 'm');
            break;
        case 3:
            appendCsi(w.body, "4:" + std::to_string(rng.below(6)) + ";58:2::" + paletteRgb(rng, 4), 'm');
            break;
        case 4:
            appendCsi(w.body, rng.below(2) ? "0" : "1;3", 'm');
            break;
        case 5:
            appendCsi(w.body, cup(rng.between(1, terminalRows), rng.between(1, terminalCols)), 'H');
            break;
        case 6:
            appendCsi(w.body, std::to_string(rng.between(1, 20)), 'C');
            break;
        case 7:
            appendCsi(w.body, std::to_string(rng.below(3)), 'K');
            break;
        case 8:
            w.body += letter(rng);
            appendCsi(w.body, std::to_string(rng.between(1, 40)), 'b');
            break;
        default:
            w.body += "\r\n";
            break;
        }
        w.body += asciiText(rng, rng.between(1, 24));
    }
    return w;
}

Workload makeCursorMotion() {
    Rng rng(8);
    Workload w;
    while (w.body.size() < workloadBytes) {
        appendCsi(w.body, cup(rng.between(1, terminalRows), rng.between(1, terminalCols)), 'H');
        w.body += letter(rng);
    }
    return w;
}

// Screen updates the way full-screen programs frame them: each inside synchronized output with the
// cursor hidden, a few positioned runs of text, and now and then the keypad, cursor-key, bracketed
// paste, mouse and wraparound modes switched back and forth.
Workload makeModeSwitches() {
    Rng rng(11);
    Workload w;
    static constexpr std::array<std::string_view, 6> toggles{"?1", "?2004", "?1000;1006", "?7", "?12", "4"};
    while (w.body.size() < workloadBytes) {
        w.body += "\x1b[?2026h\x1b[?25l";
        for (uint32_t run = rng.between(1, 4); run > 0; --run) {
            appendCsi(w.body, cup(rng.between(1, terminalRows), rng.between(1, terminalCols - 24)), 'H');
            w.body += asciiText(rng, rng.between(1, 24));
        }
        if (rng.below(4) == 0) {
            const std::string_view mode = rng.pick(toggles);
            appendCsi(w.body, mode, 'h');
            w.body += asciiText(rng, rng.between(1, 8));
            appendCsi(w.body, mode, 'l');
        }
        w.body += "\x1b[?25h\x1b[?2026l";
    }
    return w;
}

// Window titles of a few KB, then lines of text with hyperlinks around some of their words.
Workload makeLongOsc() {
    Rng rng(9);
    Workload w;
    int64_t linkId = 0;
    while (w.body.size() < workloadBytes) {
        w.body += "\x1b]2;" + asciiText(rng, rng.between(2048, 6144));
        w.body += rng.below(2) ? "\a" : "\x1b\\";
        for (uint32_t line = rng.between(2, 8); line > 0; --line) {
            w.body += asciiText(rng, rng.between(1, 30)) + " ";
            w.body += "\x1b]8;";
            if (rng.below(2)) w.body += "id=link-" + std::to_string(linkId++);
            w.body += ";https://example.test/";
            for (uint32_t n = rng.between(40, 400); n > 0; --n) {
                static constexpr std::string_view urlChars = "abcdefghijklmnopqrstuvwxyz0123456789/-_.";
                w.body += urlChars[rng.below(urlChars.size())];
            }
            w.body += "\x1b\\" + asciiText(rng, rng.between(4, 40)) + "\x1b]8;;\x1b\\ ";
            w.body += asciiText(rng, rng.between(1, 30)) + "\r\n";
        }
    }
    return w;
}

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
template <Workload (*make)()> const Workload& cached() {
    static const Workload workload = make();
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
    runWorkload(state, cached<makePlainText>());
}
BENCHMARK(BM_PlainAsciiLines)->Unit(benchmark::kMillisecond);

void BM_YesScrolling(benchmark::State& state) {
    runWorkload(state, cached<makeYes>());
}
BENCHMARK(BM_YesScrolling)->Unit(benchmark::kMillisecond);

void BM_FullWidthScrolling(benchmark::State& state) {
    runWorkload(state, cached<makeFullWidthLines>());
}
BENCHMARK(BM_FullWidthScrolling)->Unit(benchmark::kMillisecond);

void BM_RegionScrolling(benchmark::State& state) {
    runWorkload(state, cached<makeRegionScroll>());
}
BENCHMARK(BM_RegionScrolling)->Unit(benchmark::kMillisecond);

void BM_RegionLineFeeds(benchmark::State& state) {
    runWorkload(state, cached<makeRegionLineFeeds>(), regionScreenRows);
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
    runWorkload(state, cached<makeDenseCells>());
}
BENCHMARK(BM_DenseCellsAltScreen)->Unit(benchmark::kMillisecond);

void BM_UnicodeText(benchmark::State& state) {
    runWorkload(state, cached<makeUnicode>());
}
BENCHMARK(BM_UnicodeText)->Unit(benchmark::kMillisecond);

void BM_MixedCsi(benchmark::State& state) {
    runWorkload(state, cached<makeMixedCsi>());
}
BENCHMARK(BM_MixedCsi)->Unit(benchmark::kMillisecond);

void BM_CursorMotion(benchmark::State& state) {
    runWorkload(state, cached<makeCursorMotion>());
}
BENCHMARK(BM_CursorMotion)->Unit(benchmark::kMillisecond);

void BM_ModeSwitches(benchmark::State& state) {
    runWorkload(state, cached<makeModeSwitches>());
}
BENCHMARK(BM_ModeSwitches)->Unit(benchmark::kMillisecond);

void BM_LongOsc(benchmark::State& state) {
    runWorkload(state, cached<makeLongOsc>());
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
