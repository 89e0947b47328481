// Floods of plain lines take a shortcut through the print and line-feed paths. Whatever the input,
// a terminal fed the whole input at once must end exactly like one fed a byte at a time, which
// never sees a line and its line feed together and so always takes the general paths.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>

#include "tests/support/TerminalComparison.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TerminalTestAccess.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using test_support::describe;
using test_support::FakeImage;
using test_support::Pair;
using test_support::recycles;
using test_support::optionsOfSize;
using test_support::TerminalFixture;
using test_support::repeated;

// "0", "1", ... each with its own line end.
std::string numbered(int count, std::string_view lineEnd) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += std::to_string(i) + std::string(lineEnd);
    return out;
}

TEST(TerminalPlainLines, FloodsEndAsLineByLineProcessingLeavesThem) {
    struct Case {
        const char* name;
        std::string setup;
        std::string input;
    };
    // Ring of 4 rows + 6 lines of scrollback, 10 columns.
    const Case cases[] = {
        {"yes: the cursor walks right, then stays in the last column", "", repeated("y\n", 300)},
        {"CR LF lines", "", repeated("hello\r\n", 200)},
        {"numbered lines", "", numbered(300, "\r\n")},
        {"numbered lines in line feed mode", "\x1b[20h", numbered(300, "\n")},
        {"empty lines keep the cursor's column", "\x1b[4;6H", "y\n" + repeated("\n", 300)},
        {"after a CR LF line, empty lines keep the column", "",
         repeated("y\n", 70) + "a\r\n" + "yyyyy\n" + repeated("\n", 300)},
        {"lines that fit exactly, then pending wrap", "", repeated("0123456789\n", 50)},
        {"a line that wraps stops the run and the next one resumes", "",
         repeated("ab\r\n", 40) + "0123456789abc\r\n" + repeated("cd\r\n", 40)},
        {"empty lines", "", repeated("\n", 100) + repeated("x\r\n\r\n", 30)},
        {"a lone CR, a tab, escapes and UTF-8 between runs", "",
         repeated("a\r\n", 30) + "b\rc\r\n" + repeated("d\n", 30) + "e\tf\r\n" + "\x1b[31mred\x1b[m\r\n" +
             repeated("g\r\n", 30) + "\xC3\xA9t\xC3\xA9\r\n" + repeated("h\r\n", 30)},
        {"a coloured background is what recycled rows are cleared to", "\x1b[44m", repeated("z\r\n", 60)},
        {"wide characters on the bottom row are cut cleanly",
         "\x1b[4;1H\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\x1b[4;2H", "xy\n" + repeated("q\r\n", 30)},
        {"the run ends in the middle of a line", "", repeated("tail\r\n", 40) + "no line feed"},
    };
    for (const Case& c : cases) {
        for (int count : {1, 2}) {
            Pair pair(optionsOfSize(10, 4, 6));
            pair.both([&](TerminalFixture& f) {
                // Fill the ring, so that line feeds at the bottom recycle its oldest line.
                f.feed(repeated("fill\r\n", 12));
                f.feed(c.setup);
            });
            for (int i = 0; i < count; ++i)
                pair.feedBoth(c.input);
            EXPECT_EQ(describe(pair.whole), describe(pair.bytewise)) << c.name << ", fed " << count << "x";
        }
    }
}

TEST(TerminalPlainLines, AControlAnywhereInALongRunEndsItThere) {
    // Line feed mode keeps every line short enough to fit, so only the control can end the run;
    // the offsets put it on every side of the scanner's block edges.
    for (int before = 0; before < 200; before += 3) {
        Pair pair(optionsOfSize(10, 4, 6));
        pair.both([](TerminalFixture& f) { f.feed(repeated("fill\r\n", 12) + "\x1b[20h"); });
        pair.feedBoth(repeated("y\n", before) + "\x1b[mz\n" + repeated("y\n", 100));
        EXPECT_EQ(describe(pair.whole), describe(pair.bytewise)) << before << " lines before the control";
    }
}

TEST(TerminalPlainLines, LongLinesEndWhereTheirFirstNonPrintableByteIs) {
    // Lines longer than the scanner's window, with a byte that is not printable ASCII at every
    // offset of one of them: the line before it must end exactly there, whatever window it is in.
    const std::string line(150, 'w');
    for (const std::string_view stop : {"\x7f", "\x80", "\t", "\x1b[m", "\r"}) {
        for (size_t at = 0; at <= line.size(); at += 7) {
            Pair pair(optionsOfSize(200, 4, 6));
            pair.both([&](TerminalFixture& f) { f.feed(repeated(line + "\r\n", 12)); });
            std::string input = repeated(line.substr(0, 40 + at % 90) + "\r\n", 3);
            input += line.substr(0, at) + std::string(stop) + line.substr(at) + "\r\n";
            input += repeated(line + "\r\n", 3) + line.substr(0, at);
            pair.feedBoth(input);
            EXPECT_EQ(describe(pair.whole), describe(pair.bytewise)) << "stop at " << at;
        }
    }
}

