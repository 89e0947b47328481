/*
 * Feeds escape sequences to a terminal and checks where each one ends up: in a log line, a changed
 * flag or cursor, a call on the host's delegate, an OSC event or a DCS handler. The tests go
 * through Host, which joins a terminal to a recording delegate, so a check reads either the
 * terminal's own state or the calls the delegate kept. Many are tables of inputs, with a fresh
 * Host built for each row so that no state leaks from one case to the next. Delegate calls and log
 * text are checked straight after a feed, whereas OSC observers run on a separate delivery queue,
 * so their results may be read only after waitForOscDeliveries.
 */
#include "engine/emulation/Terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/kitty/KittyExtensions.h"
#include "engine/kitty/SixelDcsHandler.h"
#include "tests/support/LogCapture.h"

namespace pallux {
namespace {

// Copies the characters one by one without adding a terminator, so "m" becomes a single byte and
// compares equal to a payload of that one byte.
std::vector<uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// The cursor is the zero-based column and row at which the string was read, not where the cursor
// stands when the event is delivered.
TerminalOscEvent oscEvent(int64_t code, std::string_view payload, Position cursor) {
    return {code, bytes(payload), cursor};
}

// Keeps what the terminal hands to its host.
class RecordingDelegate : public TerminalDelegate {
public:
    // Replies from the terminal are dropped, so a check on an answer sent back would need this to
    // record its bytes first.
    void send(Terminal&, std::span<const uint8_t>) override {}
    void bell(Terminal&) override { ++bells; }
    std::optional<std::vector<uint8_t>> windowCommand(Terminal&,
                                                      const WindowManipulationCommand& command) override {
        // The command is copied into the list and the terminal gets no answer, so a test sees
        // requests such as a resize but never their effect.
        windowCommands.push_back(command);
        return std::nullopt;
    }
    void setTerminalTitle(Terminal&, const std::string& title) override { titles.push_back(title); }
    void setTerminalIconTitle(Terminal&, const std::string& title) override { iconTitles.push_back(title); }
    void progressReport(Terminal&, const ProgressReport& report) override {
        progressReports.push_back(report);
    }

    int bells = 0;
    std::vector<WindowManipulationCommand> windowCommands;
    std::vector<std::string> titles;
    std::vector<std::string> iconTitles;
    std::vector<ProgressReport> progressReports;
};

// A terminal with a live delegate, fed the way a host feeds it: with the lock held.
struct Host {
    explicit Host(TerminalOptions options = {}) : terminal(std::make_shared<Terminal>(delegate, options)) {
        installKittyExtensions(*terminal);
    }

    void feed(std::string_view input) {
        // The lock is released again when feed returns. Waiting for deliveries is a separate call
        // for that reason: it happens with the lock free.
        terminal->terminalLock().withLock([&] { terminal->feed(input); });
    }
    // Everything logged while `input` is read.
    std::string logOf(std::string_view input) {
        // The capture has to exist before the input is fed, and its text is taken before it goes
        // out of scope at the return.
        LogCapture log;
        feed(input);
        return log.text();
    }
    // Deliveries run in publish order on the serial queue, so once this marker has run every event
    // published before it has been delivered.
    void waitForOscDeliveries() {
        terminal->oscEventDispatcher().deliveryQueue().sync([] {});
    }

    // Must stay declared above the terminal. Members are initialised in declaration order, and the
    // constructor passes this pointer to the new Terminal.
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<Terminal> terminal;
};

// ---- Log lines for what is not understood

struct LogCase {
    std::string input;
    // The bare message, without the "Info: " in front and the newline at the end, which the test
    // adds when it compares.
    std::string line;
};

// One table serves both the test with logging on and the one with logging off. Bytes collected
// before the final one are printed in decimal, so "(" shows as 40, "#" as 35, "%" as 37, a space
// as 32 and "?" as 63. A CSI sequence with no parameters still counts one, which is why "\x1b[N"
// expects count: 1.
const std::vector<LogCase>& unknownSequences() {
    static const std::vector<LogCase> cases = {
        {"\x05", "Pallux: Unknown EXECUTE code"},
        {"\x1bY", "Pallux: Unknown ESC Code: ESC + Y txt=[]"},
        // The single shifts SS2 and SS3 are not supported.
        {"\x1bN", "Pallux: Unknown ESC Code: ESC + N txt=[]"},
        {"\x1bO", "Pallux: Unknown ESC Code: ESC + O txt=[]"},
        {"\x1b(X", "Pallux: Unknown ESC Code: ESC + X txt=[40]"},
        {"\x1b#1", "Pallux: Unknown ESC Code: ESC + 1 txt=[35]"},
        {"\x1b(%5", "Pallux: Unknown ESC Code: ESC + 5 txt=[40, 37]"},
        {"\x1b%X", "Pallux: Unknown ESC Code: ESC + X txt=[37]"},
        {"\x1b Q", "Pallux: Unknown ESC Code: ESC + Q txt=[32]"},
        {"\x1b[N", "Pallux: Unknown CSI Code (collect=[] code=N pars=CsiParameters(count: 1))"},
        {"\x1b[?N", "Pallux: Unknown CSI Code (collect=[63] code=N pars=CsiParameters(count: 1))"},
        {"\x1b[1;2 N", "Pallux: Unknown CSI Code (collect=[32] code=N pars=CsiParameters(count: 2))"},
        {"\x1b]99999;x\x07", "Pallux: Unknown OSC code: 99999"},
        {"\x1b_Xabc\x1b\\", "Pallux: Unknown APC code: X"},
    };
    return cases;
}

TEST(TerminalDispatchLog, UnknownSequencesAreLoggedWordForWord) {
    for (const auto& c : unknownSequences()) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        Host host;
        // A new terminal logs nothing, as the next test relies on, so logging has to be switched
        // on before the input is read.
        host.terminal->setSilentLog(false);
        EXPECT_EQ(host.logOf(c.input), "Info: " + c.line + "\n");
    }
}

TEST(TerminalDispatchLog, SilentTerminalPrintsNothing) {
    for (const auto& c : unknownSequences()) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        // The log setting is left as constructed; the same inputs that each give a line above must
        // give none here.
        Host host;
        EXPECT_EQ(host.logOf(c.input), "");
    }
}

