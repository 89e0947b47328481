/*
 * Feeds escape sequences to a terminal and compares what it sends back to its host, byte for byte
 * and in order. Most tests are tables whose rows each build a fresh fixture, so a mode or margin
 * set by one row can't reach the next, and an empty reply list means the request must be met with
 * silence. The host records replies in one growing list, which has to be emptied before an
 * exchange is measured. Reports that the terminal sends unasked are provoked by calling its
 * methods directly, with the matching mode switched on through the test access class.
 */
#include <gtest/gtest.h>

#include <climits>
#include <regex>
#include <set>
#include <sstream>

#include "engine/emulation/PalluxBuildInfo.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TerminalTestAccess.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using test_support::optionsOfSize;
using test_support::TerminalFixture;
using test_support::ESC;
using test_support::CSI;
using test_support::ST;

// Everything sent to the child while `input` is read.
std::vector<std::string> repliesTo(TerminalFixture& f, std::string_view input) {
    // Replies left from earlier feeds would otherwise be counted with this one. The list is
    // returned by value, so a later feed on the same fixture doesn't change a result already
    // taken.
    f.host->sent.clear();
    f.feed(input);
    return f.host->sent;
}

// Everything logged while `input` is read.
std::string logOf(TerminalFixture& f, std::string_view input) {
    // Logging is on just for this feed and is silenced again after it. The capture has to exist
    // before the feed, as it collects what is written during its lifetime.
    f.t().setSilentLog(false);
    LogCapture log;
    f.feed(input);
    f.t().setSilentLog(true);
    return log.text();
}

// The digits are upper case because the terminal's replies are, so results can be compared as
// plain strings.
std::string hexOf(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // The cast comes first because a plain char may be signed: a byte of 0x80 or more would
        // shift to a negative index. For 0x7F the two lines add '7' and then 'F'.
        out += digits[static_cast<uint8_t>(c) >> 4];
        out += digits[static_cast<uint8_t>(c) & 15];
    }
    return out;
}

// Reads two digits at a time and turns each pair into a byte. An odd last digit is dropped, so a
// single digit gives an empty string, and a pair that doesn't start with a hex digit makes
// std::stoi throw.
std::string unhex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// ---- Device attributes

TEST(TerminalReportsDeviceAttributes, AnswersByTerminalNameAndIntermediates) {
    struct Case {
        std::string termName;
        bool sixel;
        std::string input;
        std::vector<std::string> replies;
    };
    // The 4 after 65 is there because sixel reporting is on; the "xterm" row turns it off and
    // expects the same list without it.
    const std::string da1 = CSI + "?65;4;1;2;6;21;22;17;28c";
    // A missing parameter, a 0 and ESC Z all lead to the same primary answer, while a non-zero
    // parameter gets none. The name picks the primary answer, and "vt100" shows the two kinds are
    // independent: it is silent on the plain request but answers the one with ">".
    const Case cases[] = {
        {"xterm-256color", true, CSI + "c", {da1}},
        {"xterm-256color", true, CSI + "0c", {da1}},
        {"xterm-256color", true, ESC + "Z", {da1}},
        {"xterm", false, CSI + "c", {CSI + "?65;1;2;6;21;22;17;28c"}},
        {"screen-256color", true, CSI + "c", {CSI + "?1;2c"}},
        {"rxvt-unicode-256color", true, CSI + "c", {CSI + "?1;2c"}},
        {"linux", true, CSI + "c", {CSI + "?6c"}},
        {"vt100", true, CSI + "c", {}},
        {"vt100", true, CSI + ">c", {CSI + ">65;20;1c"}},
        {"xterm-256color", true, CSI + ">0c", {CSI + ">65;20;1c"}},
        {"xterm-256color", true, CSI + "1c", {}},
        {"xterm-256color", true, CSI + ">1c", {}},
        {"xterm-256color", true, CSI + "=c", {}},
    };
    for (const auto& c : cases) {
        // The name and the sixel flag have to be in the options before the fixture is built from
        // them.
        TerminalOptions options = optionsOfSize(20, 5);
        options.termName = c.termName;
        options.enableSixelReported = c.sixel;
        TerminalFixture f(options);
        // Dropping the first byte keeps the raw ESC out of the failure message.
        EXPECT_EQ(repliesTo(f, c.input), c.replies) << c.termName << " " << c.input.substr(1);
    }
}

