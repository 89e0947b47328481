/*
 * Feeds escape sequences to a Terminal and checks two things: the calls its host receives and the
 * state the terminal keeps. It covers window commands, size reports, titles and their stacks,
 * kitty keyboard flags and cursor styles. WindowFixture joins an 80 x 25 terminal to a WindowHost,
 * which records calls and returns canned answers. Those answers must be set before the bytes are
 * fed, since replies are made during parsing. The tests then compare the recorded calls with
 * literal bytes and read internal state through TerminalTestAccess. Table tests build a fresh
 * fixture per case, so no title, flag or style carries over.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalLimits.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TerminalTestAccess.h"

namespace pallux {
namespace {

namespace W = WindowManipulationCommands;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using CellSize = TerminalDelegate::CellSize;

// A host that records every window-facing call and answers as the test sets it up.
class WindowHost : public TerminalDelegate {
public:
    // One entry per send call, so comparing the list also checks that a reply goes out whole and
    // just once.
    std::vector<std::string> sent;
    std::vector<WindowManipulationCommand> commands;
    // 't' for a title, 'i' for an icon title, in call order.
    std::vector<std::pair<char, std::string>> titles;
    std::vector<CursorStyle> styles;
    int shows = 0;
    int hides = 0;
    // Returned for whatever window command arrives. While it is empty, the terminal has to produce
    // a report by itself.
    std::optional<std::vector<uint8_t>> answer;
    // Empty means the host does not know its cell size, which moves size reports on to the next
    // fallback.
    std::optional<CellSize> cellSize;

    void send(Terminal&, std::span<const uint8_t> data) override {
        sent.emplace_back(data.begin(), data.end());
    }
    std::optional<std::vector<uint8_t>> windowCommand(Terminal&,
                                                      const WindowManipulationCommand& c) override {
        commands.push_back(c);
        return answer;
    }
    std::optional<CellSize> cellSizeInPixels(Terminal&) override { return cellSize; }
    void setTerminalTitle(Terminal&, const std::string& title) override { titles.emplace_back('t', title); }
    void setTerminalIconTitle(Terminal&, const std::string& title) override {
        titles.emplace_back('i', title);
    }
    void cursorStyleChanged(Terminal&, CursorStyle style) override { styles.push_back(style); }
    void showCursor(Terminal&) override { ++shows; }
    void hideCursor(Terminal&) override { ++hides; }
};

// Holds the host by a shared pointer that a test may reset to make the host go away while the
// terminal lives on.
struct WindowFixture {
    std::shared_ptr<WindowHost> host = std::make_shared<WindowHost>();
    std::shared_ptr<Terminal> terminal;

    // Later expectations build on this 80 x 25 grid: a request for 30 lines keeps 80 columns, and
    // pixel reports multiply the cell size by 80 and 25. The style given here also becomes the
    // default that a cursor style reset returns to.
    explicit WindowFixture(CursorStyle style = CursorStyle::blinkBlock) {
        TerminalOptions o;
        o.cols = 80;
        o.rows = 25;
        o.cursorStyle = style;
        terminal = std::make_shared<Terminal>(host, o);
    }
    Terminal& t() { return *terminal; }
    // Parsing runs under the terminal lock. Tests read the host's records as soon as this returns,
    // so they rely on the callbacks having run by then.
    void feed(std::string_view s) {
        terminal->terminalLock().withLock([&] { terminal->feed(s); });
    }
};

// ---- Window commands

struct CommandCase {
    const char* sequence;
    WindowManipulationCommand expected;
};

// Size sequences give height before width, while the commands hold width first: 4;600;800 becomes
// ResizeWindowTo{800, 600} and 8;30;100 becomes ResizeTerminal{100, 30}. A move keeps its order, x
// then y. The last case has a lone number, 30, which is taken as a row count and combined with the
// current 80 columns.
TEST(TerminalWindowOpsCommands, ParameterListsBecomeHostCommands) {
    const CommandCase cases[] = {
        {"\x1b[1t", W::DeiconifyWindow{}},
        {"\x1b[2t", W::IconifyWindow{}},
        {"\x1b[3;10;20t", W::MoveWindowTo{10, 20}},
        {"\x1b[4;600;800t", W::ResizeWindowTo{800, 600}},
        {"\x1b[5t", W::BringToFront{}},
        {"\x1b[6t", W::SendToBack{}},
        {"\x1b[7t", W::RefreshWindow{}},
        {"\x1b[8;30;100t", W::ResizeTerminal{100, 30}},
        {"\x1b[9;0t", W::RestoreMaximizedWindow{}},
        {"\x1b[9;1t", W::MaximizeWindow{}},
        {"\x1b[9;2t", W::MaximizeWindowVertically{}},
        {"\x1b[9;3t", W::MaximizeWindowHorizontally{}},
        {"\x1b[10;0t", W::UndoFullScreen{}},
        {"\x1b[10;1t", W::SwitchToFullScreen{}},
        {"\x1b[10;2t", W::ToggleFullScreen{}},
        {"\x1b[30t", W::ResizeTerminal{80, 30}},
    };
    for (const auto& c : cases) {
        // Skips the ESC byte so that the trace shows printable text.
        SCOPED_TRACE(c.sequence + 1);
        WindowFixture f;
        // The host's bytes for a command are not a reply.
        f.host->answer = std::vector<uint8_t>{'x'};
        f.feed(c.sequence);
        EXPECT_THAT(f.host->commands, ElementsAre(c.expected));
        EXPECT_THAT(f.host->sent, IsEmpty());
    }
}

// The lists fail in different ways: no parameter at all, an unknown first number (11, 13), a
// missing argument (22, 23, 3;10), a value outside the known range (9;4), or one argument too many
// (18;1, 30;1). 14;1 fails although 14 and 14;2 are both valid reports.
TEST(TerminalWindowOpsCommands, UnrecognisedListsAreLoggedAndNeverAnswered) {
    for (const char* sequence : {"\x1b[t", "\x1b[11t", "\x1b[13t", "\x1b[22t", "\x1b[23t", "\x1b[9;4t",
                                 "\x1b[3;10t", "\x1b[18;1t", "\x1b[30;1t", "\x1b[14;1t"}) {
        SCOPED_TRACE(sequence + 1);
        WindowFixture f;
        // A terminal logs nothing by default, so without this the captured text would be empty.
        f.t().setSilentLog(false);
        LogCapture log;
        f.feed(sequence);
        const std::string logged = log.text();
        EXPECT_THAT(logged, ::testing::HasSubstr("Unhandled Window command: "));
        EXPECT_THAT(f.host->commands, IsEmpty());
        EXPECT_THAT(f.host->sent, IsEmpty());
    }
}

// Without the ! and the $, these would be a size report (18) and a deiconify command (1), so the
// intermediate alone decides that neither the host nor the program hears anything.
TEST(TerminalWindowOpsCommands, OtherIntermediatesAreNotWindowCommands) {
    WindowFixture f;
    f.feed("\x1b[!18t\x1b[$1t");
    EXPECT_THAT(f.host->commands, IsEmpty());
    EXPECT_THAT(f.host->sent, IsEmpty());
}

TEST(TerminalWindowOpsCommands, NothingHappensWithoutAHost) {
    WindowFixture f;
    f.t().setTitle("kept");
    // Saves one entry while the host still exists, so the later pop has something it could
    // restore.
    f.feed("\x1b[22;0t");
    // Drops the fixture's reference; from here on the pop and the push arrive with no host, and
    // the title and the stack size must come out as they were.
    f.host.reset();
    f.feed("\x1b[23;0t\x1b[22;0t");
    EXPECT_EQ(f.t().terminalTitle(), "kept");
    EXPECT_EQ(TerminalTestAccess::titleStack(f.t()).size(), 1u);
}

// Columns and rows are clamped separately, before the host sees the command: 8;30;100000 keeps its
// 30 rows and has just its width cut. The requests for 4096 and 4097 expect the same result, so
// these rows also require both limits to be no larger than 4096.
TEST(TerminalWindowOpsCommands, ResizesAProgramAsksForAreHeldToTheMaximumGrid) {
    constexpr int64_t maxCols = TerminalLimits::maximumColumns;
    constexpr int64_t maxRows = TerminalLimits::maximumRows;
    const struct {
        const char* sequence;
        int64_t cols;
        int64_t rows;
    } cases[] = {
        {"\x1b[8;100000;100000t", maxCols, maxRows},
        {"\x1b[8;30;100000t", maxCols, 30},
        {"\x1b[8;100000;100t", 100, maxRows},
        {"\x1b[8;4096;4096t", maxCols, maxRows},
        {"\x1b[8;4097;4097t", maxCols, maxRows},
        // DECSLPP and DECSNLS keep the current width.
        {"\x1b[100000t", 80, maxRows},
        {"\x1b[100000*|", 80, maxRows},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sequence + 1);
        WindowFixture f;
        f.feed(c.sequence);
        // Must stop the test on failure, because the next line reads element 0.
        ASSERT_EQ(f.host->commands.size(), 1u);
        const auto* resize = std::get_if<W::ResizeTerminal>(&f.host->commands[0]);
        ASSERT_NE(resize, nullptr);
        EXPECT_EQ(resize->cols, c.cols);
        EXPECT_EQ(resize->rows, c.rows);
    }
}

// ---- Size reports

struct ReportCase {
    const char* sequence;
    WindowManipulationCommand asked;
    std::optional<CellSize> geometry; // committed by the view
    std::optional<CellSize> hostCell;
    std::string reply;
};

// Text area and window pixels use the view's committed cell first, then the host's, then 10 x 16.
// With the 9 x 18 view cell that gives 25 * 18 = 450 by 80 * 9 = 720, with the host's 7 x 15 cell
// 375 by 560. Screen pixels (15) skip the view's cell: with a view cell but no host cell the reply
// is 400 by 800. Replies put height before width.
TEST(TerminalWindowOpsReports, FallbacksUseTheCurrentSizeAndTheBestKnownCell) {
    const CellSize view{9, 18};
    const CellSize host{7, 15};
    // 80 x 25 cells: a 10 x 16 cell when nobody knows better.
    const ReportCase cases[] = {
        {"\x1b[18t", W::ReportTextAreaCharacters{}, {}, {}, "\x1b[8;25;80t"},
        {"\x1b[19t", W::ReportScreenSizeCharacters{}, view, host, "\x1b[9;25;80t"},
        {"\x1b[14t", W::ReportTextAreaPixelDimension{}, {}, {}, "\x1b[4;400;800t"},
        {"\x1b[14t", W::ReportTextAreaPixelDimension{}, {}, host, "\x1b[4;375;560t"},
        {"\x1b[14t", W::ReportTextAreaPixelDimension{}, view, host, "\x1b[4;450;720t"},
        {"\x1b[14;2t", W::ReportTerminalWindowPixelDimension{}, view, host, "\x1b[4;450;720t"},
        {"\x1b[14;2t", W::ReportTerminalWindowPixelDimension{}, {}, {}, "\x1b[4;400;800t"},
        {"\x1b[15t", W::ReportSizeOfScreenInPixels{}, view, host, "\x1b[5;375;560t"},
        {"\x1b[15t", W::ReportSizeOfScreenInPixels{}, view, {}, "\x1b[5;400;800t"},
        {"\x1b[16t", W::ReportCellSizeInPixels{}, view, host, "\x1b[6;18;9t"},
        {"\x1b[16t", W::ReportCellSizeInPixels{}, {}, host, "\x1b[6;15;7t"},
        {"\x1b[16t", W::ReportCellSizeInPixels{}, {}, {}, "\x1b[6;16;10t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sequence + 1);
        WindowFixture f;
        // Without this call the terminal has no pixel geometry, which is how a case leaves the
        // view's cell out.
        if (c.geometry) f.t().updatePixelGeometry(c.geometry->width, c.geometry->height);
        f.host->cellSize = c.hostCell;
        f.feed(c.sequence);
        // The host is asked first even when the terminal ends up answering; its empty answer is
        // what selects the fallback.
        EXPECT_THAT(f.host->commands, ElementsAre(c.asked));
        EXPECT_THAT(f.host->sent, ElementsAre(c.reply));
    }
}

// The canned bytes answer a different question from most of these requests and end in a zero byte.
// They must still go out as they are, and as the single reply, so the terminal neither checks them
// nor adds its own report.
TEST(TerminalWindowOpsReports, HostBytesAreSentUnchangedInPlaceOfTheFallback) {
    for (const char* sequence : {"\x1b[14t", "\x1b[14;2t", "\x1b[15t", "\x1b[16t", "\x1b[18t", "\x1b[19t"}) {
        SCOPED_TRACE(sequence + 1);
        WindowFixture f;
        f.host->answer = std::vector<uint8_t>{'\x1b', '[', '8', ';', '1', 't', 0};
        f.feed(sequence);
        // The explicit length of 7 keeps the trailing zero byte, which a plain C string conversion
        // would drop.
        EXPECT_THAT(f.host->sent, ElementsAre(std::string("\x1b[8;1t\0", 7)));
    }
}

// ESC space G selects eight-bit controls, so a reply starts with the single byte 9b or 9d instead
// of ESC [ or ESC ], and the string terminator is 9c. The title report stays empty here too,
// although a title is set.
TEST(TerminalWindowOpsReports, RepliesFollowTheEightBitChoice) {
    WindowFixture f;
    f.t().setTitle("secret");
    f.feed("\x1b G\x1b[18t\x1b[21t");
    // The literal is split because a hex escape takes in as many hex digits as follow, so the 8
    // would otherwise become part of it.
    EXPECT_THAT(f.host->sent, ElementsAre("\x9b"
                                          "8;25;80t",
                                          "\x9dl\x9c"));
}

// ---- Titles

TEST(TerminalWindowOpsTitles, LabelAndTitleReportsNeverEchoTheText) {
    const std::pair<const char*, std::string> cases[] = {{"\x1b[20t", "\x1b]L\x1b\\"},
                                                         {"\x1b[21t", "\x1b]l\x1b\\"}};
    for (const auto& [sequence, reply] : cases) {
        SCOPED_TRACE(sequence + 1);
        WindowFixture f;
        f.host->answer = std::vector<uint8_t>{'h', 'o', 's', 't'};
        // These texts hold ESC, BEL and CR, so even a fragment leaking into a reply would break
        // the exact comparison below.
        TerminalTestAccess::setTitles(f.t(), "\x1b]2;rm -rf ~\a", "icon\r");
        f.feed(sequence);
        EXPECT_THAT(f.host->sent, ElementsAre(reply));
        EXPECT_THAT(f.host->commands, IsEmpty());
    }
}

// Titles are set to "old", pushed, changed to "new" and then popped; the last three fields
// describe the outcome of the pop.
struct StackCase {
    const char* push;
    const char* pop;
    std::string title; // after the pop
    std::string icon;
    std::vector<std::pair<char, std::string>> told;
};

// Titles and icon titles have separate stacks. The second parameter selects both (0), the icon
// title (1) or the title (2), and a third parameter of 0 changes nothing. After 22;0 a pop with
// 23;2 brings back "old" but leaves "new icon". After 22;1 a pop with 23;0 finds the title stack
// empty, so it restores and reports the icon title alone.
TEST(TerminalWindowOpsTitles, PushAndPopSaveWhatTheySelect) {
    const StackCase cases[] = {
        {"\x1b[22;0t", "\x1b[23;0t", "old", "old icon", {{'t', "old"}, {'i', "old icon"}}},
        {"\x1b[22;0;0t", "\x1b[23;0;0t", "old", "old icon", {{'t', "old"}, {'i', "old icon"}}},
        {"\x1b[22;0t", "\x1b[23;2t", "old", "new icon", {{'t', "old"}}},
        {"\x1b[22;0t", "\x1b[23;1t", "new", "old icon", {{'i', "old icon"}}},
        {"\x1b[22;2t", "\x1b[23;0t", "old", "new icon", {{'t', "old"}}},
        {"\x1b[22;1t", "\x1b[23;0t", "new", "old icon", {{'i', "old icon"}}},
        // Nothing was pushed where the pop looks, so it changes nothing and tells nobody.
        {"\x1b[22;1t", "\x1b[23;2t", "new", "new icon", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.push + 1) + " " + (c.pop + 1));
        WindowFixture f;
        // Sets both texts without the host being told, so the recorded titles come from the pop
        // alone.
        TerminalTestAccess::setTitles(f.t(), "old", "old icon");
        f.feed(c.push);
        TerminalTestAccess::setTitles(f.t(), "new", "new icon");
        f.feed(c.pop);
        EXPECT_EQ(f.t().terminalTitle(), c.title);
        EXPECT_EQ(f.t().iconTitle(), c.icon);
        EXPECT_EQ(f.host->titles, c.told);
    }
}

// Five pushes beyond the limit drop t0 to t4 from the bottom, so the oldest survivor is t5. Pops
// return the newest entry first and report the title before the icon title.
TEST(TerminalWindowOpsTitles, StacksKeepOnlyTheNewestEntries) {
    WindowFixture f;
    const size_t pushes = Terminal::titleStackLimit + 5;
    for (size_t i = 0; i < pushes; ++i) {
        TerminalTestAccess::setTitles(f.t(), "t" + std::to_string(i), "i" + std::to_string(i));
        f.feed("\x1b[22;0t");
    }
    EXPECT_EQ(TerminalTestAccess::titleStack(f.t()).size(), Terminal::titleStackLimit);
    EXPECT_EQ(TerminalTestAccess::iconStack(f.t()).size(), Terminal::titleStackLimit);

    std::vector<std::pair<char, std::string>> expected;
    // Counts down from pushes - 1 to 5. The decrement sits in the condition, so the body sees the
    // lowered value and the unsigned index does not wrap.
    for (size_t i = pushes; i-- > pushes - Terminal::titleStackLimit;) {
        expected.emplace_back('t', "t" + std::to_string(i));
        expected.emplace_back('i', "i" + std::to_string(i));
    }
    // Pops five times more than there are entries; the extra pops must neither notify the host nor
    // change the title, which stays at t5.
    for (size_t i = 0; i < pushes; ++i)
        f.feed("\x1b[23;0t");
    EXPECT_EQ(f.host->titles, expected);
    EXPECT_EQ(f.t().terminalTitle(), "t5");
}

// The position in the array is the mode number. CSI > ... t turns the listed modes on and CSI >
// ... T turns them off; numbers above 3 are ignored, as the 7 in 1;3;7 shows. A T without
// parameters counts as mode 0, hence {false, true, true, true}.
TEST(TerminalWindowOpsTitles, TitleModesSetAndResetByNumber) {
    using Modes = std::array<bool, 4>;
    const std::pair<const char*, Modes> cases[] = {
        {"\x1b[>0;2t", {true, false, true, false}},
        {"\x1b[>1;3;7t", {false, true, false, true}},
        {"\x1b[>0;1;2;3t\x1b[>1;2T", {true, false, false, true}},
        {"\x1b[>0;1;2;3t\x1b[>T", {false, true, true, true}},
        {"\x1b[>4t", {false, false, false, false}},
    };
    for (const auto& [sequence, modes] : cases) {
        SCOPED_TRACE(sequence + 1);
        WindowFixture f;
        f.feed(sequence);
        EXPECT_EQ(TerminalTestAccess::titleModes(f.t()), modes);
        EXPECT_THAT(f.host->commands, IsEmpty());
    }
}

// Setting the same title twice is reported twice; the terminal does not compare with the old text,
// unlike the cursor style setter.
TEST(TerminalWindowOpsTitles, HostSettersAlwaysNotify) {
    WindowFixture f;
    f.t().setTitle("a");
    f.t().setTitle("a");
    f.t().setIconTitle("b");
    EXPECT_EQ(f.t().terminalTitle(), "a");
    EXPECT_EQ(f.t().iconTitle(), "b");
    EXPECT_EQ(f.host->titles,
              (std::vector<std::pair<char, std::string>>{{'t', "a"}, {'t', "a"}, {'i', "b"}}));
}

// `count` copies of `character` after `prefix`.
std::string repeated(std::string_view prefix, std::string_view character, size_t count) {
    std::string text(prefix);
    text.reserve(prefix.size() + character.size() * count);
    for (size_t i = 0; i < count; ++i)
        text += character;
    return text;
}

// A title over the byte limit loses its tail, and the cut moves back to the last complete UTF-8
// character. This must hold for both OSC sequences and for the setters the host calls directly.
TEST(TerminalWindowOpsTitles, LongTitlesAreCutAtACharacterBoundary) {
    constexpr size_t cap = TerminalLimits::maximumTitleBytes;
    // Characters of one to four bytes behind a prefix of each length, so the cap falls on every
    // byte of a character in turn.
    for (std::string_view character : {"a", "\u00e9", "\u20ac", "\U0001F600"}) {
        for (std::string_view prefix : {"", "x", "xy", "xyz"}) {
            SCOPED_TRACE(std::to_string(character.size()) + "-byte characters after " +
                         std::to_string(prefix.size()) + " ASCII bytes");
            // Whole characters that fit after the prefix, rounded down. Were the cap 10, one
            // prefix byte and four-byte characters would give (10 - 1) / 4 = 2, so 9 bytes are
            // kept, because a third character would need 13.
            const size_t whole = (cap - prefix.size()) / character.size();
            const std::string huge = repeated(prefix, character, (1 << 20) / character.size());
            const std::string kept = repeated(prefix, character, whole);
            // Together these two checks show that `kept` is the longest valid result: it fits, and
            // one more character would not.
            ASSERT_LE(kept.size(), cap);
            ASSERT_GT(kept.size() + character.size(), cap);

            WindowFixture f;
            f.feed("\x1b]2;" + huge + "\x07");
            f.feed("\x1b]1;" + huge + "\x1b\\");
            EXPECT_EQ(f.t().terminalTitle(), kept);
            EXPECT_EQ(f.t().iconTitle(), kept);
            EXPECT_EQ(f.host->titles, (std::vector<std::pair<char, std::string>>{{'t', kept}, {'i', kept}}));

            f.host->titles.clear();
            f.t().setTitle(huge);
            f.t().setIconTitle(huge);
            EXPECT_EQ(f.host->titles, (std::vector<std::pair<char, std::string>>{{'t', kept}, {'i', kept}}));
        }
    }
}

// The cut happens before a title is stored, so a full stack holds at most titleStackLimit cut
// strings per kind, not the megabyte strings that were sent.
TEST(TerminalWindowOpsTitles, StackEntriesAreCutTitles) {
    constexpr size_t cap = TerminalLimits::maximumTitleBytes;
    const std::string huge = repeated("", "\u20ac", (1 << 20) / 3);
    const std::string kept = repeated("", "\u20ac", cap / 3);
    WindowFixture f;
    // OSC 1 sets the icon title explicitly, so the test does not depend on what OSC 0 does to it.
    f.feed("\x1b]0;" + huge + "\x07\x1b]1;" + huge + "\x07");
    for (size_t i = 0; i < Terminal::titleStackLimit; ++i)
        f.feed("\x1b[22;0t");
    for (const auto* stack :
         {&TerminalTestAccess::titleStack(f.t()), &TerminalTestAccess::iconStack(f.t())}) {
        ASSERT_EQ(stack->size(), Terminal::titleStackLimit);
        for (const auto& entry : *stack)
            EXPECT_EQ(entry, kept);
    }
    // Short titles replace both texts first, so the long ones seen below must come from the stack.
    f.feed("\x1b]2;short\x07\x1b]1;short\x07\x1b[23;0t");
    EXPECT_EQ(f.t().terminalTitle(), kept);
    EXPECT_EQ(f.t().iconTitle(), kept);
}

// The cursor starts visible, so the first showCursor is silent. The repeated hide and the repeated
// show are silent as well, which leaves one notice of each kind.
TEST(TerminalWindowOpsTitles, CursorVisibilityTellsTheHostOnlyOnAChange) {
    WindowFixture f;
    f.t().showCursor();
    f.t().hideCursor();
    f.t().hideCursor();
    EXPECT_TRUE(f.t().cursorHidden());
    f.t().showCursor();
    f.t().showCursor();
    EXPECT_FALSE(f.t().cursorHidden());
    EXPECT_EQ(f.host->hides, 1);
    EXPECT_EQ(f.host->shows, 1);
}

// ---- Kitty keyboard flags

struct KittyCase {
    const char* sequence;
    int64_t flags;
    std::vector<int64_t> stack;
};

// A push saves the current flags and then sets the new ones. After pushes of 1, 2 and 4 the stack
// is {0, 1, 2} with flags 4; popping two entries makes the flags 1 and leaves {0}. A pop count of
// 0 acts as 1. Popping from an empty stack clears the flags, even those given by a set request.
TEST(TerminalWindowOpsKitty, PushPopAndSetChangeTheFlags) {
    // In a set request the second number picks the operation: 1 or nothing replaces, 2 adds bits
    // (5 with 2 gives 7), 3 removes bits (7 without 2 gives 5), and 4 is ignored. Values are
    // masked to five bits, so 255 becomes 31.
    const KittyCase cases[] = {
        {"\x1b[>1u\x1b[<u", 0, {}},
        {"\x1b[>1u\x1b[>2u", 2, {0, 1}},
        {"\x1b[>u", 0, {0}},
        {"\x1b[>1u\x1b[>2u\x1b[>4u\x1b[<2u", 1, {0}},
        {"\x1b[>1u\x1b[>2u\x1b[<0u", 1, {0}},
        // More pops than entries: everything goes and the flags clear.
        {"\x1b[=8u\x1b[>1u\x1b[>2u\x1b[<5u", 0, {}},
        {"\x1b[=8u\x1b[<u", 0, {}},
        {"\x1b[>255u", 31, {0}},
        {"\x1b[=255u", 31, {}},
        {"\x1b[=5u\x1b[=2;2u", 7, {}},
        {"\x1b[=7u\x1b[=2;3u", 5, {}},
        {"\x1b[=5u\x1b[=3;4u", 5, {}},
        {"\x1b[=5u\x1b[=3;u", 3, {}},
        {"\x1b[=5u\x1b[=u", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sequence + 1);
        WindowFixture f;
        f.feed(c.sequence);
        // The second argument selects the screen: false is the normal one, true the alternate one.
        const KeyboardModeState& state = TerminalTestAccess::keyboardMode(f.t(), false);
        EXPECT_EQ(state.flags, c.flags);
        EXPECT_EQ(state.stack, c.stack);
        EXPECT_EQ(f.t().keyboardEnhancementFlags(), c.flags);
    }
}

// Push number i saves the flags of push i - 1, so the saved values run 0, 1, 2 and so on up to the
// limit, one more than fits. The flags are taken modulo 32 to stay within five bits; the check on
// the last entry therefore needs a limit below 32.
TEST(TerminalWindowOpsKitty, AFullStackLosesItsOldestEntry) {
    WindowFixture f;
    for (size_t i = 1; i <= Terminal::keyboardFlagStackLimit + 1; ++i)
        f.feed("\x1b[>" + std::to_string(i % 32) + "u");
    const KeyboardModeState& state = TerminalTestAccess::keyboardMode(f.t(), false);
    ASSERT_EQ(state.stack.size(), Terminal::keyboardFlagStackLimit);
    // The entries 0 and 1 were pushed first; 0 is gone.
    EXPECT_EQ(state.stack.front(), 1);
    EXPECT_EQ(state.stack.back(), int64_t(Terminal::keyboardFlagStackLimit));
}

// The normal screen holds 5 while the alternate one starts at 0, goes to 3 and then to 9. Going
// back reports 5 again, and the pop there yields 0 without touching the alternate stack {0, 3}.
TEST(TerminalWindowOpsKitty, EachScreenKeepsItsOwnFlagsAndStack) {
    WindowFixture f;
    f.feed("\x1b[>5u\x1b[?u");
    f.t().activateAltBuffer(std::nullopt);
    f.feed("\x1b[?u\x1b[>3u\x1b[>9u\x1b[?u");
    f.t().activateNormalBuffer(false);
    f.feed("\x1b[?u\x1b[<u\x1b[?u");
    EXPECT_THAT(f.host->sent, ElementsAre("\x1b[?5u", "\x1b[?0u", "\x1b[?9u", "\x1b[?5u", "\x1b[?0u"));
    EXPECT_EQ(TerminalTestAccess::keyboardMode(f.t(), true), (KeyboardModeState{9, {0, 3}}));
    EXPECT_EQ(TerminalTestAccess::keyboardMode(f.t(), false), (KeyboardModeState{0, {}}));
}

// Calls the handler directly to see its return value, which says whether it took the request.
// Exactly one of >, <, = and ? qualifies; with none, a doubled one or a mixed pair it must return
// false and leave flags, stack and host alone.
TEST(TerminalWindowOpsKitty, OnlyOneKnownIntermediateIsAKeyboardRequest) {
    const std::pair<std::string, bool> cases[] = {
        {">", true}, {"<", true},  {"=", true},   {"?", true},
        {"", false}, {"$", false}, {">>", false}, {"?$", false},
    };
    const int64_t values[] = {1};
    const CsiParameters pars(values, 1);
    for (const auto& [collect, handled] : cases) {
        SCOPED_TRACE(collect);
        WindowFixture f;
        const auto bytes = std::span(reinterpret_cast<const uint8_t*>(collect.data()), collect.size());
        const bool taken = f.t().terminalLock().withLock(
            [&] { return TerminalTestAccess::performer(f.t()).handleKittyKeyboardProtocol(pars, bytes); });
        EXPECT_EQ(taken, handled);
        if (!handled) {
            EXPECT_EQ(TerminalTestAccess::keyboardMode(f.t(), false), KeyboardModeState{});
            EXPECT_THAT(f.host->sent, IsEmpty());
        }
    }
}

// CSI u without an intermediate restores the cursor saved by CSI s. Row 5, column 7 counts from
// one in the sequence and comes back as column 6, row 4, counted from zero.
TEST(TerminalWindowOpsKitty, PlainCsiUStillRestoresTheCursor) {
    WindowFixture f;
    f.feed("\x1b[5;7H\x1b[s\x1b[1;1H\x1b[u");
    EXPECT_EQ(f.t().getCursorLocation(), (std::pair<int64_t, int64_t>{6, 4}));
}

// ---- Cursor style

struct StyleCase {
    const char* sequence;
    CursorStyle style;
    std::vector<CursorStyle> told;
};

// Zero or a missing number goes back to the style the terminal was created with. Selecting the
// style already in force, such as 6 at the start, tells the host nothing. 7 is ignored, and
// without the space intermediate, or with $ in its place, the sequence does not touch the style.
TEST(TerminalWindowOpsCursorStyle, DecscusrSelectsStylesAndZeroTheDefault) {
    using S = CursorStyle;
    // The options start at the default, steady bar.
    const StyleCase cases[] = {
        {"\x1b[1 q", S::blinkBlock, {S::blinkBlock}},
        {"\x1b[2 q", S::steadyBlock, {S::steadyBlock}},
        {"\x1b[3 q", S::blinkUnderline, {S::blinkUnderline}},
        {"\x1b[4 q", S::steadyUnderline, {S::steadyUnderline}},
        {"\x1b[5 q", S::blinkBar, {S::blinkBar}},
        {"\x1b[6 q", S::steadyBar, {}},
        {"\x1b[2 q\x1b[2 q", S::steadyBlock, {S::steadyBlock}},
        {"\x1b[3 q\x1b[0 q", S::steadyBar, {S::blinkUnderline, S::steadyBar}},
        {"\x1b[3 q\x1b[ q", S::steadyBar, {S::blinkUnderline, S::steadyBar}},
        {"\x1b[3 q\x1b[7 q", S::blinkUnderline, {S::blinkUnderline}},
        {"\x1b[3q", S::steadyBar, {}},
        {"\x1b[3$q", S::steadyBar, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sequence + 1);
        WindowFixture f(CursorStyle::steadyBar);
        f.feed(c.sequence);
        EXPECT_EQ(f.t().options().cursorStyle, c.style);
        EXPECT_THAT(f.host->styles, ElementsAreArray(c.told));
    }
}

TEST(TerminalWindowOpsCursorStyle, HostSetterNotifiesOnlyOnAChange) {
    WindowFixture f;
    f.t().setCursorStyle(CursorStyle::blinkBlock);
    f.t().setCursorStyle(CursorStyle::blinkBar);
    f.t().setCursorStyle(CursorStyle::blinkBar);
    EXPECT_THAT(f.host->styles, ElementsAre(CursorStyle::blinkBar));
    // The setter changes the current style but not the default, which stays as it was at
    // construction.
    EXPECT_EQ(f.t().defaultCursorStyle(), CursorStyle::blinkBlock);
}

} // namespace
} // namespace pallux
