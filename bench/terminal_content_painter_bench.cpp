// What the row painter costs per frame: screens of the output workloads (light cells, dense cells, a
// vim session, unicode text, cursor motion) painted offscreen through the real painter into an image
// of a 1200 x 800 view at scale 1 and of a 2560 x 1440 view at scale 2, as whole frames and as
// frames where one row changed. Each benchmark cycles through four screens of its workload, taken
// one after another from the same terminal, so a frame never repeats the one before it. As in the
// view, each frame has a painter of its own over the caches and text builder that live across frames. "allocs_per_frame" counts every heap
// allocation made while painting (malloc, calloc, realloc and operator new, Qt's included) once the
// four screens have each been painted once. And whole frames of each workload as `cat` streams it,
// each screen painted once as it comes.
//
// With PAINTER_BENCH_FRAMES set to a folder, each whole-frame run also writes its four screens there
// as PNG images, so that the frames of two builds can be compared pixel for pixel.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "VtebenchWorkloads.h"

#include "engine/frame/TerminalSnapshot.h"
#include "engine/frame_qt/TerminalContentPainter.h"
#include "platform/text/FontFallback.h"
#include "tests/support/PaintFixture.h"

// Every allocation of the process, counted where all of them end: glibc's malloc family.
namespace {
std::atomic<int64_t> allocationCount{0};
}
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
}

namespace {

using namespace pallux;
using namespace benchwork;

constexpr int screensPerRun = 4;
constexpr FrameSize cell{9, 17};

enum class WorkloadKind { lightCells, denseCells, vimSession, unicode, cursorMotion };

// Lines of text in a few colours with now and then a bold or underlined word, most cells plain.
Workload makeLightCells(const WorkloadMaker& maker) {
    Rng rng(21);
    Workload w;
    while (w.body.size() < maker.workloadBytes) {
        std::string line;
        const uint32_t width = rng.between(10, uint32_t(maker.terminalCols));
        uint32_t at = 0;
        while (at < width) {
            const uint32_t word = std::min(width - at, rng.between(2, 9));
            if (rng.below(6) == 0) appendCsi(line, "3" + std::to_string(rng.below(8)), 'm');
            if (rng.below(20) == 0) appendCsi(line, rng.below(2) ? "1" : "4", 'm');
            line += asciiText(rng, word);
            appendCsi(line, "0", 'm');
            line += ' ';
            at += word + 1;
        }
        w.body += line + "\r\n";
    }
    return w;
}

// An editor's screen redrawn as it scrolls through a file: line numbers, keywords, strings and
// comments in their colours, a highlighted cursor line, a status line and a command line.
Workload makeVimSession(const WorkloadMaker& maker) {
    Rng rng(22);
    static constexpr std::array<std::string_view, 8> keywords{"if", "for", "return", "const",
                                                              "auto", "while", "struct", "void"};
    Workload w{"\x1b[?1049h", ""};
    int64_t firstLine = 1;
    while (w.body.size() < maker.workloadBytes) {
        w.body += "\x1b[H";
        for (int64_t row = 0; row + 2 < maker.terminalRows; ++row) {
            const bool cursorLine = row == maker.terminalRows / 2;
            std::string number = std::to_string(firstLine + row);
            appendCsi(w.body, "38;5;243", 'm');
            w.body += std::string(5 - std::min<size_t>(5, number.size()), ' ') + number + " ";
            appendCsi(w.body, cursorLine ? "0;48;5;236" : "0", 'm');
            int64_t at = 6;
            const int64_t width = rng.between(0, uint32_t(maker.terminalCols - 10));
            at += rng.below(4) * 4;
            w.body += std::string(size_t(at - 6), ' ');
            while (at < width) {
                switch (rng.below(5)) {
                case 0: {
                    const std::string_view k = rng.pick(keywords);
                    appendCsi(w.body, "1;38;5;208", 'm');
                    w.body += k;
                    at += int64_t(k.size());
                    break;
                }
                case 1: {
                    const std::string s = "\"" + asciiText(rng, rng.between(1, 12)) + "\"";
                    appendCsi(w.body, "38;5;71", 'm');
                    w.body += s;
                    at += int64_t(s.size());
                    break;
                }
                default: {
                    const std::string s = asciiText(rng, rng.between(1, 10));
                    appendCsi(w.body, "39", 'm');
                    w.body += s;
                    at += int64_t(s.size());
                    break;
                }
                }
                appendCsi(w.body, cursorLine ? "22;39" : "0", 'm');
                w.body += ' ';
                ++at;
            }
            if (rng.below(8) == 0) {
                appendCsi(w.body, "3;38;5;245", 'm');
                w.body += "// " + asciiText(rng, rng.between(4, 30));
            }
            appendCsi(w.body, "", 'K');
            appendCsi(w.body, "0", 'm');
            w.body += "\r\n";
        }
        appendCsi(w.body, "0;1;7", 'm');
        std::string status = " src/editor.cpp [+]   line " + std::to_string(firstLine) + " ";
        status.resize(size_t(maker.terminalCols), ' ');
        w.body += status;
        appendCsi(w.body, "0", 'm');
        w.body += "\r\n-- INSERT --";
        appendCsi(w.body, "", 'K');
        firstLine += rng.between(1, 3);
    }
    return w;
}

Workload makeWorkload(WorkloadKind kind, const WorkloadMaker& maker) {
    switch (kind) {
    case WorkloadKind::lightCells:
        return makeLightCells(maker);
    case WorkloadKind::denseCells:
        return maker.makeDenseCells();
    case WorkloadKind::vimSession:
        return makeVimSession(maker);
    case WorkloadKind::unicode:
        return maker.makeUnicode();
    case WorkloadKind::cursorMotion:
        return maker.makeCursorMotion();
    }
    return {};
}

QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "terminal_content_painter_bench";
    static char* argv[] = {name, nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(argc, argv);
    return app;
}

// The machine's fallback fonts. Released at exit, the fonts it keeps would reach Qt's per-thread
// font data after that is gone; a reference held to the very end leaves them to the system.
std::shared_ptr<const platform::FontFallbackList> systemFallback() {
    static const auto* kept = new std::shared_ptr<const platform::FontFallbackList>(
        platform::FontFallbackList::system());
    return *kept;
}

// A view of `width` x `height` points at `scale` with four snapshots of the workload and one painter.
struct PaintedView {
    test_support::PaintFixture fixture;
    std::vector<std::unique_ptr<TerminalSnapshot>> screens;
    QImage image;
    QPainter painter;