TEST(TerminalReportsDeviceAttributes, NonZeroParameterIsLogged) {
    TerminalFixture f;
    // The brackets hold the parameters and the text after "and" is the intermediate. There is none
    // here, which leaves a space before the newline.
    EXPECT_EQ(logOf(f, CSI + "1c"), "Info: SendDeviceAttributes got [1] and \n");
    EXPECT_EQ(logOf(f, CSI + ">1;2c"), "Info: SendDeviceAttributes got [1, 2] and >\n");
    EXPECT_EQ(logOf(f, CSI + "c"), "");
}

// Only the replies that follow the 7/8-bit choice change with it.
TEST(TerminalReportsDeviceAttributes, EightBitIntroducersAfterS8C1T) {
    TerminalFixture f;
    // From here the terminal may open replies with the single bytes 0x9b and 0x90 and close them
    // with 0x9c. The requests stay in their 7-bit form, since the switch concerns what is sent.
    f.feed(ESC + " G");
    EXPECT_EQ(repliesTo(f, CSI + ">c"), std::vector<std::string>{"\x9b>65;20;1c"});
    // The literal is split because a hex escape takes in as many hex digits as follow: unsplit,
    // the 0 would become part of the escape.
    EXPECT_EQ(repliesTo(f, CSI + "5n"), std::vector<std::string>{"\x9b"
                                                                 "0n"});
    EXPECT_EQ(repliesTo(f, "\x1bP$qt\x1b\\"), std::vector<std::string>{"\x90"
                                                                       "1$r5t\x9c"});
    EXPECT_EQ(repliesTo(f, CSI + "?63;2n"), std::vector<std::string>{"\x90"
                                                                     "2!~0000\x9c"});
    const auto version = repliesTo(f, CSI + ">q");
    ASSERT_EQ(version.size(), 1u);
    // The version reply and the capability reply below keep ESC P and the two-byte terminator even
    // in 8-bit mode.
    EXPECT_TRUE(version[0].starts_with(ESC + "P>|")) << version[0];
    EXPECT_TRUE(version[0].ends_with(ST));
    EXPECT_EQ(repliesTo(f, "\x1bP+q5463\x1b\\"), std::vector<std::string>{ESC + "P1+r5463" + ST});
    // Going back to 7 bits must take effect on the next reply.
    f.feed(ESC + " F");
    EXPECT_EQ(repliesTo(f, CSI + ">c"), std::vector<std::string>{CSI + ">65;20;1c"});
}

// ---- Device status

TEST(TerminalReportsDeviceStatus, FixedAnswers) {
    struct Case {
        std::string input;
        std::vector<std::string> replies;
    };
    // In the ?63 rows the second parameter comes back in the reply, 7 for 7 and 0 when it is
    // missing. Requests the terminal doesn't know, and known numbers behind the wrong prefix such
    // as >5n, get silence and not an error reply.
    const Case cases[] = {
        {CSI + "5n", {CSI + "0n"}},
        {CSI + "7n", {}},
        {CSI + "?15n", {CSI + "?10n"}},
        {CSI + "?25n", {CSI + "?21n"}},
        {CSI + "?26n", {CSI + "?27;1;0;0n"}},
        {CSI + "?55n", {CSI + "?53n"}},
        {CSI + "?56n", {CSI + "?57;1n"}},
        {CSI + "?62n", {CSI + "0*{"}},
        {CSI + "?63n", {ESC + "P0!~0000" + ST}},
        {CSI + "?63;7n", {ESC + "P7!~0000" + ST}},
        {CSI + "?75n", {CSI + "?70n"}},
        {CSI + "?85n", {CSI + "?83n"}},
        {CSI + "?996n", {CSI + "?997;1n"}},
        {CSI + "?998n", {CSI + "?999;1n"}},
        {CSI + "?5n", {}},
        {CSI + "?999n", {}},
        {CSI + ">5n", {}},
        {CSI + ">6n", {}},
    };
    for (const auto& c : cases) {
        TerminalFixture f;
        EXPECT_EQ(repliesTo(f, c.input), c.replies) << c.input.substr(1);
    }
}

