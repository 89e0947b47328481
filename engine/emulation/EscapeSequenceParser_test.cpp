#include "engine/emulation/EscapeSequenceParser.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tests/support/RecordingParserHandler.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using Calls = std::vector<std::string>;
using test_support::RecordingParserHandler;
using test_support::bytesOf;

Calls parseChunks(const std::vector<std::string>& chunks, int64_t maximumOscBytes = 0x4100000) {
    EscapeSequenceParser parser(maximumOscBytes);
    RecordingParserHandler h;
    h.colonMask = [&] { return parser.parsColonMask(); };
    for (const auto& c : chunks)
        parser.parseBorrowed(bytesOf(c), h);
    return h.calls;
}

Calls parse(const std::string& bytes, int64_t maximumOscBytes = 0x4100000) {
    return parseChunks({bytes}, maximumOscBytes);
}

// The same calls however the bytes are split.
void expectChunkingInvariant(const std::string& bytes, int64_t maximumOscBytes = 0x4100000) {
    const Calls whole = parse(bytes, maximumOscBytes);
    std::vector<std::string> single;
    for (char c : bytes)
        single.emplace_back(1, c);
    EXPECT_EQ(parseChunks(single, maximumOscBytes), whole) << test_support::escapeBytes(bytesOf(bytes));
    for (size_t cut = 1; cut < bytes.size(); ++cut)
        ASSERT_EQ(parseChunks({bytes.substr(0, cut), bytes.substr(cut)}, maximumOscBytes), whole)
            << "cut at " << cut << " of " << test_support::escapeBytes(bytesOf(bytes));
}

std::string csiWithParameters(int n) {
    std::string s = "\x1b[";
    for (int i = 0; i < n; ++i)
        s += (i ? ";" : "") + std::to_string(i + 1);
    return s + "m";
}

TEST(EscapeSequenceParserTest, SplitsTextControlsAndSequences) {
    struct Case {
        const char* name;
        std::string input;
        Calls calls;
    };
    const Case cases[] = {
        {"text and controls",
         "ab\r\nc\x0b\x0c\x19",
         {"print ab", "exec \\x0D", "lf", "print c", "lf", "lf", "exec \\x19"}},
        {"cursor position", "\x1b[1;2H", {"csi  [1;2] H"}},
        {"private mode", "\x1b[?1049h", {"csi ? [1049] h"}},
        {"no digits is one zero", "\x1b[m\x1b[;5H", {"csi  [0] m", "csi  [0;5] H"}},
        {"intermediate", "\x1b[2 q", {"csi   [2] q"}},
        {"escape with intermediate",
         "\x1b(0\x1b"
         "7",
         {"esc ( 0", "esc  7"}},
        {"unknown escape final still dispatches", "\x1b(!X", {"esc (! X"}},
        {"saturation", "\x1b[99999m", {"csi  [65535] m"}},
        {"colon mask", "\x1b[38:2:1:2:3m", {"csi  [38;2;1;2;3] m mask=15"}},
        {"colon right after CSI is an error", "\x1b[:5m", {"print 5m"}},
        {"CAN abandons a CSI", "\x1b[12\x18x", {"exec \\x18", "print x"}},
        {"CAN drops an OSC", "\x1b]2;t\x18y", {"print y"}},
        {"8-bit controls are text in ground",
         "a\x9b"
         "b\x85",
         {"print a\\x9Bb\\x85"}},
        {"8-bit CSI after ESC",
         "\x1b\x9b"
         "1m",
         {"csi  [1] m"}},
        {"DEL inside a CSI is ignored", "\x1b[1\x7f;2H", {"csi  [1;2] H"}},
        {"NEL inside a CSI",
         "\x1b[1\x85"
         "A",
         {"exec \\x85", "print A"}},
        {"C0 inside a CSI executes",
         "\x1b[1\x08"
         "2H",
         {"exec \\x08", "csi  [12] H"}},
        {"C1 CSI restarts a CSI",
         "\x1b[5\x9b"
         "3A",
         {"csi  [3] A"}},
        {"prefix later in the parameters", "\x1b[1?2hZ", {"print Z"}},
        {"DCS string", "\x1bPxyz\x1b\\", {"dcs-hook  [0] x", "dcs-put yz", "dcs-unhook", "esc  \\x5C"}},
        {"PM holding UTF-8 prints nothing",
         "\x1b^caf\xc3\xa9 \x82\x9b\x1b\\after",
         {"esc  \\x5C", "print after"}},
        {"SOS ended by 8-bit ST",
         "\x1bXa\xc3\xa9\x9c"
         "b",
         {"print b"}},
        {"APC", "\x1b_Gi=1;AAAA\x1b\\", {"apc G i=1;AAAA", "esc  \\x5C"}},
        {"APC keeps 0x9C",
         "\x1b_Ga\x9c"
         "b\x07",
         {"apc G a\\x9Cb"}},
        {"empty APC dispatches nothing", "\x1b_\x1b\\", {"esc  \\x5C"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.input), c.calls) << c.name;
        expectChunkingInvariant(c.input);
    }
}