TEST(TerminalDispatchLog, RoutedSequencesWithoutAnEffectStayQuiet) {
    const std::string inputs[] = {
        "\x1b[?T", "\x1b[!s", "\x1b[0*|", "\x1b[1$T", "\x1bP+pabc\x1b\\", "\x1b\\",
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(testing::PrintToString(input));
        Host host;
        host.terminal->setSilentLog(false);
        EXPECT_EQ(host.logOf(input), "");
        // A row count of 0, as in "\x1b[0*|", must not reach the host as a resize, while
        // "\x1b[24*|" does in DecsnlsAsksForRowsAtTheCurrentWidth.
        EXPECT_TRUE(host.delegate->windowCommands.empty());
    }
}

// ---- CSI markers and intermediates

// The screen's text, its first shown row and the cursor, to tell whether a sequence changed any.
struct ScreenState {
    std::vector<std::string> rows;
    int64_t yDisp = 0;
    Position cursor;
    // Compares every member in turn, so a field added here takes part in the before and after
    // check without further work.
    bool operator==(const ScreenState&) const = default;
};

ScreenState screenStateOf(Terminal& terminal) {
    ScreenState state;
    for (int64_t row = 0; row < terminal.rows(); ++row)
        state.rows.push_back(terminal.getLine(row)->translateToString(true));
    state.yDisp = terminal.buffer().yDisp();
    state.cursor = {terminal.buffer().x(), terminal.buffer().y()};
    return state;
}

