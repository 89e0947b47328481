#pragma once

// Two terminals fed the same bytes, one all at once and one a byte at a time, and a description of
// everything a reader of a terminal can see, to compare them by. Fed a byte at a time, the parser
// never hands the print path more than one byte, so that terminal takes the general paths only.
#include <sstream>
#include <string>
#include <string_view>

#include "tests/support/TerminalFixture.h"

namespace pallux::test_support {

// Everything a reader of the terminal can see, apart from the counters that only ever grow.
inline std::string describe(TerminalFixture& f) {
    std::ostringstream out;
    Buffer& b = f.b();
    out << "x=" << b.x() << " y=" << b.y() << " yBase=" << b.yBase() << " yDisp=" << b.yDisp()
        << " linesTop=" << b.linesTop() << " images=" << b.linesWithImagesCount()
        << " newGrapheme=" << f.t().cursorStartsNewGrapheme();
    f.t().terminalLock().withLock([&] {
        const auto range = f.t().getUpdateRange();
        out << " update=" << (range ? std::to_string(range->first) + "-" + std::to_string(range->second) : "none");
    });
    out << "\n";
    auto& ring = b.lines();
    for (int64_t i = 0; i < ring.count(); ++i) {
        const auto& line = ring[i];
        out << i << ": [" << TerminalFixture::shown(line->translateToString(false)) << "] wrapped="
            << line->isWrapped() << " mode=" << int(line->renderMode()) << " images=" << line->hasImages()
            << " marks=" << line->semanticMarks().size() << " used=" << line->usedStart() << "+"
            << line->usedLength() << " tail=" << line->tailBlankCell().rawValue << " cells=";
        // Link codes and cluster ids depend on what was interned before, so links and clusters are
        // shown by their text.
        for (const PackedCell cell : line->cells()) {
            uint64_t bits = cell.rawValue & ~(PackedCell::payloadMask << PackedCell::payloadShift);
            if (cell.kind() == PackedCell::grapheme) bits &= ~(PackedCell::contentMask << PackedCell::contentShift);
            out << std::hex << bits << std::dec;
            if (cell.kind() == PackedCell::grapheme) out << "<" << f.t().cellArena()->text(cell) << ">";
            if (cell.payloadCode() != 0) out << "(" << f.t().stringPayload(cell).value_or("?") << ")";
            out << ",";
        }
        out << "\n";
    }
    return out.str();
}

inline void feedBytewise(TerminalFixture& f, std::string_view input) {
    for (char c : input)
        f.feed(std::string_view(&c, 1));
}

// The sum of every ring line's recycle count: lower when lines were never written.
inline uint64_t recycles(TerminalFixture& f) {
    uint64_t sum = 0;
    auto& ring = f.b().lines();
    for (int64_t i = 0; i < ring.count(); ++i)
        sum += ring[i]->recycleGeneration();
    return sum;
}

struct Pair {
    TerminalFixture whole;
    TerminalFixture bytewise;
    explicit Pair(TerminalOptions options) : whole(options), bytewise(options) {}
    template <class F> void both(F&& setUp) {
        setUp(whole);
        setUp(bytewise);
    }
    void feedBoth(std::string_view input) {
        whole.feed(input);
        feedBytewise(bytewise, input);
    }
};

} // namespace pallux::test_support