TEST(EscapeSequenceParserTest, DcsWithoutHandlerIsConsumed) {
    EscapeSequenceParser parser;
    RecordingParserHandler h;
    h.acceptDcs = false;
    parser.parseBorrowed(bytesOf("\x1bPxyz\x1b\\ok"), h);
    EXPECT_EQ(h.calls, (Calls{"esc  \\x5C", "print ok"}));
}

TEST(EscapeSequenceParserTest, TwentyFourParametersAtMost) {
    Calls expected24 = {"csi  [1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24] m"};
    EXPECT_EQ(parse(csiWithParameters(24)), expected24);
    EXPECT_EQ(parse(csiWithParameters(25) + "x"), Calls{"print x"});
    expectChunkingInvariant(csiWithParameters(25) + "x" + csiWithParameters(24));
    // A DCS with too many parameters gets no handler.
    EXPECT_EQ(parse("\x1bP" + csiWithParameters(25).substr(2) + "data\x1b\\"), Calls{"esc  \\x5C"});
}

TEST(EscapeSequenceParserTest, EndlessIntermediatesAreCappedAndIgnored) {
    const std::string many(EscapeSequenceParser::maximumIntermediates + 1, ' ');
    const std::string most(EscapeSequenceParser::maximumIntermediates, ' ');
    EXPECT_EQ(parse("\x1b[" + many + "q" + "z"), Calls{"print z"});
    EXPECT_EQ(parse("\x1b" + many + "F" + "z"), Calls{"print z"});
    EXPECT_EQ(parse("\x1bP" + many + "q..\x1b\\"), Calls{"esc  \\x5C"});
    EXPECT_EQ(parse("\x1b[" + most + "q").size(), 1u);
    // A million intermediates, split in small chunks, do not grow the parser.
    EscapeSequenceParser parser;
    RecordingParserHandler h;
    parser.parseBorrowed(bytesOf("\x1b["), h);
    const std::string block(4096, '!');
    for (int i = 0; i < 256; ++i)
        parser.parseBorrowed(bytesOf(block), h);
    parser.parseBorrowed(bytesOf("p"), h);
    EXPECT_TRUE(h.calls.empty());
    expectChunkingInvariant("\x1b[" + many + "q" + "\x1b[" + most + "q");
}

TEST(EscapeSequenceParserTest, ParseErrorsLogUnlessSilent) {
    EscapeSequenceParser parser;
    RecordingParserHandler h;
    h.silent = false;
    LogCapture log;
    parser.parseBorrowed(bytesOf("\x1b[:5m\x1b\xc3x"), h);
    EXPECT_EQ(log.take(), "Info: Pallux: Parsing error, state: Pallux.ParsingState\n"
                          "Info: Pallux: Parsing error, state: Pallux.ParsingState\n");
    EXPECT_EQ(h.calls, (Calls{"print 5mx"}));
    h.silent = true;
    parser.parseBorrowed(bytesOf("\x1b[:1m"), h);
    EXPECT_EQ(log.take(), "");
}