TEST(TerminalDispatchCsi, MarkersAndIntermediatesNoEntryNamesAreIgnoredSilently) {
    struct Case {
        std::string input;
        bool changes;
    };
    const Case cases[] = {
        // The graphics-attributes queries that image tools send to probe for sixel support.
        {"\x1b[?1;1;0S", false},
        {"\x1b[?2;1;0S", false},
        {"\x1b[>1A", false},
        {"\x1b[?5T", false},
        {"\x1b[>2;3H", false},
        {"\x1b[?3L", false},
        {"\x1b[!1M", false},
        {"\x1b[$2r", false},
        {"\x1b[=1P", false},
        // The same finals without the extra bytes do change the screen or the cursor.
        {"\x1b[1S", true},
        {"\x1b[1A", true},
        {"\x1b[2;3H", true},
        {"\x1b[3L", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        TerminalOptions options;
        options.cols = 20;
        options.rows = 6;
        Host host(options);
        host.terminal->setSilentLog(false);
        // Fills all six rows without a final line break, so nothing scrolls, then puts the cursor
        // at column 5, row 3 counting from zero. From there each plain sequence has something to
        // alter: "\x1b[1A" moves to row 2 and "\x1b[2;3H" to column 2, row 1. A cursor left in the
        // top row would give the upward move nothing to do.
        host.feed("r0\r\nr1\r\nr2\r\nr3\r\nr4\r\nr5\x1b[4;6H");
        const ScreenState before = screenStateOf(*host.terminal);
        // Logging is on, so the empty text means the sequence is passed over without a word. That
        // differs from "\x1b[?N", whose final byte is unknown and which is logged.
        EXPECT_EQ(host.logOf(c.input), "");
        EXPECT_EQ(screenStateOf(*host.terminal) != before, c.changes);
    }
}

// ---- Small commands carried out by the dispatcher

TEST(TerminalDispatchModes, FlagsSwitchedByEscAndCsi) {
    using Flag = std::function<bool(const Terminal&)>;
    const Flag keypad = [](const Terminal& t) { return t.applicationKeypad(); };
    const Flag send8bit = [](const Terminal& t) { return t.cc().send8bit; };
    const Flag shiftCapture = [](const Terminal& t) { return t.mouseShiftCapture(); };
    struct Case {
        std::string input;
        Flag flag;
        bool expected;
    };
    // The flags start out false, so the rows that expect false after two sequences first switch
    // the flag on; otherwise they would pass even if the second one did nothing. For shift capture
    // a missing parameter acts like 0, and 2 leaves the flag as it was: true after "\x1b[>1s",
    // false on a fresh terminal.
    const Case cases[] = {
        {"\x1b=", keypad, true},
        {"\x1b=\x1b>", keypad, false},
        {"\x1b G", send8bit, true},
        {"\x1b G\x1b F", send8bit, false},
        {"\x1b[>1s", shiftCapture, true},
        {"\x1b[>1s\x1b[>s", shiftCapture, false},
        {"\x1b[>1s\x1b[>0s", shiftCapture, false},
        {"\x1b[>1s\x1b[>2s", shiftCapture, true},
        {"\x1b[>2s", shiftCapture, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        Host host;
        host.feed(c.input);
        EXPECT_EQ(c.flag(*host.terminal), c.expected);
    }
}

TEST(TerminalDispatchModes, CharacterProtectionRemembersWhichSequenceSetIt) {
    using Mode = CharacterProtectionMode;
    struct Case {
        std::string input;
        bool protection;
        Mode mode;
    };
    // Switching protection off records a mode just as switching it on does: DEC on followed by
    // "\x1bW" ends as off with iso, and "\x1bV" followed by 0 ends as off with dec. Parameter 3
    // changes neither value, so protection stays on and keeps the mode it had.
    const Case cases[] = {
        {"\x1b[1\"q", true, Mode::dec},          {"\x1b[1\"q\x1b[0\"q", false, Mode::dec},
        {"\x1b[1\"q\x1b[3\"q", true, Mode::dec}, {"\x1bV", true, Mode::iso},
        {"\x1bV\x1b[3\"q", true, Mode::iso},     {"\x1b[1\"q\x1bW", false, Mode::iso},
        {"\x1bV\x1b[0\"q", false, Mode::dec},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        Host host;
        host.feed(c.input);
        EXPECT_EQ(host.terminal->characterProtection(), c.protection);
        EXPECT_EQ(host.terminal->characterProtectionMode(), c.mode);
    }
}

TEST(TerminalDispatchCharsets, ShiftsSelectTheGLevel) {
    struct Case {
        std::string input;
        uint8_t level;
    };
    // Level 0 is also the starting level, so the inputs that end in \x0f shift away first, to
    // level 1 or 3, to make the return visible.
    const Case cases[] = {
        {"\x0e", 1}, {"\x0e\x0f", 0}, {"\x1bn", 2}, {"\x1bo", 3}, {"\x1b~", 1}, {"\x1bo\x0f", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        Host host;
        host.feed(c.input);
        EXPECT_EQ(host.terminal->gLevel(), c.level);
    }
}

TEST(TerminalDispatchCharsets, DesignationsReachTheActiveTable) {
    struct Case {
        std::string input;
        std::optional<uint8_t> designator;
        uint8_t level;
    };
    // "\x1b%G" and "\x1b%@" clear the active set, and the second also brings the level back from 1
    // to 0. An unknown designator such as X leaves the terminal without a set.
    const Case cases[] = {
        {"\x1b(0", '0', 0},
        {"\x1b(A", 'A', 0},
        // The US set translates nothing and counts as no set.
        {"\x1b(0\x1b(B", std::nullopt, 0},
        // G1 is not shown until SO shifts to it.
        {"\x1b)0", std::nullopt, 0},
        {"\x1b)0\x0e", '0', 1},
        {"\x1b(0\x1b%G", std::nullopt, 0},
        {"\x1b)0\x0e\x1b%@", std::nullopt, 0},
        {"\x1b(X", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        Host host;
        host.feed(c.input);
        // Stays empty when the case names no designator, which is what the terminal must report
        // when no translation is active. Otherwise whole tables are compared.
        std::optional<CharSets::Table> expected;
        if (c.designator) expected = CharSets::all().at(*c.designator);
        EXPECT_EQ(host.terminal->charset(), expected);
        EXPECT_EQ(host.terminal->gLevel(), c.level);
    }
}

TEST(TerminalDispatchHost, DecsnlsAsksForRowsAtTheCurrentWidth) {
    TerminalOptions options;
    // Differs from the default of 80 columns, so the 100 in the request can only come from this
    // terminal's own width.
    options.cols = 100;
    Host host(options);
    host.feed("\x1b[24*|");
    // Stops the test here unless there is exactly one command, since the next step indexes the
    // first element.
    ASSERT_EQ(host.delegate->windowCommands.size(), 1u);
    const auto* resize =
        std::get_if<WindowManipulationCommands::ResizeTerminal>(&host.delegate->windowCommands[0]);
    ASSERT_NE(resize, nullptr);
    // Columns come first and rows second: the width is carried over from the terminal and the 24
    // comes from the sequence.
    EXPECT_EQ(*resize, (WindowManipulationCommands::ResizeTerminal{100, 24}));
}

TEST(TerminalDispatchHost, BelRingsTheBell) {
    Host host;
    // The text between the two bells shows that each one is reported by itself. The x is no hex
    // digit, so it also ends the \x07 escape in the literal.
    host.feed("\x07x\x07");
    EXPECT_EQ(host.delegate->bells, 2);
}

TEST(TerminalDispatchCursor, CsiSSavesTheCursorWhileMarginModeIsOff) {
    Host host;
    host.feed("ABC");
    ASSERT_EQ(host.terminal->buffer().x(), 3);
    host.feed("\x1b[s");
    const Buffer& buffer = host.terminal->buffer();
    EXPECT_EQ(buffer.savedX(), 3);
    EXPECT_EQ(buffer.savedY(), 0);
    // The same final byte sets margins when margin mode is on. Margins still spanning columns 0 to
    // 79 show that it was not read that way here.
    EXPECT_EQ(buffer.marginLeft(), 0);
    EXPECT_EQ(buffer.marginRight(), 79);
}

TEST(TerminalDispatchCursor, CsiSSetsMarginsWhileMarginModeIsOn) {
    struct Case {
        std::string pars;
        int64_t left;
        int64_t right;
    };
    // Parameters count from one and margins from zero, so 3;20 gives 2 and 19. A left margin
    // beyond the right one is pulled back to it: 10;5 would be 9 and 4 and becomes 4 and 4. A
    // missing right margin means the last column, 79.
    const Case cases[] = {{"10;5", 4, 4}, {"3;20", 2, 19}, {"5", 4, 79}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pars);
        Host host;
        host.feed("\x1b[?69hABC\x1b[" + c.pars + "s");
        const Buffer& buffer = host.terminal->buffer();
        EXPECT_EQ(buffer.marginLeft(), c.left);
        EXPECT_EQ(buffer.marginRight(), c.right);
        // The cursor stands in column 3 after "ABC", so a save would have left 3 here; 0 means the
        // sequence was taken for margins alone.
        EXPECT_EQ(buffer.savedX(), 0);
    }
}

// ---- OSC

TEST(TerminalDispatchOsc, TitlesAndIconTitles) {
    struct Case {
        std::string input;
        std::string title;
        std::string iconTitle;
        std::vector<std::string> titleCalls;
        std::vector<std::string> iconTitleCalls;
    };
    // Code 0 sets the title but leaves the icon title alone. Bytes that are not valid UTF-8 give
    // an empty title instead of keeping the old one, and the host is told of it, hence the calls
    // "old" and then "".
    const Case cases[] = {
        {"\x1b]0;abc\x07", "abc", "", {"abc"}, {}},
        {"\x1b]1;abc\x07", "", "abc", {}, {"abc"}},
        {"\x1b]2;abc\x1b\\", "abc", "", {"abc"}, {}},
        {"\x1b]2;\xc3\xbc\x07", "\xc3\xbc", "", {"\xc3\xbc"}, {}},
        {"\x1b]2;old\x07\x1b]2;\xff\xfe\x07", "", "", {"old", ""}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        Host host;
        host.feed(c.input);
        EXPECT_EQ(host.terminal->terminalTitle(), c.title);
        EXPECT_EQ(host.terminal->iconTitle(), c.iconTitle);
        EXPECT_EQ(host.delegate->titles, c.titleCalls);
        EXPECT_EQ(host.delegate->iconTitles, c.iconTitleCalls);
    }
}

TEST(TerminalDispatchOsc, ProgressReportsReachTheHost) {
    struct Case {
        std::string input;
        std::string log;
        std::vector<ProgressReport> reports;
    };
    // Code 9 carries more than progress. Only a payload in the progress form gives a report, here
    // state set with 50, and any other text is logged as if the code were unknown.
    const Case cases[] = {
        {"\x1b]9;4;1;50\x07", "", {{ProgressReportState::set, 50}}},
        {"\x1b]9;hello\x07", "Info: Pallux: Unknown OSC code: 9\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        Host host;
        host.terminal->setSilentLog(false);
        EXPECT_EQ(host.logOf(c.input), c.log);
        EXPECT_EQ(host.delegate->progressReports, c.reports);
    }
}

TEST(TerminalDispatchOsc, ObserversSeeEveryStringOnTheDeliveryQueueWithoutTheLock) {
    struct Seen {
        TerminalOscEvent event;
        bool onDeliveryQueue;
        bool terminalLockHeld;
    };
    Host host;
    host.terminal->setSilentLog(false);
    Terminal& terminal = *host.terminal;
    std::vector<Seen> seen;
    const auto observation = terminal.observeOscEvents([&](const TerminalOscEvent& event) {
        // Queue and lock ownership depend on the running thread, so both are sampled inside the
        // callback and checked later on the test's thread.
        seen.push_back({event, terminal.oscEventDispatcher().deliveryQueue().isCurrent(),
                        terminal.terminalLock().isOwnedByCurrentThread()});
    });
    std::vector<std::vector<uint8_t>> clipboardPayloads;
    terminal.registerOscHandler(
        52, [&](std::span<const uint8_t> data) { clipboardPayloads.emplace_back(data.begin(), data.end()); });

    // The literal is split before "CD" because C and D are hex digits and would otherwise be read
    // as part of the \x07 escape.
    const std::string log = host.logOf("AB\x1b]2;abc\x07"
                                       "CD\x1b]52;c;Zm9v\x1b\\"
                                       "\x1b]99999;x\x07");
    // The observer fills its list from the delivery queue, so reading the list before this wait
    // would race with it.
    host.waitForOscDeliveries();

    EXPECT_EQ(log, "Info: Pallux: Unknown OSC code: 99999\n");
    EXPECT_EQ(clipboardPayloads, std::vector<std::vector<uint8_t>>{bytes("c;Zm9v")});
    // "AB" leaves the cursor in column 2 and "CD" in column 4. The last string prints nothing, so
    // its event repeats 4. All three codes are observed, whether built in, handled by the host or
    // unknown.
    const TerminalOscEvent expected[] = {
        oscEvent(2, "abc", {2, 0}),
        oscEvent(52, "c;Zm9v", {4, 0}),
        oscEvent(99999, "x", {4, 0}),
    };
    // Must hold before the loop, which uses the number of events seen to index the expected ones.
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].event, expected[i]);
        EXPECT_TRUE(seen[i].onDeliveryQueue);
        EXPECT_FALSE(seen[i].terminalLockHeld);
    }
}

TEST(TerminalDispatchOsc, HostHandlerReplacesTheBuiltInOne) {
    Host host;
    host.terminal->setSilentLog(false);
    std::vector<int64_t> observed;
    const auto observation = host.terminal->observeOscEvents(
        [&](const TerminalOscEvent& event) { observed.push_back(event.code); });
    std::vector<std::vector<uint8_t>> taken;
    for (int64_t code : {2, 99999})
        host.terminal->registerOscHandler(
            code, [&](std::span<const uint8_t> data) { taken.emplace_back(data.begin(), data.end()); });

    // A registered handler makes code 99999 known, so the line that is otherwise logged for it is
    // gone.
    EXPECT_EQ(host.logOf("\x1b]2;abc\x07\x1b]99999;x\x07"), "");
    host.waitForOscDeliveries();

    EXPECT_EQ(taken, (std::vector<std::vector<uint8_t>>{bytes("abc"), bytes("x")}));
    // The handler for code 2 took the string, so neither the stored title nor the delegate hears
    // of it, while the observer below still gets both codes.
    EXPECT_EQ(host.terminal->terminalTitle(), "");
    EXPECT_TRUE(host.delegate->titles.empty());
    EXPECT_EQ(observed, (std::vector<int64_t>{2, 99999}));
}

TEST(TerminalDispatchOsc, ObserverThatCancelsItselfGetsNothingMore) {
    Host host;
    // Declared empty first so that the callback can refer to it. The callback runs only once input
    // is fed, and by then the handle has been assigned.
    std::shared_ptr<TerminalOscObservation> once;
    int onceCalls = 0;
    once = host.terminal->observeOscEvents([&](const TerminalOscEvent&) {
        ++onceCalls;
        once->cancel();
    });
    std::vector<int64_t> codes;
    const auto all =
        host.terminal->observeOscEvents([&](const TerminalOscEvent& event) { codes.push_back(event.code); });

    host.feed("\x1b]1;a\x07\x1b]1;b\x07\x1b]2;c\x07");
    host.waitForOscDeliveries();

    // The three strings are fed in one go, so later events may already be waiting when the first
    // delivery cancels. They must still be withheld from this observer, while the other one gets
    // all three, with the repeated code 1 not merged.
    EXPECT_EQ(onceCalls, 1);
    EXPECT_EQ(codes, (std::vector<int64_t>{1, 1, 2}));
}

TEST(TerminalDispatchOsc, MalformedStringsAreDroppedBeforePublishing) {
    const std::string statusPrefix = "\x1b]7501;";
    struct Case {
        std::string input;
        std::vector<int64_t> codes;
    };
    // The trailing 1 in each list comes from the well-formed string added after the input. The
    // status limit counts the code and semicolon but not the opening or closing bytes: "7501;" is
    // 5 bytes, so 4087 more make 4092 and pass, while 4088 make 4093 and the whole string is
    // dropped.
    const Case cases[] = {
        {"\x1b]x;1\x07", {1}},
        {"\x1b];abc\x07", {1}},
        {"\x1b]7501\x07", {1}},
        // 4092 bytes in all is the most a status string may hold.
        {statusPrefix + std::string(4087, 'x') + "\x07", {7501, 1}},
        {statusPrefix + std::string(4088, 'x') + "\x07", {1}},
    };
    for (const auto& c : cases) {
        // Only the first 16 bytes are shown, since two inputs run to thousands; the total size
        // tells those two apart.
        SCOPED_TRACE(testing::PrintToString(c.input.substr(0, 16)) + " of " + std::to_string(c.input.size()));
        Host host;
        host.terminal->setSilentLog(false);
        std::vector<int64_t> codes;
        const auto observation = host.terminal->observeOscEvents(
            [&](const TerminalOscEvent& event) { codes.push_back(event.code); });
        // A well-formed string after it shows that the parser went on.
        EXPECT_EQ(host.logOf(c.input + "\x1b]1;end\x07"), "");
        host.waitForOscDeliveries();
        EXPECT_EQ(codes, c.codes);
    }
}

// ---- OSC 8 with and without anyone watching

// Every stored line of the normal buffer, cell by cell, with the link text each cell carries.
struct StoredCells {
    // Whole packed values are kept beside the link text, so a difference in a cell's content shows
    // up even where the links agree.
    std::vector<uint64_t> raw;
    std::vector<std::optional<std::string>> links;
    bool operator==(const StoredCells&) const = default;
};
StoredCells storedCells(Terminal& terminal) {
    StoredCells out;
    // Goes through all stored lines, not just the shown rows, and strings their cells into one
    // list. A line stored in one run and not in another makes the lists differ in length.
    terminal.normalBuffer().lines().forEachStoredLine([&](const BufferLine& line) {
        for (const PackedCell cell : line.cells()) {
            out.raw.push_back(cell.rawValue);
            out.links.push_back(terminal.stringPayload(cell));
        }
    });
    return out;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t occurrences(std::string_view text, std::string_view part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A terminal nobody watches takes OSC 8 a shorter way than one with an observer or a host handler;
// the cells, their links and the open link must come out the same, fed whole or a byte at a time
// (the string state's path), and an observer must still be told of every OSC 8.
TEST(TerminalDispatchOsc, LinksComeOutTheSameWhetherOrNotAnyoneWatchesOscStrings) {
    std::string fullTable;
    // Each link has an address of its own and a line of its own. The case below allows 70000 lines
    // of scrollback, more than the 66000 written, so no early line is lost before the comparison.
    for (int i = 0; i < 66000; ++i)
        fullTable += "\x1b]8;;f" + std::to_string(i) + "\aab\x1b]8;;\a\r\n";
    struct Case {
        std::string name;
        std::string input;
        int64_t cols = 10;
        int64_t scrollback = 50;
        bool enabled = true;
        bool linked = true; // whether any cell ends up with a link
    };
    // At ten columns "0123456789" fills a row exactly, so its link closes at the line's end, and
    // the wrapping link runs over three rows (2 + 23 + 2 characters). An address that is too long
    // gives no link, but one with ill-formed UTF-8 still does. The literals end strings with \a
    // because in "\x07ab" the letters would be read as hex digits.
    const std::vector<Case> cases = {
        {"links at line ends", "\x1b]8;;http://a\a0123456789\x1b]8;;\a\r\nx\x1b]8;;http://b\x1b\\yz\x1b]8;;\x1b\\"},
        {"a link wraps", "ab\x1b]8;;http://long\aabcdefghijklmnopqrstuvw\x1b]8;;\acd"},
        {"wide characters", "\x1b]8;;http://w\a\xe6\xbc\xa2\xe5\xad\x97" "e\xcc\x81\x1b]8;;\a\xe6\xbc\xa2"},
        {"ids", "\x1b]8;id=1;http://a\aab\x1b]8;;\acd\x1b]8;id=1;http://a\aef\x1b]8;id=2;http://a\agh\x1b]8;;\a"},
        {"closes without opening", "x\x1b]8;;\ay\x1b]8;;\x1b\\z", 10, 50, true, false},
        {"left open", "\x1b]8;;http://open\aab"},
        {"too long", "\x1b]8;;http://" + std::string(9000, 'u') + "\aab\x1b]8;;\acd", 10, 50, true, false},
        {"ill-formed UTF-8", "\x1b]8;;http://\xff\aab\x1b]8;;\a"},
        {"switched off", "\x1b]8;;http://a\aab\x1b]8;;\acd", 10, 50, false, false},
        {"a full table", fullTable, 4, 70000},
    };
    // The last kind registers a handler for code 52, not 8: a handler for an unrelated code is
    // enough to leave the shorter way.
    enum class Watch { nobody, observer, otherHandler };
    for (const auto& c : cases) {
        for (const bool byteAtATime : {false, true}) {
            // Leaves out just the full table, which is over a megabyte and would take the lock
            // once for each byte.
            if (byteAtATime && c.input.size() > 100000) continue;
            SCOPED_TRACE(c.name + (byteAtATime ? ", a byte at a time" : ""));
            std::vector<StoredCells> cells;
            // Filled in the order of the watch loop, like the cells: index 0 is nobody, 1 the
            // observer and 2 the other handler.
            std::vector<std::optional<ActiveHyperlink>> open;
            for (const Watch watch : {Watch::nobody, Watch::observer, Watch::otherHandler}) {
                TerminalOptions options;
                options.cols = c.cols;
                options.rows = 3;
                options.scrollback = c.scrollback;
                options.enableOsc8Hyperlinks = c.enabled;
                Host host(options);
                size_t linkEvents = 0;
                size_t otherEvents = 0;
                // Declared outside the branch so that the handle outlives it and is still held
                // while the input is fed.
                std::shared_ptr<TerminalOscObservation> observation;
                if (watch == Watch::observer)
                    observation = host.terminal->observeOscEvents(
                        [&](const TerminalOscEvent& event) { ++(event.code == 8 ? linkEvents : otherEvents); });
                if (watch == Watch::otherHandler) host.terminal->registerOscHandler(52, [](std::span<const uint8_t>) {});
                if (byteAtATime) {
                    for (const char b : c.input)
                        host.feed(std::string_view(&b, 1));
                } else {
                    host.feed(c.input);
                }
                host.waitForOscDeliveries();
                if (watch == Watch::observer) {
                    // Openings and closings each count, so the "ids" input must give 5 events.
                    // Links that are too long or switched off leave no trace in the cells but must
                    // still be reported.
                    EXPECT_EQ(linkEvents, occurrences(c.input, "\x1b]8;"));
                    EXPECT_EQ(otherEvents, 0u);
                }
                cells.push_back(storedCells(*host.terminal));
                open.push_back(host.terminal->activeHyperlink());
            }
            EXPECT_TRUE(cells[0] == cells[1]);
            EXPECT_TRUE(cells[0] == cells[2]);
            EXPECT_EQ(open[0], open[1]);
            EXPECT_EQ(open[0], open[2]);
            const bool anyLink = std::any_of(cells[0].links.begin(), cells[0].links.end(),
                                             [](const auto& link) { return link.has_value(); });
            // Three runs that all lost their links would still agree with each other, so one of
            // them is also checked for having links at all.
            EXPECT_EQ(anyLink, c.linked);
        }
    }
}

TEST(TerminalDispatchOsc, AHostHandlerForCodeEightTakesLinksFromTheStore) {
    Host host;
    std::vector<std::vector<uint8_t>> taken;
    host.terminal->registerOscHandler(8, [&](std::span<const uint8_t> data) { taken.emplace_back(data.begin(), data.end()); });
    host.feed("\x1b]8;;http://a\aab\x1b]8;;\a");
    // Read without waiting, because handlers, unlike observers, run during the feed. The payload
    // starts after "8;", so the semicolon that follows the empty parameter field is still in it,
    // and a close arrives as ";" alone.
    EXPECT_EQ(taken, (std::vector<std::vector<uint8_t>>{bytes(";http://a"), bytes(";")}));
    // Code 0 means that the cell carries no link: the handler took the string, so the terminal's
    // own link handling never ran.
    EXPECT_EQ(host.terminal->getLine(0)->packedCell(0).payloadCode(), 0);
    EXPECT_FALSE(host.terminal->activeHyperlink().has_value());
}

// ---- DCS handler choice

template <class H> const H* activeDcsHandlerAs(Terminal& terminal) {
    // Gives null both when no handler is active and when it is of another type. The pointer is
    // borrowed from the parser, so it must not be used once the string has ended.
    return dynamic_cast<const H*>(terminal.parser().activeDcsHandler().get());
}

TEST(TerminalDispatchDcs, QueriesCollectTheirPayload) {
    Host settings;
    // Left unterminated on purpose: the handler is active only while its string is open. The q
    // ends the introducer, so the payload begins with m.
    settings.feed("\x1bP$qm");
    const auto* decrqss = activeDcsHandlerAs<Terminal::DECRQSS>(*settings.terminal);
    ASSERT_NE(decrqss, nullptr);
    EXPECT_EQ(decrqss->payload().bytes, bytes("m"));
    // Ends the string, after which the parser lets go of the handler and the pointer taken above
    // must not be used.
    settings.feed("\x1b\\");
    EXPECT_EQ(settings.terminal->parser().activeDcsHandler(), nullptr);

    Host capabilities;
    capabilities.feed("\x1bP+q544e");
    const auto* xtgettcap = activeDcsHandlerAs<Terminal::XTGETTCAP>(*capabilities.terminal);
    ASSERT_NE(xtgettcap, nullptr);
    // The payload is held as it arrived, with the hex digits not yet decoded.
    EXPECT_EQ(xtgettcap->payload().bytes, bytes("544e"));
}

TEST(TerminalDispatchDcs, PlainQStartsSixelWithItsLimits) {
    for (std::string opening : {"\x1bPq", "\x1bP0;1;0q"}) {
        SCOPED_TRACE(testing::PrintToString(opening));
        Host host;
        host.feed(opening + "#0");
        const auto* sixel = activeDcsHandlerAs<SixelDcsHandler>(*host.terminal);
        ASSERT_NE(sixel, nullptr);
        // Compares addresses, so the handler must be tied to this very terminal and not to an
        // equal one.
        EXPECT_EQ(&sixel->terminal(), host.terminal.get());
        // In decimal the limits are 67108864 input bytes, 16777216 pixels and 67108864 pixel
        // writes, so there may be four writes for each allowed pixel.
        EXPECT_EQ(sixel->limits().maximumInputBytes, 0x4000000);
        EXPECT_EQ(sixel->limits().maximumPixels, 0x1000000);
        EXPECT_EQ(sixel->limits().maximumPixelWrites, 0x4000000);
    }
}

TEST(TerminalDispatchDcs, OtherStringsGetNoHandler) {
    for (std::string opening : {"\x1bP+pabc", "\x1bP$pabc"}) {
        SCOPED_TRACE(testing::PrintToString(opening));
        Host host;
        host.feed(opening);
        // The string is still open here, so null means that no handler was chosen, not that one
        // has already finished.
        EXPECT_EQ(host.terminal->parser().activeDcsHandler(), nullptr);
    }
}

// Does nothing with its input; the test only compares its address to tell whether the host's
// handler was the one installed.
class NullDcsHandler final : public DcsHandler {
public:
    void hook(std::span<const uint8_t>, const CsiParameters&, uint8_t) override {}
    void put(std::span<const uint8_t>) override {}
    void unhook() override {}
};

TEST(TerminalDispatchDcs, HostFactoryWinsWhenItAnswers) {
    const auto hosted = std::make_shared<NullDcsHandler>();
    struct Asked {
        std::vector<uint8_t> collect;
        uint8_t code;
        std::vector<int64_t> pars;
        bool operator==(const Asked&) const = default;
    };
    struct Case {
        std::string opening;
        bool hostedExpected;
        Asked asked;
    };
    // The factory is asked before the built-in choice is made, and a null answer falls back to it.
    // An opening without parameters reports a single 0, so "\x1bPq" expects {0}, while "5;7"
    // arrives as 5 and 7.
    const Case cases[] = {
        {"\x1bPq", true, {{}, 'q', {0}}},
        {"\x1bP5;7+p", true, {bytes("+"), 'p', {5, 7}}},
        // Declined: the built-in choice stands.
        {"\x1bP$qm", false, {bytes("$"), 'q', {0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.opening));
        Host host;
        std::vector<Asked> asked;
        host.terminal->parser().setDcsHandlerFactory(
            [&](std::span<const uint8_t> collect, uint8_t code,
                const CsiParameters& pars) -> std::shared_ptr<DcsHandler> {
                // Collected bytes and parameters are only lent to the call, so they are copied out
                // for the comparison after the feed.
                asked.push_back({{collect.begin(), collect.end()}, code, {pars.begin(), pars.end()}});
                // The test for an empty list comes first because it guards the read of the first
                // byte. "$" matches neither condition and is declined.
                return collect.empty() || collect[0] == '+' ? hosted : nullptr;
            });
        host.feed(c.opening);
        // Exactly one entry is expected, so the factory may be asked only once for each string.
        EXPECT_EQ(asked, std::vector<Asked>{c.asked});
        const auto& active = host.terminal->parser().activeDcsHandler();
        if (c.hostedExpected)
            EXPECT_EQ(active, hosted);
        else
            EXPECT_NE(activeDcsHandlerAs<Terminal::DECRQSS>(*host.terminal), nullptr);
    }
}

} // namespace
} // namespace pallux