    PaintedView(WorkloadKind kind, double width, double height, double scale)
        : fixture(int64_t(width / cell.width), int64_t(height / cell.height), scale, cell,
                  systemFallback()) {
        fixture.host.bounds = {width, height};
        fixture.host.state.viewBounds = {0, 0, width, height};
        fixture.host.state.viewFrameHeight = height;
        const WorkloadMaker maker{fixture.cols, fixture.rows, size_t(1) << 20};
        const Workload workload = makeWorkload(kind, maker);
        fixture.f.feed(workload.setup);
        // Four screens from the last quarter of the workload, one after another.
        const size_t step = workload.body.size() / (4 * screensPerRun);
        size_t fed = 0;
        fixture.f.feed(workload.body.substr(0, workload.body.size() - screensPerRun * step));
        fed = workload.body.size() - screensPerRun * step;
        for (int i = 0; i < screensPerRun; ++i) {
            fixture.f.feed(workload.body.substr(fed, step));
            fed += step;
            auto snapshot = std::make_unique<TerminalSnapshot>();
            fixture.f.t().terminalLock().withLock(
                [&] { snapshot->refresh(fixture.f.t(), fixture.host.state, fixture.selection, false); });
            screens.push_back(std::move(snapshot));
        }
        image = QImage(int(std::lround(width * scale)), int(std::lround(height * scale)),
                       QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::black);
        painter.begin(&image);
    }

