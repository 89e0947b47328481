// bash's manual page read through less, and then whole into the scrollback: search finds its words
// where the screen shows them, forward, backward and by regular expression.

#include <gtest/gtest.h>

#include "engine/text/SearchService.h"
#include "tests/support/HeadlessSession.h"

namespace pallux {
namespace {

using test_support::findProgram;
using test_support::HeadlessSession;
using test_support::notInstalled;
using test_support::ScratchHome;

// The cells a match covers on its row, as text.
std::string cells(Terminal& terminal, int64_t row, int64_t from, int64_t to) {
    return terminal.translateBufferLineToString(terminal.buffer(), row, from, to);
}

TEST(ProgramSearch, FindsWordsOfAManualPageInTheScrollback) {
    const auto man = findProgram("man");
    ASSERT_TRUE(man) << notInstalled("man-db");
    ASSERT_TRUE(findProgram("less")) << notInstalled("less");
    ScratchHome home;
    ASSERT_TRUE(home.valid());
    HeadlessSession::Settings settings;
    settings.options = test_support::optionsOfSize(80, 24, 10000);
    HeadlessSession session(settings);
    // less shows the page on the alternate screen; leaving it, the page is printed whole.
    const auto env = home.environment({"MANPAGER=less -X -E", "MANWIDTH=80", "LESSHISTFILE=-"});
    session.start(*man, {"bash"}, env, home.root().string());
    ASSERT_TRUE(session.waitForText("BASH(1)")) << session.screen();
    session.host().send("q");
    ASSERT_TRUE(session.waitForEnd()) << session.screen();
    session.start(*man, {"-P", "cat", "bash"}, env, home.root().string());
    const auto lines = [&] {
        return session.terminal().terminalLock().withLock(
            [&] { return session.terminal().buffer().lines().count(); });
    };
    ASSERT_TRUE(HeadlessSession::waitUntil([&] { return lines() > 3000; }));
    ASSERT_TRUE(session.reports().waitForEnds(2)) << session.screen();

    Terminal& terminal = session.terminal();
    SearchService search(session.hostPointer()->terminal());
    terminal.terminalLock().withLock([&] {
        const SearchOptions word{.caseSensitive = true, .wholeWord = true};
        const auto first = search.findNext("PS1", word);
        ASSERT_TRUE(first);
        EXPECT_EQ(cells(terminal, first->row, first->col, first->col + 3), "PS1");
        const auto second = search.findNext("PS1", word);
        ASSERT_TRUE(second);
        EXPECT_GT(second->row, first->row);
        EXPECT_EQ(*search.findPrevious("PS1", word), *first);

        const auto all = search.engine().findAll("ps1", {}, 1000);
        EXPECT_GE(all.size(), 5u);
        for (const auto& r : all)
            EXPECT_EQ(cells(terminal, r.row, r.col, r.col + 3), "PS1");
        // The variable's name after "value of", by look-behind.
        const auto names =
            search.engine().findAll("(?<=value of )[A-Z_]+\\b", {.caseSensitive = true, .regex = true}, 1000);
        ASSERT_GE(names.size(), 3u);
        for (const auto& r : names) {
            EXPECT_EQ(cells(terminal, r.row, r.col, r.col + r.size), r.term);
            EXPECT_EQ(cells(terminal, r.row, r.col - 9, r.col), "value of ");
        }
    });
}

} // namespace
} // namespace pallux
