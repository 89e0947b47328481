#include "tests/support/TerminalFixture.h"

#include "engine/frame_qt/TerminalContentPainter.h"

#include <gtest/gtest.h>

#include <QImage>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/DejaVuFonts.h"
#include "tests/support/PaintFixture.h"

namespace pallux {
namespace {

namespace fonts = platform::test_support;
using namespace test_support;

const std::string rightToLeft = "\x1b[?2501l\x1b[3 S";
const std::string explicitLeftToRight = "\x1b[8l";

// A row laid out right to left paints exactly what the same characters stored in visual order paint
// on a row that is never reordered: every cell lands on its visual column, mirrored where it must.
TEST(TerminalContentPainterBidi, AReorderedRowPaintsItsCellsAtTheirVisualColumns) {
    struct Case {
        const char* what;
        std::string logical;
        std::string visual;
    };
    for (const Case& c : {
             Case{"hebrew and latin", rightToLeft + "ab\u05D0\u05D1", "  \u05D1\u05D0ab"},
             Case{"a bracket mirrors", rightToLeft + "\u05D0(\u05D1", "   \u05D1)\u05D0"},
             Case{"detected from the text", "\u05D0\u05D1 x", "  x \u05D1\u05D0"},
         }) {
        SCOPED_TRACE(c.what);
        PaintFixture reordered(6, 1);
        reordered.feed(c.logical);
        ASSERT_TRUE(reordered.snapshot.rows()[0]->bidiLayout());
        PaintFixture stored(6, 1);
        stored.feed(explicitLeftToRight + c.visual);
        ASSERT_FALSE(stored.snapshot.rows()[0]->bidiLayout());
        const QImage a = reordered.paint();
        const QImage b = stored.paint();
        for (int64_t col = 0; col < 6; ++col) {
            EXPECT_TRUE(differingRows(a, b, cellPixels(reordered, col, 0)).empty()) << "column " << col;
        }
    }
}

TEST(TerminalContentPainterBidi, ArabicCellsAreDrawnInTheirJoinedForms) {
    const auto sansOnly = platform::FontFallbackList::fromFiles({fonts::sans});
    // Two behs: initial and final forms, right to left. The isolated letter alone looks otherwise.
    PaintFixture joined(4, 1, 1, {9, 17}, sansOnly);
    joined.feed("\u0628\u0628");
    PaintFixture alone(4, 1, 1, {9, 17}, sansOnly);
    alone.feed("\u0628");
    const QImage a = joined.paint();
    const QImage b = alone.paint();
    // Right-aligned: the first beh (initial form) is at visual column 3, the second at 2.
    for (const int64_t col : {2, 3})
        EXPECT_FALSE(allPixels(a, cellPixels(joined, col, 0), rgbaOf(background))) << col;
    // The lone beh is isolated, also at column 3; the joined one there has another shape.
    EXPECT_FALSE(differingRows(a, b, cellPixels(joined, 3, 0)).empty());
    EXPECT_TRUE(allPixels(a, cellPixels(joined, 0, 0), rgbaOf(background)));
}

// The mixed-script fixture as `cat` shows it in a pane: lines longer than the row wrap, and every
// wrapped line is one paragraph. Each right-to-left line ends at the right edge of its rows.
TEST(TerminalContentPainterBidi, MixedScriptLinesShownInAPane) {
    std::ifstream file(std::string(VELM_FIXTURES_DIR) + "/bidi/mixed-lines.txt", std::ios::binary);
    ASSERT_TRUE(file);
    std::stringstream text;
    text << file.rdbuf();
    std::string output;
    for (const char ch : text.str())
        output += ch == '\n' ? std::string("\r\n") : std::string(1, ch); // the pty's newline translation
    const auto sansOnly = platform::FontFallbackList::fromFiles({fonts::sans});
    PaintFixture pane(30, 10, 1, {9, 17}, sansOnly);
    pane.feed(output);
    const QImage image = pane.paint();
    if (const char* dir = std::getenv("VELM_BIDI_PNG_DIR")) image.save(QString(dir) + "/mixed-lines.png");

    const auto rowInk = [&](int64_t row, int64_t col) {
        return !allPixels(image, cellPixels(pane, col, row), rgbaOf(background));
    };
    // Row 0 "abc ... def" is left to right: its first column has ink, its last none.
    EXPECT_TRUE(rowInk(0, 0));
    EXPECT_FALSE(rowInk(0, 29));
    // Rows 1 to 3 start with right-to-left letters: right-aligned, the left edge empty.
    for (const int64_t row : {1, 2, 3}) {
        EXPECT_TRUE(rowInk(row, 29)) << row;
        EXPECT_FALSE(rowInk(row, 0)) << row;
    }
    // The long Hebrew line wraps over rows 5 and 6. Its continuation starts with the space between
    // two words, which a right-to-left row shows at its right edge, the next letter left of it.
    EXPECT_TRUE(rowInk(5, 29));
    EXPECT_FALSE(rowInk(6, 29));
    EXPECT_TRUE(rowInk(6, 28));
    EXPECT_FALSE(rowInk(6, 0));
    // Every written row holds right-to-left text and is laid out; the empty last row is not.
    for (int64_t row = 0; row < 10; ++row) {
        const auto& layout = pane.snapshot.rows()[size_t(row)]->bidiLayout();
        EXPECT_EQ(bool(layout), row != 9) << row;
    }
}

} // namespace
} // namespace pallux