    void paint(int screen, const FrameRect& dirty) {
        TerminalContentPainter contentPainter(fixture.host, fixture.builder, fixture.cache);
        contentPainter.drawTerminalContents(painter, dirty, *screens[size_t(screen)]);
    }
};

const char* const workloadNames[] = {"light_cells", "dense_cells", "vim_session", "unicode", "cursor_motion"};

// range(0): the workload; range(1): 0 for 1200 x 800 at scale 1, 1 for 2560 x 1440 at scale 2;
// range(2): 0 for whole frames, 1 for one changed row.
void BM_Paint(benchmark::State& state) {
    application();
    const auto kind = WorkloadKind(state.range(0));
    const bool large = state.range(1) != 0;
    const bool oneRow = state.range(2) != 0;
    PaintedView view(kind, large ? 1280 : 1200, large ? 720 : 800, large ? 2 : 1);
    const FrameSize bounds = view.fixture.host.bounds;
    const int64_t rows = view.fixture.rows;
    const auto dirtyOf = [&](int64_t frame) {
        if (!oneRow) return FrameRect{0, 0, bounds.width, bounds.height};
        const int64_t row = (frame * 7) % rows;
        return FrameRect{0, cell.height * double(row), bounds.width, cell.height};
    };
    // Warm: every screen painted once, whole and in the rows this run will change.
    for (int64_t frame = 0; frame < screensPerRun * rows; ++frame)
        view.paint(int(frame % screensPerRun), dirtyOf(frame));
    view.paint(0, FrameRect{0, 0, bounds.width, bounds.height});
    if (const QString folder = qEnvironmentVariable("PAINTER_BENCH_FRAMES"); !folder.isEmpty() && !oneRow) {
        for (int screen = 0; screen < screensPerRun; ++screen) {
            view.image.fill(Qt::black);
            view.paint(screen, FrameRect{0, 0, bounds.width, bounds.height});
            const QString name = QString::fromLatin1(workloadNames[state.range(0)]) +
                                 (large ? "_2560x1440@2" : "_1200x800@1");
            view.image.save(folder + "/" + name + "_" + QString::number(screen) + ".png");
        }
    }

    int64_t frame = 0;
    const int64_t allocationsBefore = allocationCount.load(std::memory_order_relaxed);
    for (auto _ : state) {
        view.paint(int(frame % screensPerRun), dirtyOf(frame));
        ++frame;
    }
    const int64_t allocations = allocationCount.load(std::memory_order_relaxed) - allocationsBefore;
    state.counters["allocs_per_frame"] = double(allocations) / double(std::max<int64_t>(1, frame));
    state.counters["cells"] = double(view.fixture.cols * (oneRow ? 1 : rows));
}

// Output as `cat` streams it: the workload's 16 MiB fed in chunks of 1.5 MiB, about what one refresh
// takes in, and each screen it leaves painted once, whole, as it comes: a frame meets the glyphs,
// runs and fallbacks its output brought for the first time. Only the painting is timed.
void BM_PaintStreamed(benchmark::State& state) {
    application();
    const auto kind = WorkloadKind(state.range(0));
    test_support::PaintFixture fixture(int64_t(1200 / cell.width), int64_t(800 / cell.height), 1, cell,
                                       systemFallback());
    fixture.host.bounds = {1200, 800};
    fixture.host.state.viewBounds = {0, 0, 1200, 800};
    fixture.host.state.viewFrameHeight = 800;
    const Workload workload = makeWorkload(kind, WorkloadMaker{fixture.cols, fixture.rows, size_t(16) << 20});
    fixture.f.feed(workload.setup);
    QImage image(1200, 800, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    TerminalSnapshot snapshot;
    constexpr size_t chunk = size_t(3) << 19;
    size_t at = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fixture.f.feed(std::string_view(workload.body).substr(at, chunk));
        at = at + chunk < workload.body.size() ? at + chunk : 0;
        fixture.f.t().terminalLock().withLock(
            [&] { snapshot.refresh(fixture.f.t(), fixture.host.state, fixture.selection, false); });
        state.ResumeTiming();
        TerminalContentPainter contentPainter(fixture.host, fixture.builder, fixture.cache);
        contentPainter.drawTerminalContents(painter, FrameRect{0, 0, 1200, 800}, snapshot);
    }
}

void registerAll() {
    for (int64_t kind = 0; kind < 5; ++kind)
        for (int64_t large = 0; large < 2; ++large)
            for (int64_t oneRow = 0; oneRow < 2; ++oneRow) {
                const std::string name = std::string("BM_Paint/") + workloadNames[kind] +
                                         (large ? "/2560x1440@2" : "/1200x800@1") +
                                         (oneRow ? "/one_row" : "/full_frame");
                benchmark::RegisterBenchmark(name.c_str(), BM_Paint)
                    ->Args({kind, large, oneRow})
                    ->Unit(benchmark::kMillisecond);
            }
    for (int64_t kind = 0; kind < 5; ++kind)
        benchmark::RegisterBenchmark((std::string("BM_PaintStreamed/") + workloadNames[kind]).c_str(),
                                     BM_PaintStreamed)
            ->Arg(kind)
            ->Iterations(11)
            ->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