TEST(EscapeSequenceParserTest, OscTerminators) {
    struct Case {
        std::string input;
        Calls calls;
    };
    const Case cases[] = {
        {"\x1b]2;title\x07", {"osc 2;title \\x07"}},
        {"\x1b]2;title\x1b\\", {"osc 2;title \\x1B", "esc  \\x5C"}},
        {"\x1b]2;title\x9c", {"osc 2;title \\x9C"}},
        {"\x1b\x9d"
         "0;eight-bit\x07",
         {"osc 0;eight-bit \\x07"}},
        {"\x9d"
         "0;not in ground\x07",
         {"print \\x9D0;not in ground", "exec \\x07"}},
        {"\x1b]2;a\x01\x9d"
         "b\x07",
         {"osc 2;a\\x9Db ignored \\x07"}},
        // U+00DC is C3 9C: the 0x9C continues the character; a lone one after it ends the string.
        {"\x1b]2;\xc3\x9c\x07", {"osc 2;\\xC3\\x9C \\x07"}},
        {"\x1b]2;\xc3\x9c\x9cz", {"osc 2;\\xC3\\x9C \\x9C", "print z"}},
        // 8-bit introducers inside a payload are payload.
        {"\x1b]2;a\x9d\x9b"
         "b\x07",
         {"osc 2;a\\x9D\\x9Bb \\x07"}},
        // A C0 control is dropped from an ordinary payload and marks it; a status payload keeps it.
        {"\x1b]2;a\x01"
         "b\x07",
         {"osc 2;ab ignored \\x07"}},
        {"\x1b]7501;a\x01"
         "b\x1b\\",
         {"osc 7501;a\\x01b \\x1B"}},
        {"\x1b]75\x01"
         "01;x\x07",
         {"osc 7501;x ignored \\x07"}},
        // A status string ends only at ESC backslash; ESC and anything else drops it.
        {"\x1b]7501;ok\x1b\\z", {"osc 7501;ok \\x1B", "print z"}},
        {"\x1b]7501;no\x1bMz", {"esc  M", "print z"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.input), c.calls) << test_support::escapeBytes(bytesOf(c.input));
        expectChunkingInvariant(c.input);
    }
    // The UTF-8 rule holds across a chunk boundary between the lead byte and the 0x9C.
    EXPECT_EQ(parseChunks({"\x1b]2;\xc3", "\x9c\x07"}), Calls{"osc 2;\\xC3\\x9C \\x07"});
    EXPECT_EQ(parseChunks({"\x1b]7501;a\x1b", "\\"}), Calls{"osc 7501;a \\x1B"});
}

// A string read in place from a long chunk ends at its first stop, whichever of BEL, ESC, 0x9C or
// another control it is and wherever it falls: in the first bytes, on either side of a 16-byte
// block's edge, or past the first 64 bytes, where the scan goes on differently.
TEST(EscapeSequenceParserTest, OscStringsEndAtTheirFirstStopAtEveryLength) {
    const std::string after(40, 'z');
    struct Stop {
        std::string bytes;
        Calls calls; // after the payload's own call text
    };
    const Stop stops[] = {
        {"\x07", {" \\x07"}},
        {"\x1b\\", {" \\x1B", "esc  \\x5C"}},
        {"\x9c", {" \\x9C"}},
        // Another control is dropped and marks the string; BEL still ends it.
        {"\x01\x07", {" ignored \\x07"}},
    };
    const size_t lengths[] = {0, 1, 13, 14, 15, 29, 30, 31, 45, 61, 62, 63, 64, 77, 78, 79, 140};
    for (const size_t length : lengths) {
        std::string payload;
        for (size_t i = 0; i < length; ++i)
            payload += static_cast<char>('a' + i % 26);
        for (const Stop& stop : stops) {
            const std::string input = "\x1b]2;" + payload + stop.bytes + after;
            Calls expected = stop.calls;
            expected.front() = "osc 2;" + payload + expected.front();
            expected.push_back("print " + after);
            EXPECT_EQ(parse(input), expected)
                << "payload of " << length << ": " << test_support::escapeBytes(bytesOf(input));
        }
    }
}

TEST(EscapeSequenceParserTest, OscLimits) {
    EXPECT_EQ(parse("\x1b]2;0123456\x07", 9), Calls{"osc 2;0123456 \\x07"});
    EXPECT_EQ(parse("\x1b]2;01234567\x07", 9), Calls{"osc 2;0123456 limit \\x07"});
    // Past the limit a 0x9C is data; only BEL or ESC ends the string.
    EXPECT_EQ(parse("\x1b]2;01234567\x9c"
                    "more\x07z",
                    9),
              (Calls{"osc 2;0123456 limit \\x07", "print z"}));
    // A status string keeps its prefix and last four bytes, and a 0x9C then ends it...
    EXPECT_EQ(parse("\x1b]7501;abcdefgh\x9cz", 9), (Calls{"osc 7501;efgh limit \\x9C", "print z"}));
    // ...unless the tail ends inside a UTF-8 sequence.
    EXPECT_EQ(parse("\x1b]7501;abcdefg\xc3\x9c\x07", 9), (Calls{"osc 7501;fg\\xC3\\x9C limit \\x07"}));
    // The status limit is 4092 bytes whatever the configured maximum.
    const std::string longStatus = "7501;" + std::string(5000, 'x');
    EXPECT_EQ(parse("\x1b]" + longStatus + "\x1b\\"), (Calls{"osc 7501;xxxx limit \\x1B", "esc  \\x5C"}));
    for (const char* input : {"\x1b]2;01234567\x9c"
                              "more\x07z",
                              "\x1b]7501;abcdefgh\x9cz", "\x1b]7501;abcdefg\xc3\x9c\x07"})
        expectChunkingInvariant(input, 9);
    // A negative maximum is taken as 0.
    EXPECT_EQ(EscapeSequenceParser(-4).maximumOscBytes(), 0);
}

