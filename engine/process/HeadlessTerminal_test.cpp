/*
 * Exercises the host without a view in two ways: by running real /bin/sh children and waiting for
 * text on the screen, and by passing bytes or bitmaps straight to its delegate methods. Terminal
 * state is read through locked, because output may be parsed on another thread at the same moment.
 * Where the order of events matters, a test forces it with a held queue, a FIFO the child blocks
 * on, or a wait for a known piece of output, not with a fixed sleep.
 */
#include "engine/process/HeadlessTerminal.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <future>

#include "engine/emulation/TerminalLimits.h"
#include "engine/process/ChildTestSupport.h"
#include "engine/screen/SemanticPrompt.h"
#include "platform/dispatch/SerialQueue.h"
#include "tests/support/HeadlessSession.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using test_support::HeadlessSession;
using test_support::optionsOfSize;
using test_support::ScratchHome;
using test_support::bytesOf;
using test_support::locked;

// ---- Window size

TEST(HeadlessTerminalWindowSize, FollowsTheTerminalAndAlwaysReportsSixteenBySixteenPixels) {
    HeadlessSession session({.options = optionsOfSize(50, 7)});
    auto& host = session.host();
    // Takes rows first, while optionsOfSize takes columns first, so optionsOfSize(50, 7) is
    // checked with expect(7, 50).
    const auto expect = [&](unsigned short rows, unsigned short cols) {
        // Covers both ways getWindowSize reads the grid: directly when this thread owns the lock,
        // and by taking the lock itself otherwise.
        for (const bool holdingLock : {false, true}) {
            SCOPED_TRACE(holdingLock ? "with the terminal lock held" : "without the terminal lock");
            const winsize size = holdingLock
                                     ? locked(session.terminal(), [&] { return host.getWindowSize(); })
                                     : host.getWindowSize();
            EXPECT_EQ(size.ws_row, rows);
            EXPECT_EQ(size.ws_col, cols);
            EXPECT_EQ(size.ws_xpixel, 16);
            EXPECT_EQ(size.ws_ypixel, 16);
        }
    };
    expect(7, 50);
    // A real cell size does not leak into the pixel fields.
    host.updatePixelGeometry(9, 19);
    expect(7, 50);
    // Resizes the terminal behind the host's back, which shows that getWindowSize reads the live
    // grid and keeps no copy of it.
    locked(session.terminal(), [&] { session.terminal().resize(61, 12); });
    expect(12, 61);
}

// stty prints rows before columns, hence "7 50". No resize is made after the launch, so the child
// can have the size only from the one given to forkpty.
TEST(HeadlessTerminalWindowSize, TheChildStartsWithTheTerminalsSize) {
    HeadlessSession session({.options = optionsOfSize(50, 7)});
    session.start("/bin/sh", {"-c", "stty size"});
    ASSERT_TRUE(session.waitForEnd());
    EXPECT_TRUE(session.waitForRow("7 50")) << session.screen();
}

TEST(HeadlessTerminalWindowSize, AResizeIsHeldToTheMaximumGridForTerminalAndChildAlike) {
    HeadlessSession session({.options = optionsOfSize(50, 7)});
    auto& host = session.host();
    // Seeing "ready" proves the child is up before the resize. The exec turns the shell into
    // sleep, which keeps the pseudo-terminal in use while its size is read.
    session.start("/bin/sh", {"-c", "echo ready; exec sleep 100"});
    ASSERT_TRUE(session.waitForRow("ready")) << session.screen();

    // Also too large for the 16-bit fields of winsize: cast without a clamp, 100000 would wrap to
    // 34464.
    host.resize(100000, 100000);
    const auto dims = locked(session.terminal(), [&] { return session.terminal().getDims(); });
    EXPECT_EQ(dims,
              (std::pair<int64_t, int64_t>(TerminalLimits::maximumColumns, TerminalLimits::maximumRows)));
    winsize seen{};
    // Asks the kernel for the size it holds for the pseudo-terminal, which is what the child would
    // get, and not the host's own idea of it.
    ASSERT_EQ(ioctl(host.process()->childfd(), TIOCGWINSZ, &seen), 0);
    EXPECT_EQ(seen.ws_col, TerminalLimits::maximumColumns);
    EXPECT_EQ(seen.ws_row, TerminalLimits::maximumRows);
    EXPECT_EQ(host.getWindowSize().ws_col, seen.ws_col);
    EXPECT_EQ(host.getWindowSize().ws_row, seen.ws_row);

    // A size within the limits must come through unchanged, even after one that was cut down.
    host.resize(61, 12);
    ASSERT_EQ(ioctl(host.process()->childfd(), TIOCGWINSZ, &seen), 0);
    EXPECT_EQ(seen.ws_col, 61);
    EXPECT_EQ(seen.ws_row, 12);
}

