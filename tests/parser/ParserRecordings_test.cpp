// Feeds the parser what real programs wrote to an 80x24 xterm-256color terminal (recorded by
// tools/record-terminal-fixtures.sh) and checks that chunking never changes what it reports, and that
// what it reports is what those programs meant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/emulation/EscapeSequenceParser.h"
#include "tests/support/RecordingParserHandler.h"

namespace pallux {
namespace {

using Calls = std::vector<std::string>;

std::vector<uint8_t> readRecording(const std::string& file) {
    const std::string path = std::string(VELM_FIXTURES_DIR) + "/recordings/" + file;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open " << path;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ParseResult {
    Calls calls;
    ParserState endState = ParserState::ground;
};

// Parses the bytes in chunks of the sizes nextSize() picks. Each chunk lives in its own buffer that
// is scribbled over after the call, so a parser that keeps borrowed bytes shows up as a difference.
template <typename NextSize> ParseResult parseInChunks(const std::vector<uint8_t>& bytes, NextSize nextSize) {
    EscapeSequenceParser parser;
    test_support::RecordingParserHandler handler;
    std::vector<uint8_t> chunk;
    size_t position = 0;
    while (position < bytes.size()) {
        const size_t size = std::min(nextSize(), bytes.size() - position);
        chunk.assign(bytes.begin() + static_cast<std::ptrdiff_t>(position),
                     bytes.begin() + static_cast<std::ptrdiff_t>(position + size));
        parser.parseBorrowed(chunk, handler);
        std::fill(chunk.begin(), chunk.end(), uint8_t{'#'});
        position += size;
    }
    return {handler.calls, parser.currentState()};
}

ParseResult parseWhole(const std::vector<uint8_t>& bytes) {
    return parseInChunks(bytes, [&] { return bytes.size(); });
}

// Mostly short chunks with some long ones: the size is uniform below a power of two that is itself
// picked uniformly up to 4096. Drawn from the generator's raw output, not a distribution, so every
// standard library splits alike.
ParseResult parseSeeded(const std::vector<uint8_t>& bytes, uint32_t seed) {
    std::mt19937 random(seed);
    return parseInChunks(bytes, [&] {
        const uint32_t limit = 1u << (random() % 13);
        return static_cast<size_t>(1 + random() % limit);
    });
}

// Where two records part, with a little of what led up to it.
::testing::AssertionResult sameCalls(const Calls& expected, const Calls& actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i])
        ++i;
    auto failure = ::testing::AssertionFailure();
    failure << "records part at call " << i << " of " << expected.size() << " / " << actual.size() << "\n";
    for (size_t k = i >= 3 ? i - 3 : 0; k < i; ++k)
        failure << "   both: " << expected[k] << "\n";
    failure << "  whole: " << (i < expected.size() ? expected[i] : "<end>") << "\n";
    failure << "  split: " << (i < actual.size() ? actual[i] : "<end>") << "\n";
    return failure;
}

bool containsRun(const Calls& calls, const Calls& run) {
    return std::search(calls.begin(), calls.end(), run.begin(), run.end()) != calls.end();
}

// All printed text, in the recording handler's escaped form.
std::string printedText(const Calls& calls) {
    const std::string prefix = "print ";
    std::string text;
    for (const std::string& call : calls)
        if (call.rfind(prefix, 0) == 0) text += call.substr(prefix.size());
    return text;
}

struct Recording {
    const char* name;
    // Each entry is a run of consecutive calls that must appear somewhere in the record.
    std::vector<Calls> runs;
    // Text that must appear in what was printed, escaped as the handler writes it.
    std::vector<std::string> printed;
};

void PrintTo(const Recording& r, std::ostream* os) {
    *os << r.name;
}

