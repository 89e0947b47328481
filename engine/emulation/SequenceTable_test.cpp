/*
 * Walks the sequence table over whole ranges of keys and compares the answers with lists written
 * out by hand. Each walk asks the lookup for one kind of sequence about its bytes or numbers,
 * turns the route into a name and expects the name its list gives, so an entry that is missing and
 * one that takes too much both show up. The last test works from the table's side: it gathers the
 * entries the lookups lead to and compares their number with the size of the table.
 */
#include "engine/emulation/SequenceTable.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/screen/CharSets.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using test_support::bytesOf;

// "unknown" for what is logged, "ignored" for what is dropped silently, else the entry's name.
std::string outcome(SequenceRoute route) {
    // An entry decides the outcome by itself; finalKnown is read only when there is none. The ESC
    // and DCS walks do not use this helper, so they do not tell ignored from unknown.
    if (route.entry) return std::string(route.entry->name);
    return route.finalKnown ? "ignored" : "unknown";
}

// Labels a failing key for the trace. A printable final appears as its character and other values
// in decimal, so 0x7F would read 127.
std::string shown(std::string_view collect, int final) {
    std::string s = "collect \"" + std::string(collect) + "\" final ";
    return s + (final >= 0x20 && final < 0x7F ? std::string(1, char(final)) : std::to_string(final));
}

// The bytes before a final byte that the walks try: none, each private marker, the common
// intermediates, and a marker or intermediate followed by another byte.
const std::vector<std::string> collects = {
    "",  "<", "=", ">", "?", " ", "!",  "\"", "#",  "$",  "%",  "&",  "'",  "(",
    ")", "*", "+", "-", ".", "/", "?$", ">$", "? ", "$*", " q", "((", "#%",
};

// ---- CSI

struct CsiFinal {
    // The command for exactly these bytes before the final.
    std::map<std::string, std::string> exact;
    // The command for any other bytes: "ignored" when there is none.
    std::string otherwise = "ignored";
};

// What each known CSI final leads to. A lookup tries `exact` first and falls back to `otherwise`:
// S with nothing before it is SU, S after a space is SPD, and S after "?" is ignored. A final with
// an empty `exact`, such as J, goes to one command whatever comes before it, so "?" J and "$" J
// are both ED.
const std::map<char, CsiFinal>& csiFinals() {
    static const std::map<char, CsiFinal> finals = {
        {'@', {{{"", "ICH"}}}},
        {'A', {{{"", "CUU"}}}},
        {'B', {{{"", "CUD"}}}},
        {'C', {{{"", "CUF"}}}},
        {'D', {{{"", "CUB"}}}},
        {'E', {{{"", "CNL"}}}},
        {'F', {{{"", "CPL"}}}},
        {'G', {{{"", "CHA"}}}},
        {'H', {{{"", "CUP"}}}},
        {'I', {{{"", "CHT"}}}},
        {'J', {{}, "ED"}},
        {'K', {{}, "EL"}},
        {'L', {{{"", "IL"}}}},
        {'M', {{{"", "DL"}}}},
        {'P', {{{"", "DCH"}}}},
        {'S', {{{"", "SU"}, {" ", "SPD"}}}},
        {'T', {{{"", "SD"}, {">", "XTRMTITLE"}}}},
        {'X', {{{"", "ECH"}}}},
        {'Z', {{{"", "CBT"}}}},
        {'`', {{{"", "HPA"}}}},
        {'a', {{{"", "HPR"}}}},
        {'b', {{{"", "REP"}}}},
        {'c', {{}, "DA"}},
        {'d', {{{"", "VPA"}}}},
        {'e', {{{"", "VPR"}}}},
        {'f', {{{"", "HVP"}}}},
        {'g', {{{"", "TBC"}}}},
        {'h', {{}, "SM"}},
        {'k', {{{" ", "SCP"}}}},
        {'l', {{}, "RM"}},
        {'m', {{}, "SGR"}},
        {'n', {{}, "DSR"}},
        {'p', {{}, "DECSTR/DECSCL/DECRQM"}},
        {'q', {{{">", "XTVERSION"}, {"\"", "DECSCA"}}, "DECSCUSR"}},
        {'r', {{{"", "DECSTBM"}, {"?", "XTRESTORE"}}}},
        {'s', {{{"", "DECSLRM/SCOSC"}, {">", "XTSHIFTESCAPE"}, {"?", "XTSAVE"}}}},
        {'t', {{}, "XTWINOPS"}},
        {'u', {{}, "SCORC"}},
        {'v', {{}, "DECCRA"}},
        {'x', {{}, "DECFRA/DECSACE"}},
        {'y', {{}, "DECRQCRA"}},
        {'z', {{}, "DECERA/DECELR"}},
        {'{', {{}, "DECSERA"}},
        {'|', {{{"*", "DECSNLS"}}}},
        {'}', {{}, "DECIC"}},
        {'~', {{{"'", "DECDC"}}}},
    };
    return finals;
}

