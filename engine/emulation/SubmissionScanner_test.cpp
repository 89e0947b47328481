#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TerminalFixture.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using test_support::TerminalFixture;
using test_support::pasteStart;
using test_support::pasteEnd;

struct Scanner : TerminalFixture {
    // Whether the chunk submits, scanned with the lock held as every caller does.
    bool scan(std::string_view chunk) {
        return t().terminalLock().withLock([&] {
            return t().scanUserInputForSubmission(
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()));
        });
    }
    void send(std::string_view chunk) {
        t().terminalLock().withLock([&] {
            t().sendUserInput(
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()));
        });
    }
};

TEST(SubmissionScanner, RecognisesEachWayOfPressingReturn) {
    struct Case {
        std::string input;
        bool submits;
    };
    const Case cases[] = {
        {"\r", true},
        {"\n", true},
        {"ls -l\r", true},
        {"ls -l", false},
        {"", false},
        {"\x1bOM", true},  // keypad Enter in application keypad mode
        {"\x1bOA", false}, // application cursor up
        {"\x1bO", false},
        {"\x1b\x1b\x1bOM", true},   // repeated ESC stays in the escape state
        {"\x1b[13u", true},         // kitty Return
        {"\x1b[13;2u", true},       // Shift+Return
        {"\x1b[13;1:1u", true},     // a press, spelled out
        {"\x1b[13;1:2u", true},     // a repeat
        {"\x1b[13;1:3u", false},    // a release
        {"\x1b[13;5:3;13u", false}, // a release with text
        {"\x1b[13:13u", true},      // with an alternate key
        {"\x1b[13;;13u", true},     // empty modifier field
        {"\x1b[27u", false},        // Escape
        {"\x1b[113u", false},
        {"\x1b[1u", false},
        {"\x1b[13~", false}, // not a kitty report
        {"\x1b[A", false},
        {"\x1b[1;2A\x1bOM", true},
        {"\x1b[13\x1bOM", true}, // ESC inside a CSI starts a new sequence
        {"\x1b[13\x07u", false}, // a C0 byte abandons the CSI, so the u is plain text
        {"\x1b[1\r", true},      // a Return inside a CSI counts and drops the CSI
        {"\x1b[1\r3u", true},
    };
    for (const auto& c : cases) {
        Scanner s;
        EXPECT_EQ(s.scan(c.input), c.submits) << ::testing::PrintToString(c.input);
    }
}

TEST(SubmissionScanner, ABracketedPasteDoesNotSubmitUntilItEnds) {
    Scanner s;
    EXPECT_FALSE(s.scan(pasteStart + "one\rtwo\nthree\x1b[13u\x1bOM" + pasteEnd));
    EXPECT_TRUE(s.scan("\r"));
    // Start and end in one chunk, then a Return after the end in the same chunk.
    EXPECT_TRUE(s.scan(pasteStart + "x\r" + pasteEnd + "\r"));
}

TEST(SubmissionScanner, APasteStartWithoutEndHoldsUntilTheEndOrAReset) {
    Scanner s;
    EXPECT_FALSE(s.scan(pasteStart + "a"));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(s.scan("\r"));
    EXPECT_FALSE(s.scan(pasteEnd));
    EXPECT_TRUE(s.scan("\r"));

    EXPECT_FALSE(s.scan(pasteStart));
    EXPECT_FALSE(s.scan("\r"));
    s.feed("\x1b"
           "c"); // a full reset resets the scanner with the prompt state
    EXPECT_TRUE(s.scan("\r"));
}

TEST(SubmissionScanner, SequencesSplitBetweenChunksAreStillRecognised) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<bool> submits;
    };
    const Case cases[] = {
        {{"\x1b[1", "3u"}, {false, true}},
        {{"\x1b", "[13u"}, {false, true}},
        {{"\x1b[13;1:", "3u"}, {false, false}},
        {{"\x1b", "OM"}, {false, true}},
        {{"\x1bO", "M"}, {false, true}},
        {{"\x1b[20", "0~\r", "\x1b[201", "~\r"}, {false, false, false, true}},
        {{"\x1b[1", "", "3u"}, {false, false, true}},
    };
    for (const auto& c : cases) {
        Scanner s;
        for (size_t i = 0; i < c.chunks.size(); ++i)
            EXPECT_EQ(s.scan(c.chunks[i]), c.submits[i])
                << "chunk " << i << " of " << ::testing::PrintToString(c.chunks);
    }
}

TEST(SubmissionScanner, OverlongParametersAreCutButTheFinalIsStillJudged) {
    Scanner s;
    // 13 followed by padding up to the 32-byte cap; the rest of the field is dropped.
    const std::string kept = "13;" + std::string(29, '1');
    EXPECT_TRUE(s.scan("\x1b[" + kept + ":3u"));
    // The release mark lies inside the kept bytes, so it still counts.
    EXPECT_FALSE(s.scan("\x1b[13;1:3" + std::string(100, ';') + "u"));
    // A paste start hidden behind 40 parameter bytes is no paste start.
    EXPECT_FALSE(s.scan("\x1b[" + std::string(40, '0') + "200~"));
    EXPECT_TRUE(s.scan("\r"));
}

TEST(SubmissionScanner, OnlyAnArmedInputMovesToSubmitted) {
    struct Case {
        SemanticInputState before;
        std::string input;
        SemanticInputState after;
    };
    using S = SemanticInputState;
    const Case cases[] = {
        {S::armed, "ls\r", S::submitted},
        {S::armed, "ls", S::armed},
        {S::armed, pasteStart + "ls\r" + pasteEnd, S::armed},
        {S::prompt, "ls\r", S::prompt},
        {S::idle, "\r", S::idle},
        {S::submitted, "\r", S::submitted},
    };
    for (const auto& c : cases) {
        Scanner s;
        s.b().setSemanticInput(c.before);
        s.send(c.input);
        EXPECT_EQ(s.b().semanticInput(), c.after) << ::testing::PrintToString(c.input);
        // The bytes reach the child unchanged whatever the scanner saw.
        ASSERT_EQ(s.host->sent.size(), 1u);
        EXPECT_EQ(s.host->sent[0], c.input);
    }
}

TEST(SubmissionScanner, KeepsScanningWhileTheInputIsNotArmed) {
    Scanner s;
    s.b().setSemanticInput(SemanticInputState::prompt);
    s.send(pasteStart);
    s.b().setSemanticInput(SemanticInputState::armed);
    // The paste that began while the prompt was not armed still holds the Return back.
    s.send("\r");
    EXPECT_EQ(s.b().semanticInput(), SemanticInputState::armed);
    s.send(pasteEnd + "\r");
    EXPECT_EQ(s.b().semanticInput(), SemanticInputState::submitted);
}

TEST(SubmissionScanner, SendUserInputWithoutAHostStillMovesTheState) {
    auto t = std::make_shared<Terminal>(std::weak_ptr<TerminalDelegate>(), test_support::optionsOfSize(20, 5));
    t->buffer().setSemanticInput(SemanticInputState::armed);
    const std::string input = "\r";
    t->terminalLock().withLock([&] {
        t->sendUserInput(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(input.data()), input.size()));
    });
    EXPECT_EQ(t->buffer().semanticInput(), SemanticInputState::submitted);
}

} // namespace
} // namespace pallux