TEST(EscapeSequenceParserTest, ApcLimitIsExact) {
    const size_t limit = EscapeSequenceParser::maximumApcBytes;
    for (size_t size : {limit, limit + 1}) {
        std::string input = "\x1b_G";
        input.append(size - 1, 'A');
        input += "\x07";
        EscapeSequenceParser parser;
        RecordingParserHandler h;
        parser.parseBorrowed(bytesOf(input), h);
        EXPECT_EQ(h.calls.size(), size == limit ? 1u : 0u) << size;
    }
}

// Counts the runs a DCS string arrives in.
struct CountingDcs : DcsHandler {
    std::vector<std::string> events;
    void hook(std::span<const uint8_t> collect, const CsiParameters& pars, uint8_t flag) override {
        events.push_back("hook " + test_support::escapeBytes(collect) + " " + test_support::describe(pars) + " " +
                         std::string(1, static_cast<char>(flag)));
    }
    void put(std::span<const uint8_t> data) override {
        events.push_back("put " + test_support::escapeBytes(data));
    }
    void unhook() override { events.push_back("unhook"); }
};

struct CountingHandler : RecordingParserHandler {
    std::shared_ptr<CountingDcs> dcs = std::make_shared<CountingDcs>();
    std::shared_ptr<DcsHandler> dispatchDcs(std::span<const uint8_t>, uint8_t,
                                            const CsiParameters&) override {
        return dcs;
    }
};

std::vector<std::string> dcsEvents(const std::vector<std::string>& chunks, Calls* calls = nullptr) {
    EscapeSequenceParser parser;
    CountingHandler h;
    for (const auto& c : chunks)
        parser.parseBorrowed(bytesOf(c), h);
    if (calls) *calls = h.calls;
    return h.dcs->events;
}

TEST(EscapeSequenceParserTest, DcsStringsReachTheirHandlerInRuns) {
    using E = std::vector<std::string>;
    EXPECT_EQ(dcsEvents({"\x1bP$qm\x1b\\"}), (E{"hook $ 0 q", "put m", "unhook"}));
    EXPECT_EQ(dcsEvents({"\x1bP1;2$qab", "cd\x1b\\"}), (E{"hook $ 1;2 q", "put ab", "put cd", "unhook"}));
    EXPECT_EQ(dcsEvents({"\x1bPqab\x7f"
                         "cd\x9c"}),
              (E{"hook  0 q", "put ab", "put cd", "unhook"}));
    EXPECT_EQ(dcsEvents({"\x1bPq\xe9\xa0#\x9c"}), (E{"hook  0 q", "put \\xE9\\xA0#", "unhook"}));

    Calls calls;
    EXPECT_EQ(dcsEvents({"\x1bPqab\x1a"
                         "cd"},
                        &calls),
              (E{"hook  0 q"}));
    EXPECT_EQ(calls, (Calls{"exec \\x1A", "print cd"}));
    EXPECT_EQ(dcsEvents({"\x1bPqab\x85"
                         "cd"},
                        &calls),
              (E{"hook  0 q"}));
    EXPECT_EQ(calls, (Calls{"exec \\x85", "print cd"}));
    // SOS hands over what came so far, without an unhook.
    EXPECT_EQ(dcsEvents({"\x1bPqab\x98"
                         "x\x9cz"},
                        &calls),
              (E{"hook  0 q", "put ab"}));
    EXPECT_EQ(calls, Calls{"print z"});
}

// Records the printable ASCII prefix the parser reports for the runs it scanned.
struct PrefixRecordingHandler : RecordingParserHandler {
    bool printScanned(std::span<const uint8_t> run, size_t asciiPrefix) override {
        add("scanned " + std::to_string(asciiPrefix) + " " + test_support::escapeBytes(run));
        return printHolds;
    }
};

