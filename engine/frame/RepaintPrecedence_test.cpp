#include "engine/frame/RepaintPrecedence.h"

#include <gtest/gtest.h>

namespace pallux {
namespace {

constexpr uint64_t waitMs = 1'000'000;
constexpr uint64_t waitStart = 1000 * waitMs;

TEST(RepaintPrecedence, APaneAwaitsTheEchoOfItsInputOrItsPromptRepaintUntilItPaintsOrTheWaitEnds) {
    struct Case {
        const char* name;
        bool prompt; // a prompt repaint (else input sent)
        uint64_t waitNs;
    };
    for (const Case& c : {Case{"input sent", false, RepaintPrecedence::echoWaitNs},
                          Case{"prompt repaint", true, RepaintPrecedence::promptPaintWaitNs}}) {
        SCOPED_TRACE(c.name);
        RepaintPrecedence pane;
        EXPECT_FALSE(pane.awaitsPromptPaint(waitStart));
        c.prompt ? pane.promptRepaintRequested(waitStart) : pane.inputSent(waitStart);
        EXPECT_TRUE(pane.awaitsPromptPaint(waitStart + c.waitNs - 1));
        EXPECT_FALSE(pane.awaitsPromptPaint(waitStart + c.waitNs));
        EXPECT_EQ(pane.awaitUntilNs(), waitStart + c.waitNs);
        // A paint within the wait ends it; one after it answers that nothing was awaited.
        EXPECT_TRUE(pane.painted(waitStart + 1 * waitMs));
        EXPECT_FALSE(pane.awaitsPromptPaint(waitStart + 1 * waitMs));
        c.prompt ? pane.promptRepaintRequested(waitStart) : pane.inputSent(waitStart);
        EXPECT_FALSE(pane.painted(waitStart + c.waitNs));
    }
    // The longer wait stands when both come.
    RepaintPrecedence pane;
    pane.promptRepaintRequested(waitStart);
    pane.inputSent(waitStart + 1 * waitMs);
    EXPECT_EQ(pane.awaitUntilNs(), waitStart + RepaintPrecedence::promptPaintWaitNs);
}

TEST(RepaintPrecedence, APaneCountsAsTypedIntoForASpellAfterItsLastInput) {
    RepaintPrecedence pane;
    // Before any input, not even at the clock's start.
    EXPECT_FALSE(pane.typing(0));
    EXPECT_FALSE(pane.typing(waitStart));
    pane.inputSent(waitStart);
    EXPECT_TRUE(pane.typing(waitStart + RepaintPrecedence::typingSpellNs - 1));
    EXPECT_FALSE(pane.typing(waitStart + RepaintPrecedence::typingSpellNs));
    // Painting ends the wait for the echo, not the spell.
    pane.inputSent(waitStart + 2 * RepaintPrecedence::typingSpellNs);
    pane.painted(waitStart + 2 * RepaintPrecedence::typingSpellNs + waitMs);
    EXPECT_TRUE(pane.typing(waitStart + 2 * RepaintPrecedence::typingSpellNs + waitMs));
}

TEST(RepaintPrecedence, ARunHoldsBackOnlyWhileAnotherPaneAwaitsAndNeverTwoFramesInARow) {
    RepaintPrecedence run;
    EXPECT_FALSE(run.holdBack(false));
    EXPECT_FALSE(run.holding());
    EXPECT_TRUE(run.holdBack(true));
    EXPECT_TRUE(run.holding());
    // The next frame goes out, with the held one, though the other pane still waits.
    EXPECT_FALSE(run.holdBack(true));
    EXPECT_FALSE(run.holding());
    EXPECT_TRUE(run.holdBack(true));
    run.release();
    EXPECT_FALSE(run.holding());
    EXPECT_FALSE(run.holdBack(true));
    EXPECT_FALSE(run.holdBack(false));
    EXPECT_TRUE(run.holdBack(true));
}

} // namespace
} // namespace pallux
