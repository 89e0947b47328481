#include "engine/frame_qt/TerminalContentPainter.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/screen/UnicodeUtil.h"
#include "platform/unicode/Utf8.h"
#include "tests/support/PaintFixture.h"
#include "tests/support/UcdText.h"

// Every assigned character of the Unicode data, printed through the terminal and painted with the
// fonts of the machine (those the install script puts there), one range of code points per test so
// the ranges run side by side. Nothing a program prints may bring the painter down, and each
// character's ink stays inside the one or two cells the terminal gave it.

namespace pallux {
namespace {

using namespace test_support;

struct CodePointRange {
    char32_t first;
    char32_t last;
};

std::ostream& operator<<(std::ostream& out, const CodePointRange& r) {
    return out << std::hex << uint32_t(r.first) << "-" << uint32_t(r.last);
}

bool isNoncharacter(char32_t c) {
    return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// The assigned code points of UnicodeData.txt in [first, last], ranges given by their First and
// Last entries included; controls, surrogates, private use and noncharacters left out.
std::vector<char32_t> assignedCodePoints(const CodePointRange& range, std::string& error) {
    const std::filesystem::path path = platform::test_support::ucdDir() / "UnicodeData.txt";
    const platform::test_support::UcdLines lines = platform::test_support::ucdLines(path);
    std::vector<char32_t> points;
    if (!lines.error.empty()) {
        error = lines.error;
        return points;
    }
    // The first code point of a range given by its First and Last entries, while inside one.
    char32_t rangeStart = 0;
    bool inRange = false;
    for (const auto& [number, body] : lines.lines) {
        std::vector<std::string> fields;
        std::stringstream in(body);
        for (std::string field; std::getline(in, field, ';');)
            fields.push_back(field);
        const std::optional<char32_t> code = fields.size() > 2 ? platform::test_support::hexScalar(fields[0]) : std::nullopt;
        if (!code) {
            error = "UnicodeData.txt:" + std::to_string(number) + ": unreadable";
            return {};
        }
        const std::string& name = fields[1];
        const std::string& category = fields[2];
        if (name.ends_with(", First>")) {
            rangeStart = *code;
            inRange = true;
            continue;
        }
        const char32_t from = name.ends_with(", Last>") && inRange ? rangeStart : *code;
        inRange = false;
        if (category == "Cc" || category == "Cs" || category == "Co") continue;
        for (char32_t c = std::max(from, range.first); c <= std::min(*code, range.last); ++c)
            if (!isNoncharacter(c)) points.push_back(c);
    }
    return points;
}

// The screen: 20 placed of four columns on every other row, so ink that leaves a character's
// cells lands on cells that hold nothing.
constexpr int64_t columns = 80;
constexpr int64_t rows = 24;
constexpr int64_t slotColumns = 4;
constexpr int64_t slotsPerRow = columns / slotColumns;
constexpr size_t perScreen = size_t(slotsPerRow * rows / 2);

struct Slot {
    char32_t codePoint;
    int64_t row;
    int64_t column;
    int64_t width; // the columns the terminal gave it
};

std::string hex(char32_t c) {
    std::ostringstream out;
    out << "U+" << std::hex << std::uppercase << uint32_t(c);
    return out.str();
}

class EveryCodePoint : public ::testing::TestWithParam<CodePointRange> {};

TEST_P(EveryCodePoint, PaintsInsideItsCells) {
    std::string error;
    const std::vector<char32_t> points = assignedCodePoints(GetParam(), error);
    ASSERT_TRUE(error.empty()) << error << " (the Unicode data folder is found through VELM_UCD_DIR or beside "
                                            "the repository)";
    ASSERT_FALSE(points.empty());

    const auto fallback = platform::FontFallbackList::system();
    PaintFixture p(columns, rows, 1, {9, 17}, fallback);
    // Each character is looked for in the cells it was printed to: right-to-left ones stay there
    // when no row is reordered (their order has tests of its own).
    p.host.state.bidiHostPolicy = BidiHostPolicy::legacyLeftToRight;
    // The colour bitmap glyphs are what brought the painter down: the machine must have them.
    const platform::TextFontRef normal = TextFontHandle::textFont(p.host.state.fonts.normal());
    const platform::TextFontRef emoji = fallback->colorFontFor(U'\U0001F600', *normal);
    ASSERT_TRUE(emoji && emoji->isColorBitmap()) << "no colour emoji font: run scripts/install-deps";

    const QRgb bg = rgbaOf(background);
    std::set<char32_t> outside;
    for (size_t start = 0; start < points.size(); start += perScreen) {
        std::vector<Slot> placed;
        p.f.feed("\x1b[H\x1b[2J");
        for (size_t i = start; i < std::min(points.size(), start + perScreen); ++i) {
            const int64_t n = int64_t(i - start);
            Slot slot{points[i], 2 * (n / slotsPerRow), slotColumns * (n % slotsPerRow), 1};
            p.f.feed(CSI + std::to_string(slot.row + 1) + ";" + std::to_string(slot.column + 1) + "H");
            // A character of no width of its own is printed on a base, which it joins.
            std::u32string text;
            if (UnicodeUtil::columnWidth(slot.codePoint, RegionalIndicatorWidth::wide) == 0) text += U'o';
            text += slot.codePoint;
            p.f.feed(platform::Utf8::encode(text));
            slot.width = std::clamp<int64_t>(p.f.b().x() - slot.column, 1, 2);
            placed.push_back(slot);
        }
        p.refresh();
        const QImage image = p.paint();

        // Every pixel outside the placed' cells keeps the background; a stray one is blamed on the
        // characters of the placed around it.
        std::vector<std::vector<bool>> allowed(size_t(image.height()), std::vector<bool>(size_t(image.width())));
        std::map<std::pair<int64_t, int64_t>, char32_t> at;
        for (const Slot& s : placed) {
            // The edge pixels around the cells take the anti-aliasing of outlines that end on
            // the cells' edges.
            const QRect box = cellPixels(p, s.column, s.row, s.width).adjusted(-1, -1, 1, 1) & image.rect();
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x)
                    allowed[size_t(y)][size_t(x)] = true;
            at[{s.row, s.column / slotColumns}] = s.codePoint;
        }
        const FrameSize cell = *p.host.cellDimension();
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if (allowed[size_t(y)][size_t(x)] || line[x] == bg) continue;
                // Ink on a row between text rows comes from above or below; ink between two
                // slots of a text row from the one on the left or the one on the right.
                const int64_t row = int64_t(y / cell.height);
                const int64_t column = int64_t(x / cell.width);
                const int64_t slot = column / slotColumns;
                const bool textRow = row % 2 == 0;
                for (int64_t r : textRow ? std::vector<int64_t>{row} : std::vector<int64_t>{row - 1, row + 1})
                    for (int64_t s : textRow ? std::vector<int64_t>{slot, slot + 1} : std::vector<int64_t>{slot})
                        if (auto it = at.find({r, s}); it != at.end()) outside.insert(it->second);
            }
        }
    }
    std::string names;
    size_t listed = 0;
    for (char32_t c : outside)
        if (listed++ < 60) names += hex(c) + " ";
    EXPECT_TRUE(outside.empty()) << outside.size() << " characters near ink outside their cells: " << names;
}

// Ranges of about equal painting work.
INSTANTIATE_TEST_SUITE_P(Unicode, EveryCodePoint,
                         ::testing::Values(CodePointRange{0x0000, 0x0FFF}, CodePointRange{0x1000, 0x1FFF},
                                           CodePointRange{0x2000, 0x2FFF}, CodePointRange{0x3000, 0x4DFF},
                                           CodePointRange{0x4E00, 0x9FFF},
                                           CodePointRange{0xA000, 0xFFFF}, CodePointRange{0x10000, 0x1FFFF},
                                           CodePointRange{0x20000, 0x2FFFF}, CodePointRange{0x30000, 0x10FFFF}));

} // namespace
} // namespace pallux