TEST(TerminalPlainLines, FloodsOnWideRowsWithEveryKindOfLineEnd) {
    // Floods counted a block of bytes at a time: on rows of 64 columns and more a block's CR LF
    // lines (or any lines, in line feed mode) all start in column 0. Each mixture has a kind of
    // line that breaks that pattern: bare line feeds, lines that start where a bare one left the
    // cursor, lines longer than a block, lines that wrap.
    struct Mix {
        const char* name;
        std::vector<std::string> ends;
        int longest;
    };
    const Mix mixes[] = {
        {"CR LF", {"\r\n"}, 20},
        {"mostly CR LF, some bare line feeds", {"\r\n", "\r\n", "\r\n", "\n"}, 12},
        {"CR LF lines after bare ones that leave the cursor far right", {"\r\n", "\n", "\n"}, 30},
        {"bare line feeds", {"\n"}, 3},
        {"CR LF lines that cross blocks and wrap", {"\r\n"}, 100},
        {"single characters, some empty lines", {"\n"}, 1},
    };
    for (const Mix& mix : mixes) {
        for (const char* mode : {"\x1b[20l", "\x1b[20h"}) {
            for (uint32_t seed = 1; seed <= 6; ++seed) {
                std::mt19937 random(seed);
                std::string input;
                while (input.size() < 6000) {
                    const int length = int(random() % (mix.longest + 1));
                    for (int i = 0; i < length; ++i)
                        input += char('a' + random() % 26);
                    input += mix.ends[random() % mix.ends.size()];
                }
                Pair pair(optionsOfSize(80, 4, 6));
                pair.both(
                    [&](TerminalFixture& f) { f.feed(repeated("fill\r\n", 12) + mode + "\x1b[4;80H"); });
                pair.feedBoth(input);
                EXPECT_EQ(describe(pair.whole), describe(pair.bytewise))
                    << mix.name << " " << mode << " " << seed;
            }
        }
    }
    // A line that crosses into a block and ends there with a bare line feed leaves the cursor far
    // right: the CR LF line after it wraps, and the flood ends there.
    Pair pair(optionsOfSize(80, 4, 6));
    pair.both([&](TerminalFixture& f) { f.feed(repeated("fill\r\n", 12)); });
    pair.feedBoth(repeated("y\r\n", 300) + std::string(70, 'a') + "\n" + std::string(20, 'b') + "\r\n" +
                  repeated("c\r\n", 300));
    EXPECT_EQ(describe(pair.whole), describe(pair.bytewise));
}

TEST(TerminalPlainLines, ModesAndStateThatTheShortcutMustRespect) {
    struct Case {
        const char* name;
        std::function<void(TerminalFixture&)> setUp;
    };
    const Case cases[] = {
        {"line feed mode", [](TerminalFixture& f) { f.feed("\x1b[20h"); }},
        {"scrollback not full yet", [](TerminalFixture& f) { f.feed("\x1b[2J\x1b[3J\x1b[H"); }},
        {"cursor above the bottom row", [](TerminalFixture& f) { f.feed("\x1b[1;1H"); }},
        {"a scroll region", [](TerminalFixture& f) { f.feed("\x1b[1;3r\x1b[3;1H"); }},
        {"left and right margins", [](TerminalFixture& f) { f.feed("\x1b[?69h\x1b[2;8s\x1b[4;2H"); }},
        {"insert mode", [](TerminalFixture& f) { f.feed("\x1b[4h"); }},
        {"protected characters", [](TerminalFixture& f) { f.feed("\x1b[1\"q"); }},
        {"DEC graphics", [](TerminalFixture& f) { f.feed("\x1b(0"); }},
        {"an open hyperlink", [](TerminalFixture& f) { f.feed("\x1b]8;;https://example.test/\x1b\\"); }},
        {"the alternate screen", [](TerminalFixture& f) { f.feed("\x1b[?1049h"); }},
        {"no auto-wrap", [](TerminalFixture& f) { f.feed("\x1b[?7l"); }},
        {"a semantic prompt", [](TerminalFixture& f) { f.feed("\x1b]133;A\x07$ \x1b]133;B\x07"); }},
        {"images and marks on lines about to be recycled",
         [](TerminalFixture& f) {
             for (int64_t i : {0, 3, 9})
                 f.b().attachImage(std::make_shared<FakeImage>(), i);
             f.b().lines()[5]->setSemanticMark(SemanticPromptKind::initial, 0, 1);
         }},
        {"an image on the row the cursor is on",
         [](TerminalFixture& f) { f.b().attachImage(std::make_shared<FakeImage>(), f.b().lines().count() - 1); }},
        {"a row double width", [](TerminalFixture& f) { f.feed("\x1b#6"); }},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        std::string input;
        for (int line = 0; line < 400; ++line) {
            const int length = int(random() % 12);
            for (int i = 0; i < length; ++i)
                input += char('a' + random() % 26);
            input += random() % 3 ? "\n" : "\r\n";
        }
        // A flood, and a few lines that leave most of the ring as it was.
        for (const std::string& text : {input, std::string("ab\r\ncd\nef\r\n")}) {
            Pair pair(optionsOfSize(10, 4, 6));
            pair.both([&](TerminalFixture& f) {
                f.feed(repeated("fill\r\n", 12));
                c.setUp(f);
            });
            pair.feedBoth(text);
            EXPECT_EQ(describe(pair.whole), describe(pair.bytewise)) << c.name << ", " << text.size() << " bytes";
        }
    }
}