// The print path takes the reported prefix for printable ASCII without looking at it: a prefix that
// ran past DEL or a UTF-8 lead byte would print them as characters of their own.
TEST(EscapeSequenceParserTest, ScannedPrintRunsReportTheirPrintableAsciiPrefix) {
    const struct {
        std::vector<std::string> chunks;
        Calls calls;
    } cases[] = {
        {{"abc\x1b[mz\x1b[m"}, {"scanned 3 abc", "csi  [0] m", "print z", "csi  [0] m"}},
        {{"\xc3\x1b[m"}, {"print \\xC3", "csi  [0] m"}},
        {{"ab\r"}, {"scanned 2 ab", "exec \\x0D"}},
        {{"caf\xc3\xa9!\n"}, {"scanned 3 caf\\xC3\\xA9!", "lf"}},
        {{"x\x7fy\n"}, {"scanned 1 x\\x7Fy", "lf"}},
        {{"\xe2\x82\xac"}, {"scanned 0 \\xE2\\x82\\xAC"}},
        {{"\x7f"}, {"scanned 0 \\x7F"}},
        // A run at the chunk's end is scanned as one before a control.
        {{"ab", "cd\x07"}, {"scanned 2 ab", "scanned 2 cd", "exec \\x07"}},
        {{"ab\xc3", "\xa9"}, {"scanned 2 ab\\xC3", "scanned 0 \\xA9"}},
    };
    for (const auto& c : cases) {
        EscapeSequenceParser parser;
        PrefixRecordingHandler h;
        for (const auto& chunk : c.chunks)
            parser.parseBorrowed(bytesOf(chunk), h);
        EXPECT_EQ(h.calls, c.calls) << test_support::escapeBytes(bytesOf(c.chunks.front()));
    }
}

// Runs with room after them in the chunk are scanned 16 bytes at a time: the prefix and the run are
// the same wherever in or past those blocks the run ends, and whatever ends the prefix (a control,
// DEL, a UTF-8 lead or continuation byte).
TEST(EscapeSequenceParserTest, ScannedPrefixesOfRunsWithRoomAfterThem) {
    const uint8_t ends[] = {0x1B, 0x0D, 0x7F, 0xC3, 0x80, 0xFF};
    for (size_t length = 2; length <= 40; ++length) {
        for (const uint8_t end : ends) {
            for (size_t at = 0; at < length; ++at) {
                std::string run(length, 'a');
                run[at] = static_cast<char>(end);
                const std::string input = run + "\x1b[m" + std::string(40, 'z') + "\x1b[m";
                size_t prefix = 0;
                while (prefix < run.size() && uint8_t(run[prefix]) >= 0x20 && uint8_t(run[prefix]) <= 0x7E)
                    ++prefix;
                size_t runEnd = 0;
                while (runEnd < run.size() && uint8_t(run[runEnd]) >= 0x20)
                    ++runEnd;
                if (runEnd < 2) continue; // one character before a control is printed unscanned
                EscapeSequenceParser parser;
                PrefixRecordingHandler h;
                parser.parseBorrowed(bytesOf(input), h);
                ASSERT_FALSE(h.calls.empty());
                ASSERT_EQ(h.calls.front(), "scanned " + std::to_string(prefix) + " " +
                                               test_support::escapeBytes(bytesOf(run.substr(0, runEnd))))
                    << "length " << length << " end " << int(end) << " at " << at;
            }
        }
    }
}

// Resets the parser when it sees ESC c, as the terminal's RIS does.
struct ResettingHandler : RecordingParserHandler {
    EscapeSequenceParser* parser = nullptr;
    void dispatchEsc(std::span<const uint8_t> collect, uint8_t code) override {
        RecordingParserHandler::dispatchEsc(collect, code);
        if (code == 'c') parser->reset(*this);
    }
};

TEST(EscapeSequenceParserTest, ResetDuringAChunkWinsAtItsEnd) {
    EscapeSequenceParser parser;
    ResettingHandler h;
    h.parser = &parser;
    parser.parseBorrowed(bytesOf("\x1b"
                                 "cafter\x1b[12"),
                         h);
    EXPECT_EQ(parser.currentState(), ParserState::ground);
    parser.parseBorrowed(bytesOf("m"), h);
    EXPECT_EQ(h.calls, (Calls{"esc  c", "print afterm"}));
    EXPECT_EQ(parser.resetSerial(), 1);

    // Outside a call a reset just returns to ground.
    parser.parseBorrowed(bytesOf("\x1b]2;x"), h);
    EXPECT_EQ(parser.currentState(), ParserState::oscString);
    parser.reset(h);
    EXPECT_EQ(parser.currentState(), ParserState::ground);
    EXPECT_EQ(parser.resetSerial(), 1);
}