TEST(TerminalReportsDeviceStatus, CursorPositionInBothForms) {
    struct Case {
        const char* name;
        bool originMode, marginMode;
        // 0-based region rows and margin columns; -1 leaves them full.
        int top, bottom, left, right;
        // Column first, then row, both counted from 0, whereas the replies give the row first and
        // count from 1: {3, 2} is reported as 3;4.
        Position cursor;
        std::string cpr, decxcpr;
    };
    // With origin and margin mode on, a region top of 4 and a left margin of 5, cursor {7, 6}
    // reports row 6 - 4 + 1 = 3 and column 7 - 5 + 1 = 3. Results below 1 are raised to 1: column
    // 2 with margin 5 would give -2. The pending-wrap cursor sits at column 20 of 20, which would
    // count as 21 and is held at 20. With origin mode alone, the plain form still subtracts the
    // left margin and the "?" form doesn't.
    const Case cases[] = {
        {"plain", false, false, -1, -1, -1, -1, {3, 2}, "3;4R", "?3;4;1R"},
        {"pending wrap reports the last column", false, false, -1, -1, -1, -1, {20, 0}, "1;20R", "?1;20;1R"},
        {"region ignored without origin mode", false, false, 4, 8, -1, -1, {0, 4}, "5;1R", "?5;1;1R"},
        {"origin mode counts from the region top", true, false, 4, 8, -1, -1, {0, 4}, "1;1R", "?1;1;1R"},
        {"margins count in origin and margin mode", true, true, 4, 8, 5, 15, {7, 6}, "3;3R", "?3;3;1R"},
        {"DECXCPR needs margin mode for the left offset",
         true,
         false,
         0,
         4,
         5,
         15,
         {7, 1},
         "2;3R",
         "?2;8;1R"},
        {"margins without origin mode are ignored", false, true, -1, -1, 5, 15, {7, 1}, "2;8R", "?2;8;1R"},
        {"a column left of the margin stays at 1", true, true, -1, -1, 5, 15, {2, 0}, "1;1R", "?1;1;1R"},
        {"a cursor above the region reports row 1", true, false, 3, 4, -1, -1, {0, 1}, "1;1R", "?1;1;1R"},
    };
    for (const auto& c : cases) {
        TerminalFixture f;
        if (c.top >= 0) {
            f.b().setScrollTop(c.top);
            f.b().setScrollBottom(c.bottom);
        }
        if (c.left >= 0) {
            f.b().setMarginLeft(c.left);
            f.b().setMarginRight(c.right);
        }
        TerminalTestAccess::setMarginMode(f.t(), c.marginMode);
        TerminalTestAccess::setOriginMode(f.t(), c.originMode);
        // The cursor is placed last, so that no step of the setup can move it off the cell under
        // test.
        f.moveTo(c.cursor.col, c.cursor.row);
        // Both forms are asked of one fixture, so the first reply must leave the cursor where it
        // was.
        EXPECT_EQ(repliesTo(f, CSI + "6n"), std::vector<std::string>{CSI + c.cpr}) << c.name;
        EXPECT_EQ(repliesTo(f, CSI + "?6n"), std::vector<std::string>{CSI + c.decxcpr}) << c.name;
    }
}

// ---- Version