// ---- Launch failure

using test_support::failingDuplicate;

TEST(HeadlessTerminalLaunchFailure, GoesToTheClosureOrOntoTheScreen) {
    for (const bool withClosure : {false, true}) {
        SCOPED_TRACE(withClosure ? "with onLaunchFailure" : "without onLaunchFailure");
        HeadlessSession session({.reportLaunchFailure = withClosure});
        auto& host = session.host();
        // A process whose write side cannot be made fails its launch after the fork.
        host.setProcess(
            std::make_shared<LocalProcess>(std::weak_ptr<LocalProcessDelegate>(session.hostPointer()),
                                           host.deliveryQueue(), host.directDelivery(), failingDuplicate));
        session.start("/bin/sh", {"-c", "sleep 100"});
        if (withClosure) {
            ASSERT_TRUE(session.reports().waitForFailures(1));
            // EMFILE is the errno left by the failing duplicate; it has to survive the cleanup
            // that closes the master and kills the child.
            EXPECT_EQ(session.reports().failures(),
                      std::vector<LocalProcessError>{LocalProcessError::writeChannelFailed(EMFILE)});
            // 24 blank rows: with a closure set, nothing may be written on the screen as well.
            EXPECT_EQ(session.screen(), std::string(24, '\n'));
        } else {
            ASSERT_TRUE(session.waitForRow("Process launch failed: writeChannelFailed(24)"))
                << session.screen();
            const auto rows = session.screenRows();
            // The failure text opens with "\r\n", so row 0 stays empty and the message lands on
            // row 1. The 24 in it is the value of EMFILE on Linux.
            EXPECT_EQ(rows[0], "");
            EXPECT_EQ(rows[1], "Process launch failed: writeChannelFailed(24)");
            // The closing "\r\n" leaves the cursor at the start of the next row.
            const auto cursor =
                locked(session.terminal(), [&] { return session.terminal().getCursorLocation(); });
            EXPECT_EQ(cursor, (std::pair<int64_t, int64_t>(0, 2)));
        }
        // A child was forked and killed on this path, yet its end must not be reported as an exit
        // on top of the launch failure.
        EXPECT_TRUE(session.reports().ends().empty());
    }
}

// ---- Input registration

// Stands in for a shell's prompt marks: "OSC 133 ; B" arms the prompt of the active buffer.
void armPromptsOnMark(Terminal& terminal) {
    locked(terminal, [&] {
        // The handler runs while output is being parsed, when dataReceived already holds the
        // terminal lock, so it sets the state without locking.
        terminal.registerOscHandler(133, [&terminal](std::span<const uint8_t> data) {
            if (std::string_view(reinterpret_cast<const char*>(data.data()), data.size()) == "B")
                terminal.buffer().setSemanticInput(SemanticInputState::armed);
        });
    });
}

// A prompt as a shell would print it: the visible "$ ", then the OSC mark closed by BEL.
constexpr std::string_view armingOutput = "$ \x1b]133;B\x07";

TEST(HeadlessTerminalInput, QueuedRegistrationRunsAfterOutputAlreadyOnTheQueue) {
    auto queue = std::make_shared<platform::SerialQueue>("test.headless.delivery");
    HeadlessSession session({.queue = queue, .directDelivery = false});
    auto& terminal = session.terminal();
    armPromptsOnMark(terminal);

    // The queue is held while the output that arms the prompt is queued, as the process queues it,
    // and the Return is sent: the Return must not be looked at before that output was parsed.
    std::promise<void> release;
    auto held = release.get_future().share();
    // The wait has a limit, so a test that stops early cannot block the queue for good.
    queue->async([held] { held.wait_for(test_support::sessionWaitLimit); });
    queue->async([host = session.hostPointer()] { host->dataReceived(bytesOf(armingOutput)); });
    session.host().send("ls\r");
    // Still idle: neither the arming output nor the Return has been handled, although send has
    // returned. Registering inside send would have found no armed prompt and lost the submission.
    EXPECT_EQ(locked(terminal, [&] { return terminal.buffer().semanticInput(); }), SemanticInputState::idle);
    release.set_value();
    // The queue is serial, so an empty synchronous block returns only after the output and the
    // registration queued before it have both run.
    queue->sync([] {});

    EXPECT_EQ(locked(terminal, [&] { return terminal.buffer().semanticInput(); }),
              SemanticInputState::submitted);
}

