#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "tests/support/TerminalFixture.h"
#include "tests/support/TerminalTestAccess.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using test_support::optionsOfSize;
using test_support::TerminalFixture;
using test_support::CSI;
using test_support::ST;

std::string osc8(std::string_view payload) { return "\x1b]8;" + std::string(payload) + ST; }

PackedCell cellAt(TerminalFixture& f, int64_t col, int64_t row) { return f.t().getLine(row)->packedCell(col); }
uint16_t codeAt(TerminalFixture& f, int64_t col, int64_t row) { return cellAt(f, col, row).payloadCode(); }
std::optional<std::string> linkTextAt(TerminalFixture& f, int64_t col, int64_t row) {
    return f.t().stringPayload(cellAt(f, col, row));
}
void collect(TerminalFixture& f) {
    f.t().terminalLock().withLock([&] { f.t().garbageCollectPayload(); });
}

uint16_t onlyHeldCode(TerminalFixture& f) {
    std::vector<uint16_t> codes;
    for (uint32_t code = 1; code <= 0xFFFF; ++code)
        if (f.t().payloads().holds(static_cast<uint16_t>(code))) codes.push_back(static_cast<uint16_t>(code));
    EXPECT_EQ(codes.size(), 1u);
    return codes.empty() ? 0 : codes.front();
}

// Takes every code a terminal's atom table has left, where no collection of the terminal sees them.
void exhaustAtomTable(Terminal& t) {
    while (TerminalTestAccess::payloadAtoms(t).lookup("")) {
    }
}

// ---- OSC 8 into cells