// Feeds more bytes from inside a handler.
struct FeedingHandler : RecordingParserHandler {
    EscapeSequenceParser* parser = nullptr;
    void dispatchExecute(uint8_t code) override {
        RecordingParserHandler::dispatchExecute(code);
        if (code == 0x05) parser->parseBorrowed(bytesOf("\x1b[1mreply"), *this);
    }
};

TEST(EscapeSequenceParserTest, BytesFedFromAHandlerFollowTheChunk) {
    EscapeSequenceParser parser;
    FeedingHandler h;
    h.parser = &parser;
    parser.parseBorrowed(bytesOf("a\x05"
                                 "b\x1b["),
                         h);
    parser.parseBorrowed(bytesOf("2J"), h);
    // The nested bytes come after the rest of the outer chunk, which left a CSI open.
    EXPECT_EQ(h.calls, (Calls{"print a", "exec \\x05", "print b", "csi  [1] m", "print reply2J"}));
}

// Throws from inside a handler, as an allocation failure would.
struct ThrowingHandler : RecordingParserHandler {
    void dispatchExecute(uint8_t code) override {
        RecordingParserHandler::dispatchExecute(code);
        if (code == 0x05) throw std::runtime_error("handler failed");
    }
};

TEST(EscapeSequenceParserTest, AThrowingHandlerLeavesTheParserUsable) {
    EscapeSequenceParser parser;
    ThrowingHandler h;
    // The control inside the CSI throws; the CSI collected so far survives and completes later.
    EXPECT_THROW(parser.parseBorrowed(bytesOf("\x1b[1\x05"), h), std::runtime_error);
    parser.parseBorrowed(bytesOf(";2Hhi"), h);
    EXPECT_EQ(h.calls, (Calls{"exec \\x05", "csi  [1;2] H", "print hi"}));
}

TEST(EscapeSequenceParserTest, OnlyAResetDropsTheReadingPutback) {
    EscapeSequenceParser parser;
    RecordingParserHandler h;
    // An escape has what the print path holds printed, not dropped.
    parser.parseBorrowed(bytesOf("\x1b[m\x1b"
                                 "7"),
                         h);
    EXPECT_EQ(h.putbackClears, 0);
    parser.reset(h);
    EXPECT_EQ(h.putbackClears, 1);
}

// The print path keeps an unfinished UTF-8 sequence at the end of a run; whatever interrupts the
// runs after that (a control, an escape, in this chunk or a later one) first has it printed, once.
TEST(EscapeSequenceParserTest, AHeldSequenceIsFlushedBeforeWhatInterruptsThePrintRuns) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        Calls expected;
    };
    const Case cases[] = {
        {"line feed", {"ab\n"}, {"print ab", "flush", "lf"}},
        {"one flush for several controls",
         {"ab\r\n\x07"},
         {"print ab", "flush", "exec \\x0D", "lf", "exec \\x07"}},
        {"CSI", {"ab\x1b[m"}, {"print ab", "flush", "csi  [0] m"}},
        {"ESC",
         {"ab\x1b"
          "E"},
         {"print ab", "flush", "esc  E"}},
        {"OSC", {"ab\x1b]2;t\x07"}, {"print ab", "flush", "osc 2;t \\x07"}},
        {"CAN", {"ab\x18"}, {"print ab", "flush", "exec \\x18"}},
        {"in the next chunk", {"ab", "\r"}, {"print ab", "flush", "exec \\x0D"}},
        {"print runs in between", {"ab", "cd", "\r"}, {"print abcd", "flush", "exec \\x0D"}},
        {"nothing after the run", {"ab"}, {"print ab"}},
    };
    for (const Case& c : cases) {
        EscapeSequenceParser parser;
        RecordingParserHandler h;
        h.printHolds = true;
        for (const auto& chunk : c.chunks)
            parser.parseBorrowed(bytesOf(chunk), h);
        EXPECT_EQ(h.calls, c.expected) << c.name;
    }

    // Runs that hold nothing, and a reset, leave nothing to flush.
    EscapeSequenceParser parser;
    RecordingParserHandler h;
    parser.parseBorrowed(bytesOf("ab\r"), h);
    h.printHolds = true;
    parser.parseBorrowed(bytesOf("cd"), h);
    parser.reset(h);
    parser.parseBorrowed(bytesOf("\r"), h);
    EXPECT_EQ(h.calls, (Calls{"print ab", "exec \\x0D", "print cd", "exec \\x0D"}));
}