TEST(HeadlessTerminalInput, DirectRegistrationHappensBeforeSendReturns) {
    const struct {
        std::string_view input;
        SemanticInputState after;
    } cases[] = {
        {"ls\r", SemanticInputState::submitted},
        {"ls", SemanticInputState::armed},
        // Inside a bracketed paste a Return is pasted text, not a submission.
        {"\x1b[200~a\rb\x1b[201~", SemanticInputState::armed},
    };
    // A fresh session for each case, so neither a submitted prompt nor a scanner state is carried
    // over from the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(test_support::TerminalFixture::shown(std::string(c.input)));
        HeadlessSession session({.directDelivery = true});
        auto& terminal = session.terminal();
        armPromptsOnMark(terminal);
        session.host().dataReceived(bytesOf(armingOutput));
        ASSERT_EQ(locked(terminal, [&] { return terminal.buffer().semanticInput(); }),
                  SemanticInputState::armed);
        session.host().send(c.input);
        // Read straight after send with no wait in between: in direct mode the state must already
        // have changed on the calling thread.
        EXPECT_EQ(locked(terminal, [&] { return terminal.buffer().semanticInput(); }), c.after);
    }
}

// ---- Images

TEST(HeadlessTerminalImages, EachBitmapIsKeptWithItsSizeOldestFirst) {
    HeadlessSession session;
    auto& host = session.host();
    TerminalDelegate& delegate = host;
    // At 4 bytes a pixel, 8 bytes make the 2 by 1 bitmap and the 4 bytes of the second make a 1 by
    // 1 one.
    std::vector<uint8_t> first = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> second = {9, 9, 9, 9};
    delegate.createImageFromBitmap(session.terminal(), first, 2, 1);
    // The terminal may reuse its buffer once the call returns.
    first.assign(8, 0);
    delegate.createImageFromBitmap(session.terminal(), second, 1, 1);
    // The first entry still holds 1 to 8 although its source was overwritten with zeros, so the
    // host must have stored a copy.
    EXPECT_EQ(host.images(),
              (std::vector<HeadlessTerminal::Image>{{{1, 2, 3, 4, 5, 6, 7, 8}, 2, 1}, {{9, 9, 9, 9}, 1, 1}}));

    // Setting an empty list drops both bitmaps, and the next one becomes the oldest.
    host.setImages({});
    delegate.createImageFromBitmap(session.terminal(), second, 1, 1);
    EXPECT_EQ(host.images(), (std::vector<HeadlessTerminal::Image>{{{9, 9, 9, 9}, 1, 1}}));
}

// ---- Host operations

TEST(HeadlessTerminalOperations, SnapshotsReadTheBufferAsked) {
    HeadlessSession session({.options = optionsOfSize(20, 4)});
    auto& host = session.host();
    // Writes "main" in the normal buffer, then switches to the alternate one (1049), turns on
    // application cursor keys (1) and bracketed paste (2004), and writes "alt" there. The h before
    // "alt" ends the last sequence and is not text.
    host.dataReceived(bytesOf("main\x1b[?1049h\x1b[?1h\x1b[?2004halt"));

    const auto input = host.terminalInputStateSnapshot();
    EXPECT_TRUE(input.isAlternateBuffer);
    EXPECT_TRUE(input.applicationCursor);
    EXPECT_TRUE(input.bracketedPasteMode);
    EXPECT_EQ(input.dimensions, (TerminalDimensions{20, 4}));

    // The normal buffer has to be readable by name while the alternate one is showing.
    const auto normal =
        host.terminalContentSnapshot(TerminalContentRegion::all(), Terminal::BufferKind::normal);
    const auto alt = host.terminalContentSnapshot(TerminalContentRegion::all(), Terminal::BufferKind::alt);
    ASSERT_FALSE(normal.rows.empty());
    ASSERT_FALSE(alt.rows.empty());
    EXPECT_EQ(normal.rows[0].text(), "main");
    // Switching buffers keeps the cursor column. After the four letters of "main" the cursor is in
    // column 4, so "alt" follows four blanks.
    EXPECT_EQ(alt.rows[0].text(), "    alt");
}