const std::vector<Recording>& recordings() {
    static const std::vector<Recording> all = {
        {"vim",
         {
             {"csi ? [1006;1000] h", "csi ? [1002] h", "csi ? [1049] h"},
             {"csi > [4;2] m"},
             // Terminal probes: a DCS, a CSI with an intermediate, device attributes and colour queries.
             {"dcs-hook  [0] z", "dcs-put z", "dcs-unhook"},
             {"csi % [0] m"},
             {"csi > [0] c", "osc 10;? \\x07", "osc 11;? \\x07"},
             {"csi  [5;23] r"},
             {"csi  [38;5;130] m", "print return", "csi  [0] m"},
             {"csi > [4;0] m"},
             {"csi ? [1049] l"},
         },
         {"\"hello.c\" [New] 7L, 93B written", "\\xE2\\x96\\xBD", "-- INSERT --"}},
        {"htop",
         {
             {"csi ? [1049] h"},
             {"csi ? [1006;1000] h"},
             {"print F1", "csi  [30] m", "csi  [46] m", "print Help  ", "csi  [39;49] m", "esc ( B",
              "csi  [0] m", "print F2"},
             {"csi  [0;1] m"},
             {"csi  [29] X"},
             {"csi ? [1049] l"},
         },
         {"Load average: ", "PID USER", "\\xE2\\x96\\xBD", "\\xE2\\x94\\x82"}},
        {"less",
         {
             {"csi ? [1049] h", "csi  [22;0;0] t", "csi ? [1] h", "esc  ="},
             // Paging back scrolls down one line at a time from the top.
             {"esc  M", "print line 46: hay, straw and more hay for the pager to page through", "exec \\x0D",
              "lf"},
             {"print line 37: the ", "csi  [7] m", "print needle", "csi  [27] m", "print  is here",
              "exec \\x0D", "lf"},
             {"csi ? [1] l", "esc  >", "csi ? [1049] l", "csi  [23;0;0] t"},
         },
         {"line 120: hay"}},
        {"tmux",
         {
             {"csi ? [1049] h"},
             {"csi  [1;24] r"},
             {"csi > [0] c", "csi > [0] q"},
             // The lower pane scrolls inside its own region.
             {"csi  [13;23] r", "csi  [1;1] H", "csi  [6] S"},
             {"csi ? [7727] h"},
             {"csi  [32] m", "csi  [1] m", "print green"},
             {"csi ? [1049] l", "csi  [23;0;0] t", "print [exited]"},
         },
         {"[0] 0:bash*", "recording", "\\xE2\\x94\\x80\\xE2\\x94\\x80", "printf \"\\x5C033[1;32mgreen"}},
        {"bash",
         {
             {"csi ? [2004] h", "print bash-5.2# echo hello world", "exec \\x0D", "lf", "csi ? [2004] l"},
             // Going back in history rewrites the line in place.
             {"csi  [8] P", "print echo hello world"},
             {"print (reverse-i-search)`': "},
             {"csi  [7] m", "print alp", "csi  [27] m"},
             {"csi  [1] @"},
             {"csi  [0] H", "csi  [2] J"},
         },
         {"hello there", "alpha", "done"}},
    };
    return all;
}

class ParserRecordings : public ::testing::TestWithParam<Recording> {
protected:
    std::vector<uint8_t> bytes = readRecording(std::string(GetParam().name) + ".out");
};

TEST_P(ParserRecordings, ChunkingDoesNotChangeTheRecord) {
    ASSERT_FALSE(bytes.empty());
    const ParseResult whole = parseWhole(bytes);

    const ParseResult bytewise = parseInChunks(bytes, [] { return size_t{1}; });
    EXPECT_TRUE(sameCalls(whole.calls, bytewise.calls)) << "one byte per call";
    EXPECT_EQ(bytewise.endState, whole.endState);

    for (uint32_t seed : {1u, 2u, 3u, 7u, 42u, 1234u, 99991u, 0xC0FFEEu}) {
        const ParseResult split = parseSeeded(bytes, seed);
        EXPECT_TRUE(sameCalls(whole.calls, split.calls)) << "seed " << seed;
        EXPECT_EQ(split.endState, whole.endState) << "seed " << seed;
    }
}

TEST_P(ParserRecordings, RecordShowsWhatTheProgramMeant) {
    const ParseResult whole = parseWhole(bytes);

    // Every program here leaves the terminal with no sequence open.
    EXPECT_EQ(whole.endState, ParserState::ground);

    for (const Calls& run : GetParam().runs) {
        std::string shown;
        for (const std::string& call : run)
            shown += "\n  " + call;
        EXPECT_TRUE(containsRun(whole.calls, run)) << "missing run:" << shown;
    }

    const std::string text = printedText(whole.calls);
    for (const std::string& expected : GetParam().printed)
        EXPECT_NE(text.find(expected), std::string::npos) << "not printed: " << expected;

    // A control byte inside a print run means a sequence was cut short or not recognised.
    for (const std::string& call : whole.calls) {
        if (call.rfind("print ", 0) != 0) continue;
        for (const char* control : {"\\x0", "\\x1"})
            EXPECT_EQ(call.find(control), std::string::npos) << "control byte printed: " << call;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ParserRecordings, ::testing::ValuesIn(recordings()),
                         [](const ::testing::TestParamInfo<Recording>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace pallux
