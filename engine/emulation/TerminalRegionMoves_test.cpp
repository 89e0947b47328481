// SU, SD, IL and DL move the region once for any count, and plain lines at the bottom of a region
// print in one loop. Both must end exactly where the one-line steps end: n lines moved at once as n
// moves of one line, and a run of lines fed at once as the same bytes fed one at a time (which never
// reach the loop).
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "tests/support/TerminalComparison.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using test_support::describe;
using test_support::FakeImage;
using test_support::optionsOfSize;
using test_support::Pair;
using test_support::TerminalFixture;

// What describe() shows, and what it leaves out that moves with lines: where the marks are and
// what they are, continuation groups, bidi states, and the scroll-invariant update range.
std::string state(TerminalFixture& f) {
    std::ostringstream out;
    out << describe(f);
    f.t().terminalLock().withLock([&] {
        const auto range = f.t().getScrollInvariantUpdateRange();
        out << "invariant="
            << (range ? std::to_string(range->first) + "-" + std::to_string(range->second) : "none");
    });
    auto& ring = f.b().lines();
    for (int64_t i = 0; i < ring.count(); ++i) {
        const auto& line = ring[i];
        out << "\n"
            << i << ": bidi=" << int(line->bidiState().fallbackDirection)
            << " group=" << line->semanticHardContinuationGroup().value_or(0) << " marks=";
        for (const auto& m : line->semanticMarks())
            out << int(m.kind) << "@" << m.column << "/" << m.group << ",";
    }
    return out.str();
}

using test_support::repeated;

std::string csi(int64_t n, char final) {
    return "\x1b[" + (n < 0 ? std::string() : std::to_string(n)) + final;
}

// Text, wide characters, wrapped rows, marks, groups, images, bidi states and double-width rows on
// a screen with some history, the same for every terminal made from one seed.
void fill(TerminalFixture& f, std::mt19937& random, bool withMarks) {
    const int64_t rows = f.t().rows();
    const int64_t cols = f.t().cols();
    for (int64_t r = 0; r < rows + 3; ++r) {
        std::string line;
        for (int64_t c = 0; c < cols - 1; ++c) {
            if (random() % 5 == 0 && c + 2 < cols) {
                line += "\xE4\xB8\x80"; // a wide character
                ++c;
            } else {
                line += char('a' + random() % 26);
            }
        }
        f.feed(line + (r + 1 < rows + 3 ? "\r\n" : ""));
    }
    auto& ring = f.b().lines();
    for (int64_t i = 0; i < ring.count(); ++i) {
        const auto& line = ring[i];
        if (random() % 3 == 0) line->setIsWrapped(true);
        if (random() % 4 == 0)
            line->setBidiState(
                BidiPresentationState{BidiSupportMode::explicit_, false, BidiDirection::rightToLeft, false});
        if (random() % 5 == 0) f.b().attachImage(std::make_shared<FakeImage>(), i);
        if (withMarks && random() % 4 == 0)
            line->setSemanticMark(SemanticPromptKind(random() % 4), int64_t(random() % cols),
                                  1 + random() % 3);
        if (withMarks && random() % 6 == 0) line->setSemanticHardContinuationGroup(1 + random() % 3);
    }
    for (int64_t r = 0; r < rows; ++r)
        if (random() % 7 == 0) f.feed("\x1b[" + std::to_string(r + 1) + ";1H\x1b#6");
}

TEST(TerminalRegionMoves, ManyLinesAtOnceEndAsOneLineAtATime) {
    constexpr int64_t cols = 12;
    constexpr int64_t rows = 10;
    const char finals[] = {'S', 'T', 'L', 'M'};
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        std::mt19937 random(seed);
        const char final = finals[random() % 4];
        const bool margins = random() % 3 == 0;
        const bool withMarks = random() % 2 == 0;
        const int64_t top = random() % rows;
        const int64_t bottom = top + random() % (rows - top);
        const int64_t left = random() % cols;
        const int64_t right = left + random() % (cols - left);
        // Inside the region most of the time; now and then above, below or outside the margins.
        const int64_t y = random() % 4 ? top + random() % (bottom - top + 1) : random() % rows;
        const int64_t x = margins && random() % 4 ? left + random() % (right - left + 1) : random() % cols;
        // Counts past the region and past the clamps too; -1 stands for no parameter.
        const int64_t n = int64_t(random() % (2 * rows + 4)) - 1;

        auto make = [&] {
            auto f = std::make_unique<TerminalFixture>(optionsOfSize(cols, rows, 5));
            std::mt19937 content(seed);
            fill(*f, content, withMarks);
            std::string setup = "\x1b[" + std::to_string(top + 1) + ";" + std::to_string(bottom + 1) + "r";
            if (margins)
                setup += "\x1b[?69h\x1b[" + std::to_string(left + 1) + ";" + std::to_string(right + 1) + "s";
            // Colours the erase cell takes.
            setup += "\x1b[44m\x1b[" + std::to_string(y + 1) + ";" + std::to_string(x + 1) + "H";
            f->feed(setup);
            if (margins && final == 'T') {
                // Inside margins only the span moves and the lines stay, so SD n clears the wrapped
                // flag n rows below the region's top where n SD 1 clear it one row below, by the
                // rule itself: those flags are left out.
                auto& ring = f->b().lines();
                for (int64_t i = 0; i < ring.count(); ++i)
                    ring[i]->setIsWrapped(false);
            }
            f->t().terminalLock().withLock([&] { f->t().clearUpdateRange(); });
            return f;
        };
        auto once = make();
        auto stepwise = make();
        once->feed(csi(n, final));
        for (int64_t i = 0; i < std::max<int64_t>(n, 1); ++i)
            stepwise->feed(csi(1, final));
        ASSERT_EQ(state(*once), state(*stepwise))
            << "seed " << seed << ": CSI " << n << " " << final << ", region " << top << "-" << bottom
            << (margins ? ", margins " + std::to_string(left) + "-" + std::to_string(right) : std::string())
            << ", cursor " << x << "," << y << (withMarks ? ", marks" : "");
    }
}