TEST(TerminalPlainLines, ImagesOnRowsDeepInTheRingAreDroppedByTheFlood) {
    // A ring much longer than the lines read before a flood is recognised: the rows with images
    // come round only in the walk that recycles the rest of the ring, which must drop and count
    // them as line-by-line recycling does.
    struct Case {
        const char* name;
        std::string setup;
        std::string line;
    };
    const Case cases[] = {
        {"yes", "", "y\n"},
        {"CR LF lines", "", "abc\r\n"},
        {"line feed mode", "\x1b[20h", "abc\n"},
        {"empty lines", "\x1b[4;5H", "\n"},
    };
    for (const Case& c : cases) {
        Pair pair(optionsOfSize(10, 4, 300));
        pair.both([&](TerminalFixture& f) {
            f.feed(repeated("fill\r\n", 320) + c.setup);
            for (int64_t row : {120, 200, 250})
                f.b().attachImage(std::make_shared<FakeImage>(), row);
        });
        ASSERT_EQ(pair.whole.b().linesWithImagesCount(), 3) << c.name;
        pair.feedBoth(repeated(c.line, 1500));
        EXPECT_EQ(pair.whole.b().linesWithImagesCount(), 0) << c.name;
        EXPECT_EQ(describe(pair.whole), describe(pair.bytewise)) << c.name;
    }
}

TEST(TerminalPlainLines, RandomMixturesOfLinesAndControls) {
    const std::vector<std::string> pieces = {"y\n", "ab\n",      "abc\r\n",   "\n",          "\r\n",
                                             "0123456789\n", "0123456789x\n", "\r",  "\t",          "\x1b[7m",
                                             "\x1b[m",       "\xE4\xB8\x80", "\x1b[A", "\x1b[5;1H", "hello world\r\n",
                                             "\x1b[1;3r",    "\x1b[r",       "\x1b[20h", "\x1b[20l", "\x0b"};
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        std::string input;
        while (input.size() < 3000) {
            // Mostly plain lines, so that runs long enough for the shortcut occur.
            const size_t pick = random() % 4 ? random() % 5 : random() % pieces.size();
            input += pieces[pick];
        }
        Pair pair(optionsOfSize(10, 4, 6));
        pair.feedBoth(input);
        EXPECT_EQ(describe(pair.whole), describe(pair.bytewise)) << "seed " << seed;
    }
}

TEST(TerminalPlainLines, LinesThatWouldScrollOutWithinOneWriteAreNeverWritten) {
    // The property the other tests rely on: a flood longer than the ring takes the shortcut that
    // skips writing rows it recycles again, and still ends the same.
    Pair pair(optionsOfSize(10, 4, 6));
    pair.both([](TerminalFixture& f) { f.feed(repeated("fill\r\n", 12)); });
    const uint64_t before = recycles(pair.whole);
    pair.feedBoth(repeated("y\n", 500));
    EXPECT_EQ(describe(pair.whole), describe(pair.bytewise));
    EXPECT_EQ(recycles(pair.bytewise) - before, 500u);
    // Only the first lines, before the flood is recognised, and then the ring's 10 rows once.
    EXPECT_LT(recycles(pair.whole) - before, 100u);
    EXPECT_EQ(pair.whole.row(3), "");
    EXPECT_EQ(pair.whole.row(2), "         y");
    EXPECT_EQ(pair.whole.b().linesTop(), pair.bytewise.b().linesTop());
}

} // namespace
} // namespace pallux