TEST(TerminalReportsVersion, IdentityFromBuildValues) {
    struct Case {
        std::string tag, branch, version, identity;
    };
    // One leading v is taken off the tag, the branch follows a "-" and the version a "+", and each
    // part is left out together with its separator when it is empty. A version of "unknown" counts
    // as empty. Control bytes and non-ASCII bytes are removed, and before the v is looked for: ESC
    // followed by v2 becomes 2.
    const Case cases[] = {
        {"v0.1.0", "", "v0.1.0", "Pallux 0.1.0+v0.1.0:"},
        {"v0.1.0", "", "unknown", "Pallux 0.1.0:"},
        {"0.2", "main", "1a2b3c4", "Pallux 0.2-main+1a2b3c4:"},
        {"v", "", "", "Pallux:"},
        {"v1\x01.0\x7f", "fix\tes", "ab\ncd\xc3\xa9", "Pallux 1.0-fixes+abcd:"},
        {"\x1bv2", "", "", "Pallux 2:"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Terminal::xtVersionIdentity(c.tag, c.branch, c.version), c.identity) << c.identity;

    const std::string longVersion(300, 'x');
    // The text is cut to 255 bytes before the colon is added. "Pallux+" takes 7, so 248 of the 300
    // x's remain and the whole identity is 256 bytes long.
    const std::string identity = Terminal::xtVersionIdentity("", "", longVersion);
    EXPECT_EQ(identity, ("Pallux+" + longVersion).substr(0, 255) + ":");
}

TEST(TerminalReportsVersion, BuildValuesAreFilledIn) {
    // regex_match has to cover the whole string, so a suffix after the third number fails the
    // test.
    EXPECT_TRUE(std::regex_match(std::string(PalluxBuildInfo::tag), std::regex("v[0-9]+\\.[0-9]+\\.[0-9]+")))
        << PalluxBuildInfo::tag;
    EXPECT_TRUE(PalluxBuildInfo::branch.empty());
    // Either the word "unknown" or 4 to 40 lower-case hex digits; both are forms the identity code
    // accepts as a version.
    EXPECT_TRUE(std::regex_match(std::string(PalluxBuildInfo::version), std::regex("unknown|[0-9a-f]{4,40}")))
        << PalluxBuildInfo::version;
}

TEST(TerminalReportsVersion, AnsweredOnlyForAPlainRequest) {
    // Built from the same values the terminal uses, so the test holds for any build.
    const std::string reply =
        ESC + "P>|" +
        Terminal::xtVersionIdentity(PalluxBuildInfo::tag, PalluxBuildInfo::branch, PalluxBuildInfo::version) +
        ST;
    // A single 0 counts as no parameter, but two parameters are refused even when both are 0.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {CSI + ">q", {reply}},
        {CSI + ">0q", {reply}},
        {CSI + ">1q", {}},
        {CSI + ">0;0q", {}},
    };
    for (const auto& [input, replies] : cases) {
        TerminalFixture f;
        EXPECT_EQ(repliesTo(f, input), replies) << input.substr(1);
    }
}

// ---- Capability queries

TEST(TerminalReportsCapabilities, KeysAndTerminalName) {
    struct Case {
        std::string payload;
        std::vector<std::string> replies;
    };
    // The key 544E is answered with the terminal's name in hex. The reply gives the key in upper
    // case even when it was asked in lower case, as the first row does.
    const std::string tn = ESC + "P1+r544E=787465726D2D323536636F6C6F72" + ST;
    // Each known key in a list gets a reply of its own, in the order asked, and a key without a
    // value is confirmed without "=". Empty pieces between semicolons are skipped. An unknown key,
    // an odd digit or text that isn't hex gets nothing, and an unknown key doesn't stop the ones
    // after it.
    const Case cases[] = {
        {"544e", {tn}},
        {"544E", {tn}},
        {"636F6C6F7273;5463", {ESC + "P1+r636F6C6F7273=323536" + ST, ESC + "P1+r5463" + ST}},
        {"636f6c6f7273", {ESC + "P1+r636F6C6F7273=323536" + ST}},
        {";;5463;", {ESC + "P1+r5463" + ST}},
        {"41", {}},
        {"4", {}},
        {"", {}},
        {"zz", {}},
        {"5858", {}},
        {"5443", {}},
        {"5463;41;616D", {ESC + "P1+r5463" + ST, ESC + "P1+r616D" + ST}},
    };
    for (const auto& c : cases) {
        TerminalFixture f;
        EXPECT_EQ(repliesTo(f, "\x1bP+q" + c.payload + ST), c.replies) << c.payload;
    }
}

TEST(TerminalReportsCapabilities, TerminalNameLimits) {
    // 128 bytes is the longest name that is answered. A longer name isn't shortened, and an empty
    // one isn't sent as an empty value: both get silence.
    for (const auto& [name, answered] :
         {std::pair{std::string(128, 'n'), true}, std::pair{std::string(129, 'n'), false},
          std::pair{std::string(), false}}) {
        TerminalOptions options = optionsOfSize(20, 5);
        options.termName = name;
        TerminalFixture f(options);
        const auto replies = repliesTo(f, "\x1bP+q544E" + ST);
        EXPECT_EQ(replies, answered ? std::vector<std::string>{ESC + "P1+r544E=" + hexOf(name) + ST}
                                    : std::vector<std::string>{})
            << name.size();
    }
}