TEST(HeadlessTerminalOperations, ChangeScrollbackWorksWithAndWithoutTheLock) {
    HeadlessSession session({.options = optionsOfSize(20, 4, 500)});
    auto& host = session.host();
    auto& terminal = session.terminal();
    for (int i = 0; i < 30; ++i)
        host.dataReceived(bytesOf("line " + std::to_string(i) + "\r\n"));
    // Asks for more history than can exist, so the count is the rows really kept: scrollback plus
    // the 4 on the screen.
    const auto historyRows = [&] {
        return host
            .terminalContentSnapshot(TerminalContentRegion::history(1000), Terminal::BufferKind::normal)
            .rows.size();
    };
    // 30 lines, each ended by a line break, leave the cursor on an empty 31st row: 27 rows of
    // scrollback and 4 on the screen.
    ASSERT_EQ(historyRows(), 31u);

    host.changeScrollback(10);
    // 10 rows of scrollback and 4 on the screen; the call with 3 below gives 7 in the same way.
    EXPECT_EQ(historyRows(), 14u);
    // Runs with the lock already held by this thread, the case in which changeScrollback must not
    // lock again.
    locked(terminal, [&] { host.changeScrollback(3); });
    EXPECT_EQ(historyRows(), 7u);
    EXPECT_EQ(locked(terminal, [&] { return terminal.options().scrollback; }), 3);
}

// ---- End to end

TEST(HeadlessTerminalEndToEnd, OutputInputDirectoryStatusAndExitInBothDeliveryModes) {
    // Prints, reports a directory and two program states, echoes one typed line and exits with 3.
    const std::string script = "printf 'hello\\033]7;file://box/tmp/here\\033\\\\'; "
                               "printf '\\033]7501;id=a:state=working\\007\\033]7501;id=b:state=idle\\007'; "
                               "IFS= read -r line; printf '\\ngot:%s\\n' \"$line\"; exit 3";
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct delivery" : "queued delivery");
        HeadlessSession session({.directDelivery = direct});
        session.start("/bin/sh", {"-c", script});
        ASSERT_TRUE(session.waitForText("hello")) << session.screen();
        // The terminal line still has its default settings, which turn the Return into the newline
        // that the shell's read waits for.
        session.host().send("typed\r");

        const auto end = session.waitForEnd();
        ASSERT_TRUE(end) << session.screen();
        EXPECT_EQ(*end, std::optional<int32_t>(3));
        EXPECT_TRUE(session.waitForRow("got:typed")) << session.screen();
        // Kept as the child sent it: the whole URL, not a path taken out of it.
        EXPECT_EQ(session.host().dir(), std::optional<std::string>("file://box/tmp/here"));
        // The exit drops the record of the program that was still working.
        std::vector<std::string> ids;
        for (const auto& record :
             locked(session.terminal(), [&] { return session.terminal().programStatusRecords(); }))
            ids.push_back(record.id);
        EXPECT_EQ(ids, std::vector<std::string>{"b"});
    }
}