// The calls with the colon mask shown for SGR, the one sequence that reads it.
Calls parseShowingSgrMasks(const std::vector<std::string>& chunks) {
    struct Recorder : RecordingParserHandler {
        const EscapeSequenceParser* parser = nullptr;
        void dispatchCsi(uint8_t code, const CsiParameters& pars, std::span<const uint8_t> collect) override {
            colonMask = nullptr;
            if (code == 'm') colonMask = [this] { return parser->parsColonMask(); };
            RecordingParserHandler::dispatchCsi(code, pars, collect);
        }
    };
    EscapeSequenceParser parser;
    Recorder h;
    h.parser = &parser;
    for (const auto& c : chunks)
        parser.parseBorrowed(bytesOf(c), h);
    return h.calls;
}

// A CSI that lies whole in a chunk is read in one pass; fed a byte at a time, every sequence goes
// through the state table instead. Both must give the same calls, parameters and colon masks,
// whatever the sequence: markers, colons, saturated values, too many parameters or intermediates,
// bytes out of place, and sequences cut by the chunk's end.
TEST(EscapeSequenceParserTest, WholeSequencesReadInOnePassMatchTheStateTable) {
    // Bytes that may follow the parameters or the final byte.
    // clang-format off
    const std::vector<std::string> pieces = {
        "0", "65535", "65536", "999999999999", "0000000000000000000000065534", "99999999999999999999999",
        ";", ":", "?", ">", " ", "$", "\x7F", "\x05", "\x1B", "\x9B", "m", "x", "\xC3\xA9", "\x1B[", "\x1B[m",
        "text", "a longer run of text than 16", "two\r\nlines\n",
    };
    // clang-format on
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        std::string input;
        while (input.size() < 400) {
            input += "\x1B[";
            // Mostly well-formed: a marker now and then, parameters, sometimes an intermediate.
            if (random() % 4 == 0) input += char("<=>?"[random() % 4]);
            const uint32_t parameters = random() % 8 == 0 ? 20 + random() % 8 : random() % 6;
            for (uint32_t i = 0; i < parameters; ++i) {
                if (i) input += random() % 3 ? ';' : ':';
                const uint32_t range = random() % 6 == 0 ? 100000000u : 300u;
                if (random() % 5) input += std::to_string(random() % range);
            }
            if (random() % 5 == 0) input += char(0x20 + random() % 16);
            if (random() % 3 == 0) input += pieces[random() % pieces.size()];
            input += char(0x40 + random() % 0x3F);
            if (random() % 2) input += pieces[random() % pieces.size()];
        }
        const Calls whole = parseShowingSgrMasks({input});
        std::vector<std::string> single;
        for (char c : input)
            single.emplace_back(1, c);
        ASSERT_EQ(parseShowingSgrMasks(single), whole)
            << "seed " << seed << ": " << test_support::escapeBytes(bytesOf(input));
        // Cut anywhere, a sequence is finished by the table in the next chunk.
        const size_t cut = random() % input.size();
        ASSERT_EQ(parseShowingSgrMasks({input.substr(0, cut), input.substr(cut)}), whole)
            << "seed " << seed << " cut " << cut;
    }
}

TEST(EscapeSequenceParserTest, WholeOscStringsReadInPlaceMatchTheStateTable) {
    // Payload pieces and terminators, with the controls, 8-bit bytes and prefixes that the string
    // state treats on their own.
    // clang-format off
    const std::vector<std::string> pieces = {
        "8;;", "8;id=1;", "2;", "7501;", "75", "01;", "file://host/a", "x", ";", "\xC3\xA9", "\xC3",
        "\x9C", "\x9D", "\x01", "\x7F", "0123456789",
    };
    const std::vector<std::string> ends = {"\x07", "\x1B\\", "\x1B", "\x1BM", "\x18", "\x1A", "\x9C", ""};
    // clang-format on
    for (const int64_t limit : {int64_t(0x4100000), int64_t(12)}) {
        for (uint32_t seed = 1; seed <= 200; ++seed) {
            std::mt19937 random(seed);
            std::string input;
            while (input.size() < 300) {
                input += random() % 8 ? "\x1B]" : "\x1B\x9D";
                for (uint32_t i = random() % 5; i > 0; --i)
                    input += pieces[random() % pieces.size()];
                input += ends[random() % ends.size()];
                if (random() % 3 == 0) input += "text";
            }
            const Calls whole = parse(input, limit);
            std::vector<std::string> single;
            for (char c : input)
                single.emplace_back(1, c);
            ASSERT_EQ(parseChunks(single, limit), whole)
                << "seed " << seed << ": " << test_support::escapeBytes(bytesOf(input));
            const size_t cut = random() % input.size();
            ASSERT_EQ(parseChunks({input.substr(0, cut), input.substr(cut)}, limit), whole)
                << "seed " << seed << " cut " << cut;
        }
    }
}