TEST(TerminalReportsCapabilities, OverflowingPayloadGetsNoAnswer) {
    TerminalFixture f;
    std::string payload = "5463;";
    // Grows in steps of 5 until it passes 0x100000 (1048576) bytes, so it ends at 1048580. Each
    // key in it is valid by itself, so an empty result shows that the whole request was dropped
    // and not answered up to the limit.
    while (payload.size() <= 0x100000)
        payload += "5463;";
    EXPECT_TRUE(repliesTo(f, "\x1bP+q" + payload + ST).empty());
    // The same fixture is asked again to show that the overflow left the parser able to handle the
    // next request.
    EXPECT_EQ(repliesTo(f, "\x1bP+q5463" + ST).size(), 1u);
}

TEST(TerminalReportsCapabilities, EveryCapabilityAnswers) {
    std::vector<std::string> names;
    // The pieces are joined into one literal and split at white space, so each piece but the last
    // needs its space at the end or two names would merge.
    std::istringstream words(
        "AX BD BE Clmg Cmg Co Dsmg E3 Enmg Ms PE PS Pst RGB RV Se Setulc Smulx Ss Su Sync Tc XM XR XT acsc "
        "am "
        "bce bel blink bold cbt ccc civis clear cnorm colors cols cr csr cub cub1 cud cud1 cuf cuf1 cup cuu "
        "cuu1 "
        "cvvis dch dch1 dim dl dl1 dsl ech ed el el1 fd fe flash fsl fullkbd home hpa hs ht hts ich ich1 il "
        "il1 "
        "ind indn initc invis it kDC kDC3 kDC4 kDC5 kDC6 kDC7 kDN kDN3 kDN4 kDN5 kDN6 kDN7 kEND kEND3 kEND4 "
        "kEND5 kEND6 kEND7 kHOM kHOM3 kHOM4 kHOM5 kHOM6 kHOM7 kIC kIC3 kIC4 kIC5 kIC6 kIC7 kLFT kLFT3 kLFT4 "
        "kLFT5 kLFT6 kLFT7 kNXT kNXT3 kNXT4 kNXT5 kNXT6 kNXT7 kPRV kPRV3 kPRV4 kPRV5 kPRV6 kPRV7 kRIT kRIT3 "
        "kRIT4 kRIT5 kRIT6 kRIT7 kUP kUP3 kUP4 kUP5 kUP6 kUP7 kbs kcbt kcub1 kcud1 kcuf1 kcuu1 kdch1 kend "
        "kent "
        "khome kich1 kind km kmous knp kpp kri kxIN kxOUT lines mc5i mir msgr npc oc op pairs rc rep rev ri "
        "rin "
        "ritm rmacs rmam rmcup rmir rmkx rmso rmul rmxx rs1 rv sc setab setaf setrgbb setrgbf sgr sgr0 sitm "
        "smacs smam smcup smir smkx smso smul smxx tbc tsl u6 u7 u8 u9 vpa xenl xm xr");
    for (std::string w; words >> w;)
        names.push_back(w);
    for (int k = 1; k <= 63; ++k)
        names.push_back("kf" + std::to_string(k));
    // 208 names from the list and 63 function keys. A name lost or merged above shows up here and
    // not as a confusing failure further down.
    ASSERT_EQ(names.size(), 271u);
    // These capabilities have no value, so their replies must carry no "=" part.
    const std::set<std::string> booleans = {"AX", "Su", "Tc",   "XT",  "am",   "bce", "ccc", "fullkbd",
                                            "hs", "km", "mc5i", "mir", "msgr", "npc", "xenl"};

    std::string payload;
    for (const auto& name : names)
        payload += (payload.empty() ? "" : ";") + hexOf(name);
    TerminalFixture f;
    const auto replies = repliesTo(f, "\x1bP+q" + payload + ST);
    // Stops the test on a mismatch, because the loop below uses one index for both lists and would
    // read past the end of the shorter one.
    ASSERT_EQ(replies.size(), names.size());
    // Group 1 is the key, group 2 the optional "=" with its value, and group 3 the value alone.
    const std::regex shape("\x1bP1\\+r([0-9A-F]+)(=([0-9A-F]+))?\x1b\\\\");
    for (size_t i = 0; i < names.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(replies[i], m, shape)) << names[i];
        EXPECT_EQ(m[1], hexOf(names[i]));
        // Both ways are checked: a capability outside the set must have a value, and one inside it
        // must not.
        EXPECT_EQ(!m[2].matched, booleans.count(names[i]) == 1) << names[i];
        if (m[3].matched) {
            // The pattern would accept a value of a single digit, which decodes to nothing and so
            // fails here.
            EXPECT_FALSE(unhex(m[3].str()).empty()) << names[i];
        }
    }
}