TEST(HeadlessTerminalEndToEnd, AFloodOfQueriesFromAChildThatDoesNotReadIsBounded) {
    constexpr int64_t queries = 1'000'000;
    ScratchHome scratch;
    ASSERT_TRUE(scratch.valid());
    const std::string gate = (scratch.tmp() / "gate").string();
    // Opening a FIFO for reading blocks until a writer opens it, so the child stops at its read of
    // "$1" and leaves its input alone until the test opens the gate.
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);

    // Raw and silent, a million device-attribute queries, and no read until the gate opens; then
    // the child reads past every answer to the typed line and asks once more.
    const std::string script = "stty raw -echo; "
                               "yes \"$(printf '\\033[c')\" | head -n " +
                               std::to_string(queries) +
                               " | tr -d '\\n'; "
                               "printf '\\r\\nflood done\\r\\n'; "
                               "read go < \"$1\"; "
                               "line=$(grep -a -m1 -o typed-pasted); printf 'got:%s\\r\\n' \"$line\"; "
                               "printf '\\033[5n'; head -c 4 | od -An -tx1";
    HeadlessSession session;
    auto& host = session.host();
    auto& terminal = session.terminal();
    // After -c and the script, "sh" becomes $0 and the FIFO's path becomes $1.
    session.start("/bin/sh", {"-c", script, "sh", gate});
    // The mark is printed after the queries on the same pseudo-terminal, so once it shows, all of
    // them have been parsed. A million queries take a while, hence the longer limit.
    ASSERT_TRUE(session.waitForRow("flood done", 3 * test_support::sessionWaitLimit)) << session.screen();

    // Every query was parsed and answered: each answer was queued or dropped, and what is queued
    // stays within the bound.
    const auto process = host.process();
    // Measures one answer on a separate terminal, so the check below does not depend on a reply
    // length written in by hand.
    const int64_t replyLength = [] {
        test_support::TerminalFixture f;
        f.feed("\x1b[c");
        return static_cast<int64_t>(f.host->sent.at(0).size());
    }();
    const int64_t queued = process->sendCount();
    // Replies are either counted as sent or counted as dropped; the sum shows that none was lost
    // without being counted.
    EXPECT_EQ(queued + process->droppedReplyCount(), queries);
    EXPECT_LE(process->pendingReplyBytes(), LocalProcess::maximumPendingReplyBytes);
    // What was not dropped is what waits plus what the pseudo-terminal took in.
    EXPECT_LE(queued * replyLength, LocalProcess::maximumPendingReplyBytes + 256 * 1024);

    // Typed input, and a paste the terminal encodes, are never dropped.
    host.send("typed-");
    // Called under the terminal lock, as the terminal's own calls are. The text comes back to the
    // host through sendUserInput and not through the bounded reply path.
    locked(terminal, [&] { EXPECT_TRUE(terminal.sendHostTextPaste("pasted", false)); });
    // Ends the line that grep is reading. The waiting answers stand before the typed text on that
    // same line, which is why the script prints just the match.
    host.send("\n");
    // The three are "typed-", the paste and the newline.
    EXPECT_EQ(process->sendCount(), queued + 3);

    ASSERT_TRUE(test_support::openGate(gate, test_support::sessionWaitLimit));
    EXPECT_TRUE(session.waitForRow("got:typed-pasted")) << session.screen();
    // Drained, the queue answers again: CSI 0 n.
    EXPECT_TRUE(session.waitForText("1b 5b 30 6e")) << session.screen();
    ASSERT_TRUE(session.waitForEnd());
    EXPECT_EQ(process->pendingReplyBytes(), 0);
}

TEST(HeadlessTerminalEndToEnd, AVisibilityChangeReachesAChildThatAskedForIt) {
    HeadlessSession session;
    // Raw and silent, so the reports arrive byte for byte and are not echoed.
    session.start("/bin/sh", {"-c", "stty raw -echo; printf '\\033[?2033h'; head -c 18 | od -An -tx1 -w18"});
    auto& terminal = session.terminal();
    // Waits until the terminal has parsed the child's request; a change made earlier would come
    // before reports were enabled and would not test them.
    ASSERT_TRUE(HeadlessSession::waitUntil(
        [&] { return locked(terminal, [&] { return terminal.visibilityReportsEnabled(); }); }));

    // Called without the lock, because setTerminalVisibility takes it itself.
    session.host().setTerminalVisibility(TerminalVisibility::notVisible);
    // CSI ? 999 ; 1 n answers the switch itself, CSI ? 999 ; 2 n the change.
    EXPECT_TRUE(session.waitForText("1b 5b 3f 39 39 39 3b 31 6e 1b 5b 3f 39 39 39 3b 32 6e"))
        << session.screen();
    // head stops after 18 bytes, which is exactly two reports of 9 bytes each, so the child ends
    // by itself.
    EXPECT_TRUE(session.waitForEnd());
}

} // namespace
} // namespace pallux