TEST(TerminalHyperlinks, PrintedCellsOfAnOpenLinkShareOneCode) {
    struct Case {
        std::string name;
        std::string open;
        bool enabled;
        std::optional<std::string> text; // link text of the linked cells; none: no payload
        std::optional<std::string> uri;
    };
    const std::vector<Case> cases = {
        {"ST terminated", "\x1b]8;;http://a" + ST, true, ";http://a", "http://a"},
        {"BEL terminated", "\x1b]8;;http://a\a", true, ";http://a", "http://a"},
        {"parameters kept", osc8("id=7:x=y;http://a"), true, "id=7:x=y;http://a", "http://a"},
        {"semicolons in the URI", osc8(";http://a/x;y;z"), true, ";http://a/x;y;z", "http://a/x;y;z"},
        {"parameters and no URI", osc8("id=1;"), true, "id=1;", ""},
        {"UTF-8 URI", osc8(";http://\xc3\xa9t\xc3\xa9"), true, ";http://\xc3\xa9t\xc3\xa9", "http://\xc3\xa9t\xc3\xa9"},
        {"ill-formed UTF-8 opens a link with no text", osc8(";http://\xff"), true, "", std::nullopt},
        {"switched off", osc8(";http://a"), false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = optionsOfSize(20, 5);
        options.enableOsc8Hyperlinks = c.enabled;
        TerminalFixture f(options);
        f.feed("<" + c.open + "ab" + osc8(";") + "c");
        EXPECT_EQ(f.row(0), "<abc");
        EXPECT_EQ(codeAt(f, 0, 0), 0);
        EXPECT_EQ(codeAt(f, 3, 0), 0);
        EXPECT_EQ(codeAt(f, 1, 0), codeAt(f, 2, 0));
        if (!c.text) {
            EXPECT_EQ(codeAt(f, 1, 0), 0);
            EXPECT_EQ(f.t().payloads().count(), 0);
            continue;
        }
        ASSERT_NE(codeAt(f, 1, 0), 0);
        EXPECT_TRUE(f.t().payloads().holds(codeAt(f, 1, 0)));
        EXPECT_EQ(linkTextAt(f, 2, 0), c.text);
        EXPECT_EQ(Terminal::parseHyperlinkPayload(*linkTextAt(f, 1, 0)), c.uri);
    }
}

TEST(TerminalHyperlinks, OverlongLinksPrintTheirTextWithoutALink) {
    const std::string uri = "http://h/";
    const auto uriOf = [&](size_t bytes) { return uri + std::string(bytes - uri.size(), 'u'); };
    struct Case {
        std::string name;
        std::string payload;
        bool linked;
    };
    const std::vector<Case> cases = {
        {"URI of 8192 bytes", ";" + uriOf(8192), true},
        {"URI of 8193 bytes", ";" + uriOf(8193), false},
        {"id of 250 bytes", "id=" + std::string(250, 'i') + ";" + uri, true},
        {"id of 251 bytes", "id=" + std::string(251, 'i') + ";" + uri, false},
        {"long id after another key", "x=y:id=" + std::string(251, 'i') + ";" + uri, false},
        {"a key that only ends in id=", "xid=" + std::string(300, 'i') + ";" + uri, true},
        {"longest id and URI", "id=" + std::string(250, 'i') + ";" + uriOf(8192), true},
        {"parameters of 1024 bytes", "x=" + std::string(1022, 'p') + ";" + uri, true},
        {"parameters of 1025 bytes", "x=" + std::string(1023, 'p') + ";" + uri, false},
        {"parameters of 1025 bytes and no URI", "x=" + std::string(1023, 'p'), false},
        {"ill-formed and too long", ";" + uriOf(8192) + "\xff", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture f(optionsOfSize(20, 5));
        // Each replaces a link that is open, and the next link after it works again.
        f.feed(osc8(";http://before") + "a" + osc8(c.payload) + "bc" + osc8(";") + "d" + osc8(";http://after") + "e");
        EXPECT_EQ(f.row(0), "abcde");
        EXPECT_NE(codeAt(f, 0, 0), 0);
        EXPECT_EQ(codeAt(f, 3, 0), 0);
        EXPECT_EQ(linkTextAt(f, 4, 0), ";http://after");
        if (c.linked) {
            EXPECT_EQ(linkTextAt(f, 1, 0), c.payload);
            EXPECT_EQ(codeAt(f, 2, 0), codeAt(f, 1, 0));
            EXPECT_EQ(f.t().payloads().count(), 3);
        } else {
            EXPECT_EQ(codeAt(f, 1, 0), 0);
            EXPECT_EQ(codeAt(f, 2, 0), 0);
            // Nothing of its text is kept.
            EXPECT_EQ(f.t().payloads().count(), 2);
        }
    }
}

TEST(TerminalHyperlinks, LinksInWideAndCombinedCellsCoverEveryColumn) {
    TerminalFixture f;
    f.feed(osc8(";http://w") + "\xe4\xb8\x96" + "e\xcc\x81" + osc8(";") + "x");
    const uint16_t code = codeAt(f, 0, 0);
    ASSERT_NE(code, 0);
    EXPECT_EQ(codeAt(f, 1, 0), code); // right half of the wide character
    EXPECT_EQ(codeAt(f, 2, 0), code); // the cluster cell
    EXPECT_EQ(codeAt(f, 3, 0), 0);
}

TEST(TerminalHyperlinks, ReopenedLinksReuseTheirCodeAndParametersTellLinksApart) {
    TerminalFixture f;
    f.feed(osc8(";http://a") + "1" + osc8(";") + "--" + osc8(";http://a") + "2" + osc8(";"));
    f.feed(osc8("id=1;http://a") + "3" + osc8("id=2;http://a") + "4" + osc8(";"));
    const uint16_t first = codeAt(f, 0, 0);
    EXPECT_EQ(codeAt(f, 3, 0), first);
    EXPECT_NE(codeAt(f, 4, 0), first);
    EXPECT_NE(codeAt(f, 5, 0), codeAt(f, 4, 0));
    EXPECT_EQ(linkTextAt(f, 4, 0), "id=1;http://a");
    EXPECT_EQ(linkTextAt(f, 5, 0), "id=2;http://a");
    EXPECT_EQ(f.t().payloads().count(), 3);
}

TEST(TerminalHyperlinks, CacheSlotMixesEveryByteAWordAtATime) {
    // The rule a byte at a time: little-endian words of eight bytes, the last one padded with
    // zeros, the even ones mixed into a hash seeded with the length and the odd ones into another,
    // the two mixed together; the slot is the top ten bits of one more multiplication.
    const auto bytewise = [](std::string_view text) {
        constexpr uint64_t k = 0x9E3779B97F4A7C15ull;
        const auto mix = [&](uint64_t h, uint64_t word) {
            h = (h ^ word) * k;
            return h ^ (h >> 32);
        };
        uint64_t lanes[2] = {mix(0, text.size()), mix(k, text.size())};
        for (size_t at = 0; at < text.size(); at += 8) {
            uint64_t word = 0;
            for (size_t i = 0; i < 8 && at + i < text.size(); ++i)
                word |= uint64_t(static_cast<uint8_t>(text[at + i])) << (8 * i);
            uint64_t& lane = lanes[(at / 8) % 2];
            lane = mix(lane, word);
        }
        return mix(lanes[0], lanes[1]) * k;
    };
    const auto check = [&](std::string_view text) {
        EXPECT_EQ(TerminalHyperlinkStore::hash(text), bytewise(text));
        EXPECT_EQ(TerminalHyperlinkStore::slot(text), static_cast<int64_t>((bytewise(text) >> 54) & 0x3FF));
    };
    // Every length around the word boundaries, and bytes with the high bit set.
    std::string text;
    for (int n = 0; n <= 40; ++n) {
        SCOPED_TRACE(n);
        check(text);
        text += static_cast<char>(n % 3 == 0 ? 0xC3 : 'a' + n % 26);
    }
    // Padding is not content: a trailing NUL is another text with another length.
    check(std::string_view("ab\0", 3));

    // Link texts that differ only in their last bytes spread over the cache as random slots would
    // (about 63 % of 1024 slots for 1024 texts).
    std::set<int64_t> slots;
    for (int n = 0; n < 1024; ++n)
        slots.insert(TerminalHyperlinkStore::slot(";file://host.test/home/user/listing/file-" + std::to_string(n) + ".txt"));
    EXPECT_GE(slots.size(), 600u);
}

TEST(TerminalHyperlinks, ACollidingLinkTakesOverTheSlot) {
    std::string a, b;
    std::vector<std::string> bySlot(TerminalHyperlinkStore::cacheSize);
    for (int n = 0; b.empty(); ++n) {
        const std::string text = ";http://h/" + std::to_string(n);
        auto& seen = bySlot[static_cast<size_t>(TerminalHyperlinkStore::slot(text))];
        if (seen.empty())
            seen = text;
        else
            std::tie(a, b) = std::pair(seen, text);
    }
    TerminalFixture f;
    f.feed(osc8(a) + "a" + osc8(b) + "b" + osc8(a) + "a" + osc8(";") + osc8(a) + "a" + osc8(b) + "b" + osc8(";"));
    EXPECT_NE(codeAt(f, 0, 0), codeAt(f, 1, 0));
    EXPECT_NE(codeAt(f, 2, 0), codeAt(f, 0, 0)); // a lost its slot to b
    EXPECT_EQ(codeAt(f, 3, 0), codeAt(f, 2, 0)); // ... and took it back
    EXPECT_NE(codeAt(f, 4, 0), codeAt(f, 1, 0));
    EXPECT_EQ(linkTextAt(f, 2, 0), a);
    EXPECT_EQ(linkTextAt(f, 4, 0), b);
    EXPECT_EQ(f.t().payloads().count(), 4);
    // The displaced code stays held: its cell still shows the link.
    EXPECT_TRUE(f.t().payloads().holds(codeAt(f, 0, 0)));
    EXPECT_EQ(linkTextAt(f, 0, 0), a);
}

TEST(TerminalHyperlinks, LinkClosesOnEveryResetAndOnTheSwitch) {
    struct Case {
        std::string name;
        std::function<void(TerminalFixture&)> close;
        bool screenKept;
    };
    const std::vector<Case> cases = {
        {"closing OSC 8", [](TerminalFixture& f) { f.feed(osc8(";")); }, true},
        {"soft reset", [](TerminalFixture& f) { f.feed(CSI + "!p"); }, true},
        {"full reset", [](TerminalFixture& f) { f.feed("\x1b" "c"); }, false},
        {"switch turned off",
         [](TerminalFixture& f) { f.t().terminalLock().withLock([&] { f.t().setEnableOsc8Hyperlinks(false); }); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture f;
        f.feed(osc8(";http://a") + "ab");
        const uint16_t code = codeAt(f, 0, 0);
        ASSERT_NE(code, 0);
        c.close(f);
        EXPECT_FALSE(f.t().activeHyperlink().has_value());
        f.feed(CSI + "1;5H" + "z");
        EXPECT_EQ(codeAt(f, 4, 0), 0);
        // Nothing is released before a collection.
        EXPECT_TRUE(f.t().payloads().holds(code));
        if (c.screenKept) {
            EXPECT_EQ(codeAt(f, 1, 0), code);
        }
    }
}

TEST(TerminalHyperlinks, OscOpenedWhileSwitchedOffEndsTheLinkAndStartsNone) {
    TerminalFixture f;
    f.feed(osc8(";http://a") + "a");
    f.t().terminalLock().withLock([&] { f.t().setEnableOsc8Hyperlinks(false); });
    f.feed(osc8(";http://b") + "b");
    f.t().terminalLock().withLock([&] { f.t().setEnableOsc8Hyperlinks(true); });
    f.feed("c");
    EXPECT_NE(codeAt(f, 0, 0), 0);
    EXPECT_EQ(codeAt(f, 1, 0), 0);
    EXPECT_EQ(codeAt(f, 2, 0), 0);
}

// ---- A real program's links

std::string readFixture(const std::string& name) {
    const auto path = std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "tests" / "fixtures" /
                      "hyperlinks" / name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST(TerminalHyperlinks, LsHyperlinkRecordingLinksEachFileName) {
    struct Entry {
        std::string file;
        std::string shown;
        int64_t columns;
    };
    const std::vector<Entry> entries = {
        {"a b.txt", "'a b.txt'", 9}, {"caf\xc3\xa9.md", "caf\xc3\xa9.md", 7}, {"notes", "notes", 5}, {"src", "src", 3}};
    TerminalFixture f(optionsOfSize(60, 6));
    f.feed(readFixture("ls-hyperlink.out"));
    std::set<uint16_t> codes;
    for (size_t r = 0; r < entries.size(); ++r) {
        const auto& e = entries[r];
        const auto row = static_cast<int64_t>(r);
        SCOPED_TRACE(e.file);
        EXPECT_EQ(f.row(row), e.shown);
        const uint16_t code = codeAt(f, 0, row);
        ASSERT_NE(code, 0);
        for (int64_t col = 1; col < e.columns; ++col)
            EXPECT_EQ(codeAt(f, col, row), code) << col;
        EXPECT_EQ(codeAt(f, e.columns, row), 0);
        const auto uri = Terminal::parseHyperlinkPayload(linkTextAt(f, 0, row).value_or(""));
        ASSERT_TRUE(uri.has_value());
        EXPECT_EQ(percentDecoded(*uri), "file://fixture-host/tmp/ls-hyperlinks/" + e.file);
        codes.insert(code);
    }
    EXPECT_EQ(codes.size(), entries.size());
    EXPECT_EQ(f.t().payloads().count(), static_cast<int64_t>(entries.size()));
}

// ---- The payload record and its collection

TEST(TerminalHyperlinks, ReleaseDropsUnusedCodesInOrderAndEmptiesTheirCacheSlots) {
    TerminalHyperlinkStore state;
    for (const uint16_t code : {700, 5, 65534, 64, 63})
        state.insert(code);
    state.insert(5);
    EXPECT_EQ(state.count(), 5);
    TerminalHyperlinkStore::Bitmap inUse(TerminalHyperlinkStore::wordCount, 0);
    inUse[1] = 1; // code 64

    EXPECT_EQ(state.release(inUse), (std::vector<uint16_t>{5, 63, 700, 65534}));
    EXPECT_EQ(state.count(), 1);
    EXPECT_TRUE(state.holds(64));
    EXPECT_FALSE(state.holds(65534));
    EXPECT_TRUE(state.release(inUse).empty());

    // The cache answers a code only while it is held and still means the same text.
    TerminalHyperlinkStore cached;
    const auto hashOf = TerminalHyperlinkStore::hash;
    const uint16_t kept = cached.makePayload("kept")->code;
    const uint16_t dropped = cached.makePayload("dropped")->code;
    cached.setLinkCode(kept, hashOf("kept"));
    cached.setLinkCode(dropped, hashOf("dropped"));
    EXPECT_EQ(cached.linkCode("kept", hashOf("kept")), kept);
    EXPECT_EQ(cached.linkCode("kept", hashOf("dropped")), std::nullopt);
    TerminalHyperlinkStore::Bitmap keptOnly(TerminalHyperlinkStore::wordCount, 0);
    keptOnly[kept >> 6] |= uint64_t(1) << (kept & 63);
    EXPECT_EQ(cached.release(keptOnly), (std::vector<uint16_t>{dropped}));
    cached.atoms().release(dropped);
    EXPECT_EQ(cached.linkCode("kept", hashOf("kept")), kept);
    EXPECT_EQ(cached.linkCode("dropped", hashOf("dropped")), std::nullopt);
    // A slot whose code the table gave another text since answers nothing for the old text.
    cached.setLinkCode(dropped, hashOf("dropped"));
    ASSERT_EQ(cached.makePayload("other")->code, dropped);
    EXPECT_EQ(cached.linkCode("dropped", hashOf("dropped")), std::nullopt);
}

TEST(TerminalHyperlinks, ReachingTheThresholdCollectsBeforeANewLink) {
    struct Case {
        int64_t keptOnScreen; // links whose cells survive
        int64_t collectAtAfter;
    };
    for (const auto& c : {Case{1, 1024}, Case{600, 1200}}) {
        SCOPED_TRACE(c.keptOnScreen);
        TerminalFixture f(optionsOfSize(80, 10, 0));
        std::vector<uint16_t> overwritten;
        // keptOnScreen - 1 links side by side, then the rest all in one cell, each over the last.
        for (int64_t i = 0; i < c.keptOnScreen - 1; ++i)
            f.feed(osc8(";u" + std::to_string(i)) + "x");
        for (int64_t i = c.keptOnScreen - 1; i < 1024; ++i) {
            if (i > c.keptOnScreen - 1) overwritten.push_back(codeAt(f, 0, 9));
            f.feed(CSI + "10;1H" + osc8(";u" + std::to_string(i)) + "y");
        }
        f.feed(osc8(";"));
        ASSERT_EQ(f.t().payloads().count(), 1024);

        f.feed(CSI + "9;1H" + osc8(";fresh") + "f" + osc8(";"));
        EXPECT_EQ(f.t().payloads().collectAtCount(), c.collectAtAfter);
        EXPECT_EQ(f.t().payloads().count(), c.keptOnScreen + 1);
        for (const uint16_t code : overwritten)
            EXPECT_FALSE(f.t().payloads().holds(code) && code != codeAt(f, 0, 8)) << code;
        // Every surviving cell still reads its own link.
        for (int64_t i = 0; i < c.keptOnScreen - 1; ++i)
            EXPECT_EQ(linkTextAt(f, i % 80, i / 80), ";u" + std::to_string(i));
        EXPECT_EQ(linkTextAt(f, 0, 9), ";u1023");
        EXPECT_EQ(linkTextAt(f, 0, 8), ";fresh");

        // A link whose code went must not come back from the cache with that code.
        f.feed(osc8(";u1000") + "g" + osc8(";"));
        EXPECT_TRUE(f.t().payloads().holds(codeAt(f, 1, 8)));
        EXPECT_EQ(linkTextAt(f, 1, 8), ";u1000");
    }
}

TEST(TerminalHyperlinks, CollectionKeepsCodesCarriedInEitherBufferOrByTheOpenLink) {
    struct Case {
        std::string name;
        std::string place; // leaves one cell carrying the link
        std::string clear; // leaves no cell carrying it
    };
    const std::string link = osc8(";http://a") + "x";
    const std::vector<Case> cases = {
        {"normal screen", link + osc8(";"), "\r "},
        {"normal screen under the alternate", link + osc8(";") + CSI + "?1049h", CSI + "?1049l" + CSI + "H "},
        {"alternate screen shown", CSI + "?47h" + link + osc8(";"), CSI + "H "},
        {"alternate screen behind the normal", CSI + "?47h" + link + osc8(";") + CSI + "?47l",
         CSI + "?47h" + CSI + "H " + CSI + "?47l"},
        {"only the open link", link + "\r" + CSI + "2K", osc8(";")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture f;
        f.feed(c.place);
        ASSERT_EQ(f.t().payloads().count(), 1);
        const uint16_t held = onlyHeldCode(f);
        collect(f);
        EXPECT_TRUE(f.t().payloads().holds(held));
        EXPECT_EQ(f.t().payloadAtoms().target(held).has_value(), true);

        f.feed(c.clear);
        collect(f);
        EXPECT_EQ(f.t().payloads().count(), 0);
        EXPECT_FALSE(f.t().payloadAtoms().target(held).has_value()); // back in the atom table
    }
}

TEST(TerminalHyperlinks, ScrollbackKeepsItsCodeUntilTheLineLeavesTheRing) {
    TerminalFixture f(optionsOfSize(10, 3, 2));
    f.feed(osc8(";http://old") + "x" + osc8(";") + "\r\n\r\n\r\n");
    ASSERT_EQ(f.ringLine(0), "x");
    ASSERT_GT(f.b().yBase(), 0);
    const uint16_t code = f.b().lines()[0]->packedCell(0).payloadCode();
    ASSERT_NE(code, 0);
    collect(f);
    EXPECT_TRUE(f.t().payloads().holds(code));

    int lineFeeds = 0;
    while (f.ringLine(0) == "x" && lineFeeds++ < 10)
        f.feed("\r\n");
    ASSERT_NE(f.ringLine(0), "x");
    collect(f);
    EXPECT_FALSE(f.t().payloads().holds(code));
    EXPECT_EQ(f.t().payloads().count(), 0);
}

// Every code a stored cell of either buffer carries, with the text it reads.
std::map<uint16_t, std::string> codesInCells(TerminalFixture& f) {
    std::map<uint16_t, std::string> codes;
    for (Buffer* buffer : {&f.t().normalBuffer(), &f.t().altBuffer()})
        buffer->lines().forEachStoredLine([&](const BufferLine& line) {
            for (const PackedCell cell : line.cells())
                if (cell.payloadCode() != 0) codes[cell.payloadCode()] = f.t().stringPayload(cell).value_or("?");
        });
    return codes;
}

std::set<uint16_t> heldCodes(TerminalFixture& f) {
    std::set<uint16_t> held;
    for (uint32_t code = 1; code <= 0xFFFF; ++code)
        if (f.t().payloads().holds(static_cast<uint16_t>(code))) held.insert(static_cast<uint16_t>(code));
    return held;
}

TEST(TerminalHyperlinks, CollectionsAfterEditsKeepExactlyTheCodesCellsCarry) {
    // A collection takes the codes of lines it read before and that have not changed since from
    // what it noted then; every edit below changes, moves or copies linked cells after one.
    struct Case {
        std::string name;
        std::string edit;
        std::set<std::string> linksAfter; // the link texts cells still carry
    };
    const std::set<std::string> all = {";http://r1", ";http://r2", ";http://r3", ";http://r4"};
    const std::vector<Case> cases = {
        {"a link over a link", CSI + "2;1H" + osc8(";http://new") + "ABCDE" + osc8(";"),
         {";http://r1", ";http://r3", ";http://r4", ";http://new"}},
        {"a line erased", CSI + "3;1H" + CSI + "2K", {";http://r1", ";http://r2", ";http://r4"}},
        {"characters deleted", CSI + "1;1H" + CSI + "20P", {";http://r2", ";http://r3", ";http://r4"}},
        {"characters inserted", CSI + "4;1H" + CSI + "4@", all},
        {"lines inserted above", CSI + "1;1H" + CSI + "3L", {";http://r1", ";http://r2", ";http://r3"}},
        {"lines deleted", CSI + "2;1H" + CSI + "1M", {";http://r1", ";http://r3", ";http://r4"}},
        {"a region scrolled", CSI + "2;4r" + CSI + "4;1H\n\n" + CSI + "r", {";http://r1", ";http://r4"}},
        {"a rectangle copied and its source erased",
         CSI + "2;1;2;8;1;6;1;1$v" + CSI + "2;1H" + CSI + "2K", {";http://r1", ";http://r2", ";http://r3", ";http://r4"}},
        {"links on the alternate screen", CSI + "?1049h" + osc8(";http://alt") + "alt" + osc8(";"),
         {";http://r1", ";http://r2", ";http://r3", ";http://r4", ";http://alt"}},
        {"the alternate screen left", CSI + "?1049h" + osc8(";http://alt") + "alt" + osc8(";") + CSI + "?1049l", all},
        {"the screen cleared", CSI + "2J", {}},
        {"a full reset", "\x1b" "c", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture f(optionsOfSize(20, 6, 0));
        for (int row = 1; row <= 4; ++row)
            f.feed(CSI + std::to_string(row) + ";1H" + osc8(";http://r" + std::to_string(row)) + "link" +
                   std::to_string(row) + osc8(";"));
        collect(f);
        ASSERT_EQ(heldCodes(f).size(), 4u);

        f.feed(c.edit);
        collect(f);
        const auto carried = codesInCells(f);
        std::set<uint16_t> codes;
        std::set<std::string> texts;
        for (const auto& [code, text] : carried) {
            codes.insert(code);
            texts.insert(text);
        }
        EXPECT_EQ(texts, c.linksAfter);
        EXPECT_EQ(heldCodes(f), codes);

        // Codes that came free go to new links first; the cells that kept theirs still read their own.
        std::string more;
        for (int i = 0; i < 8; ++i)
            more += CSI + "6;" + std::to_string(i + 1) + "H" + osc8(";http://more" + std::to_string(i)) + "m";
        f.feed(more + osc8(";"));
        for (const auto& [code, text] : carried)
            EXPECT_EQ(f.t().stringPayload(PackedCell::make(0, 'x', 0, 0, false, code, 0)), text) << code;
    }
}

TEST(TerminalHyperlinks, CollectionFindsRunsOfEveryLengthAtEveryColumn) {
    // A collection compares eight cells at a time with their left neighbours and the rest one by
    // one: links start and end at every column of rows of every width around those blocks, side by
    // side or apart, and one cell long or longer.
    for (int64_t cols = 1; cols <= 19; ++cols)
        for (int64_t length = 1; length <= 3; ++length)
            for (int64_t gap = 0; gap <= 1; ++gap)
                for (int64_t first = 0; first < std::min<int64_t>(cols, length + gap); ++first) {
                    SCOPED_TRACE(::testing::Message() << cols << " columns, runs of " << length << " with gap " << gap
                                                    << " from column " << first);
                    TerminalFixture f(optionsOfSize(cols, 2, 0));
                    std::string row(static_cast<size_t>(first), ' ');
                    for (int64_t col = first, n = 0; col < cols; col += length + gap, ++n) {
                        const int64_t cells = std::min(length, cols - col);
                        row += osc8(";http://run" + std::to_string(n)) + std::string(static_cast<size_t>(cells), 'x') +
                               osc8(";");
                        if (col + cells < cols) row += std::string(static_cast<size_t>(std::min(gap, cols - col - cells)), ' ');
                    }
                    f.feed(row);
                    collect(f);
                    std::set<uint16_t> carried;
                    for (const auto& [code, text] : codesInCells(f))
                        carried.insert(code);
                    ASSERT_FALSE(carried.empty());
                    EXPECT_EQ(heldCodes(f), carried);
                    f.feed(CSI + "2J");
                    collect(f);
                    EXPECT_EQ(f.t().payloads().count(), 0);
                }
}

TEST(TerminalHyperlinks, ExhaustedAtomTableBacksOffBeforeCollectingAgain) {
    TerminalFixture f;
    f.feed(osc8(";http://kept") + "k" + osc8(";"));
    const uint16_t kept = codeAt(f, 0, 0);
    ASSERT_NE(kept, 0);
    exhaustAtomTable(f.t());

    // Nothing can be freed: the link is unavailable and its text prints plainly.
    f.feed(osc8(";http://b") + "b");
    EXPECT_EQ(codeAt(f, 1, 0), 0);
    EXPECT_EQ(f.t().payloads().linksUntilCollectRetry(), 256);
    f.feed("b");
    EXPECT_EQ(codeAt(f, 2, 0), 0);

    // Free the kept code for the taking; the next 256 links must not collect it.
    f.feed(osc8(";") + CSI + "H ");
    for (int i = 0; i < 256; ++i) {
        f.feed(CSI + "2;1H" + osc8(";http://n" + std::to_string(i)) + "n");
        ASSERT_EQ(codeAt(f, 0, 1), 0);
        ASSERT_EQ(f.t().payloads().linksUntilCollectRetry(), 255 - i);
    }
    EXPECT_TRUE(f.t().payloads().holds(kept));

    // The next one collects, and gets the code it freed.
    f.feed(CSI + "3;1H" + osc8(";http://last") + "L" + osc8(";"));
    EXPECT_EQ(codeAt(f, 0, 2), kept);
    EXPECT_EQ(linkTextAt(f, 0, 2), ";http://last");
    EXPECT_EQ(f.t().payloads().count(), 1);
}

TEST(TerminalHyperlinks, CollectionsThatFreeNothingComeEverRarerUntilOneFrees) {
    TerminalFixture f;
    f.feed(osc8(";http://kept") + "k" + osc8(";"));
    const uint16_t kept = codeAt(f, 0, 0);
    exhaustAtomTable(f.t());
    int link = 0;
    // Opens a new link and prints one cell of it at the start of row 2.
    const auto failingLink = [&] {
        f.feed(CSI + "2;1H" + osc8(";http://n" + std::to_string(link++)) + "n");
        return codeAt(f, 0, 1);
    };

    // Each further collection that frees nothing waits twice as long as the one before.
    for (const int64_t distance : {256, 512, 1024, 2048}) {
        SCOPED_TRACE(distance);
        ASSERT_EQ(failingLink(), 0); // collects, frees nothing
        EXPECT_EQ(f.t().payloads().linksUntilCollectRetry(), distance);
        for (int64_t i = 1; i < distance; ++i)
            ASSERT_EQ(failingLink(), 0);
        EXPECT_EQ(f.t().payloads().linksUntilCollectRetry(), 1);
        ASSERT_EQ(failingLink(), 0);
        EXPECT_EQ(f.t().payloads().linksUntilCollectRetry(), 0);
    }

    // A code that comes free is still had by the next collection, and that one starts over.
    f.feed(osc8(";") + CSI + "H ");
    EXPECT_EQ(failingLink(), kept);
    EXPECT_EQ(linkTextAt(f, 0, 1), ";http://n" + std::to_string(link - 1));
    f.feed(CSI + "3;1H" + osc8(";http://none-free") + "z" + osc8(";"));
    EXPECT_EQ(codeAt(f, 0, 2), 0);
    EXPECT_EQ(f.t().payloads().linksUntilCollectRetry(), 256);
}

TEST(TerminalHyperlinks, AFullTableWithALargeHistoryCollectsOnlyAsOftenAsTheScanIsPaidFor) {
    constexpr int64_t cols = 200;
    TerminalFixture f(optionsOfSize(cols, 50, 1000));
    const std::string fullLine = std::string(cols - 1, 'x') + "y\r\n";
    f.feed(osc8(";http://old") + "o" + osc8(";") + "\r\n");
    const uint16_t old = codeAt(f, 0, 0);
    exhaustAtomTable(f.t());
    std::string history;
    for (int i = 0; i < 1100; ++i)
        history += fullLine;
    f.feed(history); // the linked line leaves the ring

    // The collection frees the one code of the line that left, at the cost of reading every cell.
    f.feed(osc8(";http://first") + "f" + osc8(";"));
    // The first cell of the cursor's line, where each link below prints.
    const auto at = [&] { return f.b().lines()[f.b().yBase() + f.b().y()]->packedCell(0).payloadCode(); };
    EXPECT_EQ(at(), old);
    const int64_t cells = (f.b().lines().count() - 1) * cols;
    const int64_t paidFor = cells / TerminalHyperlinkStore::scannedCellsPerLink;
    ASSERT_GT(paidFor, 1000);
    EXPECT_GE(f.t().payloads().linksUntilCollectRetry(), paidFor - 1);
    // Give or take the few cells of the rest of the screen and the alternate one.
    EXPECT_LE(f.t().payloads().linksUntilCollectRetry(), paidFor + 200);

    // The code comes free again, but links give up without a scan until it is paid for.
    f.feed("\r" + CSI + "2K");
    int64_t gaveUp = 0;
    for (; gaveUp < 10 * paidFor; ++gaveUp) {
        f.feed(osc8(";http://n" + std::to_string(gaveUp)) + "n" + osc8(";") + "\b");
        if (at() != 0) break;
    }
    EXPECT_GE(gaveUp, paidFor - 1);
    EXPECT_LE(gaveUp, paidFor + 200);
    EXPECT_EQ(at(), old);
    EXPECT_EQ(f.t().stringPayload(f.b().lines()[f.b().yBase() + f.b().y()]->packedCell(0)),
              ";http://n" + std::to_string(gaveUp));
}

TEST(TerminalHyperlinks, EachTerminalHasCodesOfItsOwn) {
    // 65,534 links on the cells of one terminal: every code of its table is in use.
    TerminalFixture full(optionsOfSize(80, 10, 900));
    std::string links;
    for (int i = 0; i < 65534; ++i)
        links += osc8(";http://f/" + std::to_string(i)) + "x";
    full.feed(links + osc8(";"));
    ASSERT_EQ(full.t().payloads().count(), 65534);
    full.feed(osc8(";http://one-more") + "y" + osc8(";"));
    EXPECT_EQ(full.b().lines()[full.b().yBase() + full.b().y()]->packedCell(full.b().x() - 1).payloadCode(),
              0);

    // Another terminal still makes links, and the same code means its own link in each.
    TerminalFixture other;
    other.feed(osc8(";http://other") + "o" + osc8(";"));
    const uint16_t code = codeAt(other, 0, 0);
    ASSERT_NE(code, 0);
    EXPECT_EQ(linkTextAt(other, 0, 0), ";http://other");
    EXPECT_EQ(full.t().payloadAtoms().target(code),
              ";http://f/" + std::to_string(code - 1));
}

// ---- Line queries

TEST(TerminalHyperlinks, LineQueriesReadCellsAsLinkDetectionSeesThem) {
    auto arena = std::make_shared<CellArena>(256, 256);
    BufferLine line(9, PackedCell(), std::nullopt, false, BidiPresentationState::defaultState(), arena);
    const std::vector<uint32_t> accented = {'e', 0x301};
    const std::vector<uint32_t> invalidMember = {'e', 0x110000};
    line.storePacked(0, PackedCell::make(0, 'a', 0, 0, false, 0, 0));
    // column 1 stays empty
    line.storePacked(2, PackedCell::make(0, 0x4E16, 0, 1, false, 0, 0));
    line.storePacked(3, PackedCell::make(0, 0, 0, 2, false, 0, 0));
    line.storePacked(4, PackedCell::make(1, *arena->intern(std::span(accented)), 0, 0, false, 0, 0));
    line.storePacked(5, PackedCell::make(0, 0xD800, 0, 0, false, 0, 0));
    line.storePacked(6, PackedCell::make(PackedCell::paletteBlank, 4, 0, 0, false, 0, 0));
    line.storePacked(7, PackedCell::make(1, *arena->intern(std::span(invalidMember)), 0, 0, false, 0, 0));
    line.storePacked(8, PackedCell::make(0, 'b', 0, 0, false, 0, 0));

    const std::vector<std::pair<int64_t, std::optional<std::u32string>>> characters = {
        {-1, std::nullopt}, {0, U"a"},         {1, std::nullopt}, {2, U"\u4E16"}, {3, U"\u4E16"},
        {4, U"e\u0301"},    {5, U" "},         {6, std::nullopt}, {7, U" "},      {8, U"b"},
        {9, std::nullopt},
    };
    for (const auto& [col, expected] : characters)
        EXPECT_EQ(Terminal::linkCharacterAt(line, col), expected) << col;

    const std::vector<std::tuple<int64_t, int64_t, std::string>> segments = {
        {0, 9, "a \xe4\xb8\x96" "e\xcc\x81   b"},
        {-4, 100, "a \xe4\xb8\x96" "e\xcc\x81   b"},
        {2, 4, "\xe4\xb8\x96"},
        {3, 5, "e\xcc\x81"}, // starts on a right half
        {5, 5, ""},
        {6, 2, ""},
    };
    for (const auto& [start, end, expected] : segments)
        EXPECT_EQ(Terminal::implicitLineSegmentText(line, start, end), expected) << start << ".." << end;
}

TEST(TerminalHyperlinks, LineQueriesOnPrintedText) {
    TerminalFixture f(optionsOfSize(10, 4));
    f.feed("\xe4\xb8\x96" "a\r\n    \r\n\xe3\x80\x80\xc2\xa0x\r\n\tz");
    const auto wide = f.t().getLine(0);
    EXPECT_EQ(Terminal::linkCharacterAt(*wide, 1), U"\u4E16");
    EXPECT_EQ(Terminal::linkCharacterAt(*wide, 3), std::nullopt);
    EXPECT_EQ(Terminal::implicitLineSegmentText(*wide, 0, 3), "\xe4\xb8\x96" "a");
    EXPECT_EQ(Terminal::implicitLineSegmentText(*wide, 0, 5), "\xe4\xb8\x96" "a  ");

    struct Case {
        int64_t row;
        int64_t limit;
        int64_t expected;
    };
    for (const auto& c : {Case{0, 10, 0}, Case{1, 10, 10}, Case{1, 3, 3}, Case{1, 0, 0}, Case{1, -2, 0},
                          Case{2, 10, 3}, Case{2, 3, 3}, Case{2, 2, 2}, Case{3, 10, 8}})
        EXPECT_EQ(Terminal::firstNonWhitespaceColumn(*f.t().getLine(c.row), c.limit), c.expected)
            << "row " << c.row << " limit " << c.limit;
}

} // namespace
} // namespace pallux