TEST(TerminalReportsCapabilities, Values) {
    // Values with parameters, such as Ss, are sent as terminfo source, with a backslash and an E
    // as two characters, while fixed ones such as BE hold the real ESC byte. Function keys past 12
    // repeat F1 to F12 with modifiers 2, 5, 6, 3 and 4 in turn: kf41 is the fifth key of the block
    // that starts at kf37, so it is F5 (15~) with modifier 6.
    const std::pair<const char*, std::string> cases[] = {
        {"colors", "256"},
        {"pairs", "32767"},
        {"RGB", "8"},
        {"lines", "24"},
        {"BE", CSI + "?2004h"},
        {"Se", CSI + "2 q"},
        {"Ss", "\\E[%p1%d q"},
        {"Ms", "\\E]52;%p1%s;%p2%s\\007"},
        {"Pst", "\\E]7501;%p1%s\\E\\\\"},
        {"xr", ESC + "P>\\|[ -~]+a" + ST},
        {"rv", ESC + "\\[[0-9]+;[0-9]+;[0-9]+c"},
        {"dsl", ESC + "]2;\a"},
        {"flash", CSI + "?5h$<100/>" + CSI + "?5l"},
        {"smkx", CSI + "?1h" + ESC + "="},
        {"sgr0", ESC + "(B" + CSI + "m"},
        {"setab", "\\E[%?%p1%{8}%<%t4%p1%d%e%p1%{16}%<%t10%p1%{8}%-%d%e48;5;%p1%d%;m"},
        {"rs1", ESC + "]" + ST + ESC + "c"},
        {"sc", ESC + "7"},
        {"kbs", "\x7f"},
        {"cub1", "\b"},
        {"acsc", "++,,--..00``aaffgghhiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~"},
        {"kf1", ESC + "OP"},
        {"kf4", ESC + "OS"},
        {"kf5", CSI + "15~"},
        {"kf11", CSI + "23~"},
        {"kf12", CSI + "24~"},
        {"kf13", CSI + "1;2P"},
        {"kf24", CSI + "24;2~"},
        {"kf25", CSI + "1;5P"},
        {"kf41", CSI + "15;6~"},
        {"kf52", CSI + "1;3S"},
        {"kf60", CSI + "24;3~"},
        {"kf61", CSI + "1;4P"},
        {"kf63", CSI + "1;4R"},
        {"kUP", CSI + "1;2A"},
        {"kEND7", CSI + "1;7F"},
        {"kHOM3", CSI + "1;3H"},
        {"kIC", CSI + "2;2~"},
        {"kDC5", CSI + "3;5~"},
        {"kNXT7", CSI + "6;7~"},
    };
    // One fixture serves the whole table, so a query must not affect the answer to the next.
    TerminalFixture f;
    for (const auto& [name, value] : cases) {
        EXPECT_EQ(repliesTo(f, "\x1bP+q" + hexOf(name) + ST),
                  std::vector<std::string>{ESC + "P1+r" + hexOf(name) + "=" + hexOf(value) + ST})
            << name;
    }
}

// ---- Setting requests

