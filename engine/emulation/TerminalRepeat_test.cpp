// REP of a printable ASCII character goes through the row writer in runs. Whatever the row holds
// and whatever the modes, it must end exactly as repeating the cell a character at a time does.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/TerminalComparison.h"
#include "tests/support/TerminalFixture.h"

namespace pallux {
namespace {

using test_support::describe;
using test_support::optionsOfSize;
using test_support::TerminalFixture;

TEST(TerminalRepeat, RepeatingInRunsEndsAsRepeatingACharacterAtATime) {
    const std::vector<std::string> states = {
        "",
        "\x1b[?7l",                            // no auto-wrap: the last column is written over
        "\x1b[?69h\x1b[3;7s",                  // left and right margins
        "\x1b[4h",                             // insert mode
        "\x1b[1\"q",                           // protected characters
        "\x1b[2;4r",                           // a scroll region
        "\x1b]8;;https://example.test/\x1b\\", // an open hyperlink
        "\x1b]133;A\x07",                      // a semantic prompt
        "\x1b[?1049h",                         // the alternate screen
    };
    const std::vector<std::string> pieces = {"\xE4\xB8\x80", "\xE4\xB8\x80\xE4\xB8\x80",
                                             "ab",           "\x1b[44m",
                                             "\x1b[1;31m",   "e\xCC\x81",
                                             "\x1b[m",       "\t",
                                             "\x1b[3D",      "\x1b[5G"};
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        std::mt19937 random(seed);
        const std::string& state = states[random() % states.size()];
        std::string setup = state;
        // Text, wide characters and colours around where the repeat lands.
        for (uint32_t row = 1; row <= 5; ++row) {
            setup += "\x1b[" + std::to_string(row) + ";" + std::to_string(1 + random() % 10) + "H";
            for (uint32_t i = random() % 5; i > 0; --i)
                setup += pieces[random() % pieces.size()];
        }
        setup += "\x1b[" + std::to_string(1 + random() % 5) + ";" + std::to_string(1 + random() % 12) + "H";
        if (random() % 3 == 0) setup += pieces[random() % pieces.size()];
        // Mostly a letter; sometimes a character the row writer does not take.
        const std::vector<std::string> repeated = {"~", "\xC3\xA9", "\xC4\x80", "\xE4\xB8\x80", "e\xCC\x81"};
        if (random() % 3 == 0)
            setup += repeated[random() % repeated.size()];
        else
            setup += char('a' + random() % 26);
        // Protection ended after the character: the cell stays protected and so do its repeats.
        if (state == "\x1b[1\"q" && random() % 2) setup += "\x1b[0\"q";
        const int64_t count = random() % 4 == 0 ? 1 + random() % 300 : 1 + random() % 14;

        TerminalFixture runs(optionsOfSize(12, 5, 4));
        TerminalFixture single(optionsOfSize(12, 5, 4));
        runs.feed(setup);
        single.feed(setup);
        runs.feed("\x1b[" + std::to_string(count) + "b");
        // A character at a time, the way the buffer writes any cell, as often as REP does (at
        // most twice the screen).
        Buffer& b = single.b();
        ASSERT_GT(b.x(), 0) << "seed " << seed;
        const auto& line = b.lines()[b.yBase() + b.y()];
        const int64_t at = std::min(b.x() - 1, line->count() - 1);
        PackedCell cell = line->packedCell(at);
        // Left of the cursor a wide character's second half stands for the whole character.
        if (cell.widthStateCode() == 2 && at > 0 && line->packedCell(at - 1).widthStateCode() == 1)
            cell = line->packedCell(at - 1);
        single.t().terminalLock().withLock([&] {
            for (int64_t i = 0; i < std::min<int64_t>(count, 2 * 12 * 5); ++i)
                b.insertCharacter(cell);
        });
        ASSERT_EQ(describe(runs), describe(single))
            << "seed " << seed << ", " << count << " after " << TerminalFixture::shown(setup);
    }
}

} // namespace
} // namespace pallux
