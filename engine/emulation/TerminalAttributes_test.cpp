/*
 * Feeds escape sequences to a real Terminal and checks what they leave behind: the current
 * attribute and its style id, erase cells, character set slots, line modes, margins, protection
 * flags, text direction and log lines. Input goes through feed under the terminal lock, while
 * results are read straight from the terminal, its buffers and its cell arena, with
 * TerminalTestAccess for state that has no public reader. Every test builds its own terminal,
 * because shift levels, attributes and modes persist from one sequence to the next. Inside a test
 * the order of the feeds therefore matters: later checks often rely on what earlier input left.
 */
#include "engine/emulation/Terminal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TerminalTestAccess.h"

namespace pallux {
namespace {

using CellColor = Attribute::Color;
using RenderMode = BufferLine::RenderLineMode;
using S = CharacterStyle;

using test_support::sized;

// The terminal gets an empty delegate pointer, so the tests can look at state and log text alone.
// The default size is 8 columns by 4 rows, and the row and margin numbers in the tests below count
// on it.
struct AttributesFixture {
    std::shared_ptr<Terminal> terminal;
    explicit AttributesFixture(TerminalOptions options = sized(8, 4))
        : terminal(std::make_shared<Terminal>(std::weak_ptr<TerminalDelegate>(), std::move(options))) {}
    Terminal& t() { return *terminal; }
    // Holds the terminal lock for the whole feed. The direct calls through TerminalTestAccess
    // further down do not take it.
    void feed(std::string_view s) { terminal->terminalLock().withLock([&] { terminal->feed(s); }); }
    // Logging is switched on and stays on after the return, so a test that wants silence
    // afterwards has to ask for it again. The capture starts just before the feed and therefore
    // holds the messages of this input, not those of earlier ones.
    std::string logOf(std::string_view s) {
        terminal->setSilentLog(false);
        LogCapture log;
        feed(s);
        return log.text();
    }
    // The row counts from the top of the screen, not from the first stored line, hence the added
    // base. The reference points at the line object the buffer holds, so a test can keep it across
    // feeds and see the changes. The row is not checked against the screen height.
    BufferLine& screenLine(int64_t row) {
        Buffer& b = terminal->buffer();
        return *b.lines()[b.yBase() + row];
    }
    // Sets the position directly instead of by a cursor sequence, so a test can place the cursor
    // without putting further input through the parser.
    void moveTo(int64_t col, int64_t row) {
        terminal->buffer().setX(col);
        terminal->buffer().setY(row);
    }
};

// Lets a table entry state its expected attribute as the difference from a default one. It takes a
// plain function pointer, so the lambda passed in must not capture anything.
Attribute with(void (*change)(Attribute&)) {
    Attribute a;
    change(a);
    return a;
}

// ---- SGR

struct SgrCase {
    // This also becomes the name of the generated test, so it has to be unique in the table and
    // made of letters and digits.
    const char* name;
    // A hex escape swallows every hex digit that follows it. A sequence such as ESC c would have
    // to be written as two adjacent literals, or the c would become part of the number.
    std::string input;
    // The complete attribute after the input, starting from a new terminal. A field the case does
    // not mention is thereby checked to be still at its default.
    Attribute expected;
};

// GoogleTest prints parameters through this operator. The name is readable in a failure message,
// where the input would put raw escape bytes into the output.
std::ostream& operator<<(std::ostream& os, const SgrCase& c) { return os << c.name; }

const std::vector<SgrCase>& sgrCases() {
    // Built on the first call, so the table does not depend on the order in which static objects
    // of the program are initialized.
    static const std::vector<SgrCase> cases = {
        {"Bold", "\x1b[1m", with([](Attribute& a) { a.style = S::bold; })},
        {"TwentyTwoClearsBoldAndDim", "\x1b[1;2;22m", Attribute()},
        {"EveryStyleBit", "\x1b[1;2;3;5;7;8;9m",
         with([](Attribute& a) { a.style = S::bold | S::dim | S::italic | S::blink | S::inverse | S::invisible |
                                           S::crossedOut; })},
        {"ResetsOfSingleBits", "\x1b[1;3;4;5;7;8;9;23;24;25;27;28;29m",
         with([](Attribute& a) { a.style = S::bold; })},
        {"PlainUnderlineIsSingle", "\x1b[4m",
         with([](Attribute& a) {
             // An underline is recorded in two places, the style bit and the underline style. Both
             // have to be set in the expected value, as applySgr changes them together.
             a.style = S::underline;
             a.underlineStyle = UnderlineStyle::single;
         })},
        {"UnderlineZeroClearsEarlierUnderline", "\x1b[4m\x1b[4:0m", Attribute()},
        {"CurlyUnderline", "\x1b[4:3m",
         with([](Attribute& a) {
             a.style = S::underline;
             a.underlineStyle = UnderlineStyle::curly;
         })},
        {"DashedUnderline", "\x1b[4:5m",
         with([](Attribute& a) {
             a.style = S::underline;
             a.underlineStyle = UnderlineStyle::dashed;
         })},
        {"UnknownUnderlineStyleIsSingle", "\x1b[4:9m",
         with([](Attribute& a) {
             // The 9 reaches the default branch of underlineStyleOf, which answers single. It is
             // still consumed as the style, so it does not go on to be read as crossed out.
             a.style = S::underline;
             a.underlineStyle = UnderlineStyle::single;
         })},
        // The sub-parameter 1 is the style, not bold.
        {"UnderlineConsumesOneSubParameter", "\x1b[4:1;3m",
         with([](Attribute& a) {
             // The parameters are 4, 1, 3 with a colon after index 0. The underline branch moves
             // on to index 2, so the 3 is read as italic and the 1 is skipped.
             a.style = S::underline | S::italic;
             a.underlineStyle = UnderlineStyle::single;
         })},
        {"TwentyOneIsDoubleUnderline", "\x1b[21m",
         with([](Attribute& a) {
             a.style = S::underline;
             a.underlineStyle = UnderlineStyle::double_;
         })},
        {"TwentyFourRemovesAnyUnderline", "\x1b[4:3;24m", Attribute()},
        {"PaletteForegroundAndBackground", "\x1b[31;47m",
         with([](Attribute& a) {
             // 31 - 30 gives palette index 1 and 47 - 40 gives 7.
             a.fg = CellColor::ansi256(1);
             a.bg = CellColor::ansi256(7);
         })},
        {"BrightForegrounds", "\x1b[90m\x1b[1;97m",
         with([](Attribute& a) {
             // 90 - 82 gives index 8, which 97 - 82 = 15 then replaces. The bright colours thus
             // follow the eight plain ones in the palette.
             a.fg = CellColor::ansi256(15);
             a.style = S::bold;
         })},
        {"BrightBackgrounds", "\x1b[100;107m", with([](Attribute& a) { a.bg = CellColor::ansi256(15); })},
        {"DefaultColours", "\x1b[31;42;39;49m", Attribute()},
        {"Palette256Foreground", "\x1b[38;5;196m", with([](Attribute& a) { a.fg = CellColor::ansi256(196); })},
        {"PaletteIndexIsClamped", "\x1b[38;5;300m", with([](Attribute& a) { a.fg = CellColor::ansi256(255); })},
        {"BackgroundPaletteIndexIsClamped", "\x1b[48;5;65535m", with([](Attribute& a) { a.bg = CellColor::ansi256(255); })},
        {"ColonPaletteIndexIsClamped", "\x1b[58:5:256;38:5:999m",
         with([](Attribute& a) {
             a.underlineColor = CellColor::ansi256(255);
             a.fg = CellColor::ansi256(255);
         })},
        {"Palette256Background", "\x1b[48;5;17m", with([](Attribute& a) { a.bg = CellColor::ansi256(17); })},
        {"Palette256WithColons", "\x1b[38:5:33;1m",
         with([](Attribute& a) {
             // The selector stands at index 1 with one colon after it, so the group is 2 long and
             // reading resumes at index 1 + 2 = 3, the bold.
             a.fg = CellColor::ansi256(33);
             a.style = S::bold;
         })},
        {"TrueColorWithSemicolons", "\x1b[38;2;10;20;30;3m",
         with([](Attribute& a) {
             // Without colons a complete true colour takes four parameters, the selector and three
             // channels. Reading resumes at index 5, where the 3 means italic.
             a.fg = CellColor::trueColor(10, 20, 30);
             a.style = S::italic;
         })},
        {"TrueColorWithColourSpace", "\x1b[38:2::10:20:30m",
         with([](Attribute& a) { a.fg = CellColor::trueColor(10, 20, 30); })},
        {"TrueColorWithoutColourSpace", "\x1b[38:2:10:20:30m",
         with([](Attribute& a) { a.fg = CellColor::trueColor(10, 20, 30); })},
        {"TrueColorExtraSubParametersIgnored", "\x1b[38:2:0:10:20:30:99;1m",
         with([](Attribute& a) {
             // Five colons follow the selector, so the group has 6 members. With 5 or more, the 0
             // after the selector counts as the colour space and 10, 20, 30 are the channels. The
             // 99 goes with the group, and reading resumes at index 7 with the bold.
             a.fg = CellColor::trueColor(10, 20, 30);
             a.style = S::bold;
         })},
        {"TrueColorChannelsAreClamped", "\x1b[48;2;300;0;65535m",
         with([](Attribute& a) { a.bg = CellColor::trueColor(255, 0, 255); })},
        {"ShortColonTrueColorChangesNothing", "\x1b[31m\x1b[38:2:1:2m",
         with([](Attribute& a) { a.fg = CellColor::ansi256(1); })},
        // The 10 and the 20 are read as (unknown) attributes of their own.
        {"ShortSemicolonTrueColorChangesNothing", "\x1b[31m\x1b[38;2;10;20m",
         with([](Attribute& a) { a.fg = CellColor::ansi256(1); })},
        // The 1 after the bad selector is read as bold again.
        {"UnknownSelectorConsumesOnlyItself", "\x1b[38;7;1m", with([](Attribute& a) { a.style = S::bold; })},
        // With colons the 1 belongs to the colour and is gone with it.
        {"UnknownColonSelectorConsumesItsGroup", "\x1b[38:7:1;3m",
         with([](Attribute& a) { a.style = S::italic; })},
        {"ColourAtTheEndIsIgnored", "\x1b[31;38m", with([](Attribute& a) { a.fg = CellColor::ansi256(1); })},
        // The dangling 5 is the selector, not blink.
        {"PaletteWithoutIndexIsIgnored", "\x1b[1;38;5m", with([](Attribute& a) { a.style = S::bold; })},
        {"TrueColorBackgroundWithColons", "\x1b[48:2::1:2:3m",
         with([](Attribute& a) { a.bg = CellColor::trueColor(1, 2, 3); })},
        {"UnderlineColourTrueColor", "\x1b[58;2;1;2;3m",
         with([](Attribute& a) { a.underlineColor = CellColor::trueColor(1, 2, 3); })},
        {"UnderlineColourPaletteWithColons", "\x1b[58:5:9m",
         with([](Attribute& a) { a.underlineColor = CellColor::ansi256(9); })},
        {"FiftyNineDropsUnderlineColour", "\x1b[4;58;5;9;59m",
         with([](Attribute& a) {
             // 59 resets the underline colour alone; the underline that the 4 switched on stays.
             a.style = S::underline;
             a.underlineStyle = UnderlineStyle::single;
         })},
        {"ZeroInsideTheListResetsWhatCameBefore", "\x1b[1;31;58;5;2;0;3m",
         with([](Attribute& a) { a.style = S::italic; })},
        {"BareResetClearsEverything", "\x1b[1;4:3;38;5;1;48;2;1;2;3;58;5;3m\x1b[m", Attribute()},
        {"ZeroResetClearsEverything", "\x1b[7;4;31;44;58:2::1:2:3m\x1b[0m", Attribute()},
        {"BareResetClearsALoneUnderlineColour", "\x1b[58;5;3m\x1b[m", Attribute()},
        {"UnknownNumbersAreSkipped", "\x1b[6;1;999;65535m", with([](Attribute& a) { a.style = S::bold; })},
        {"IntermediateMakesItNoSgr", "\x1b[1m\x1b[>4;2m", with([](Attribute& a) { a.style = S::bold; })},
    };
    return cases;
}

class TerminalAttributesSgr : public testing::TestWithParam<SgrCase> {};

TEST_P(TerminalAttributesSgr, SetsTheCurrentAttributeAndItsStyle) {
    AttributesFixture f;
    const SgrCase& c = GetParam();
    f.feed(c.input);
    EXPECT_EQ(f.t().currentAttribute(), c.expected);
    // Interning an attribute equal to the current one must give back the id the terminal already
    // holds, which makes the two ids comparable.
    const auto expectedID = f.t().cellArena()->intern(c.expected);
    ASSERT_TRUE(expectedID.has_value());
    EXPECT_EQ(f.t().curStyleID(), *expectedID);
    // Printing shows that the id also reaches the cells: the attribute is looked up again from
    // what was stored. The cell is expected in column 0, so a case must not print or move the
    // cursor itself.
    f.feed("x");
    const PackedCell cell = f.screenLine(0).packedCell(0);
    EXPECT_EQ(cell.content(), uint32_t('x'));
    EXPECT_EQ(f.t().cellArena()->attribute(cell.styleId()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(TerminalAttributes, TerminalAttributesSgr, testing::ValuesIn(sgrCases()),
                         [](const testing::TestParamInfo<SgrCase>& info) { return std::string(info.param.name); });

TEST(TerminalAttributesSgrLog, UnknownNumbersAreLoggedWithTheWholeList) {
    AttributesFixture f;
    EXPECT_EQ(f.logOf("\x1b[6;1m"), "Info: Unknown SGR attribute: 6 [6, 1]\n");
    // The colour needs three channels after the selector at index 1, but index 4 is past the end
    // of the four parameters. Just the selector is consumed, so 10 and 20 come round as numbers of
    // their own and are logged one by one.
    EXPECT_EQ(f.logOf("\x1b[38;2;10;20m"), "Info: Unknown SGR attribute: 10 [38, 2, 10, 20]\n"
                                           "Info: Unknown SGR attribute: 20 [38, 2, 10, 20]\n");
    // The short colon colour is consumed as one group of 3, the underline style 7 falls back to
    // single, and the last colour is complete. No number is left over to be logged.
    EXPECT_EQ(f.logOf("\x1b[38:2:1:2;4:7;38;5;1m"), "");
    f.t().setSilentLog(true);
    LogCapture log;
    f.feed("\x1b[6m");
    EXPECT_EQ(log.text(), "");
}

TEST(TerminalAttributesEraseState, FollowsTheBackgroundOnly) {
    AttributesFixture f;
    auto& arena = *f.t().cellArena();
    f.feed("\x1b[1;4;31;41m");
    // Bold, underline and the red foreground must not reach erased cells, so the expected
    // attribute has nothing but the background, 41 - 40 = 1.
    Attribute erase;
    erase.bg = CellColor::ansi256(1);
    EXPECT_EQ(TerminalTestAccess::currentEraseAttribute(f.t()), erase);
    const uint16_t eraseID = *arena.intern(erase);
    EXPECT_NE(eraseID, f.t().curStyleID());
    EXPECT_EQ(TerminalTestAccess::currentEraseBlankCell(f.t()), PackedCell::make(0, 0, eraseID, 0, false, 0, 0));
    EXPECT_EQ(TerminalTestAccess::currentEraseSpaceCell(f.t()), PackedCell::make(0, ' ', eraseID, 0, false, 0, 0));

    // Only the background is erased with: its own attribute reuses the current style id.
    f.feed("\x1b[0;48;2;5;6;7m");
    erase.bg = CellColor::trueColor(5, 6, 7);
    EXPECT_EQ(TerminalTestAccess::currentEraseAttribute(f.t()), erase);
    EXPECT_EQ(TerminalTestAccess::currentEraseBlankCell(f.t()).styleId(), f.t().curStyleID());

    // The bare reset drops the coloured erase as well.
    f.feed("\x1b[m");
    EXPECT_EQ(TerminalTestAccess::currentEraseAttribute(f.t()), Attribute());
    // The default attribute has style id 0, and with content 0 the blank cell packs to zero bits
    // throughout.
    EXPECT_EQ(TerminalTestAccess::currentEraseBlankCell(f.t()), PackedCell{0});
    EXPECT_EQ(TerminalTestAccess::currentEraseSpaceCell(f.t()), PackedCell::make(0, ' ', 0, 0, false, 0, 0));

    // Bold is still on when the background returns to default, so the current attribute differs
    // from the erase attribute and its id cannot be reused. The erase cells must get id 0 from the
    // background lookup instead.
    f.feed("\x1b[44m\x1b[1;49m");
    EXPECT_EQ(TerminalTestAccess::currentEraseAttribute(f.t()), Attribute());
    EXPECT_EQ(TerminalTestAccess::currentEraseBlankCell(f.t()), PackedCell{0});
}

TEST(TerminalAttributesSgr, FullStyleTableFallsBackToTheDefaultAttribute) {
    // Room for a cell of every style: a full table whose styles are all in use cannot be collected.
    auto options = sized(8, 4);
    options.scrollback = 8200;
    AttributesFixture f(options);
    auto& arena = *f.t().cellArena();
    f.feed("\x1b[31mr");
    // The printed r keeps this style in use, so its id is still valid for the comparison at the
    // end.
    const uint16_t red = f.t().curStyleID();
    f.feed("\x1b[41m");
    std::string cells;
    // Adds one new style for each remaining place, up to and including the capacity. The counter
    // is split over the red and green channels, which makes the colours distinct: 300 becomes 1
    // and 44. The x after each one keeps that style in use by a cell.
    for (int64_t i = arena.attributeCount(); i <= arena.attributeCapacity(); ++i)
        cells += "\x1b[0;3;38;2;" + std::to_string((i >> 8) & 255) + ";" + std::to_string(i & 255) + ";9mx";
    f.feed(cells);
    f.feed("\x1b[31;41m");
    // Asserted rather than expected, since the fallback below can be observed only when the table
    // really has no room left.
    ASSERT_EQ(arena.attributeCount(), arena.attributeCapacity() + 1);
    ASSERT_EQ(arena.freeAttributeCount(), 0);
    f.feed("\x1b[1m");
    EXPECT_EQ(f.t().currentAttribute(), Attribute());
    EXPECT_EQ(f.t().curStyleID(), 0);
    // The background went back to default with it.
    EXPECT_EQ(TerminalTestAccess::currentEraseAttribute(f.t()), Attribute());

    // Attributes interned before the table filled keep working.
    f.feed("\x1b[31m");
    EXPECT_EQ(f.t().currentAttribute().fg, CellColor::ansi256(1));
    // Coming from the default attribute, 31 alone builds the same attribute the r was printed
    // with. Finding an existing entry needs no free place, so it gets its old id.
    EXPECT_EQ(f.t().curStyleID(), red);
}

// ---- Character sets

TEST(TerminalAttributesCharsets, DesignationInvokedG0TakesEffectAtOnce) {
    AttributesFixture f;
    f.feed("\x1b(0");
    ASSERT_TRUE(f.t().charset().has_value());
    // Slot 0 is the one in use at level 0, so setgCharset refreshes the active set along with the
    // slot and no shift is needed.
    EXPECT_EQ(f.t().charset()->at('q'), "─");
    EXPECT_EQ(f.t().charset()->at('x'), "│");

    f.feed("\x0e"); // SO: G1 holds nothing
    EXPECT_EQ(f.t().gLevel(), 1);
    EXPECT_FALSE(f.t().charset().has_value());
    f.feed("\x0f");
    EXPECT_EQ(f.t().gLevel(), 0);
    ASSERT_TRUE(f.t().charset().has_value());
    EXPECT_EQ(f.t().charset()->at('q'), "─");

    f.feed("\x1b%G");
    EXPECT_EQ(f.t().gLevel(), 0);
    EXPECT_FALSE(f.t().charset().has_value());
    // The slot itself is emptied, not merely left unused, so a later shift in would not bring the
    // line drawing back.
    EXPECT_FALSE(TerminalTestAccess::gCharset(f.t(), 0).has_value());
}

TEST(TerminalAttributesCharsets, DesignationIntoG1WaitsForShiftOut) {
    AttributesFixture f;
    // Slot 1 is filled while level 0 is in use, so the active set stays as it is. The shift out
    // then copies slot 1 into it.
    f.feed("\x1b)0");
    EXPECT_FALSE(f.t().charset().has_value());
    f.feed("\x0e");
    ASSERT_TRUE(f.t().charset().has_value());
    EXPECT_EQ(f.t().charset()->at('q'), "─");
    f.feed("\x0f");
    EXPECT_FALSE(f.t().charset().has_value());
}

// SS2 and SS3 are not supported: the character after them prints from the set in GL, and the
// shift level stays. G2 and G3 hold DEC graphics (q is a line) to show it.
TEST(TerminalAttributesCharsets, SingleShiftsLeaveTheNextCharacterToGL) {
    struct Case {
        const char* name;
        const char* input;
        // Expected text in UTF-8 bytes: e2 94 80 is the horizontal line and c2 a3 the pound sign.
        const char* row;
        int64_t level;
    };
    const Case cases[] = {
        {"SS2 with G0 in GL", "\x1bNq", "q", 0},
        {"SS3 with G0 in GL", "\x1bOq", "q", 0},
        {"both, each before one character", "\x1bNq\x1bOqq", "qqq", 0},
        {"SS2 with G3 locked into GL", "\x1boq\x1bNq", "\xe2\x94\x80\xe2\x94\x80", 3},
        {"SS3 with the UK set shifted into GL", "\x1b)A\x0e#\x1bO#", "\xc2\xa3\xc2\xa3", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AttributesFixture f;
        f.feed("\x1b*0\x1b+0");
        f.feed(c.input);
        EXPECT_EQ(f.screenLine(0).translateToString(true), c.row);
        EXPECT_EQ(f.t().gLevel(), c.level);
    }
}

TEST(TerminalAttributesCharsets, AsciiDesignationMeansNoTranslation) {
    AttributesFixture f;
    f.feed("\x1b(0\x1b(B");
    EXPECT_FALSE(f.t().charset().has_value());
    EXPECT_FALSE(TerminalTestAccess::gCharset(f.t(), 0).has_value());
}

struct ShiftCase {
    const char* name;
    std::string input;
    uint8_t level;
    // A byte that the expected set replaces. It is looked up in the active table rather than
    // printed.
    uint8_t byte;
    const char* shown;
};

std::ostream& operator<<(std::ostream& os, const ShiftCase& c) { return os << c.name; }

class TerminalAttributesShifts : public testing::TestWithParam<ShiftCase> {};

TEST_P(TerminalAttributesShifts, InvokeTheDesignatedSlot) {
    AttributesFixture f;
    const ShiftCase& c = GetParam();
    // A different set in every slot, so that the wrong slot shows.
    f.feed("\x1b(A\x1b)0\x1b*K\x1b+R");
    // Some inputs designate again before they shift: G2ByDot puts the line drawing set into slot 2
    // in place of K, so q has to show as a line.
    f.feed(c.input);
    EXPECT_EQ(f.t().gLevel(), c.level);
    ASSERT_TRUE(f.t().charset().has_value());
    // Asserted first because at throws for a byte the table does not hold.
    ASSERT_TRUE(f.t().charset()->contains(c.byte));
    EXPECT_EQ(f.t().charset()->at(c.byte), c.shown);
}

INSTANTIATE_TEST_SUITE_P(TerminalAttributes, TerminalAttributesShifts,
                         testing::Values(ShiftCase{"LS2", "\x1bn", 2, '~', "ß"},
                                         ShiftCase{"LS2R", "\x1b}", 2, '~', "ß"},
                                         ShiftCase{"LS3", "\x1bo", 3, '@', "à"},
                                         ShiftCase{"LS3R", "\x1b|", 3, '@', "à"},
                                         ShiftCase{"LS1R", "\x1bn\x1b~", 1, 'q', "─"},
                                         ShiftCase{"SI", "\x1bo\x0f", 0, '#', "£"},
                                         ShiftCase{"G1ByMinus", "\x1b-K\x0e", 1, '~', "ß"},
                                         ShiftCase{"G2ByDot", "\x1b.0\x1bn", 2, 'q', "─"},
                                         ShiftCase{"G3BySlash", "\x1b/0\x1bo", 3, 'q', "─"}),
                         [](const testing::TestParamInfo<ShiftCase>& info) { return std::string(info.param.name); });

TEST(TerminalAttributesCharsets, OtherDesignationLengthsReturnToPlainG0) {
    AttributesFixture f;
    f.feed("\x1b(0\x1b)0\x0e");
    const uint8_t three[] = {'(', '0', '0'};
    // Any length other than two goes back to level 0 and then empties slot 0. As slot 0 is in use
    // by then, the second step clears the active set too. Slot 1 keeps its table.
    TerminalTestAccess::performer(f.t()).selectCharset(three);
    EXPECT_EQ(f.t().gLevel(), 0);
    EXPECT_FALSE(f.t().charset().has_value());
    EXPECT_FALSE(TerminalTestAccess::gCharset(f.t(), 0).has_value());
    EXPECT_TRUE(TerminalTestAccess::gCharset(f.t(), 1).has_value());

    // A comma picks no slot and changes nothing.
    f.feed("\x1b(0");
    const uint8_t comma[] = {',', 'A'};
    TerminalTestAccess::performer(f.t()).selectCharset(comma);
    EXPECT_EQ(f.t().charset()->at('q'), "─");
}

TEST(TerminalAttributesCharsets, SlotsOutOfRangeAreIgnoredOrSelectNothing) {
    AttributesFixture f;
    f.feed("\x1b(0");
    // The slots end at 3, so index 4 returns before anything is written and the active set is
    // unchanged.
    TerminalTestAccess::setgCharset(f.t(), 4, CharSets::all().at('A'));
    EXPECT_EQ(f.t().charset()->at('q'), "─");
    // The level is stored even though no slot belongs to it; the active set becomes empty instead
    // of being read from past the end.
    TerminalTestAccess::performer(f.t()).setgLevel(7);
    EXPECT_FALSE(f.t().charset().has_value());
}

// ---- Line size

TEST(TerminalAttributesLineSize, ChangesOnlyTheCursorLine) {
    struct Case {
        const char* input;
        RenderMode mode;
    };
    for (const Case& c : {Case{"\x1b#3", RenderMode::doubledTop}, Case{"\x1b#4", RenderMode::doubledDown},
                          Case{"\x1b#6", RenderMode::doubleWidth}}) {
        // Skips the escape byte so that the trace shows readable text such as #3.
        SCOPED_TRACE(c.input + 1);
        AttributesFixture f;
        f.moveTo(0, 2);
        // Gives the line content and leaves the cursor in column 2, so the checks below can tell
        // that neither cells nor cursor are touched.
        f.feed("ab");
        BufferLine& line = f.screenLine(2);
        const uint64_t generation = line.generation();
        const PackedCell a = line.packedCell(0);
        f.feed(c.input);
        EXPECT_EQ(line.renderMode(), c.mode);
        // A higher generation marks the line as changed, although its cells are the same as
        // before.
        EXPECT_GT(line.generation(), generation);
        EXPECT_EQ(line.packedCell(0), a);
        EXPECT_EQ(f.t().buffer().x(), 2);
        EXPECT_EQ(f.t().buffer().y(), 2);
        for (int64_t row : {0, 1, 3})
            EXPECT_EQ(f.screenLine(row).renderMode(), RenderMode::single);
        // The range may be wider because of earlier output, so it has to include row 2 rather than
        // equal it.
        EXPECT_LE(f.t().refreshStart(), 2);
        EXPECT_GE(f.t().refreshEnd(), 2);

        // The same mode again is no change; single height and width restores the line.
        const uint64_t after = line.generation();
        f.feed(c.input);
        EXPECT_EQ(line.generation(), after);
        f.feed("\x1b#5");
        EXPECT_EQ(line.renderMode(), RenderMode::single);
    }
}

TEST(TerminalAttributesLineSize, FollowsTheScrolledBase) {
    AttributesFixture f;
    Buffer& b = f.t().buffer();
    for (int i = 0; i < 3; ++i)
        b.lines().push(b.getBlankLine(Attribute()));
    b.setYBase(b.lines().count() - f.t().rows());
    f.moveTo(0, 1);
    f.feed("\x1b#6");
    EXPECT_EQ(b.lines()[b.yBase() + 1]->renderMode(), RenderMode::doubleWidth);
    EXPECT_EQ(b.lines()[1]->renderMode(), RenderMode::single);
}

// ---- Screen alignment

TEST(TerminalAttributesAlignment, FillsTheScreenWithEAndHomesTheCursor) {
    AttributesFixture f;
    Buffer& b = f.t().buffer();
    // Margins, wrapping, a line mode and the cursor are all moved away from their defaults first,
    // so that each reset, or the lack of one, is visible afterwards.
    b.setScrollTop(1);
    b.setScrollBottom(2);
    b.setMarginLeft(2);
    b.setMarginRight(5);
    f.screenLine(1).setIsWrapped(true);
    f.screenLine(3).setRenderMode(RenderMode::doubleWidth);
    f.feed("\x1b[1;34;43m");
    f.moveTo(4, 3);
    const uint64_t before = f.screenLine(1).generation();

    f.feed("\x1b#8");

    EXPECT_EQ(b.scrollTop(), 0);
    EXPECT_EQ(b.scrollBottom(), f.t().rows() - 1);
    EXPECT_EQ(b.marginLeft(), 0);
    EXPECT_EQ(b.marginRight(), f.t().cols() - 1);
    EXPECT_EQ(b.x(), 0);
    EXPECT_EQ(b.y(), 0);
    const PackedCell e = PackedCell::make(0, 'E', f.t().curStyleID(), 0, false, 0, 0);
    for (int64_t row = 0; row < f.t().rows(); ++row) {
        BufferLine& line = f.screenLine(row);
        for (int64_t col = 0; col < line.count(); ++col)
            ASSERT_EQ(line.packedCell(col), e) << "row " << row << " col " << col;
        EXPECT_EQ(line.usedStart(), 0);
        EXPECT_EQ(line.usedLength(), line.count());
        EXPECT_FALSE(line.isWrapped());
    }
    // Filling the line and clearing its wrapped flag each raise the generation, which makes at
    // least two steps.
    EXPECT_GE(f.screenLine(1).generation(), before + 2);
    // The pattern replaces the cells and the wrapped flag but leaves the render mode of a line
    // alone.
    EXPECT_EQ(f.screenLine(3).renderMode(), RenderMode::doubleWidth);
    EXPECT_EQ(f.t().refreshStart(), 0);
    EXPECT_GE(f.t().refreshEnd(), f.t().rows() - 1);
    EXPECT_EQ(f.t().currentAttribute().bg, CellColor::ansi256(3));
}

TEST(TerminalAttributesAlignment, HomesToTheScreenCornerInOriginMode) {
    AttributesFixture f;
    TerminalTestAccess::setOriginMode(f.t(), true);
    TerminalTestAccess::setMarginMode(f.t(), true);
    Buffer& b = f.t().buffer();
    b.setScrollTop(1);
    b.setScrollBottom(2);
    b.setMarginLeft(2);
    b.setMarginRight(5);
    f.moveTo(3, 2);
    // The margins are opened before the cursor goes home, so home is the screen corner even in
    // origin mode. Measured from the old margins it would be column 2, row 1.
    f.feed("\x1b#8");
    EXPECT_TRUE(f.t().originMode());
    EXPECT_EQ(b.x(), 0);
    EXPECT_EQ(b.y(), 0);
}

// ---- Protection

TEST(TerminalAttributesProtection, DecAndIsoSwitchProtectionForPrintedCells) {
    AttributesFixture f;
    f.feed("\x1b[1\"q");
    EXPECT_EQ(f.t().characterProtectionMode(), CharacterProtectionMode::dec);
    EXPECT_TRUE(f.t().characterProtection());
    // Both buffers carry the flag, whichever of them is showing, so switching screens does not
    // lose the protection. It also blocks bulk insertion.
    for (Buffer* b : {&f.t().normalBuffer(), &f.t().altBuffer()}) {
        EXPECT_TRUE(b->characterProtection());
        EXPECT_TRUE(b->bulkInsertBlocked());
    }
    f.feed("a");
    EXPECT_TRUE(f.screenLine(0).packedCell(0).isProtected());

    f.feed("\x1b[3\"q"); // ignored
    EXPECT_TRUE(f.t().characterProtection());
    f.feed("\x1b[\"q");
    // The mode and the flag are separate: switching protection off leaves the mode that was named
    // last.
    EXPECT_EQ(f.t().characterProtectionMode(), CharacterProtectionMode::dec);
    EXPECT_FALSE(f.t().characterProtection());
    EXPECT_FALSE(f.t().altBuffer().bulkInsertBlocked());
    f.feed("b");
    EXPECT_FALSE(f.screenLine(0).packedCell(1).isProtected());

    f.feed("\x1bV");
    EXPECT_EQ(f.t().characterProtectionMode(), CharacterProtectionMode::iso);
    EXPECT_TRUE(f.t().characterProtection());
    // A DEC sequence also ends protection that ESC V began, and the mode changes to dec with it.
    f.feed("\x1b[2\"q");
    EXPECT_EQ(f.t().characterProtectionMode(), CharacterProtectionMode::dec);
    EXPECT_FALSE(f.t().characterProtection());
    f.feed("\x1bV\x1bW");
    EXPECT_EQ(f.t().characterProtectionMode(), CharacterProtectionMode::iso);
    EXPECT_FALSE(f.t().normalBuffer().characterProtection());
}

TEST(TerminalAttributesProtection, InsertModeKeepsTheBulkPathBlocked) {
    AttributesFixture f;
    // Insert mode blocks bulk insertion by itself. Ending protection must not lift the block while
    // insert mode is still on.
    f.feed("\x1b[4h\x1bV\x1bW");
    EXPECT_FALSE(f.t().characterProtection());
    EXPECT_TRUE(f.t().normalBuffer().bulkInsertBlocked());
    EXPECT_TRUE(f.t().altBuffer().bulkInsertBlocked());
}

// ---- Character path

TEST(TerminalAttributesCharacterPath, SetsTheFallbackDirectionEverywhere) {
    TerminalOptions options = sized(8, 4);
    options.initialBidiState.fallbackDirection = BidiDirection::rightToLeft;
    options.initialBidiState.autodetectDirection = false;
    AttributesFixture f(options);
    // Starts from left to right, so that the first case below makes a visible change.
    f.feed("\x1b[1 k");
    struct Case {
        const char* input;
        BidiDirection expected;
    };
    // The cases share one terminal and build on each other. The 5 is ignored and keeps the
    // direction set before it, 1;9 uses its first number, and 0 or no number returns to the
    // right-to-left direction from the options. The 1 before the last case makes that return
    // visible.
    for (const Case& c : {Case{"\x1b[2 k", BidiDirection::rightToLeft}, Case{"\x1b[5 k", BidiDirection::rightToLeft},
                          Case{"\x1b[1;9 k", BidiDirection::leftToRight}, Case{"\x1b[0 k", BidiDirection::rightToLeft},
                          Case{"\x1b[1 k", BidiDirection::leftToRight}, Case{"\x1b[ k", BidiDirection::rightToLeft}}) {
        SCOPED_TRACE(c.input + 1);
        f.feed(c.input);
        const BidiPresentationState& state = f.t().currentBidiState();
        EXPECT_EQ(state.fallbackDirection, c.expected);
        EXPECT_FALSE(state.autodetectDirection);
        EXPECT_EQ(f.t().normalBuffer().defaultBidiState(), state);
        EXPECT_EQ(f.t().altBuffer().defaultBidiState(), state);
        // Lines that already exist take the new direction too, not just lines created from the
        // buffer defaults later.
        EXPECT_EQ(f.screenLine(0).bidiState().fallbackDirection, c.expected);
    }
    EXPECT_EQ(f.t().refreshStart(), 0);
    EXPECT_GE(f.t().refreshEnd(), f.t().rows() - 1);
}

// ---- Brace sequences

TEST(TerminalAttributesBraces, PushAndPopOfAttributesOnlyLog) {
    AttributesFixture f;
    f.feed("\x1b[1m");
    EXPECT_EQ(f.logOf("\x1b[1;2{"), "Info: CSI # { not implemented - XTPUSHSGR with [1, 2]\n");
    // A sequence without numbers reaches the handler as a single 0, which is why the logged list
    // is not empty.
    EXPECT_EQ(f.logOf("\x1b[#{"), "Info: CSI # { not implemented - XTPUSHSGR with [0]\n");
    EXPECT_EQ(f.logOf("\x1b[3}"), "Info: CSI # } not implemented- XTPOPSGR with [3]\n");
    EXPECT_EQ(f.logOf("\x1b[$}"), "Info: CSI # } not implemented- XTPOPSGR with [0]\n");
    // With the dollar sign the same final brace is a selective erase of a rectangle, so it is
    // handled and not logged.
    EXPECT_EQ(f.logOf("\x1b[1;1;2;2${"), "");
    EXPECT_EQ(f.logOf("\x1b[1'}"), "");
    EXPECT_EQ(f.t().currentAttribute().style, S::bold);
    f.t().setSilentLog(true);
    LogCapture log;
    f.feed("\x1b[{\x1b[}");
    EXPECT_EQ(log.text(), "");
}

} // namespace
} // namespace pallux