TEST(TerminalReportsSettings, AnswersTheCurrentSetting) {
    struct Case {
        std::string setup;
        std::string request;
        std::string value; // empty: the failure reply
    };
    // The attribute string starts with 0, so feeding it back gives the same state whatever was set
    // before. Rows and columns come from the 20 by 5 screen. Unlike the capability queries, a
    // request that is unknown, empty or too long still gets a reply, the failure form.
    const Case cases[] = {
        {"", "m", "0m"},
        {CSI + "1;31m", "m", "0;1;31m"},
        {CSI + "1;31m" + CSI + "m", "m", "0m"},
        {"", "r", "1;5r"},
        {CSI + "2;4r", "r", "2;4r"},
        {"", "s", "1;20s"},
        {"", "\"q", "0\"q"},
        {CSI + "1\"q", "\"q", "1\"q"},
        {"", "\"p", "65;1\"p"},
        {"", " q", "1 q"},
        {"", "*x", "0*x"},
        {"", "t", "5t"},
        {"", "*|", "5*|"},
        {"", "$~", "0$~"},
        {"", "$}", "0$}"},
        {"", "zz", ""},
        {"", "", ""},
        {"", "\xc3\xa9", ""},
        {"", "abc", ""},
    };
    for (const auto& c : cases) {
        TerminalFixture f;
        f.feed(c.setup);
        const std::string expected = c.value.empty() ? ESC + "P0$r" + ST : ESC + "P1$r" + c.value + ST;
        EXPECT_EQ(repliesTo(f, "\x1bP$q" + c.request + ST), std::vector<std::string>{expected}) << c.request;
    }
}

TEST(TerminalReportsSettings, CursorStyleFromOptionsAndMargins) {
    TerminalOptions options = optionsOfSize(20, 5);
    options.cursorStyle = CursorStyle::steadyBar;
    TerminalFixture f(options);
    // The style given in the options is reported as its number, 6, with no sequence having set it.
    EXPECT_EQ(repliesTo(f, "\x1bP$q q" + ST), std::vector<std::string>{ESC + "P1$r6 q" + ST});
    f.b().setMarginLeft(3);
    f.b().setMarginRight(9);
    // Margins are stored from 0 and reported from 1, so 3 and 9 become 4 and 10.
    EXPECT_EQ(repliesTo(f, "\x1bP$qs" + ST), std::vector<std::string>{ESC + "P1$r4;10s" + ST});
}

TEST(TerminalReportsSettings, FailuresAreLogged) {
    // A request of three bytes is rejected for its length before its content matters, so "abc" and
    // "zz" log different lines.
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "Info: DECRQSS request is more than 2 bytes\n"},
        {"zz", "Info: Unknown DCS + zz\n"},
        {"m", ""},
    };
    for (const auto& [request, line] : cases) {
        TerminalFixture f;
        EXPECT_EQ(logOf(f, "\x1bP$q" + request + ST), line) << request;
    }
}

// ---- Focus, visibility and colour scheme

TEST(TerminalReportsUnsolicited, FocusReportFollowsTheHostFocus) {
    TerminalFixture f;
    TerminalTestAccess::setSendFocus(f.t(), true);
    // Losing the focus sends O and gaining it sends I; the order of the list checks that neither
    // call is swallowed.
    f.t().setTerminalFocus(false);
    f.t().setTerminalFocus(true);
    EXPECT_EQ(f.host->sent, (std::vector<std::string>{CSI + "O", CSI + "I"}));
}

TEST(TerminalReportsUnsolicited, VisibilityIsReportedOnChangeWhileEnabled) {
    TerminalFixture f;
    // While reports are off the change is stored without being sent, which is why the query that
    // follows answers 2.
    f.t().setTerminalVisibility(TerminalVisibility::notVisible);
    EXPECT_TRUE(f.host->sent.empty());
    EXPECT_EQ(repliesTo(f, CSI + "?998n"), std::vector<std::string>{CSI + "?999;2n"});

    TerminalTestAccess::setVisibilityReportsEnabled(f.t(), true);
    f.host->sent.clear();
    // Repeats the state already stored, so nothing is sent although reports are now on. Of the
    // three calls just the middle one is a change.
    f.t().setTerminalVisibility(TerminalVisibility::notVisible);
    f.t().setTerminalVisibility(TerminalVisibility::potentiallyVisible);
    f.t().setTerminalVisibility(TerminalVisibility::potentiallyVisible);
    EXPECT_EQ(f.host->sent, std::vector<std::string>{CSI + "?999;1n"});
    EXPECT_EQ(f.t().reportedVisibility(), TerminalVisibility::potentiallyVisible);
}

