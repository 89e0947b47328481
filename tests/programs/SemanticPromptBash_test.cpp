// bash marking its prompt with OSC 133 from a scratch rc file: a click on the command line walks
// readline's cursor there with arrow keys, and only while the line is being edited.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/HeadlessSession.h"

namespace pallux {
namespace {

using test_support::findProgram;
using test_support::HeadlessSession;
using test_support::notInstalled;
using test_support::ScratchHome;

bool click(Terminal& terminal, int64_t col, int64_t row) {
    return terminal.terminalLock().withLock([&] {
        return terminal.handleSemanticPromptClick({col, row}, SemanticPromptClickModifiers::none);
    });
}

TEST(ProgramSemanticPrompts, AClickOnTheCommandLineMovesReadlinesCursorUntilReturn) {
    const auto bash = findProgram("bash");
    ASSERT_TRUE(bash) << notInstalled("bash");
    ScratchHome home;
    ASSERT_TRUE(home.valid());
    const auto rc = home.root() / "marks.bashrc";
    {
        std::ofstream out(rc);
        out << "PS1='\\[\\e]133;A;cl=m\\a\\]marked$ \\[\\e]133;B\\a\\]'\n"
               "PS0='\\e]133;C\\a'\n"
               "PROMPT_COMMAND='printf \"\\e]133;D;%s\\a\" $?'\n";
    }
    // Typed bytes are scanned as they are sent, so a Return counts before bash answers.
    HeadlessSession::Settings settings;
    settings.directDelivery = true;
    HeadlessSession session(settings);
    session.start(*bash, {"--rcfile", rc.string(), "--noprofile", "-i"}, home.environment(),
                  home.home().string());
    ASSERT_TRUE(session.waitForText("marked$")) << session.screen();
    session.host().send("echo hello");
    ASSERT_TRUE(session.waitForText("marked$ echo hello")) << session.screen();
    Terminal& terminal = session.terminal();
    const int64_t row =
        terminal.terminalLock().withLock([&] { return terminal.buffer().y() + terminal.buffer().yBase(); });

    // "marked$ " takes 8 cells: five cells to the left, onto the h at 13.
    EXPECT_FALSE(click(terminal, 13, row - 1)); // not the command line
    ASSERT_TRUE(click(terminal, 13, row));
    session.host().send("X");
    EXPECT_TRUE(session.waitForText("marked$ echo Xhello")) << session.screen();

    // Return is seen in the typed bytes at once, before bash's output mark can arrive.
    session.host().send("\r");
    EXPECT_FALSE(click(terminal, 8, row));
    ASSERT_TRUE(session.waitForRow("Xhello")) << session.screen();
    session.host().send("exit\r");
    EXPECT_TRUE(session.waitForEnd());
}

} // namespace
} // namespace pallux
