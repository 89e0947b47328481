// What the first frame of a screen of characters the view's font lacks costs, drawn from the
// machine's fallback fonts. Each sample is a fresh process (this program started again as a child),
// which makes the fallback list and has it prepared for its font as a view does, paints a screen of
// plain text (the view's own font warm, as in a pane already in use) and then times whole frames,
// offscreen through the real painter at 1200 x 800: the first screen of ideographs, kana, hangul
// and full-width forms ("east_asian", the iteration time), the first of symbols and emoji from
// other fonts ("symbols"), a second screen of other east-Asian characters ("east_asian_new") and
// the first screen once more ("east_asian_again"). Each is reported in wall time and in the
// painting thread's processor time, which a loaded machine inflates less; the child's resident
// memory after the first east-Asian screen is reported as "east_asian_rss_mb".
//
// FALLBACK_BENCH_WAIT_MS makes the child wait that long after making the fallback list, as a pane
// in use would have been, before the plain screen is painted. Before each frame the child runs the
// blocks left to the main queue, as the application's event loop runs them between frames.
// FALLBACK_BENCH_FRAMES=folder has the child save each frame there as a PNG named by the frame,
// for comparing builds pixel by pixel.
// FALLBACK_BENCH_PAUSE_MS makes the child wait that long before each frame, so that a profile of
// it shows each frame apart. A child that does not exit cleanly fails the run.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "VtebenchWorkloads.h"

#include "engine/frame_qt/TerminalContentPainter.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/text/FontFallback.h"
#include "tests/support/PaintFixture.h"

extern char** environ;

namespace {

using namespace pallux;
using namespace benchwork;
using Clock = std::chrono::steady_clock;

constexpr const char* childVariable = "FALLBACK_BENCH_CHILD";

enum class ScreenKind { eastAsian, symbols };

// One screen of `cols` x `rows` wide characters the view's font lacks, in runs of one kind:
// ideographs, kana, hangul, full-width forms and CJK punctuation (one fallback font draws them), or
// symbols of other fonts: emoji, dingbats, CJK radicals and enclosed forms.
std::string fallbackScreen(ScreenKind kind, uint64_t seed, int64_t cols, int64_t rows) {
    Rng rng(seed);
    std::string screen = "\x1b[H\x1b[2J";
    for (int64_t row = 0; row < rows; ++row) {
        int64_t width = 0;
        while (width + 2 <= cols) {
            const uint32_t run = rng.below(10);
            for (uint32_t i = 0, n = rng.between(1, 6); i < n && width + 2 <= cols; ++i) {
                uint32_t scalar = 0;
                if (kind == ScreenKind::eastAsian) {
                    if (run < 5) scalar = 0x4E00 + rng.below(0x5000);   // ideographs
                    else if (run < 6) scalar = 0x3041 + rng.below(0x56); // hiragana
                    else if (run < 8) scalar = 0xAC00 + rng.below(11172); // hangul
                    else if (run < 9) scalar = 0xFF01 + rng.below(0x5E); // full-width forms
                    else scalar = 0x3001 + rng.below(0x3E);            // CJK punctuation
                } else {
                    if (run < 4) scalar = 0x1F300 + rng.below(0x100);     // emoji
                    else if (run < 6) scalar = 0x2E80 + rng.below(0x70);  // radicals
                    else if (run < 8) scalar = 0x3200 + rng.below(0xFF);  // enclosed CJK letters
                    else scalar = 0x2460 + rng.below(0x3C);               // enclosed alphanumerics
                }
                appendUtf8(screen, scalar);
                width += 2;
            }
        }
        if (row + 1 < rows) screen += "\r\n";
    }
    return screen;
}

// The process's resident set in MiB, from /proc.
double residentMiB() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    double kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %lf", &kib) == 1) break;
    std::fclose(status);
    return kib / 1024;
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Timing {
    double wallMs = 0;
    double cpuMs = 0;
};

// A whole frame; its wall time and the painting thread's processor time.
Timing paint(test_support::PaintFixture& fixture, QPainter& painter) {
    const FrameRect whole{0, 0, fixture.host.bounds.width, fixture.host.bounds.height};
    const double cpu = threadCpuMs();
    const auto start = Clock::now();
    TerminalContentPainter contentPainter(fixture.host, fixture.builder, fixture.cache);
    contentPainter.drawTerminalContents(painter, whole, fixture.snapshot);
    return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), threadCpuMs() - cpu};
}

