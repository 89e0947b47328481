// bash's output fed through a render owner, as a terminal view's process adapter feeds it: every
// prepared frame's snapshot must show exactly what the terminal shows.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "engine/frame/TerminalRenderOwner.h"
#include "engine/frame/TerminalSnapshot.h"
#include "engine/process/LocalProcess.h"
#include "engine/text/SearchService.h"
#include "engine/text/SelectionService.h"
#include "tests/support/HeadlessSession.h"
#include "tests/support/RenderOwnerFeedingHost.h"

namespace pallux {
namespace {

using namespace std::chrono_literals;
using test_support::FeedingHost;
using test_support::findProgram;
using test_support::HeadlessSession;
using test_support::notInstalled;
using test_support::ScratchHome;
using test_support::TerminalFixture;

constexpr int64_t cols = 60;
constexpr int64_t rows = 12;

std::vector<std::string> snapshotText(const TerminalSnapshot& snapshot) {
    std::vector<std::string> out;
    for (const auto& row : snapshot.rows())
        out.push_back(TerminalFixture::shown(row->line().translateToString(true)));
    return out;
}

std::vector<std::string> screenText(Terminal& terminal) {
    return terminal.terminalLock().withLock([&] {
        std::vector<std::string> out;
        for (int64_t r = 0; r < terminal.rows(); ++r)
            out.push_back(TerminalFixture::shown(terminal.getLine(r)->translateToString(true)));
        return out;
    });
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

TEST(ProgramBashThroughTheRenderOwner, EveryFrameShowsWhatTheTerminalShows) {
    const auto bash = findProgram("bash");
    ASSERT_TRUE(bash) << notInstalled("bash");
    ScratchHome home;
    ASSERT_TRUE(home.valid());

    TerminalRenderOwner owner;
    auto host = std::make_shared<FeedingHost>(owner, rows, cols);
    TerminalOptions options = test_support::optionsOfSize(cols, rows, 200);
    auto terminal =
        std::make_shared<ViewTerminal>(host, options, nullptr, owner.synchronizedOutputWatchdogHandler());
    owner.attach(terminal, std::make_shared<SelectionService>(terminal, false),
                 std::make_shared<SearchService>(terminal));
    auto process = std::make_shared<LocalProcess>(host, nullptr, /*directDelivery=*/true);
    host->process = process;

    FramePreparationRequest request;
    request.viewState.cellDimension = {8, 17};
    request.viewState.viewFrameHeight = 17 * rows;
    request.viewState.viewBounds = {0, 0, 8 * cols, 17 * rows};

    int64_t compared = 0;
    int64_t redrawn = 0;
    // One frame, compared with the screen while no output can arrive.
    const auto frameMatches = [&] {
        std::lock_guard guard(host->feedGate);
        const auto frame = owner.prepareFrame(request);
        // Held back by synchronized output: the snapshot keeps the last frame on purpose.
        if (!frame) return true;
        ++compared;
        if (frame->region) ++redrawn;
        const auto shown = snapshotText(owner.session()->snapshot());
        const auto screen = screenText(*terminal);
        EXPECT_EQ(joined(shown), joined(screen)) << "frame " << compared;
        return shown == screen;
    };
    // Frames as fast as a quick display would ask for them, until `done` or a mismatch.
    const auto runUntil = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + test_support::sessionWaitLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!frameMatches()) return false;
            if (done()) return true;
            std::this_thread::sleep_for(500us);
        }
        return false;
    };
    const auto screenHas = [&](const std::string& text) {
        return [&, text] { return HeadlessSession::contains(screenText(*terminal), text); };
    };

    process->startProcess(*bash, {"--norc", "--noprofile", "-i"}, home.environment({"PS1=frame$ "}),
                          std::nullopt, home.home().string());
    ASSERT_TRUE(runUntil(screenHas("frame$"))) << joined(screenText(*terminal));

    // Scrolling output with attributes, wide and combined characters, an erase, and a burst
    // inside synchronized output.
    const std::string script =
        "for i in $(seq 1 4000); do printf 'row %04d \\033[1mbold\\033[0m \\u754c e\\u0301\\n' $i; "
        "(( i % 1000 )) || { printf '\\033[?2026h'; seq 1 30; printf 'held\\033[K\\033[?2026l\\n'; }; done; "
        "echo DONE\r";
    process->send(std::span(reinterpret_cast<const uint8_t*>(script.data()), script.size()));
    const int64_t comparedBefore = compared;
    // Done once the output's last line is followed by the next prompt.
    ASSERT_TRUE(runUntil([&] {
        const auto screen = screenText(*terminal);
        for (size_t r = 0; r + 1 < screen.size(); ++r)
            if (screen[r] == "DONE" && screen[r + 1].starts_with("frame$")) return true;
        return false;
    })) << joined(screenText(*terminal));

    const int64_t comparedDuringOutput = compared - comparedBefore;
    // Quiet now: the last frame shows the final screen.
    EXPECT_TRUE(frameMatches());
    EXPECT_TRUE(HeadlessSession::contains(snapshotText(owner.session()->snapshot()), "held"));
    // Frames were taken while the output was still arriving.
    EXPECT_GT(comparedDuringOutput, 2);
    EXPECT_GT(redrawn, 2);
    EXPECT_GT(host->chunks.load(), 0);

    process->send(std::span(reinterpret_cast<const uint8_t*>("exit\r"), 5));
    EXPECT_TRUE(HeadlessSession::waitUntil([&] { return host->ended.load(); }));
}

} // namespace
} // namespace pallux