TEST(TerminalRegionMoves, MovedLinesAreMarkedDownToTheScreensLastRow) {
    // Lines move inside the ring as if taken out and put back, so every row from the top of the
    // move to the last one counts as redrawn, the rows below the region included.
    struct Case {
        const char* setup;
        const char* input;
        int64_t firstRow;
    };
    const Case cases[] = {
        {"\x1b[3;6r", "\x1b[2S", 2},
        {"\x1b[3;6r", "\x1b[2T", 2},
        {"\x1b[3;6r\x1b[5;1H", "\x1b[2L", 2},
        {"\x1b[3;6r\x1b[5;1H", "\x1b[9M", 2},
        // A region from the top that ends above the last row sends its top line into the history.
        {"\x1b[1;6r\x1b[6;1H", "\n", 6},
    };
    for (const Case& c : cases) {
        TerminalFixture f(optionsOfSize(10, 10, 20));
        f.feed(repeated("line\r\n", 15) + c.setup);
        f.t().terminalLock().withLock([&] { f.t().clearUpdateRange(); });
        const int64_t yDisp = f.b().yDisp();
        f.feed(c.input);
        EXPECT_EQ(f.t().refreshStart(), c.firstRow) << c.input;
        EXPECT_EQ(f.t().refreshEnd(), 9) << c.input;
        EXPECT_EQ(f.t().scrollInvariantRefreshEnd(), yDisp + 9) << c.input;
    }
}

TEST(TerminalRegionMoves, LinesAtTheBottomOfARegionEndAsLineByLineProcessingLeavesThem) {
    struct Region {
        const char* name;
        std::string setup;
    };
    // 10 columns, 8 rows, 6 lines of history.
    const Region regions[] = {
        {"inside the screen", "\x1b[3;6r\x1b[6;1H"},
        {"one row", "\x1b[4;4r\x1b[4;1H"},
        {"from the top, above a status row", "\x1b[1;7r\x1b[7;1H"},
        {"from the top, history not full yet", "\x1b[3J\x1b[1;5r\x1b[5;1H"},
        {"to the screen's bottom", "\x1b[2;8r\x1b[8;1H"},
        {"in line feed mode", "\x1b[20h\x1b[2;5r\x1b[5;1H"},
        {"on the alternate screen", "\x1b[?1049h\x1b[1;5r\x1b[5;1H"},
        {"with a background colour", "\x1b[41m\x1b[3;6r\x1b[6;4H"},
    };
    std::mt19937 random(3);
    std::string mixed;
    for (int line = 0; line < 300; ++line) {
        const int length = int(random() % 14);
        for (int i = 0; i < length; ++i)
            mixed += char('a' + random() % 26);
        mixed += random() % 3 ? "\n" : "\r\n";
        if (random() % 50 == 0) mixed += "\x1b[1mbold\x1b[m\r\n";
    }
    const std::string inputs[] = {
        repeated("x\n", 400),   // the cursor walks right, then stays in the last column; a flood
        repeated("ab\r\n", 5),  // fewer lines than the region holds
        repeated("y\r\n", 200), // a flood of short lines
        repeated("0123456789\r\n", 30),
        repeated("0123456789abc\r\n", 10), // every line wraps
        repeated("\n", 100),
        mixed,
    };
    for (const Region& region : regions) {
        for (const std::string& input : inputs) {
            for (bool decorated : {false, true}) {
                Pair pair(optionsOfSize(10, 8, 6));
                pair.both([&](TerminalFixture& f) {
                    f.feed(repeated("fill\r\n", 20));
                    f.feed(region.setup);
                    if (!decorated) return;
                    // Images, marks and wrapped rows on the lines the loop recycles.
                    auto& ring = f.b().lines();
                    for (int64_t i = 0; i < ring.count(); i += 2)
                        f.b().attachImage(std::make_shared<FakeImage>(), i);
                    for (int64_t i = 1; i < ring.count(); i += 3) {
                        ring[i]->setSemanticMark(SemanticPromptKind::initial, 2, 1);
                        ring[i]->setIsWrapped(true);
                    }
                    // A view that is off the bottom without the user scrolling it back.
                    f.b().setYDisp(0);
                });
                pair.feedBoth(input);
                ASSERT_EQ(state(pair.whole), state(pair.bytewise))
                    << region.name << ", " << input.size() << " bytes" << (decorated ? ", decorated" : "");
            }
        }
    }
}

TEST(TerminalRegionMoves, AFloodInARegionWritesOnlyTheLinesThatStay) {
    // 400 lines through a 4-row region: the loop recognises the flood and skips writing lines that
    // would scroll out before the run ends; the region still ends as the bytewise one.
    Pair pair(optionsOfSize(10, 8, 6));
    pair.both([](TerminalFixture& f) { f.feed("\x1b[3;6r\x1b[6;1H"); });
    const uint64_t before = test_support::recycles(pair.whole);
    pair.feedBoth(repeated("x\n", 400));
    EXPECT_EQ(state(pair.whole), state(pair.bytewise));
    EXPECT_EQ(test_support::recycles(pair.bytewise) - before, 400u);
    EXPECT_LT(test_support::recycles(pair.whole) - before, 100u);
    EXPECT_EQ(pair.whole.row(4), "         x");
    EXPECT_EQ(pair.whole.row(5), "");
}

} // namespace
} // namespace pallux
