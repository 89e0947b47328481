/*
 * Line editing is tested here together with the bookkeeping each edit must leave behind: the
 * written range, the generation counter, semantic marks, attached images and the pairing of wide
 * character halves. Most tests build a row from the fixture's blank or letters helpers, note its
 * generation, make one edit and compare both the cells and the size of the generation step. Tests
 * that cross arenas intern a different style first, so that ids copied without translation would
 * show as the wrong attribute. The last test covers arguments that end the program.
 */
#include "engine/screen/BufferLine.h"

#include <gtest/gtest.h>

#include "engine/screen/Buffer.h"

namespace pallux {
namespace {

// The generation is one counter moved by steps of two sizes, so the difference between two
// readings tells what kind of change took place. Cell writes add 1, while changes to marks, render
// mode or continuation group add multiples of this.
constexpr uint64_t meta = BufferLine::metadataStep;

class BufferLineTest : public ::testing::Test {
protected:
    std::shared_ptr<CellArena> arena = std::make_shared<CellArena>(65535, 65535);

    // Fill and tail blank are the same cell, so the row starts with nothing counted as written.
    BufferLinePointer blank(int64_t cols = 80) {
        return BufferLine::make(cols, PackedCell(), PackedCell(), false,
                                BidiPresentationState::defaultState(), arena);
    }
    // A width state of 1 marks the left half of a wide character and 2 its right half; 0 is an
    // ordinary cell.
    PackedCell ch(char32_t c, uint8_t widthState = 0) {
        return PackedCell::make(0, static_cast<uint32_t>(c), 0, widthState, false, 0, 0);
    }
    // Columns 0..n-1 hold 'a', 'b', ...
    BufferLinePointer letters(int64_t cols, int n) {
        auto line = blank(cols);
        for (int i = 0; i < n; ++i)
            line->storePacked(i, ch(U'a' + i));
        return line;
    }
    // Fill cells show as '_' and cells without a character as a NUL byte. Content is cut to one
    // char, so this suits rows of ASCII letters.
    std::string text(const BufferLine& line, int64_t end) {
        std::string out;
        for (int64_t i = 0; i < end; ++i) {
            const PackedCell c = line.packedCell(i);
            out += c.rawValue == fillCell.rawValue ? '_' : static_cast<char>(c.content());
        }
        return out;
    }
    // A blank with a coloured background, so cells an edit filled in can be told from cells that
    // were never written.
    const PackedCell fillCell = PackedCell::make(2, 4, 0, 0, false, 0, 0);
};

TEST_F(BufferLineTest, NewBlankLineAndWrittenRange) {
    auto line = blank();
    EXPECT_EQ(line->usedLength(), 0);
    // An empty range is held as start = width and end = 0. The first write at column 5 then gives
    // start 5 and end 6; usedLength is the column after the last written one, not a count of
    // written cells.
    EXPECT_EQ(line->usedStart(), 80);
    EXPECT_EQ(line->generation(), 0u);
    line->set(5, CharData(Attribute(), 'x', 1));
    EXPECT_EQ(line->usedStart(), 5);
    EXPECT_EQ(line->usedLength(), 6);
    EXPECT_EQ(line->generation(), 1u);
    EXPECT_EQ((*line)[5].code, 'x');
    EXPECT_EQ((*line)[500].code, 0); // past the end reads the last cell

    // Without a tail blank the row cannot be told from written text, so all of it counts as used
    // and the tail blank falls back to the default cell.
    auto whole = BufferLine::make(10, ch('q'), std::nullopt, false, BidiPresentationState(), arena);
    EXPECT_EQ(whole->usedStart(), 0);
    EXPECT_EQ(whole->usedLength(), 10);
    EXPECT_EQ(whole->tailBlankCell(), PackedCell());
}

TEST_F(BufferLineTest, FillDataConstructorRecognisesBlankFills) {
    Attribute red;
    red.bg = Attribute::Color::ansi256(1);
    // Character code 0 makes this fill a blank despite its background, so the row counts as
    // unwritten and the coloured cell becomes its tail blank. The 'z' fill below is text and
    // leaves the default tail blank.
    BufferLine blankFill(8, CharData(red, 0, 1), false, BidiPresentationState(), arena);
    EXPECT_EQ(blankFill.usedLength(), 0);
    EXPECT_EQ(blankFill.tailBlankCell(), PackedCell::make(2, 1, 0, 0, false, 0, 0));

    BufferLine textFill(8, CharData(red, 'z', 1), false, BidiPresentationState(), arena);
    EXPECT_EQ(textFill.usedLength(), 8);
    EXPECT_EQ(textFill.tailBlankCell(), PackedCell());
    EXPECT_EQ(textFill[7].code, 'z');

    BufferLine own(4, std::nullopt, true, BidiPresentationState());
    EXPECT_NE(own.arena(), arena);
    EXPECT_TRUE(own.isWrapped());
    EXPECT_EQ(own.usedLength(), 0);
}

TEST_F(BufferLineTest, OutOfRangeSetWritesTheLastCell) {
    auto line = blank();
    // The write is redirected to column 79 with a message on stderr, which is captured here so
    // that its exact wording can be compared.
    testing::internal::CaptureStderr();
    line->set(200, CharData(Attribute(), 'y', 1));
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "BufferLine: You passed an index out of range, adjusting to prevent crash, but you should debug\n");
    EXPECT_EQ((*line)[79].code, 'y');
    EXPECT_EQ(line->usedStart(), 79);
    EXPECT_EQ(line->usedLength(), 80);
}

TEST_F(BufferLineTest, FlagsBumpOnlyWhenTheyChange) {
    auto line = blank();
    // These four calls set what the line already has, so none may move the generation and cause
    // work for a reader that watches it.
    line->setIsWrapped(false);
    line->setBidiState(BidiPresentationState::defaultState());
    line->setRenderMode(BufferLine::RenderLineMode::single);
    line->setSemanticHardContinuationGroup(std::nullopt);
    EXPECT_EQ(line->generation(), 0u);

    line->setIsWrapped(true);
    EXPECT_EQ(line->generation(), 1u);
    BidiPresentationState rtl;
    rtl.fallbackDirection = BidiDirection::rightToLeft;
    line->setBidiState(rtl);
    EXPECT_EQ(line->generation(), 2u);
    line->setRenderMode(BufferLine::RenderLineMode::doubleWidth);
    line->setSemanticHardContinuationGroup(3);
    // Wrapping and direction added 1 each, render mode and continuation group one metadata step
    // each.
    EXPECT_EQ(line->generation(), 2 + 2 * meta);
}

TEST_F(BufferLineTest, SettingAMarkOfAnExistingKindReplacesIt) {
    auto line = blank();
    line->setSemanticMark(SemanticPromptKind::initial, 3, 1);
    const uint64_t before = line->generation();
    line->setSemanticMark(SemanticPromptKind::initial, 7, 1);
    ASSERT_EQ(line->semanticMarks().size(), 1u);
    EXPECT_EQ(line->semanticMarks()[0].column, 7);
    const uint64_t grown = line->generation() - before;
    EXPECT_GT(grown, 0u);
    // The size of the growth is left open, but it has to be whole metadata steps, since no cell
    // changed.
    EXPECT_EQ(grown % meta, 0u);

    line->setSemanticMark(SemanticPromptKind::right, 2, 1);
    ASSERT_EQ(line->semanticMarks().size(), 2u);
    EXPECT_EQ(line->semanticMarks()[0].kind, SemanticPromptKind::right); // kept sorted by column
}

TEST_F(BufferLineTest, ResizeAccounting) {
    struct Case {
        const char* name;
        int64_t to;
        bool characterInTail;
        PackedCell fill;
        uint64_t step;
    };
    // A step of 1 is due when the cells lost or gained are more than raw zeros: cutting to 60
    // loses the 'x' at column 70, and growing with 0x12 adds coloured cells. Raw-zero cells at the
    // end cost a metadata step, and an unchanged width costs nothing.
    const Case cases[] = {
        {"shrink over raw-zero cells", 60, false, PackedCell(), meta},
        {"shrink over a character", 60, true, PackedCell(), 1},
        {"grow with raw zero", 100, false, PackedCell(), meta},
        {"grow with a coloured blank", 100, false, PackedCell{0x12}, 1},
        {"same width", 80, true, PackedCell{0x12}, 0},
    };
    for (const auto& c : cases) {
        auto line = blank();
        if (c.characterInTail) line->storePacked(70, ch('x'));
        const uint64_t before = line->generation();
        line->resize(c.to, c.fill);
        EXPECT_EQ(line->generation() - before, c.step) << c.name;
        EXPECT_EQ(line->count(), c.to) << c.name;
        // Resizing marks the whole row as written instead of adjusting the range, and does so even
        // when the width stays at 80 and the generation does not move.
        EXPECT_EQ(line->usedStart(), 0) << c.name;
        EXPECT_EQ(line->usedLength(), c.to) << c.name;
        if (c.to > 80) {
            EXPECT_EQ(line->packedCell(c.to - 1), c.fill) << c.name;
        }
    }
    auto marked = blank();
    marked->setSemanticMark(SemanticPromptKind::initial, 70, 1);
    marked->resize(60, PackedCell());
    // A mark beyond the new width is pulled to the last column, 60 - 1, and not dropped.
    EXPECT_EQ(marked->semanticMarks()[0].column, 59);
}

TEST_F(BufferLineTest, InsertAndDeleteInsideTheMargin) {
    auto line = letters(12, 10);
    line->setSemanticMark(SemanticPromptKind::initial, 5, 1);
    line->setSemanticMark(SemanticPromptKind::right, 9, 1);
    // The right margin, 9, is inclusive. The cells at 3 to 7 move to 5 to 9, while 'i' and 'j' are
    // pushed out. The mark at 5 follows to 7, and the one at 9 would reach 11 and is held at the
    // margin.
    line->insertPackedCells(3, 2, 9, fillCell);
    EXPECT_EQ(text(*line, 10), "abc__defgh");
    EXPECT_EQ(line->semanticMarks()[0].column, 7);
    EXPECT_EQ(line->semanticMarks()[1].column, 9);
    EXPECT_EQ(line->usedStart(), 0);
    EXPECT_EQ(line->usedLength(), 12);

    auto del = letters(12, 10);
    del->setSemanticMark(SemanticPromptKind::initial, 4, 1);
    // Columns 3 and 4 go, 'f' to 'j' slide left and columns 8 and 9 are filled. The mark at 4 lay
    // in the deleted part, so it lands at 3, where the deletion began.
    del->deletePackedCells(3, 2, 9, fillCell);
    EXPECT_EQ(text(*del, 10), "abcfghij__");
    EXPECT_EQ(del->semanticMarks()[0].column, 3);

    // A delete right of the margin moves nothing but still blanks the margin's last cells.
    auto beyond = letters(12, 10);
    beyond->deletePackedCells(7, 1, 5, fillCell);
    EXPECT_EQ(text(*beyond, 10), "abcde_ghij");

    auto all = letters(12, 10);
    // The count is cut to the 7 columns from 3 to the margin; columns 10 and 11 lie beyond it and
    // keep their blank cells.
    all->insertPackedCells(3, 20, 9, fillCell);
    EXPECT_EQ(text(*all, 12), "abc_______" + std::string(2, '\0'));
}

TEST_F(BufferLineTest, EditsNeverLeaveHalfAWideCharacter) {
    Attribute bold;
    bold.style = CharacterStyle::bold;
    const uint16_t style = *arena->intern(bold);
    auto wideLine = [&] {
        auto line = letters(10, 10);
        line->storePacked(4, PackedCell::make(0, 0x4E00, style, 1, false, 0, 0));
        line->storePacked(5, PackedCell::make(0, 0, style, 2, false, 0, 0));
        return line;
    };
    // A cleared half loses its character and width state but keeps its style id, so bold stays on
    // the cell.
    const PackedCell clearedHalf = PackedCell::make(0, 0, style, 0, false, 0, 0);

    // Inserting at the right half clears both halves first, keeping their style.
    auto line = wideLine();
    // The insert falls between the halves at 4 and 5. Both are cleared before the shift, so a
    // plain blank and not a right half moves on to column 6.
    line->insertPackedCells(5, 1, 9, fillCell);
    EXPECT_EQ(line->packedCell(4), clearedHalf);
    EXPECT_EQ(line->packedCell(5), fillCell);
    EXPECT_EQ(line->packedCell(6), clearedHalf);
    for (int64_t i = 0; i < line->count(); ++i)
        EXPECT_EQ(line->packedCell(i).widthStateCode(), 0) << i;

    // Deleting the left half takes the right half's partner away too.
    auto del = wideLine();
    // Columns 3 and 4 are removed, and the right half at 5 would slide to 3 with no left half
    // before it.
    del->deletePackedCells(3, 2, 9, fillCell);
    for (int64_t i = 0; i < del->count(); ++i)
        EXPECT_NE(del->packedCell(i).widthStateCode(), 2) << i;

    // A shift that pushes a wide character across the margin splits nothing.
    auto margin = wideLine();
    // The left half moves from 4 to 9, the margin, and its right half would land at 10, so the
    // left half must not be left standing alone.
    margin->insertPackedCells(0, 5, 9, fillCell);
    for (int64_t i = 0; i < margin->count(); ++i)
        EXPECT_NE(margin->packedCell(i).widthStateCode(), 1) << i;

    // A seam repair that repairs nothing changes nothing.
    auto plain = letters(10, 10);
    const uint64_t g = plain->generation();
    // A seam is the border in front of the given column. Column 3 has ordinary letters on both
    // sides, and 0 and 11 have no pair of cells inside the row, so the generation must stay put.
    plain->repairWideSeam(3);
    plain->repairWideSeam(0);
    plain->repairWideSeam(11);
    EXPECT_EQ(plain->generation(), g);
    auto seam = wideLine();
    const uint64_t before = seam->generation();
    seam->repairWideSeam(5);
    // Both halves are cleared as one change, so the generation moves by one and not by two.
    EXPECT_EQ(seam->generation(), before + 1);
    EXPECT_EQ(seam->packedCell(4), clearedHalf);
    EXPECT_EQ(seam->packedCell(5), clearedHalf);

    // Cutting a line between the halves leaves no wide cell without its right half.
    auto cut = wideLine();
    // Columns 0 to 4 remain, so the left half at 4 loses its partner and is cleared, while its
    // neighbour at 3 is untouched.
    cut->resize(5, fillCell);
    EXPECT_EQ(cut->packedCell(4), clearedHalf);
    EXPECT_EQ(cut->packedCell(3), ch(U'd'));
}

TEST_F(BufferLineTest, WriterSeamRepairClearsDanglingHalves) {
    auto line = letters(10, 10);
    line->storePacked(2, ch(0x4E00, 1));
    line->storePacked(3, ch(0, 2));
    line->storePacked(6, ch(0x4E01, 1));
    line->storePacked(7, ch(0, 2));
    // The writer overwrote columns 3...6, which had been the right half at 3 and a left half at 6.
    const PackedCell first = line->packedCell(3), last = line->packedCell(6);
    line->storePacked(3, ch('X'));
    line->storePacked(6, ch('Y'));
    const uint64_t g = line->generation();
    line->repairSeamsForWriteSlow(3, first, 6, last, 10);
    EXPECT_EQ(line->packedCell(2), ch(0));
    EXPECT_EQ(line->packedCell(7), ch(0));
    EXPECT_EQ(line->generation(), g + 1);
    // With ordinary characters as the old end cells there is no partner to clear, so the call
    // makes no change.
    line->repairSeamsForWriteSlow(3, ch('X'), 6, ch('Y'), 10);
    EXPECT_EQ(line->generation(), g + 1);
}

TEST_F(BufferLineTest, ContentAndTrimmedLength) {
    auto line = blank(20);
    line->storePacked(10, ch(0x4E00, 1));
    line->storePacked(11, ch(0, 2));
    // The last character starts at column 10 and is two columns wide, so the length is 12 and not
    // 11.
    EXPECT_EQ(line->getTrimmedLength(), 12);

    auto coloured = blank(20);
    coloured->fill(fillCell, 0, 20);
    // A background colour counts as content but not as text, so the trimmed length stays 0 while
    // hasAnyContent is true.
    EXPECT_EQ(coloured->getTrimmedLength(), 0);
    EXPECT_TRUE(coloured->hasAnyContent());
    EXPECT_FALSE(blank(20)->hasAnyContent());

    Attribute underlined;
    underlined.underlineStyle = UnderlineStyle::single;
    Attribute inverted;
    inverted.fg = Attribute::Color::defaultInvertedColor();
    auto styled = blank(4);
    styled->storePacked(0, PackedCell::make(0, 0, *arena->intern(underlined), 0, false, 0, 0));
    styled->storePacked(1, PackedCell::make(0, 0, *arena->intern(inverted), 0, false, 0, 0));
    // A cell without a character still has content if its style would show, as an underline or an
    // inverted foreground does.
    EXPECT_TRUE(styled->hasContent(0));
    EXPECT_TRUE(styled->hasContent(1));
    EXPECT_FALSE(styled->hasContent(2));
    EXPECT_EQ(styled->getTrimmedLength(), 0);
}

TEST_F(BufferLineTest, TranslateToStringModes) {
    auto line = blank(6);
    line->storePacked(0, ch('a'));
    line->storePacked(1, ch(0x4E00, 1));
    line->storePacked(2, ch(0, 2));
    line->storePacked(3, ch('b'));
    const std::string nul(1, '\0');
    // The right half of a wide character and a blank cell both read as NUL; the fourth argument
    // leaves those NULs out, and trimming ends the text after the 'b' at column 3.
    EXPECT_EQ(line->translateToString(), "a\u4E00" + nul + "b" + nul + nul);
    EXPECT_EQ(line->translateToString(true), "a\u4E00" + nul + "b");
    EXPECT_EQ(line->translateToString(true, 0, -1, true), "a\u4E00b");
    EXPECT_EQ(line->translateToString(false, 1, 3, true), "\u4E00");
    // The start lies past the trimmed length of 4, so the range is empty instead of running
    // backwards.
    EXPECT_EQ(line->translateToString(true, 5, -1, true), "");
    EXPECT_EQ(line->translateToString(
                  false, 0, 2, false, nullptr,
                  [](const CharData& d) { return d.code ? std::string("#") : std::string("."); }),
              "##");
    // A callback may also supply UTF-32 text, which is encoded as UTF-8 in the result.
    EXPECT_EQ(line->translateToString(false, 3, 4, false,
                                      [](const CharData&) { return std::u32string(U"\u00E9"); }),
              "\u00E9");
    EXPECT_EQ(line->debugDescription(), line->translateToString());
}

TEST_F(BufferLineTest, CopyRangeMovesMarksWithTheCells) {
    auto src = letters(10, 10);
    auto dst = blank(10);
    src->setSemanticMark(SemanticPromptKind::initial, 2, 4);
    src->setSemanticMark(SemanticPromptKind::right, 8, 4);
    const uint64_t srcGen = src->generation();
    // Cells 1 to 3 go to 5 to 7. The mark at 2 lies in that range and moves to 2 - 1 + 5 = 6,
    // leaving the source; the mark at 8 lies outside and stays.
    dst->copyFrom(*src, 1, 5, 3);
    EXPECT_EQ(text(*dst, 10).substr(5, 3), "bcd");
    ASSERT_EQ(src->semanticMarks().size(), 1u);
    EXPECT_EQ(src->semanticMarks()[0].kind, SemanticPromptKind::right);
    // The source lost a mark but no cell, hence a metadata step.
    EXPECT_EQ(src->generation(), srcGen + meta);
    ASSERT_EQ(dst->semanticMarks().size(), 1u);
    EXPECT_EQ(dst->semanticMarks()[0], (SemanticMark{SemanticPromptKind::initial, 6, 4}));
    EXPECT_EQ(dst->usedStart(), 5);
    EXPECT_EQ(dst->usedLength(), 8);

    // A whole-row copy moves the hard-continuation group too.
    auto a = letters(10, 10), b = blank(10);
    a->setSemanticHardContinuationGroup(9);
    b->copyFrom(*a, 0, 0, 10);
    EXPECT_EQ(b->semanticHardContinuationGroup(), 9u);
    EXPECT_EQ(a->semanticHardContinuationGroup(), std::nullopt);

    // Within one line the copy is overlap-safe.
    auto same = letters(10, 10);
    // Columns 0 to 5 are copied onto 2 to 7, so 'c' to 'f' must be read before they are
    // overwritten.
    same->copyFrom(*same, 0, 2, 6);
    EXPECT_EQ(text(*same, 10), "ababcdefij");
}

TEST_F(BufferLineTest, CopyRangeCarriesTheActivePromptOriginToItsNewLine) {
    Buffer buffer(10, 3, 8, 0, BidiPresentationState());
    buffer.fillViewportRows();
    auto& lines = buffer.lines();
    buffer.beginSemanticPromptGroup(0);
    buffer.setSemanticMark(SemanticPromptKind::initial, 0, 2);
    ASSERT_EQ(buffer.semanticPromptStartLine(), lines[0]);
    // The copy takes the initial mark off row 0. The buffer remembers which line its prompt starts
    // on, and has to follow the mark or it would point at a row without one.
    lines[2]->copyFrom(*lines[0], 0, 0, 10);
    EXPECT_EQ(buffer.semanticPromptStartLine(), lines[2]);
    EXPECT_TRUE(lines[0]->semanticMarks().empty());
}

TEST_F(BufferLineTest, WholeLineCopyAcrossArenas) {
    auto other = std::make_shared<CellArena>(65535, 65535);
    Attribute blue;
    blue.fg = Attribute::Color::ansi256(4);
    // Blue takes id 1 in the other arena, so green gets a different id there than in the
    // destination's, and copying bits alone would give the wrong colour.
    ASSERT_EQ(other->intern(blue), 1);
    Attribute green;
    green.fg = Attribute::Color::ansi256(2);
    auto src = BufferLine::make(5, PackedCell(), PackedCell(), false, BidiPresentationState(), other);
    src->set(1, CharData(green, 'g', 1));
    src->setIsWrapped(true);
    src->setSemanticMark(SemanticPromptKind::initial, 1, 5);

    auto dst = blank(8);
    const uint64_t before = dst->generation();
    dst->copyFrom(*src);
    EXPECT_EQ(dst->count(), 5);
    EXPECT_EQ(dst->arena(), arena);
    EXPECT_EQ((*dst)[1].attribute, green);
    EXPECT_EQ((*dst)[1].code, 'g');
    EXPECT_TRUE(dst->isWrapped());
    // A whole-line copy leaves equal marks on both lines, unlike the range copy, which takes them
    // from the source.
    EXPECT_EQ(dst->semanticMarks(), src->semanticMarks());
    EXPECT_EQ(dst->usedStart(), 1);
    EXPECT_EQ(dst->usedLength(), 2);
    // One metadata step and two steps of 1 for the whole copy; a change to how copyFrom groups its
    // updates shows up here.
    EXPECT_EQ(dst->generation(), before + 1 + meta + 1);
    EXPECT_NE(dst->renderIdentity(), src->renderIdentity());

    // The tail blank is re-encoded, so a coloured tail stays coloured in the new arena.
    Attribute italic;
    italic.style = CharacterStyle::italic;
    auto styledTail = BufferLine::make(3, PackedCell(), BufferLine::packedBlankCell(*other, italic), false,
                                       BidiPresentationState(), other);
    dst->copyFrom(*styledTail);
    EXPECT_EQ(arena->attribute(dst->tailBlankCell().styleId()), italic);
}

TEST_F(BufferLineTest, AdoptArenaKeepsMeaningAndGeneration) {
    auto other = std::make_shared<CellArena>(65535, 65535);
    Attribute red;
    red.fg = Attribute::Color::ansi256(1);
    auto line = blank(4);
    line->set(0, CharData(red, 'r', 1));
    CharData cluster(red, 'e', 1);
    cluster.graphemeScalarValues = std::vector<uint32_t>{'e', 0x301};
    line->set(1, cluster);
    const uint64_t g = line->generation();
    line->adoptArena(other);
    EXPECT_EQ(line->arena(), other);
    // The cells get new ids but look the same as before, so the generation does not move and
    // nothing needs drawing again.
    EXPECT_EQ(line->generation(), g);
    EXPECT_EQ((*line)[0].attribute, red);
    EXPECT_EQ((*line)[1].graphemeScalarValues, cluster.graphemeScalarValues);
}

// A minimal image with a fixed size that stores its column, enough to check whether a line still
// holds its images.
class ColumnKeepingImage : public TerminalImage {
public:
    int64_t pixelWidth() const override { return 10; }
    int64_t pixelHeight() const override { return 20; }
    int64_t col() const override { return col_; }
    void setCol(int64_t c) override { col_ = c; }

private:
    int64_t col_ = 0;
};

TEST_F(BufferLineTest, SnapshotCopyDropsMarksGroupsAndImages) {
    auto live = letters(6, 6);
    live->setSemanticMark(SemanticPromptKind::initial, 0, 1);
    live->setSemanticHardContinuationGroup(1);
    live->attach(std::make_shared<ColumnKeepingImage>());
    live->setRenderMode(BufferLine::RenderLineMode::doubledTop);

    auto snapshotArena = CellArena::snapshotOf(*arena);
    auto row = BufferLine::make(6, PackedCell(), PackedCell(), false, BidiPresentationState(), snapshotArena);
    row->copyForSnapshot(*live, snapshotArena);
    EXPECT_EQ(text(*row, 6), "abcdef");
    EXPECT_TRUE(row->semanticMarks().empty());
    EXPECT_FALSE(row->semanticHardContinuationGroup());
    EXPECT_FALSE(row->images());
    EXPECT_EQ(row->renderMode(), BufferLine::RenderLineMode::doubledTop);
    // The row took over the doubled render mode, a metadata step, and each snapshot copy adds 1
    // whatever it finds.
    EXPECT_EQ(row->generation(), meta + 1);

    // Again, unchanged source: only the unconditional step.
    row->copyForSnapshot(*live, snapshotArena);
    EXPECT_EQ(row->generation(), meta + 2);

    // A source in another arena than the copy's own page: a new page bound to the copy's arena.
    auto widerRow =
        BufferLine::make(2, PackedCell(), PackedCell(), false, BidiPresentationState(), snapshotArena);
    widerRow->copyForSnapshot(*live, snapshotArena);
    EXPECT_EQ(widerRow->count(), 6);
    EXPECT_EQ(widerRow->arena(), snapshotArena);
}

TEST_F(BufferLineTest, RecycleRewritesOnlyTheWrittenCells) {
    auto line = blank(20);
    for (int i = 3; i < 10; ++i)
        line->storePacked(i, ch('x'));
    // A cell outside the written range that does not hold the tail blank would survive a partial clear;
    // plant one to prove only 3..<10 is rewritten.
    line->cells()[15] = ch('!');
    line->setSemanticMark(SemanticPromptKind::initial, 4, 1);
    line->attach(std::make_shared<ColumnKeepingImage>());
    const auto identity = line->renderIdentity();
    const uint64_t g = line->generation();
    EXPECT_TRUE(line->recycle(PackedCell(), true, BidiPresentationState()));
    for (int i = 3; i < 10; ++i)
        EXPECT_EQ(line->packedCell(i), PackedCell()) << i;
    EXPECT_EQ(line->packedCell(15), ch('!'));
    EXPECT_EQ(line->renderIdentity(), identity);
    // Clearing cells, dropping the mark and image and setting the wrap flag together count as one
    // step, with the reuse itself shown by recycleGeneration.
    EXPECT_EQ(line->generation(), g + 1);
    EXPECT_EQ(line->recycleGeneration(), 1u);
    EXPECT_TRUE(line->isWrapped());
    EXPECT_TRUE(line->semanticMarks().empty());
    EXPECT_FALSE(line->images());
    EXPECT_EQ(line->usedLength(), 0);

    // A different clear cell rewrites the whole row.
    line->recycle(fillCell, false, BidiPresentationState());
    EXPECT_EQ(line->packedCell(15), fillCell);
    EXPECT_EQ(line->tailBlankCell(), fillCell);
}

TEST(BufferLineCells, FillWritesExactlyTheCellsAskedFor) {
    // Every count around the stores of two and the turns of eight, at an even and an odd start:
    // the cells around the range keep what they held.
    const PackedCell fill = PackedCell::make(0, 'f', 3, 0, false, 9, 0);
    const PackedCell kept = PackedCell::make(0, 'k', 0, 0, false, 0, 0);
    for (const int64_t start : {0, 1}) {
        // Counts up to 21 cover two turns of eight with a remainder of five; the longest range
        // ends at cell 21, leaving 18 cells behind it to catch a store that runs over.
        for (int64_t count = 0; count <= 21; ++count) {
            std::vector<PackedCell> cells(40, kept);
            fillCells(cells.data() + start, count, fill);
            for (int64_t i = 0; i < 40; ++i)
                EXPECT_EQ(cells[size_t(i)], i >= start && i < start + count ? fill : kept)
                    << "start " << start << " count " << count << " cell " << i;
        }
    }
}

TEST_F(BufferLineTest, RecyclingWithARunEndsAsRecyclingThenWritingTheRun) {
    // Rows written over different ranges, recycled to their own tail blank or another one, with
    // runs that cover, overlap or miss what the row held.
    const PackedCell base = PackedCell::make(0, 0, 7, 0, false, 0, 0);
    const auto text = [](int n) { return std::vector<uint8_t>(size_t(n), uint8_t('q')); };
    // Written rows range from untouched to full. With columns 3 to 9 written, a run at 5 of length
    // 3 leaves old text on both sides to clear, one at 12 misses it altogether, and one at 0 of
    // length 20 covers it.
    const struct {
        int writtenFrom, writtenTo;
        bool otherBlank;
        int at, length;
    } cases[] = {
        {3, 10, false, 0, 5},  {3, 10, false, 5, 3}, {3, 10, false, 8, 12}, {3, 10, false, 12, 4},
        {3, 10, false, 0, 20}, {0, 20, false, 2, 6}, {0, 20, false, 0, 20}, {3, 10, true, 4, 4},
        {5, 6, false, 5, 1},   {5, 6, false, 19, 1}, {0, 0, false, 0, 7},   {3, 10, false, 0, 0},
    };
    for (const auto& c : cases) {
        // The first line is recycled and then written in two calls as the reference; the second
        // does both in one call and must end in the same state.
        BufferLinePointer lines[2] = {blank(20), blank(20)};
        for (auto& line : lines) {
            for (int i = c.writtenFrom; i < c.writtenTo; ++i)
                line->storePacked(i, ch('x'));
            line->setSemanticMark(SemanticPromptKind::initial, 4, 1);
            line->attach(std::make_shared<ColumnKeepingImage>());
            line->setIsWrapped(true);
        }
        const PackedCell clear = c.otherBlank ? fillCell : PackedCell();
        const auto bytes = text(c.length);
        const BidiPresentationState bidi{};
        EXPECT_TRUE(lines[0]->recycle(clear, false, bidi));
        // An empty run skips the separate write, so the fused call with no bytes has to equal a
        // plain recycle.
        if (c.length > 0) lines[0]->storeAsciiRun(c.at, bytes, base);
        EXPECT_TRUE(lines[1]->recycleWithAsciiRun(clear, bidi, c.at, bytes, base));
        const auto& [expected, fused] = lines;
        const std::string name = std::to_string(c.writtenFrom) + "..<" + std::to_string(c.writtenTo) +
                                 " run " + std::to_string(c.at) + "+" + std::to_string(c.length);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(fused->packedCell(i), expected->packedCell(i)) << name << " cell " << i;
        EXPECT_EQ(fused->usedStart(), expected->usedStart()) << name;
        EXPECT_EQ(fused->usedLength(), expected->usedLength()) << name;
        EXPECT_EQ(fused->tailBlankCell(), expected->tailBlankCell()) << name;
        // The fused call may do its work in one pass, but its generation has to move as far as the
        // two separate calls move it.
        EXPECT_EQ(fused->generation(), expected->generation()) << name;
        EXPECT_EQ(fused->recycleGeneration(), expected->recycleGeneration()) << name;
        EXPECT_EQ(fused->isWrapped(), expected->isWrapped()) << name;
        EXPECT_EQ(fused->semanticMarks().size(), expected->semanticMarks().size()) << name;
        EXPECT_EQ(fused->hasImages(), expected->hasImages()) << name;
    }
}

TEST_F(BufferLineTest, MarkShiftAndClamp) {
    auto line = blank(20);
    line->setSemanticMark(SemanticPromptKind::initial, 2, 1);
    line->setSemanticMark(SemanticPromptKind::right, 12, 1);
    const uint64_t g = line->generation();
    line->marksShift(5, 3, 9); // neither mark lies in 5...9
    EXPECT_EQ(line->generation(), g);
    // Both marks would pass the limit, 2 + 30 and 12 + 30, so both stop at 15. Moving two marks in
    // one call costs a single metadata step.
    line->marksShift(0, 30, 15);
    EXPECT_EQ(line->semanticMarks()[0].column, 15);
    EXPECT_EQ(line->semanticMarks()[1].column, 15);
    EXPECT_EQ(line->generation(), g + meta);
    // A width of 0 leaves no column to clamp to, so the marks are removed.
    line->marksClampTo(0);
    EXPECT_TRUE(line->semanticMarks().empty());
}

TEST_F(BufferLineTest, CopyOfALineHasANewIdentityAndNoOwner) {
    auto line = letters(5, 5);
    line->setOwningBufferRef(std::make_shared<BufferRef>());
    line->setSemanticMark(SemanticPromptKind::initial, 1, 2);
    // The copy takes the cells and marks but starts as a line of its own: a new identity,
    // generation 0 and no buffer.
    auto copy = BufferLine::from(*line);
    EXPECT_NE(copy->renderIdentity(), line->renderIdentity());
    EXPECT_EQ(copy->generation(), 0u);
    EXPECT_FALSE(copy->owningBufferRef());
    EXPECT_EQ(copy->semanticMarks(), line->semanticMarks());
    EXPECT_EQ(text(*copy, 5), "abcde");
    // Writing to the copy must not reach the source, so the two cannot share their cells.
    copy->storePacked(0, ch('z'));
    EXPECT_EQ(line->packedCell(0), ch('a'));
}

TEST_F(BufferLineTest, RangesOutsideTheLineStopTheProgram) {
    // In this style the child process starts the test program afresh and runs this test up to the
    // statement expected to die, instead of forking in place.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto line = letters(10, 10);
    auto other = letters(10, 10);
    EXPECT_DEATH(line->copyFrom(*other, -1, 0, 3), "copy range");
    // Eight plus three is 11, one past the source's 10 columns; a copy range is refused, not
    // shortened.
    EXPECT_DEATH(line->copyFrom(*other, 8, 0, 3), "copy range");
    // A column past the end is moved to the last cell, but a negative one ends the program.
    EXPECT_DEATH(line->set(-1, CharData()), "negative cell index");
    EXPECT_DEATH(line->insertPackedCells(-2, 1, 9, fillCell), "negative insert");
}

} // namespace
} // namespace pallux
