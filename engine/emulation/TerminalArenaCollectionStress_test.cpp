/*
 * Drives one terminal through a million random steps and, when a step's output moved the arena's
 * collection epoch, walks both buffers to see that the ids they show survived. Some steps print
 * new styles and clusters to fill the tables; others erase, scroll, save, switch or resize, so
 * that ids die or stay held in different ways. Terminal, counters and generator carry over between
 * steps, and the fixed seed lets the same build reach a failing step again.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/unicode/Utf8.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TerminalTestAccess.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using test_support::optionsOfSize;
using test_support::TerminalFixture;
using test_support::CSI;

// Right after a collection every id a cell of either buffer shows names a live entry (the style
// is the one its attribute interns to, the cluster is stored), and the current and erase styles
// mean what they meant.
void expectEveryCellLive(Terminal& t, int64_t step) {
    const CellArena& arena = *t.cellArena();
    auto check = [&](PackedCell c, const char* what) {
        // Kinds from 2 up carry their attribute in the cell itself, so there is no id to check.
        if (c.kind() >= 2) return;
        // Id to attribute and back catches a freed id, but passes once that id is handed out
        // again, so the walk cannot wait.
        const auto id = arena.find(arena.attribute(c.styleId()));
        ASSERT_TRUE(id && *id == c.styleId()) << what << " style " << c.styleId() << " at step " << step;
        if (c.kind() == PackedCell::grapheme) {
            ASSERT_NE(arena.grapheme(c.content()), nullptr)
                << what << " cluster " << c.content() << " at step " << step;
        }
    };
    // The current and erase styles still mean the attributes they were made from.
    ASSERT_EQ(arena.find(t.currentAttribute()), t.curStyleID()) << "step " << step;
    const PackedCell erase = TerminalTestAccess::currentEraseBlankCell(t);
    if (erase.styleId() != 0) {
        ASSERT_EQ(arena.find(TerminalTestAccess::currentEraseAttribute(t)), erase.styleId())
            << "step " << step;
    }
    for (Buffer* b : {&t.normalBuffer(), &t.altBuffer()}) {
        auto& ring = b->lines();
        for (int64_t i = 0; i < ring.count(); ++i) {
            const auto& line = ring[i];
            for (PackedCell c : line->cells())
                check(c, "cell");
            check(line->tailBlankCell(), "tail");
        }
    }
}

TEST(TerminalArenaCollectionStress, CellsNeverShowAFreedId) {
    // Screen and history come to 20 * (6 + 40) = 920 cells, far fewer than a table's 65536 or so
    // entries, so a full table has plenty to free.
    TerminalFixture f(optionsOfSize(20, 6, 40));
    std::mt19937 random(7);
    auto pick = [&](uint32_t n) { return uint32_t(random() % n); };
    uint32_t styleCounter = 0;
    uint32_t clusterCounter = 0;
    for (int64_t step = 0; step < 1000000; ++step) {
        std::string s;
        switch (pick(16)) {
        case 0:
        case 1:
        case 2: {
            const uint32_t n = styleCounter++;
            s = CSI + "38;2;" + std::to_string(n & 255) + ";" + std::to_string((n >> 8) & 255) + ";" +
                std::to_string((n >> 16) & 255) + (pick(2) ? ";48;5;" + std::to_string(pick(256)) : "") +
                "m" + char('a' + pick(26));
            break;
        }
        case 3:
        case 4:
        case 5: {
            const uint32_t n = clusterCounter++;
            // 300 letters times 112 marks make 33600 pairs; after that only the optional third
            // character gives a new cluster. n = 34000 gives U+0164, U+0301, U+0301.
            platform::Utf8::append(s, char32_t(0x100 + n % 300));
            platform::Utf8::append(s, char32_t(0x300 + (n / 300) % 112));
            if (pick(2)) platform::Utf8::append(s, char32_t(0x300 + (n / 300 / 112) % 112));
            break;
        }
        case 6:
            s = pick(2) ? "\r\n" : "\n";
            break;
        case 7:
            s = CSI + (pick(3) == 0 ? "3J" : pick(2) ? "2J" : "K");
            break;
        case 8:
            // The literals are split because 7 or 8 would otherwise be read as another digit of
            // the hex escape.
            s = pick(2) ? "\x1b"
                          "7"
                        : "\x1b"
                          "8";
            break;
        case 9:
            s = CSI + (pick(2) ? "?1049h" : pick(2) ? "?1049l" : pick(2) ? "?47h" : "?47l");
            break;
        case 10:
            s = CSI + std::to_string(pick(30)) + "b";
            break;
        case 11:
            s = "\xe2\x98\xba\xef\xb8\x8f\xe4\xb8\x96";
            break;
        case 12:
            s = CSI + std::to_string(pick(4)) + "@" + CSI + std::to_string(pick(4)) + "P" + CSI + "L" + CSI +
                "M";
            break;
        case 13:
            // Top is 1 to 3 and bottom 4 to 6, so the region is never inverted; the last sequence
            // resets it.
            s = CSI + std::to_string(1 + pick(3)) + ";" + std::to_string(4 + pick(3)) + "r" + CSI +
                (pick(2) ? "S" : "T") + CSI + "r";
            break;
        case 14:
            s = CSI + std::to_string(1 + pick(6)) + ";" + std::to_string(1 + pick(20)) + "H" +
                (pick(8) ? "" : "\x1b#8");
            break;
        case 15:
            if (pick(50) == 0) {
                f.t().terminalLock().withLock([&] { f.t().resize(10 + pick(20), 3 + pick(6)); });
                continue;
            }
            s = CSI + "0m";
            break;
        }
        const uint64_t epoch = f.t().cellArena()->collectionEpoch();
        f.feed(s);
        if (f.t().cellArena()->collectionEpoch() != epoch) expectEveryCellLive(f.t(), step);
        // A failed ASSERT leaves only the helper it is in, so the loop has to stop itself.
        if (::testing::Test::HasFatalFailure()) return;
    }
    expectEveryCellLive(f.t(), -1);
    // Without collections the loop would have checked nothing and still passed.
    EXPECT_GE(f.t().cellArena()->collectionEpoch(), 4u);
}

} // namespace
} // namespace pallux
