/*
 * Feeds OSC strings to a terminal and checks three results: the terminal's own state, the calls
 * its host receives, and the replies sent back to the child. The recording host keeps its calls in
 * plain vectors and counters, and a few settable fields decide how it answers colour, trust and
 * clipboard questions. Most tests run a table of cases with a new fixture for each row, so no
 * title, palette entry or recorded call carries over. Settings on the host have to be in place
 * before the input is fed, because the handlers consult it while they read. The semantic prompt
 * table is the exception: it calls the parser directly and needs no terminal.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/emulation/SemanticPromptOptions.h"
#include "engine/emulation/Terminal.h"
#include "engine/kitty/KittyClipboardProtocol.h"
#include "engine/kitty/KittyExtensions.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TerminalTestAccess.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using test_support::OSC;
using test_support::ST;
using test_support::BEL;

// Copies byte for byte, so zero bytes and invalid UTF-8 reach the comparison unchanged.
std::string textOf(std::span<const uint8_t> data) {
    return {data.begin(), data.end()};
}

// A host that keeps every call the OSC handlers make, and answers as the test sets it up.
class OscHost : public test_support::SendRecorder {
public:
    // The arguments of one createImage call. The data is what the handler passes after base64
    // decoding, so "aGk=" in the input shows up here as "hi".
    struct Image {
        std::string data;
        ImageSizeRequest width;
        ImageSizeRequest height;
        bool preserveAspectRatio;
    };

    void setTerminalTitle(Terminal&, const std::string& title) override { titles.push_back(title); }
    void setTerminalIconTitle(Terminal&, const std::string& title) override { iconTitles.push_back(title); }
    void colorChanged(Terminal&, std::optional<int> idx) override { colorChanges.push_back(idx); }
    void setForegroundColor(Terminal&, const Color& color) override { foregroundSets.push_back(color); }
    void setBackgroundColor(Terminal&, const Color& color) override { backgroundSets.push_back(color); }
    void setCursorColor(Terminal&, std::optional<Color> color) override { cursorSets.push_back(color); }
    // Without reportedColors the base class answers. Setting it lets a test give the host colours
    // that differ from the terminal's and so see which of the two a query reports.
    Colors getColors(Terminal& source) override {
        return reportedColors ? *reportedColors : TerminalDelegate::getColors(source);
    }
    bool isProcessTrusted(Terminal&) override { return trusted; }
    void hostCurrentDirectoryUpdated(Terminal&) override { ++directoryUpdates; }
    void hostCurrentDocumentUpdated(Terminal&) override { ++documentUpdates; }
    void clipboardCopy(Terminal&, const std::vector<uint8_t>& content) override {
        copies.emplace_back(content.begin(), content.end());
    }
    // The return value decides who replies. With true the handler sends nothing itself, even if
    // clipboardRead would have bytes to give; with false it goes on to use clipboardRead's result.
    bool clipboardReadRequest(Terminal&, const std::string& selection) override {
        readRequests.push_back(selection);
        return answersReadLater;
    }
    // No value and an empty value are different answers: nullopt leads to no reply, while an empty
    // string leads to a reply with empty data.
    std::optional<std::vector<uint8_t>> clipboardRead(Terminal&) override {
        if (!clipboard) return std::nullopt;
        return std::vector<uint8_t>(clipboard->begin(), clipboard->end());
    }
    void notify(Terminal&, const std::string& title, const std::string& body) override {
        notifications.emplace_back(title, body);
    }
    void iTermContent(Terminal&, std::span<const uint8_t> content) override {
        iTermContents.push_back(textOf(content));
    }
    void createImage(Terminal&, const std::vector<uint8_t>& data, const ImageSizeRequest& width,
                     const ImageSizeRequest& height, bool preserveAspectRatio) override {
        images.push_back({std::string(data.begin(), data.end()), width, height, preserveAspectRatio});
    }
    void progressReport(Terminal&, const ProgressReport& report) override {
        progressReports.push_back(report);
    }

    std::vector<std::string> titles, iconTitles;
    // An element without a value stands for one notice that covers the whole palette, as a reset
    // without indices gives; otherwise the element is the entry's index.
    std::vector<std::optional<int>> colorChanges;
    std::vector<Color> foregroundSets, backgroundSets;
    // An element without a value is a cursor reset (OSC 112), not a missing call.
    std::vector<std::optional<Color>> cursorSets;
    std::optional<Colors> reportedColors;
    bool trusted = true;
    int directoryUpdates = 0;
    int documentUpdates = 0;
    std::vector<std::string> copies;
    std::vector<std::string> readRequests;
    bool answersReadLater = false;
    std::optional<std::string> clipboard;
    std::vector<std::pair<std::string, std::string>> notifications;
    std::vector<std::string> iTermContents;
    std::vector<Image> images;
    std::vector<ProgressReport> progressReports;
};

// Owns both the host and the terminal for one case. Options that matter at construction, such as
// featureReport, must be passed in here, since the terminal is built at once.
struct OscFixture {
    explicit OscFixture(TerminalOptions options = test_support::optionsOfSize(20, 5))
        : terminal(std::make_shared<Terminal>(host, std::move(options))) {
        // This alone does not create the clipboard protocol object: the last test finds it null on
        // a new fixture and set after the first OSC 5522 string.
        installKittyExtensions(*terminal);
    }

    Terminal& t() { return *terminal; }
    // Holds the terminal lock for the whole input. Call it without the lock held, as repliesTo
    // does.
    void feed(std::string_view input) {
        terminal->terminalLock().withLock([&] { terminal->feed(input); });
    }
    // Everything sent to the child while `input` is read.
    std::vector<std::string> repliesTo(std::string_view input) {
        // Drops replies to earlier input, so that a test can switch modes or set colours first and
        // then look at one query alone. The other recordings are not cleared; a test that needs
        // that does it itself.
        host->sent.clear();
        feed(input);
        return host->sent;
    }

    // Must stay declared before terminal: members are initialised in declaration order, and the
    // constructor hands host to the new Terminal.
    std::shared_ptr<OscHost> host = std::make_shared<OscHost>();
    std::shared_ptr<Terminal> terminal;
};

// Each 8-bit component is widened by repeating it, 0x12 to 0x1212, so both "rgb:12/34/56" and
// "#123456" have to give this colour.
const Color red = Color(0x1212, 0x3434, 0x5656);
// The two bytes of each component differ, so the value can only come from a four-digit spec read
// at full 16-bit width. A parser that kept 8 bits would turn 0xabcd into something else and fail.
const Color green = Color(0xabcd, 0x0102, 0xfedc);

// ---- Titles

TEST(OscTitles, SetOneTitleAndTellTheHostEveryTime) {
    // Titles start as "title" and "icon", so a field that a row does not touch shows up under
    // those words. OSC 0 changes only the window title here. Text that is not valid UTF-8 (C3
    // followed by 28) sets an empty title and still tells the host, rather than leaving the old
    // one.
    struct Case {
        std::string input;
        std::string title;
        std::string iconTitle;
        std::vector<std::string> titleCalls;
        std::vector<std::string> iconTitleCalls;
    };
    // "Ü" is C3 9C: its second byte is also the 8-bit string terminator.
    const Case cases[] = {
        {OSC + "0;abc" + BEL, "abc", "icon", {"abc"}, {}},
        {OSC + "1;abc" + BEL, "title", "abc", {}, {"abc"}},
        {OSC + "2;\xc3\x9c" + BEL, "\xc3\x9c", "icon", {"\xc3\x9c"}, {}},
        {OSC + "2;\xc3\x9c" + ST, "\xc3\x9c", "icon", {"\xc3\x9c"}, {}},
        {OSC + "2;\xc3\x9c\x9c", "\xc3\x9c", "icon", {"\xc3\x9c"}, {}},
        {OSC + "1;\xc3\x9c\x9c", "title", "\xc3\x9c", {}, {"\xc3\x9c"}},
        {OSC + "2;x\xc3\x28" + BEL, "", "icon", {""}, {}},
        {OSC + "2;same" + BEL + OSC + "2;same" + BEL, "same", "icon", {"same", "same"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.input));
        OscFixture f;
        // Sets the starting titles without a host call; otherwise the expected call lists below
        // would need an extra entry.
        TerminalTestAccess::setTitles(f.t(), "title", "icon");
        // The added "z" is the probe for the end of the string: with nothing but "z" printed, the
        // cursor stands at column 1. Leftover title text would move it further, and an unfinished
        // string would swallow the "z" and leave it at 0.
        f.feed(c.input + "z");
        EXPECT_EQ(f.t().terminalTitle(), c.title);
        EXPECT_EQ(f.t().iconTitle(), c.iconTitle);
        EXPECT_EQ(f.host->titles, c.titleCalls);
        EXPECT_EQ(f.host->iconTitles, c.iconTitleCalls);
        // The string ended where it should: what follows is printed.
        EXPECT_EQ(f.t().buffer().x(), 1);
    }
}

// ---- Palette entries (OSC 4, 104)

TEST(OscPalette, QueryAnswersWithTheEntryInSevenOrEightBitForm) {
    OscFixture f;
    EXPECT_EQ(f.repliesTo(OSC + "4;1;?" + BEL),
              std::vector<std::string>{OSC + "4;1;rgb:c2c2/3636/2121" + ST});
    // ESC SP G switches replies to 8-bit controls: the introducer becomes the single byte 9D and
    // the terminator 9C. The queries themselves are still sent in 7-bit form.
    f.feed("\x1b G");
    // The literal is split after \x9d because a hex escape takes as many hex digits as follow;
    // joined to the "4" it would be read as one larger number.
    EXPECT_EQ(f.repliesTo(OSC + "4;1;?" + BEL), std::vector<std::string>{"\x9d"
                                                                         "4;1;rgb:c2c2/3636/2121\x9c"});
    EXPECT_EQ(f.repliesTo(OSC + "10;?" + BEL),
              std::vector<std::string>{"\x9d"
                                       "10;" +
                                       f.t().foregroundColor().formatAsXcolor() + "\x9c"});
    // ESC SP F goes back to 7-bit controls, and the answer must again equal the first one.
    f.feed("\x1b F");
    EXPECT_EQ(f.repliesTo(OSC + "4;1;?" + BEL),
              std::vector<std::string>{OSC + "4;1;rgb:c2c2/3636/2121" + ST});
}

// Index and colour come in pairs that are worked through from left to right, so earlier pairs keep
// their effect when a later one fails. A bad colour skips only its own pair, while a bad index
// stops the reading. In "1;?2;?" both entries answer, so the separator after a query may be left
// out.
TEST(OscPalette, SetAndQueryPairs) {
    struct Case {
        std::string payload;
        std::vector<std::pair<int, Color>> changed;
        std::vector<int> queried;
    };
    const Case cases[] = {
        {"1;rgb:12/34/56;2;?", {{1, red}}, {2}},
        {"1;#123456;255;rgb:abcd/0102/fedc", {{1, red}, {255, green}}, {}},
        {"1;?;2;?", {}, {1, 2}},
        {"1;?2;?", {}, {1, 2}},
        {"1;rgb:12/34/56;1;?", {{1, red}}, {1}},
        // Names are not colour specs here.
        {"1;red", {}, {}},
        {"1;rgb:12/34/56;2;red;3;?", {{1, red}}, {3}},
        // A bad index ends the list; what came before it stays.
        {"x;rgb:12/34/56;1;rgb:12/34/56", {}, {}},
        {"1;rgb:12/34/56;+2;?", {{1, red}}, {}},
        {"256;rgb:12/34/56", {}, {}},
        {"300;rgb:12/34/56;1;?", {}, {}},
        {"99999999999999999999;?", {}, {}},
        {";rgb:12/34/56", {}, {}},
        // No colour after the index.
        {"1", {}, {}},
        {"1;", {}, {}},
        {"2;?;1", {}, {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        OscFixture f;
        // Starts from the default palette and takes on the row's changes, so the comparison at the
        // end also catches a write to an entry the row does not name.
        auto expected = f.t().defaultAnsiColors();
        std::vector<std::optional<int>> notices;
        for (const auto& [index, color] : c.changed) {
            expected[static_cast<size_t>(index)] = color;
            notices.push_back(index);
        }
        std::vector<std::string> replies;
        // Replies are built after the changes have been applied, which fits rows such as
        // "1;rgb:12/34/56;1;?", where the query must see the new colour 1212/3434/5656. A row that
        // queried an entry first and set it later would need the old colour and does not fit this
        // loop.
        for (int index : c.queried)
            replies.push_back(OSC + "4;" + std::to_string(index) + ";" +
                              expected[static_cast<size_t>(index)].formatAsXcolor() + ST);

        EXPECT_EQ(f.repliesTo(OSC + "4;" + c.payload + BEL), replies);
        EXPECT_EQ(f.t().ansiColors(), expected);
        // One notice for each entry set, in order; queries and rejected pairs give none.
        EXPECT_EQ(f.host->colorChanges, notices);
    }
}

// Unlike OSC 4, a bad index here is passed over and the rest still counts: "1;;3;x" restores 1 and
// 3. A leading plus is accepted as well, so "+2" means entry 2, whereas in OSC 4 it ends the list.
// Non-ASCII text is stricter: "1;ü" restores nothing, not even entry 1.
TEST(OscPalette, ResetRestoresTheNamedEntriesOrAll) {
    struct Case {
        std::string input;
        std::vector<int> restored; // -1: every entry, with one notice for all
    };
    const Case cases[] = {
        {OSC + "104" + BEL, {-1}},          {OSC + "104;" + BEL, {-1}},
        {OSC + "104;1;;3;x" + BEL, {1, 3}}, {OSC + "104;+2;-1;256;999999999999999999999" + BEL, {2}},
        {OSC + "104;1;\xc3\xbc" + BEL, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.input));
        OscFixture f;
        // Gives four entries a colour that is not their default, so that both a missing reset and
        // a reset of too many entries change the result. Entry 255 shows that an out-of-range 256
        // is not clamped or wrapped onto the palette.
        for (size_t i : {1, 2, 3, 255})
            TerminalTestAccess::setAnsiColor(f.t(), i, red);
        // Read after the recolouring, so entries that the row does not restore are expected to
        // stay red.
        auto expected = f.t().ansiColors();
        std::vector<std::optional<int>> notices;
        for (int index : c.restored) {
            if (index < 0) {
                expected = f.t().defaultAnsiColors();
                // A full reset is reported once without an index, not as 256 single notices.
                notices.push_back(std::nullopt);
            } else {
                expected[static_cast<size_t>(index)] = f.t().defaultAnsiColors()[static_cast<size_t>(index)];
                notices.push_back(index);
            }
        }
        f.feed(c.input);
        EXPECT_EQ(f.t().ansiColors(), expected);
        EXPECT_EQ(f.host->colorChanges, notices);
    }
}

// ---- Default colours (OSC 10, 11, 12, 112)

TEST(OscDefaultColors, QueriesAnswerWhatTheHostReports) {
    // Made-up host colours. The queries must answer with these and not with the terminal's own
    // fields.
    const Color hostForeground(0x1111, 0x2222, 0x3333);
    const Color hostBackground(0x4444, 0x5555, 0x6666);
    const auto reply = [](int code, const Color& color) {
        return OSC + std::to_string(code) + ";" + color.formatAsXcolor() + ST;
    };
    struct Case {
        std::string input;
        std::vector<std::string> replies;
    };
    // Each piece that is not empty uses up one slot, counted from the code: 10 foreground, 11
    // background, 12 cursor. So "10;rgb:12/34/56;?" sets the foreground and asks for the
    // background, and its only reply carries code 11.
    const Case cases[] = {
        {OSC + "10;?" + BEL, {reply(10, hostForeground)}},
        {OSC + "10;?;?" + BEL, {reply(10, hostForeground), reply(11, hostBackground)}},
        {OSC + "11;?" + BEL, {reply(11, hostBackground)}},
        // Empty pieces do not move on to the next slot.
        {OSC + "11;;?" + BEL, {reply(11, hostBackground)}},
        // Without a cursor colour of its own the cursor takes the foreground.
        {OSC + "12;?" + BEL, {reply(12, hostForeground)}},
        {OSC + "11;?;?" + BEL, {reply(11, hostBackground), reply(12, hostForeground)}},
        // Nothing beyond the cursor slot.
        {OSC + "12;?;?" + BEL, {reply(12, hostForeground)}},
        {OSC + "10" + BEL, {}},
        {OSC + "10;;" + BEL, {}},
        // A set and a query in one string.
        {OSC + "10;rgb:12/34/56;?" + BEL, {reply(11, hostBackground)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.input));
        OscFixture f;
        f.host->reportedColors = TerminalDelegate::Colors{hostForeground, hostBackground};
        // If the terminal's foreground happened to equal the host's, the replies could not show
        // which one was used, so the case stops here.
        ASSERT_NE(f.t().foregroundColor(), hostForeground);
        EXPECT_EQ(f.repliesTo(c.input), c.replies);
    }
}

TEST(OscDefaultColors, SetPiecesAddressConsecutiveSlots) {
    // A missing colour means that the slot keeps what it had: the default for foreground and
    // background, and no colour at all for the cursor. "10;bogus;rgb:12/34/56" turns the
    // background red because the bad piece takes slot 10, while in "11;;;rgb:12/34/56" the empty
    // pieces take none.
    struct Case {
        std::string input;
        std::optional<Color> foreground, background, cursor;
    };
    const Case cases[] = {
        {OSC + "10;rgb:12/34/56" + BEL, red, std::nullopt, std::nullopt},
        {OSC + "10;rgb:12/34/56;rgb:abcd/0102/fedc" + BEL, red, green, std::nullopt},
        {OSC + "11;#123456" + BEL, std::nullopt, red, std::nullopt},
        {OSC + "12;rgb:12/34/56" + BEL, std::nullopt, std::nullopt, red},
        // A piece that does not parse still takes its slot.
        {OSC + "10;bogus;rgb:12/34/56" + BEL, std::nullopt, red, std::nullopt},
        {OSC + "11;;;rgb:12/34/56" + BEL, std::nullopt, red, std::nullopt},
        {OSC + "12;rgb:12/34/56;rgb:abcd/0102/fedc" + BEL, std::nullopt, std::nullopt, red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.input));
        OscFixture f;
        // Read before the input, as the values to expect for slots that the row leaves alone.
        const Color foreground = f.t().foregroundColor();
        const Color background = f.t().backgroundColor();
        f.feed(c.input);
        EXPECT_EQ(f.t().foregroundColor(), c.foreground.value_or(foreground));
        EXPECT_EQ(f.t().backgroundColor(), c.background.value_or(background));
        EXPECT_EQ(f.t().cursorColor(), c.cursor);
        // Once from the field's own notice, once from the handler.
        const auto twice = [](const std::optional<Color>& color) {
            return color ? std::vector<Color>{*color, *color} : std::vector<Color>{};
        };
        EXPECT_EQ(f.host->foregroundSets, twice(c.foreground));
        EXPECT_EQ(f.host->backgroundSets, twice(c.background));
        // Only the number of cursor calls is checked here; the colour itself is covered by the
        // terminal's cursorColor above.
        EXPECT_EQ(f.host->cursorSets.size(), c.cursor ? 2u : 0u);
    }
}

TEST(OscDefaultColors, CursorResetTellsTheHostAndKeepsTheTerminalsColour) {
    OscFixture f;
    f.feed(OSC + "12;rgb:12/34/56" + BEL);
    // Setting the colour has already recorded two calls; clearing them leaves just what the reset
    // sends.
    f.host->cursorSets.clear();

    EXPECT_EQ(f.repliesTo(OSC + "112" + BEL), std::vector<std::string>{});
    EXPECT_EQ(f.host->cursorSets, std::vector<std::optional<Color>>{std::nullopt});
    // The reset is passed to the host but does not clear the terminal's field, so a later OSC 12
    // query still answers red and does not fall back to the foreground.
    EXPECT_EQ(f.t().cursorColor(), red);
    EXPECT_EQ(f.repliesTo(OSC + "12;?" + BEL),
              std::vector<std::string>{OSC + "12;" + red.formatAsXcolor() + ST});
}

// An empty weak_ptr can never be locked, so the handlers have no host to ask or tell. Both sets
// must still reach the terminal's fields, and the final query, which falls on the cursor slot,
// must not give the cursor a colour. OscFixture is no use here because it supplies a host.
TEST(OscDefaultColors, WithoutADelegateTheTerminalsOwnColoursAreUsed) {
    auto terminal =
        std::make_shared<Terminal>(std::weak_ptr<TerminalDelegate>(), test_support::optionsOfSize(20, 5));
    terminal->terminalLock().withLock(
        [&] { terminal->feed(OSC + "10;rgb:12/34/56;rgb:abcd/0102/fedc;?" + BEL); });
    EXPECT_EQ(terminal->foregroundColor(), red);
    EXPECT_EQ(terminal->backgroundColor(), green);
    EXPECT_EQ(terminal->cursorColor(), std::nullopt);
}

// ---- Current directory and document (OSC 7, 6)

TEST(OscHostLocation, StoredAsItCameWhenTheProcessIsTrusted) {
    // The payload is kept as raw text: "%20" is not decoded, and an empty payload is stored as an
    // empty string, which differs from no value. An untrusted process or invalid UTF-8 stores
    // nothing and causes no update call.
    struct Case {
        int code;
        bool trusted;
        std::string payload;
        bool stored;
    };
    const Case cases[] = {
        {7, true, "file://host/a%20b/\xc3\xbc", true},
        {7, true, "", true},
        {7, false, "file://host/tmp", false},
        {7, true, "file://host/\xff", false},
        {6, true, "file://host/doc.txt", true},
        {6, false, "file://host/doc.txt", false},
        {6, true, "\xc3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + ::testing::PrintToString(c.payload));
        OscFixture f;
        f.host->trusted = c.trusted;
        f.feed(OSC + std::to_string(c.code) + ";" + c.payload + BEL);
        // Picks the field that the code should write and the one it should not, so that a mix-up
        // between OSC 7 and OSC 6 fails even when the right field is also set.
        const auto& field = c.code == 7 ? f.t().hostCurrentDirectory() : f.t().hostCurrentDocument();
        const auto& other = c.code == 7 ? f.t().hostCurrentDocument() : f.t().hostCurrentDirectory();
        EXPECT_EQ(field, c.stored ? std::optional<std::string>(c.payload) : std::nullopt);
        EXPECT_EQ(other, std::nullopt);
        EXPECT_EQ(c.code == 7 ? f.host->directoryUpdates : f.host->documentUpdates, c.stored ? 1 : 0);
        EXPECT_EQ(c.code == 7 ? f.host->documentUpdates : f.host->directoryUpdates, 0);
    }
}

// Refusing the second string must neither overwrite nor clear the first directory, and the host
// hears of one update only.
TEST(OscHostLocation, AnUntrustedProcessLeavesTheEarlierDirectory) {
    OscFixture f;
    f.feed(OSC + "7;file://host/one" + BEL);
    f.host->trusted = false;
    f.feed(OSC + "7;file://host/two" + BEL);
    EXPECT_EQ(f.t().hostCurrentDirectory(), "file://host/one");
    EXPECT_EQ(f.host->directoryUpdates, 1);
}

// ---- Clipboard (OSC 52)

TEST(OscClipboard, CopiesValidBase64ToTheOneClipboard) {
    // The selection before the first ";" has no influence on a copy; "c", "p", an empty one and an
    // unknown word all give the same call. The base64 check is strict: missing padding, a space
    // inside or a trailing ";" each prevent the copy, while empty data is valid and copies an
    // empty string.
    struct Case {
        std::string payload;
        std::vector<std::string> copies;
    };
    const Case cases[] = {
        {"c;aGVsbG8=", {"hello"}},
        {";aGVsbG8=", {"hello"}},
        {"p;aGVsbG8=", {"hello"}},
        {"anything;aGVsbG8=", {"hello"}},
        {"c;", {""}},
        {"c;aGVsbG8", {}},
        {"c;aGVs bG8=", {}},
        {"c;not base64!", {}},
        {"c;aGVsbG8=;", {}},
        {"c", {}},
        {"", {}},
        // A read request needs exactly "?".
        {"c;??", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        OscFixture f;
        f.host->clipboard = "ignored";
        EXPECT_EQ(f.repliesTo(OSC + "52;" + c.payload + BEL), std::vector<std::string>{});
        EXPECT_EQ(f.host->copies, c.copies);
    }
}

// The reply repeats the selection that was passed to the host, not the raw input: an empty or
// non-ASCII selection becomes "c" in both places. A clipboard of "hi" asked for as "p" comes back
// as "52;p;aGk=".
TEST(OscClipboard, ReadRequestsAnswerWithTheHostsBytesUnlessItAnswersLater) {
    struct Case {
        std::string input;
        bool answersLater;
        std::optional<std::string> clipboard;
        std::string selection;
        std::vector<std::string> replies;
    };
    const Case cases[] = {
        {OSC + "52;c;?" + BEL, false, "hello", "c", {OSC + "52;c;aGVsbG8=" + ST}},
        {OSC + "52;p;?" + ST, false, "hi", "p", {OSC + "52;p;aGk=" + ST}},
        {OSC + "52;;?" + BEL, false, "", "c", {OSC + "52;c;" + ST}},
        {OSC + "52;\xc3\xbc;?" + BEL, false, "hi", "c", {OSC + "52;c;aGk=" + ST}},
        {OSC + "52;c;?" + BEL, false, std::nullopt, "c", {}},
        {OSC + "52;c;?" + BEL, true, "hello", "c", {}},
        {"\x1b G" + OSC + "52;c;?" + BEL,
         false,
         "hello",
         "c",
         {"\x9d"
          "52;c;aGVsbG8=\x9c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.input));
        OscFixture f;
        f.host->answersReadLater = c.answersLater;
        f.host->clipboard = c.clipboard;
        EXPECT_EQ(f.repliesTo(c.input), c.replies);
        // The host is asked exactly once in each row, including those that end without a reply.
        EXPECT_EQ(f.host->readRequests, std::vector<std::string>{c.selection});
        EXPECT_TRUE(f.host->copies.empty());
    }
}

// Reading the clipboard needs the user's consent, which a host has to ask for itself.
TEST(OscClipboard, AHostThatOnlySendsAnswersNoRead) {
    // Uses the shared fixture instead of OscFixture, so the clipboard answers of OscHost play no
    // part.
    test_support::TerminalFixture f;
    f.feed(OSC + "52;c;?" + BEL + OSC + "52;p;?" + ST);
    EXPECT_TRUE(f.host->sent.empty());
}

// ---- Notifications (OSC 777)

TEST(OscNotification, NotifyWithTitleAndTheRestAsBody) {
    // Only the first two separators split the payload; the body takes the rest, with its own
    // semicolons. "notify;ü;;x;" therefore gives the title "ü" and the body ";x;". Without a
    // second separator there is no body and no notification, yet "notify;;" is complete and
    // notifies with two empty strings.
    struct Case {
        std::string payload;
        std::vector<std::pair<std::string, std::string>> notifications;
    };
    const Case cases[] = {
        {"notify;T;a;b", {{"T", "a;b"}}},
        {"notify;T;body", {{"T", "body"}}},
        {"notify;;", {{"", ""}}},
        {"notify;\xc3\xbc;;x;", {{"\xc3\xbc", ";x;"}}},
        {"notify;T", {}},
        {"notify", {}},
        {"Notify;T;b", {}},
        {"other;T;b", {}},
        {"notify;T;\xff", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.payload));
        OscFixture f;
        // Logging has to be switched on, or the check for an empty log would prove nothing.
        f.t().setSilentLog(false);
        LogCapture log;
        f.feed(OSC + "777;" + c.payload + BEL);
        // Holds for the rejected rows too: a malformed notification is dropped without a log line,
        // unlike an OSC 9 payload that cannot be read.
        EXPECT_EQ(log.text(), "");
        EXPECT_EQ(f.host->notifications, c.notifications);
    }
}

// ---- iTerm2 commands (OSC 1337)

TEST(OsciTerm2, CapabilitiesAnswerOnlyAPlainReport) {
    // No report means silence, while an empty report is still answered, with nothing after the
    // "=". A report with a space, a semicolon or a non-ASCII character is not sent at all.
    struct Case {
        std::optional<std::string> report;
        std::vector<std::string> replies;
    };
    const Case cases[] = {
        {std::nullopt, {}},
        {"F", {OSC + "1337;Capabilities=F" + ST}},
        {"T3LrMSc7UUw9Ts3BFGsSyHNoSxF", {OSC + "1337;Capabilities=T3LrMSc7UUw9Ts3BFGsSyHNoSxF" + ST}},
        {"", {OSC + "1337;Capabilities=" + ST}},
        {"F G", {}},
        {"F;G", {}},
        {"\xc3\xbc", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.report));
        TerminalOptions options = test_support::optionsOfSize(20, 5);
        options.featureReport = c.report;
        OscFixture f(options);
        EXPECT_EQ(f.repliesTo(OSC + "1337;Capabilities" + BEL), c.replies);
        // With a value attached it is no longer the query, so even a valid report brings no reply.
        EXPECT_EQ(f.repliesTo(OSC + "1337;Capabilities=x" + BEL), std::vector<std::string>{});
    }
}

// A payload ends in one of three ways: an image, a hand-over to the host, or nothing. File
// arguments are read up to the first malformed item, so "junk;inline=1" never reaches inline and
// goes to the host, while "inline=1;junk;width=5" is an image whose width stays automatic. The
// aspect ratio is kept when the key is absent or "1"; "0" and "yes" both turn it off.
TEST(OsciTerm2, InlineFilesBecomeImagesAndTheRestGoesToTheHost) {
    using namespace ImageSizeRequests;
    struct Case {
        std::string payload;
        std::vector<OscHost::Image> images;
        // True when the host receives the payload, unchanged and in full, through iTermContent. A
        // row with no image and false here expects the payload to be dropped.
        bool passedOn;
    };
    const Case cases[] = {
        {"File=inline=1;width=50%;height=10px:aGVsbG8=", {{"hello", Percent{50}, Pixels{10}, true}}, false},
        {"File=inline=1:aGVsbG8=", {{"hello", Auto{}, Auto{}, true}}, false},
        {"File=name=eA==;inline=1;preserveAspectRatio=0;width=3:aGk=",
         {{"hi", Cells{3}, Auto{}, false}},
         false},
        {"File=inline=1;preserveAspectRatio=yes:aGk=", {{"hi", Auto{}, Auto{}, false}}, false},
        {"File=inline=1;preserveAspectRatio=1:aGk=", {{"hi", Auto{}, Auto{}, true}}, false},
        // A later key replaces an earlier one; reading stops at an empty item or one without "=".
        {"File=inline=1;width=5;width=7:aGk=", {{"hi", Cells{7}, Auto{}, true}}, false},
        {"File=inline=1;;width=5:aGk=", {{"hi", Auto{}, Auto{}, true}}, false},
        {"File=inline=1;junk;width=5:aGk=", {{"hi", Auto{}, Auto{}, true}}, false},
        {"File=inline=1;name=\xff;width=5:aGk=", {{"hi", Auto{}, Auto{}, true}}, false},
        {"File=width=5;inline=0:aGk=", {}, true},
        {"File=name=eA==:aGk=", {}, true},
        {"File=junk;inline=1:aGk=", {}, true},
        // An inline file whose data is not base64 is dropped.
        {"File=inline=1:not base64", {}, false},
        {"File=inline=1", {}, false},
        {"SetUserVar=name=dmFsdWU=", {}, true},
        {"CurrentDir=/tmp:x", {}, true},
        {"SetMark", {}, false},
        {"\xff=x", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.payload));
        OscFixture f;
        f.feed(OSC + "1337;" + c.payload + BEL);
        // Has to stop the case on a mismatch, because the loop indexes both vectors by the same
        // counter.
        ASSERT_EQ(f.host->images.size(), c.images.size());
        for (size_t i = 0; i < c.images.size(); ++i) {
            EXPECT_EQ(f.host->images[i].data, c.images[i].data);
            EXPECT_EQ(f.host->images[i].width, c.images[i].width);
            EXPECT_EQ(f.host->images[i].height, c.images[i].height);
            EXPECT_EQ(f.host->images[i].preserveAspectRatio, c.images[i].preserveAspectRatio);
        }
        EXPECT_EQ(f.host->iTermContents,
                  c.passedOn ? std::vector<std::string>{c.payload} : std::vector<std::string>{});
    }
}

// The accepted ranges are 1 to 199 cells, 1 to 100 percent and 1 to 4095 pixels. Values outside
// become automatic instead of being clamped: "200" gives Auto and not 199. A leading plus or zero
// is allowed, but spaces and other units are not.
TEST(OsciTerm2, ImageDimensionsWithinTheirRanges) {
    using namespace ImageSizeRequests;
    struct Case {
        std::string value;
        ImageSizeRequest size;
    };
    const Case cases[] = {
        {"auto", Auto{}},
        {"1", Cells{1}},
        {"199", Cells{199}},
        {"200", Auto{}},
        {"0", Auto{}},
        {"+5", Cells{5}},
        {"-5", Auto{}},
        {"05", Cells{5}},
        {"100%", Percent{100}},
        {"101%", Auto{}},
        {"0%", Auto{}},
        {"%", Auto{}},
        {"+%", Auto{}},
        {"1px", Pixels{1}},
        {"4095px", Pixels{4095}},
        {"4096px", Auto{}},
        {"px", Auto{}},
        {"5 ", Auto{}},
        {" 5", Auto{}},
        {"5em", Auto{}},
        {"", Auto{}},
        {"99999999999999999999999", Auto{}},
        {"5%px", Auto{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        OscFixture f;
        // The same text goes in as width and height, so each row checks both arguments against the
        // same limits.
        f.feed(OSC + "1337;File=inline=1;width=" + c.value + ";height=" + c.value + ":aGk=" + BEL);
        // A bad dimension must not cost the image itself; the assertion also guards the access to
        // element 0 below.
        ASSERT_EQ(f.host->images.size(), 1u);
        EXPECT_EQ(f.host->images[0].width, c.size);
        EXPECT_EQ(f.host->images[0].height, c.size);
    }
}

// ---- Progress (OSC 9;4)

TEST(OscProgress, ReportsOrAnUnknownCode) {
    using S = ProgressReportState;
    // Percentages are clamped here, so 150 gives 100, -3 gives 0 and a number too long for an
    // integer gives 100. Text that is no number rejects the report. Without a number, set counts
    // as 0, while error and indeterminate keep no value; remove drops even a number that was
    // given. The state must be a single exact digit, so "01" fails.
    struct Case {
        std::string payload;
        std::optional<ProgressReport> report;
    };
    const Case cases[] = {
        {"4;1", ProgressReport{S::set, 0}},
        {"4;1;", ProgressReport{S::set, 0}},
        {"4;1;150", ProgressReport{S::set, 100}},
        {"4;1;-3", ProgressReport{S::set, 0}},
        {"4;1;+42;extra", ProgressReport{S::set, 42}},
        {"4;0;50", ProgressReport{S::remove, std::nullopt}},
        {"4;2", ProgressReport{S::error, std::nullopt}},
        {"4;2;30", ProgressReport{S::error, 30}},
        {"4;3", ProgressReport{S::indeterminate, std::nullopt}},
        {"4;4;99999999999999999999999", ProgressReport{S::pause, 100}},
        {"4;5", std::nullopt},
        {"4;1;x", std::nullopt},
        {"4;01", std::nullopt},
        {"4", std::nullopt},
        {"4;", std::nullopt},
        {"40;1", std::nullopt},
        {"4;1;\xc3\xbc", std::nullopt},
        {"hello", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.payload));
        OscFixture f;
        f.t().setSilentLog(false);
        LogCapture log;
        f.feed(OSC + "9;" + c.payload + BEL);
        // A payload that is not a progress report falls through to the general message for unknown
        // codes, which is why logging is switched on above.
        EXPECT_EQ(log.text(), c.report ? "" : "Info: Pallux: Unknown OSC code: 9\n");
        EXPECT_EQ(f.host->progressReports,
                  c.report ? std::vector<ProgressReport>{*c.report} : std::vector<ProgressReport>{});
    }
}

// ---- Semantic prompt options (OSC 133)

TEST(SemanticPromptOptionsParsing, KnownKeysSetTheirFieldAndBadValuesVoidTheList) {
    using Mode = SemanticPromptClickMode;
    using Cursor = SemanticPromptCursorClickMode;
    // Lets the rows below name their four fields in one fixed order: prompt kind, click events,
    // cursor mode, special key.
    const auto options = [](SemanticPromptKind kind, std::optional<Mode> clickEvents,
                            std::optional<Mode> cursor, bool specialKey) {
        return SemanticPromptOptions{kind, clickEvents, cursor, specialKey};
    };
    const auto initial = SemanticPromptKind::initial;
    // No result means that a known key had a bad value, which discards the whole list, including
    // good fields before and after it. An empty list is valid and gives the defaults.
    struct Case {
        std::vector<std::string> fields;
        std::optional<SemanticPromptOptions> result;
    };
    // Keys are case-sensitive, so "K=r" is merely unknown and is skipped, whereas "cl=W" has a
    // known key with a bad value and voids the list. "k=r=r" fails for the same reason: split at
    // the first "=", its value is "r=r".
    const Case cases[] = {
        {{}, options(initial, std::nullopt, std::nullopt, false)},
        {{"k=r", "cl=w"},
         options(SemanticPromptKind::right, std::nullopt, Mode::cursorKeys(Cursor::smartVertical), false)},
        {{"k=c", "cl=line"},
         options(SemanticPromptKind::continuation, std::nullopt, Mode::cursorKeys(Cursor::line), false)},
        {{"k=s", "cl=m"},
         options(SemanticPromptKind::secondary, std::nullopt, Mode::cursorKeys(Cursor::multiple), false)},
        {{"cl=v", "k=i"},
         options(initial, std::nullopt, Mode::cursorKeys(Cursor::conservativeVertical), false)},
        {{"click_events=1"}, options(initial, Mode::clickEventsAbsolute(), std::nullopt, false)},
        {{"click_events=2", "special_key=1"},
         options(initial, Mode::clickEventsRelative(), std::nullopt, true)},
        // Later options overwrite earlier ones.
        {{"click_events=1", "click_events=0"}, options(initial, std::nullopt, std::nullopt, false)},
        {{"k=r", "k=c", "special_key=1", "special_key=0"},
         options(SemanticPromptKind::continuation, std::nullopt, std::nullopt, false)},
        // Unknown keys and fields without "=" are skipped; the split is at the first "=".
        {{"foo=1", "k", "aid=12", "k=r"},
         options(SemanticPromptKind::right, std::nullopt, std::nullopt, false)},
        {{"k=x"}, std::nullopt},
        {{"k=r", "k="}, std::nullopt},
        {{"k=r=r"}, std::nullopt},
        {{"K=r"}, options(initial, std::nullopt, std::nullopt, false)},
        {{"cl=W"}, std::nullopt},
        {{"click_events=3"}, std::nullopt},
        {{"special_key=true"}, std::nullopt},
        {{"cl=w", "k=x", "click_events=1"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.fields));
        EXPECT_EQ(parseSemanticPromptOptions(c.fields), c.result);
    }
}

// ---- Kitty clipboard (OSC 5522)

TEST(OscKittyClipboard, TheProtocolObjectIsMadeOnFirstUseAndKept) {
    OscFixture f;
    EXPECT_EQ(f.t().kittyClipboardProtocol(), nullptr);
    f.feed(OSC + "5522;type=read" + ST);
    const auto first = f.t().kittyClipboardProtocol();
    ASSERT_NE(first, nullptr);
    // The second string must find the object made by the first; one created anew for each string
    // would fail the comparison below.
    f.feed(OSC + "5522;type=read" + ST);
    EXPECT_EQ(f.t().kittyClipboardProtocol(), first);
}

} // namespace
} // namespace pallux