// The finals the table has no CSI entry for. With the 46 keys of csiFinals these 17 make up the 63
// bytes from 0x40 to 0x7E, so a newly supported final has to move from here to the map.
const std::string_view unknownCsiFinals = "NOQRUVW[Y\\]^_ijow";

TEST(SequenceTableCsi, EveryFinalWithEveryMarkerAndIntermediateGoesWhereTheListSays) {
    for (int final = 0x40; final <= 0x7E; ++final) {
        const auto known = csiFinals().find(char(final));
        const bool unknown = unknownCsiFinals.find(char(final)) != std::string_view::npos;
        // Exactly one of the two lists must name the final. The check has to be a fatal one: a
        // final in neither list would leave `known` at the end of the map, and the loop below
        // would read through it.
        ASSERT_NE(known != csiFinals().end(), unknown) << "the lists name final " << char(final) << " once";
        for (const std::string& collect : collects) {
            SCOPED_TRACE(shown(collect, final));
            std::string expected = "unknown";
            if (!unknown) {
                const auto exact = known->second.exact.find(collect);
                expected = exact != known->second.exact.end() ? exact->second : known->second.otherwise;
            }
            EXPECT_EQ(outcome(SequenceTable::csi(bytesOf(collect), uint8_t(final))), expected);
        }
    }
}

// ---- ESC

std::string expectedEsc(std::string_view collect, int final) {
    // Keys are the collected bytes and the final together, since the same final means different
    // things: 8 alone is DECRC, but after "#" it is DECALN.
    static const std::map<std::pair<std::string, char>, std::string> named = {
        {{"", '6'}, "DECBI"},       {{"", '7'}, "DECSC"},
        {{"", '8'}, "DECRC"},       {{"", '9'}, "DECFI"},
        {{"", '='}, "DECKPAM"},     {{"", '>'}, "DECKPNM"},
        {{"", 'D'}, "IND"},         {{"", 'E'}, "NEL"},
        {{"", 'H'}, "HTS"},         {{"", 'M'}, "RI"},
        {{"", 'V'}, "SPA"},         {{"", 'W'}, "EPA"},
        {{"", 'Z'}, "DECID"},       {{"", '\\'}, "ST"},
        {{"", 'c'}, "RIS"},         {{"", 'n'}, "LS2"},
        {{"", 'o'}, "LS3"},         {{"", '|'}, "LS3R"},
        {{"", '}'}, "LS2R"},        {{"", '~'}, "LS1R"},
        {{"#", '3'}, "DECDHL top"}, {{"#", '4'}, "DECDHL bottom"},
        {{"#", '5'}, "DECSWL"},     {{"#", '6'}, "DECDWL"},
        {{"#", '8'}, "DECALN"},     {{"%", '@'}, "DOCS"},
        {{"%", 'G'}, "DOCS"},       {{" ", 'F'}, "S7C1T"},
        {{" ", 'G'}, "S8C1T"},
    };
    if (const auto it = named.find({std::string(collect), char(final)}); it != named.end()) return it->second;
    // A character set is designated by exactly one of these intermediates. "((" has a valid first
    // byte but is two bytes long, so it is expected to be unknown.
    const bool designates =
        collect.size() == 1 && std::string_view("()*+-./").find(collect[0]) != std::string_view::npos;
    // The valid finals come from the character set list itself, so a set added there is expected
    // here after each of the seven intermediates without an edit to this test.
    if (designates && CharSets::all().contains(uint8_t(final))) return "SCS";
    return "unknown";
}

TEST(SequenceTableEsc, EveryFinalWithEveryIntermediateGoesWhereTheListSays) {
    // ESC finals start at 0x30, lower than those of CSI and DCS; the bytes from 0x20 to 0x2F are
    // intermediates.
    for (int final = 0x30; final <= 0x7E; ++final) {
        for (const std::string& collect : collects) {
            SCOPED_TRACE(shown(collect, final));
            const SequenceRoute route = SequenceTable::esc(bytesOf(collect), uint8_t(final));
            EXPECT_EQ(route.entry ? std::string(route.entry->name) : "unknown", expectedEsc(collect, final));
        }
    }
}

// ---- Controls, DCS, OSC and APC