TEST(TerminalReportsUnsolicited, ColorSchemeIsReportedOnlyWhenAskedAndEnabled) {
    TerminalFixture f;
    // The scheme is stored although updates are off, so a direct query answers 2, the number for
    // light.
    f.t().updateColorScheme(TerminalColorScheme::light, true);
    f.t().notifyColorScheme();
    EXPECT_TRUE(f.host->sent.empty());
    EXPECT_EQ(f.t().colorScheme(), TerminalColorScheme::light);
    EXPECT_EQ(repliesTo(f, CSI + "?996n"), std::vector<std::string>{CSI + "?997;2n"});

    TerminalTestAccess::setColorSchemeUpdatesEnabled(f.t(), true);
    f.host->sent.clear();
    // Three calls but two reports: passing false stores the scheme without announcing it. The
    // other two send although the scheme no longer changes, unlike the visibility report.
    f.t().updateColorScheme(TerminalColorScheme::dark, false);
    f.t().updateColorScheme(TerminalColorScheme::dark, true);
    f.t().notifyColorScheme();
    EXPECT_EQ(f.host->sent, (std::vector<std::string>{CSI + "?997;1n", CSI + "?997;1n"}));
}

// ---- In-band size

struct SizedHost : test_support::SendRecorder {
    // Left empty, it stands for a host that can't tell its cell size.
    std::optional<CellSize> cell;
    std::optional<CellSize> cellSizeInPixels(Terminal&) override { return cell; }
};

TEST(TerminalReportsInBandSize, NeedsAKnownCellSize) {
    struct Case {
        std::optional<TerminalDelegate::CellSize> cell;
        std::vector<std::string> replies;
    };
    // The reply lists rows, columns, height and width: 5 rows of 18 pixels make 90 and 20 columns
    // of 9 make 180. A zero or negative side is treated like a missing size.
    const Case cases[] = {
        {std::nullopt, {}},
        {TerminalDelegate::CellSize{0, 18}, {}},
        {TerminalDelegate::CellSize{9, -1}, {}},
        {TerminalDelegate::CellSize{9, 18}, {CSI + "48;5;20;90;180t"}},
    };
    for (const auto& c : cases) {
        auto host = std::make_shared<SizedHost>();
        host->cell = c.cell;
        auto t = std::make_shared<Terminal>(host, optionsOfSize(20, 5));
        t->reportInBandSizeIfAvailable();
        EXPECT_EQ(host->sent, c.replies);
        // An unusable size must not be stored either, so the geometry exists exactly when a report
        // was sent.
        EXPECT_EQ(t->pixelGeometry().has_value(), !c.replies.empty());
    }
}

TEST(TerminalReportsInBandSize, ResizesReportWhileEnabledAndProductsSaturate) {
    TerminalFixture f;
    f.t().updatePixelGeometry(8, 16);
    EXPECT_TRUE(f.host->sent.empty());
    TerminalTestAccess::setInBandSizeReportsEnabled(f.t(), true);
    // The cell size from before the reports were switched on is reused: 6 rows of 16 make 96 and
    // 30 columns of 8 make 240.
    f.t().resize(30, 6);
    EXPECT_EQ(f.host->sent, std::vector<std::string>{CSI + "48;6;30;96;240t"});

    f.host->sent.clear();
    // Both products pass the 64-bit range, 30 times half the maximum and 6 times a quarter of it,
    // and must stop at INT64_MAX and not wrap to a negative size.
    f.t().updatePixelGeometry(INT64_MAX / 2, INT64_MAX / 4);
    const std::string big = std::to_string(INT64_MAX);
    EXPECT_EQ(f.host->sent, std::vector<std::string>{CSI + "48;6;30;" + big + ";" + big + "t"});
}

TEST(TerminalReportsDelivery, RepliesWithoutAHostAreDropped) {
    TerminalFixture f;
    // The terminal doesn't keep its host alive: with the fixture's reference gone, the delegate
    // reads as null. Each of the four requests below must then cope with having nobody to reply
    // to.
    f.host.reset();
    f.feed(CSI + "c" + CSI + "6n" + "\x1bP+q544E" + ST + "\x1bP$qm" + ST);
    EXPECT_EQ(f.t().delegate(), nullptr);
}

} // namespace
} // namespace pallux