// The frames a child times, in this order.
constexpr const char* frameNames[] = {"plain", "east_asian", "symbols", "east_asian_new", "east_asian_again"};
constexpr int frameCount = 5;

// The child: the figures of its frames on standard output, wall and processor time of each, then
// the resident memory after the first east-Asian frame.
int runChild() {
    int argc = 1;
    char name[] = "fallback_first_frame_bench";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    {
        test_support::PaintFixture fixture(133, 47, 1, {9, 17}, platform::FontFallbackList::system());
        fixture.cache.fallbackList()->prepareFor(*platform::TextFont::fromFile(platform::test_support::sansMono, 14));
        if (const char* wait = std::getenv("FALLBACK_BENCH_WAIT_MS"))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(wait)));
        QImage image(1200, 800, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        std::string plain = "\x1b[H\x1b[2J";
        Rng rng(3);
        for (int row = 0; row < 47; ++row)
            plain += asciiText(rng, 120) + (row < 46 ? "\r\n" : "");
        const std::string screens[frameCount] = {plain, fallbackScreen(ScreenKind::eastAsian, 11, 133, 47),
                                                 fallbackScreen(ScreenKind::symbols, 13, 133, 47),
                                                 fallbackScreen(ScreenKind::eastAsian, 12, 133, 47),
                                                 fallbackScreen(ScreenKind::eastAsian, 11, 133, 47)};
        double resident = 0;
        const char* pause = std::getenv("FALLBACK_BENCH_PAUSE_MS");
        for (int f = 0; f < frameCount; ++f) {
            // Between frames the painting thread runs what was left to it, as the application's
            // event loop does.
            platform::MainQueue::shared().drain();
            fixture.feed(screens[f]);
            if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(pause)));
            const Timing t = paint(fixture, painter);
            std::printf("%.3f %.3f ", t.wallMs, t.cpuMs);
            if (f == 1) resident = residentMiB();
            if (const char* folder = std::getenv("FALLBACK_BENCH_FRAMES"))
                image.save(QString::fromLocal8Bit(folder) + "/" + frameNames[f] + ".png");
        }
        painter.end();
        std::printf("%.1f\n", resident);
        std::fflush(stdout);
    }
    // The process-wide fallback list lives on past this point, as in the application.
    return 0;
}

// One child's figures: wall and processor milliseconds of each frame; false when it failed, at
// exit included.
bool runOneChild(std::vector<double>& out) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> env{std::string(childVariable) + "=1"};
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return false;
    }
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    out.assign(2 * frameCount + 1, 0);
    size_t at = 0;
    for (double& value : out) {
        size_t used = 0;
        try {
            value = std::stod(text.substr(at), &used);
        } catch (...) {
            return false;
        }
        at += used;
    }
    return true;
}

// The iteration time is the first east-Asian frame's wall time; the counters are the means of each
// frame's wall ("_ms") and processor ("_cpu_ms") time.
void BM_FallbackFirstFrame(benchmark::State& state) {
    std::vector<double> sum(2 * frameCount + 1, 0);
    int64_t n = 0;
    for (auto _ : state) {
        std::vector<double> figures;
        if (!runOneChild(figures)) {
            state.SkipWithError("the child process failed or did not exit cleanly");
            break;
        }
        state.SetIterationTime(figures[2] / 1000);
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] += figures[i];
        ++n;
    }
    if (n == 0) return;
    for (int f = 0; f < frameCount; ++f) {
        state.counters[std::string(frameNames[f]) + "_ms"] = sum[size_t(2 * f)] / double(n);
        state.counters[std::string(frameNames[f]) + "_cpu_ms"] = sum[size_t(2 * f + 1)] / double(n);
    }
    state.counters["east_asian_rss_mb"] = sum[size_t(2 * frameCount)] / double(n);
}
BENCHMARK(BM_FallbackFirstFrame)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (std::getenv(childVariable)) return runChild();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