TEST(SequenceTableControls, OnlyTheNamedControlsAreRouted) {
    const std::map<int, std::string> named = {
        {0x07, "BEL"}, {0x08, "BS"}, {0x09, "HT"}, {0x0A, "LF"},  {0x0B, "VT"},  {0x0C, "FF"},
        {0x0D, "CR"},  {0x0E, "SO"}, {0x0F, "SI"}, {0x84, "IND"}, {0x85, "NEL"}, {0x88, "HTS"},
    };
    for (int byte = 0; byte < 0xA0; ++byte) {
        // Jumps from the end of the C0 controls to the start of the C1 controls, so the walk
        // covers 0x00 to 0x1F and 0x80 to 0x9F and leaves printable bytes out.
        if (byte == 0x20) byte = 0x80;
        SCOPED_TRACE(byte);
        const auto it = named.find(byte);
        EXPECT_EQ(outcome(SequenceTable::control(uint8_t(byte))), it != named.end() ? it->second : "unknown");
    }
}

TEST(SequenceTableDcs, OnlyTheThreeQueriesAndSixelGetAHandler) {
    const std::map<std::string, std::string> named = {{"$", "DECRQSS"}, {"+", "XTGETTCAP"}, {"", "sixel"}};
    for (int final = 0x40; final <= 0x7E; ++final) {
        for (const std::string& collect : collects) {
            SCOPED_TRACE(shown(collect, final));
            const auto it = named.find(collect);
            // Both halves of the key must fit: "$" with q is DECRQSS, while "$" with p and "?$"
            // with q lead to no handler.
            const std::string expected = final == 'q' && it != named.end() ? it->second : "none";
            const SequenceRoute route = SequenceTable::dcs(bytesOf(collect), uint8_t(final));
            EXPECT_EQ(route.entry ? std::string(route.entry->name) : "none", expected);
        }
    }
}

TEST(SequenceTableOsc, KnownNumbersAreRoutedAndOthersAreNot) {
    const std::map<int64_t, std::string> named = {
        {0, "window title"},
        {1, "icon title"},
        {2, "window title"},
        {4, "palette colour"},
        {6, "current document"},
        {7, "current directory"},
        {8, "hyperlink"},
        {9, "progress report"},
        {10, "foreground colour"},
        {11, "background colour"},
        {12, "cursor colour"},
        {52, "clipboard"},
        {104, "palette colour reset"},
        {112, "cursor colour reset"},
        {133, "semantic prompt"},
        {777, "notification"},
        {1337, "iTerm2 command"},
        {5522, "kitty clipboard"},
        {7501, "program status"},
    };
    for (int64_t code = 0; code <= 8000; ++code) {
        SCOPED_TRACE(code);
        const auto it = named.find(code);
        EXPECT_EQ(outcome(SequenceTable::osc(code)), it != named.end() ? it->second : "unknown");
    }
    // One number far past the end of the walk, which stops at 8000.
    EXPECT_EQ(outcome(SequenceTable::osc(99999)), "unknown");
}

TEST(SequenceTableApc, OnlyTheKittyGraphicsCommandIsRouted) {
    for (int command = 0; command <= 0xFF; ++command) {
        SCOPED_TRACE(command);
        EXPECT_EQ(outcome(SequenceTable::apc(uint8_t(command))),
                  command == 'G' ? "kitty graphics" : "unknown");
    }
}

// Every entry is reachable: nothing in the table is shadowed by another entry.
TEST(SequenceTable, EveryEntryIsWhereItsOwnKeyLeads) {
    // A set of addresses, so an entry that many keys lead to counts once, and two entries that
    // share a name still count as two.
    std::set<const SequenceEntry*> reached;
    for (int final = 0; final <= 0xFF; ++final) {
        for (const std::string& collect : collects) {
            for (const SequenceRoute route : {SequenceTable::esc(bytesOf(collect), uint8_t(final)),
                                              SequenceTable::csi(bytesOf(collect), uint8_t(final)),
                                              SequenceTable::dcs(bytesOf(collect), uint8_t(final))})
                reached.insert(route.entry);
        }
        reached.insert(SequenceTable::control(uint8_t(final)).entry);
        reached.insert(SequenceTable::apc(uint8_t(final)).entry);
    }
    // The count can only match if the walks try a key for every entry. An OSC number above 8000,
    // or a selector that `collects` does not hold, needs the walk extended along with the table.
    for (int64_t code = 0; code <= 8000; ++code)
        reached.insert(SequenceTable::osc(code).entry);
    // Lookups that found no entry all put the same null pointer into the set, which would count as
    // one entry too many.
    reached.erase(nullptr);
    EXPECT_EQ(reached.size(), SequenceTable::entries().size());
}

} // namespace
} // namespace pallux