// Sequences of the common shape are read in a window of bytes after the "[" when enough of the
// chunk follows; every length around the window's end, runs of empty parameters around the most a
// sequence may have, and every place of the chunk's end near the sequence must give what the state
// table gives.
TEST(EscapeSequenceParserTest, CommonSequencesAtTheEdgesOfTheirWindowMatchTheStateTable) {
    std::vector<std::string> parameterLists;
    for (size_t length = 0; length <= 40; ++length) {
        for (const std::string_view cycle : {";", ":;", ";;:"}) {
            // Digits with a separator after every pair; for odd lengths a ":" first, which makes the
            // sequence an error.
            std::string parameters = length % 2 ? ":" : "";
            for (size_t i = 0; parameters.size() < length; ++i)
                parameters += i % 3 == 2 ? cycle[i / 3 % cycle.size()] : char('1' + i % 9);
            parameterLists.push_back(parameters);
        }
        parameterLists.push_back(std::string(length, ';'));
        parameterLists.push_back("1" + std::string(length, ':'));
    }
    for (const std::string& parameters : parameterLists) {
        for (const char final : {'m', 'H'}) {
            for (size_t after = 0; after <= 48; after += 6) {
                const std::string input = "a\x1B[" + parameters + final + std::string(after, 'z');
                std::vector<std::string> single;
                for (char c : input)
                    single.emplace_back(1, c);
                ASSERT_EQ(parseShowingSgrMasks({input}), parseShowingSgrMasks(single))
                    << test_support::escapeBytes(bytesOf(input));
            }
        }
    }
}

TEST(TransitionTableTest, SharedTableHasTheLayout) {
    const TransitionTable& t = EscapeSequenceParser::sharedVt500Table();
    EXPECT_EQ(&t, &EscapeSequenceParser::sharedVt500Table());
    auto entry = [&](ParserState s, uint8_t b) { return t.entry(s, b); };
    auto make = [](ParserAction a, ParserState s) { return uint8_t(uint8_t(a) << 4 | uint8_t(s)); };
    EXPECT_EQ(entry(ParserState::escape, '['), make(ParserAction::clear, ParserState::csiEntry));
    EXPECT_EQ(entry(ParserState::csiParam, ':'), make(ParserAction::param, ParserState::csiParam));
    EXPECT_EQ(entry(ParserState::csiEntry, ':'), make(ParserAction::error, ParserState::ground));
    EXPECT_EQ(entry(ParserState::oscString, 0x1b), make(ParserAction::stringEnd, ParserState::ground));
    EXPECT_EQ(entry(ParserState::dcsPassthrough, 0x9c), make(ParserAction::dcsUnhook, ParserState::ground));
    EXPECT_EQ(entry(ParserState::csiEntry, 0xff), entry(ParserState::csiEntry, 0xa0));
    EXPECT_EQ(entry(ParserState::programStatusEscape, 0xa0),
              make(ParserAction::escDispatch, ParserState::ground));
    EXPECT_EQ(TransitionTable::index(ParserState::programStatusEscape, 0xff), 4000u);
}

TEST(EscapeSequenceParserTest, Utf8ContinuationTest) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool expects;
    };
    const Case cases[] = {
        {{}, false},
        {{'a'}, false},
        {{0xC3}, true},
        {{0xC1}, false},
        {{0xE2, 0x82}, true},
        {{0xC3, 0xA9}, false},
        {{0xF0, 0x9F, 0x98}, true},
        {{0xE2, 0x82, 0xAC}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeSequenceParser::stringExpectsUTF8Continuation(c.bytes), c.expects);
    EXPECT_TRUE(EscapeSequenceParser::isProgramStatusOsc(bytesOf("7501;")));
    EXPECT_FALSE(EscapeSequenceParser::isProgramStatusOsc(bytesOf("7501")));
    EXPECT_FALSE(EscapeSequenceParser::isProgramStatusOsc(bytesOf("7502;x")));
}

} // namespace
} // namespace pallux
