/*
 * Pins the bit layout of packed cells and attribute entries, and how an arena turns styles and
 * clusters into ids and back. Expected words are written out as numbers, so a change of layout
 * shows up here even when packing and unpacking still agree with each other. Ids follow the order
 * of first use, so the ids and counts a test expects depend on its earlier calls. No test here
 * sets a collector, so a full table refuses new entries instead of freeing old ones.
 */
#include "engine/screen/CellArena.h"

#include <gtest/gtest.h>

namespace pallux {
namespace {

using C = Attribute::Color;

Attribute withBackground(C bg) {
    Attribute a;
    a.bg = bg;
    return a;
}

CharData cell(int32_t code, const Attribute& attribute = Attribute()) {
    return CharData(attribute, code, 1);
}

// The first scalar doubles as the plain code, 0 for an empty list; it is read before the move
// below takes the list away.
CharData cluster(std::vector<uint32_t> scalars, const Attribute& attribute = Attribute()) {
    CharData d(attribute, static_cast<int32_t>(scalars.empty() ? 0 : scalars[0]), 1);
    d.graphemeScalarValues = std::move(scalars);
    return d;
}

// The arena is fresh for each test, so the first style or cluster interned gets id 1. Style id 0
// is the default style.
class CellArenaTest : public ::testing::Test {
protected:
    CellArena arena{65535, 65535};
};

TEST_F(CellArenaTest, NulCellsPackToTheirExactWords) {
    Attribute bold = withBackground(C::ansi256(4));
    bold.style = CharacterStyle::bold;
    Attribute invertedFg = withBackground(C::ansi256(4));
    invertedFg.fg = C::defaultInvertedColor();

    struct Case {
        const char* name;
        Attribute attribute;
        uint64_t raw;
        int64_t attributesAfter;
    };
    // The cases share one arena, so their order counts. The count starts at 1 for the default
    // style, and background-only blanks leave it there because the colour sits in the word itself:
    // palette 4 gives 4 << 2 | 2 = 0x12. Bold then takes id 1, the inverted foreground 2, and the
    // inverted default background, which has no blank form, 3.
    const Case cases[] = {
        {"default", Attribute(), 0, 1},
        {"palette background blank", withBackground(C::ansi256(4)), 0x12, 1},
        {"rgb background blank", withBackground(C::trueColor(1, 2, 3)), 0x000C0807, 1},
        {"bold is not a blank", bold, uint64_t(1) << PackedCell::styleShift, 2},
        {"inverted foreground is not a blank", invertedFg, uint64_t(2) << PackedCell::styleShift, 3},
        {"inverted default background interns", withBackground(C::defaultInvertedColor()),
         uint64_t(3) << PackedCell::styleShift, 4},
    };
    for (const auto& c : cases) {
        auto packed = arena.pack(cell(0, c.attribute));
        ASSERT_TRUE(packed) << c.name;
        EXPECT_EQ(packed->rawValue, c.raw) << c.name;
        EXPECT_EQ(arena.attributeCount(), c.attributesAfter) << c.name;
        EXPECT_EQ(arena.unpack(*packed), cell(0, c.attribute)) << c.name;
    }
    EXPECT_EQ(arena.unpack(PackedCell()), CharData::Null);
}

TEST_F(CellArenaTest, FieldsLandInTheirBits) {
    Attribute red;
    red.fg = C::ansi256(1);
    CharData d(red, 'A', 2);
    d.isProtected = true;
    d.payload = TinyAtom{0x1234};
    d.semanticContentCode = 5;
    auto packed = arena.pack(d);
    ASSERT_TRUE(packed);
    // From the top: semantic 5 << 61, payload 0x1234 << 45, protected 1 << 44, wide state 1 << 42,
    // style 1 << 26, and 'A' as 0x41 << 2 = 0x104 over kind 0.
    EXPECT_EQ(packed->rawValue, 0xA246940004000104ull);
    EXPECT_EQ(arena.unpack(*packed), d);

    // Cluster id 7 in kind 1, right half of a wide cell, semantic "output".
    PackedCell raw{0xC00008000000001Dull};
    EXPECT_EQ(raw.kind(), PackedCell::grapheme);
    EXPECT_EQ(raw.content(), 7u);
    EXPECT_EQ(raw.widthState(), RenderSnapshotWidthState::spacerTail);
    EXPECT_EQ(raw.semanticContentCode(), 6);
    EXPECT_EQ(raw.width(), 0);
}

TEST(PackedCellTest, ValidityAndWidthStates) {
    struct Case {
        uint64_t raw;
        bool valid;
    };
    // Validity is judged from the word alone, with no arena at hand: the last case names style
    // 65535 and passes whether or not such a style exists.
    const Case cases[] = {
        {0, true},
        {uint64_t(0x10FFFF) << 2, true},
        {uint64_t(0x110000) << 2, false},
        {uint64_t(0xD800) << 2, false},
        {uint64_t(0xDFFF) << 2, false},
        {1, false},                          // cluster id 0
        {1 | (uint64_t(1) << 2), true},      // cluster id 1
        {2 | (uint64_t(0x1FF) << 2), false}, // palette blank with bit 10 set
        {2 | (uint64_t(0xFF) << 2), true},
        {3 | (uint64_t(0xFFFFFF) << 2), true},
        {uint64_t(7) << 61, false},
        {(uint64_t(6) << 61) | (uint64_t(3) << 42) | (uint64_t(0xFFFF) << 26), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PackedCell{c.raw}.hasValidEncoding(), c.valid) << std::hex << c.raw;

    CellArena arena(16, 16);
    // States 2 and 3 both read as width 0, so the width cannot tell them apart; the state code has
    // to survive unpacking as well.
    const int widths[] = {1, 2, 0, 0};
    for (uint64_t state = 0; state < 4; ++state) {
        CharData d = arena.unpack(PackedCell{('x' << 2) | (state << 42)});
        EXPECT_EQ(d.width, widths[state]);
        EXPECT_EQ(d.widthStateCode, state);
    }
}

// Style ids stay below 0x10000, palette blanks start at 0x1000000 and RGB blanks at 0x2000000, so
// cells of different forms cannot share a key. For 0x12 the content is 0x12 >> 2 = 4, giving
// 0x1000004.
TEST(PackedCellTest, AttributeKeysKeepTheThreeRangesApart) {
    EXPECT_EQ(PackedAttributeKey::of(PackedCell{uint64_t(42) << 26 | ('a' << 2)}).rawValue, 42u);
    EXPECT_EQ(PackedAttributeKey::of(PackedCell{0x12}).rawValue, 0x1000004u);
    EXPECT_EQ(PackedAttributeKey::of(PackedCell{0x000C0807}).rawValue, 0x2030201u);
}

// A colour takes four bytes, three of value and a tag: 0 for a palette index, 1 for RGB, 2 for the
// defaults, whose first byte tells plain from inverted, and 0xFF for no underline colour. The
// style byte and the underline style sit between background and underline colour.
TEST(AttributeEntryTest, LayoutIsByteExact) {
    EXPECT_EQ(encodeAttributeEntry(Attribute()),
              (AttributeEntry{0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0xFF}));

    Attribute a;
    a.fg = C::ansi256(196);
    a.bg = C::trueColor(1, 2, 3);
    a.style = CharacterStyle::bold | CharacterStyle::italic;
    a.underlineStyle = UnderlineStyle::curly;
    a.underlineColor = C::defaultInvertedColor();
    const AttributeEntry e = encodeAttributeEntry(a);
    EXPECT_EQ(e, (AttributeEntry{196, 0, 0, 0, 1, 2, 3, 1, 65, 3, 1, 0, 0, 2}));
    EXPECT_EQ(decodeAttributeEntry(e), a);
    // The 14 bytes read as two little-endian words: byte 0, 196, is the lowest of the first
    // (0xC4), and byte 8, 65, the lowest of the second (0x41).
    EXPECT_EQ(attributeEntryWord0(e), 0x01030201'000000C4ull);
    EXPECT_EQ(attributeEntryWord1(e), 0x0200'0001'0341ull);
}

TEST(InternedAttributeKeyTest, FoldsColoursIntoCodes) {
    EXPECT_EQ(InternedAttributeKey::of(Attribute()), (InternedAttributeKey{0, 0}));
    Attribute a;
    a.fg = C::defaultInvertedColor();
    a.bg = C::trueColor(0x12, 0x34, 0x56);
    a.style = CharacterStyle::crossedOut;
    a.underlineStyle = UnderlineStyle::dashed;
    a.underlineColor = C::ansi256(9);
    const auto k = InternedAttributeKey::of(a);
    // The fields do not overlap, so the sums never carry: foreground code from bit 0, background
    // from 26, style from 52, underline style from 60. RGB is 0x3000000 plus 0x123456 with red in
    // the high byte, unlike a cell word, where red is lowest.
    EXPECT_EQ(k.word0, 0x1000000ull + (0x3123456ull << 26) + (0x80ull << 52) + (5ull << 60));
    EXPECT_EQ(k.word1, 0x2000009ull + 0x4000000ull);

    // The 0x4000000 above marks that an underline colour is set. Without such a mark, an underline
    // in the default colour could share a key, and so an id, with no underline colour at all.
    Attribute noUnderlineColor;
    Attribute defaultUnderlineColor;
    defaultUnderlineColor.underlineColor = C::defaultColor();
    EXPECT_NE(InternedAttributeKey::of(noUnderlineColor), InternedAttributeKey::of(defaultUnderlineColor));
}

TEST_F(CellArenaTest, InterningSharesEqualAttributesAndFirstIdIsOne) {
    Attribute a;
    a.fg = C::ansi256(3);
    Attribute b;
    b.underlineColor = C::defaultColor();
    EXPECT_EQ(arena.intern(Attribute()), 0);
    EXPECT_EQ(arena.intern(a), 1);
    EXPECT_EQ(arena.intern(a), 1);
    EXPECT_EQ(arena.intern(b), 2);
    EXPECT_EQ(arena.attributeCount(), 3);
    EXPECT_EQ(arena.attribute(2), b);
}

TEST_F(CellArenaTest, FullStyleTableFallsBackToTheDefaultStyle) {
    std::vector<Attribute> interned;
    for (uint32_t i = 0; i < 65535; ++i) {
        Attribute a;
        // Spreading the 16 bits of i over red and green makes all 65535 colours distinct, so each
        // gets the next id. Blue stays 1, which keeps the extra colour below, with blue 9, out of
        // the table.
        a.fg = C::trueColor(i & 0xFF, (i >> 8) & 0xFF, 1);
        auto id = arena.intern(a);
        ASSERT_EQ(id, std::optional<uint16_t>(i + 1));
        if (i % 4096 == 0) interned.push_back(a);
    }
    Attribute extra;
    extra.fg = C::trueColor(9, 9, 9);
    EXPECT_EQ(arena.intern(extra), std::nullopt);
    // Where intern reports the refusal, pack still succeeds: the character is kept and its styling
    // is lost.
    auto packed = arena.pack(cell('x', extra));
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->styleId(), 0);
    EXPECT_EQ(arena.unpack(*packed).attribute, Attribute());
    // A full table still answers for what it holds. Sample n was made at i = n * 4096 and ids run
    // one ahead, so n = 2 gives 8193.
    for (size_t n = 0; n < interned.size(); ++n)
        EXPECT_EQ(arena.intern(interned[n]), n * 4096 + 1);
}

TEST(CellArenaCapacityTest, CapacitiesAreClampedAndRespected) {
    CellArena tiny(2, 1);
    Attribute a, b, c;
    a.fg = C::ansi256(1);
    b.fg = C::ansi256(2);
    c.fg = C::ansi256(3);
    EXPECT_EQ(tiny.intern(a), 1);
    EXPECT_EQ(tiny.intern(b), 2);
    EXPECT_EQ(tiny.intern(c), std::nullopt);
    EXPECT_EQ(tiny.intern(a), 1);
    EXPECT_EQ(tiny.intern(std::vector<uint32_t>{'e', 0x301}), 1u);
    EXPECT_EQ(tiny.intern(std::vector<uint32_t>{'o', 0x301}), std::nullopt);

    // A negative capacity becomes 0. The default style needs no slot, so it still gets id 0, while
    // any other style or cluster is refused.
    CellArena none(-5, 0);
    EXPECT_EQ(none.attributeCapacity(), 0);
    EXPECT_EQ(none.intern(a), std::nullopt);
    EXPECT_EQ(none.intern(Attribute()), 0);
    EXPECT_EQ(none.graphemeBlockCapacity(), 1);
    EXPECT_EQ(none.intern(std::vector<uint32_t>{'e', 0x301}), std::nullopt);

    // The limits match the cell's fields: 16 bits of style id and 24 bits of content. Blocks are
    // allocated only as clusters arrive, so a large capacity starts with none.
    CellArena huge(1'000'000, 100'000'000);
    EXPECT_EQ(huge.attributeCapacity(), 65535);
    EXPECT_EQ(huge.graphemeCapacity(), 16'777'215);
    EXPECT_EQ(huge.allocatedGraphemeBlockCount(), 0);
}

TEST_F(CellArenaTest, ClustersInternOnceAndFallBackWhenFull) {
    auto first = arena.pack(cluster({0x1F44D, 0x1F3FD}));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind(), PackedCell::grapheme);
    EXPECT_EQ(first->content(), 1u);
    EXPECT_EQ(arena.pack(cluster({0x1F44D, 0x1F3FD}))->content(), 1u);
    EXPECT_EQ(arena.text(*first), "\U0001F44D\U0001F3FD");
    EXPECT_EQ(arena.unpack(*first).graphemeScalarValues, (std::vector<uint32_t>{0x1F44D, 0x1F3FD}));
    EXPECT_EQ(arena.unpack(*first).code, 0x1F44D);

    // Id 1 is taken above, so the cluster with second scalar i gets id i. At 256 ids a block,
    // 65535 ids need 256 blocks.
    for (uint32_t i = 2; i <= 65535; ++i)
        ASSERT_EQ(arena.intern(std::vector<uint32_t>{'a', i}), i);
    EXPECT_EQ(arena.allocatedGraphemeBlockCount(), 256);
    // With no room for the cluster, the cell keeps its first valid scalar: 0xD800 is skipped, 'q'
    // stays and the mark 0x301 is dropped. If no scalar is valid, the cell gets 0xFFFD.
    auto overflow = arena.pack(cluster({0xD800, 'q', 0x301}));
    ASSERT_TRUE(overflow);
    EXPECT_EQ(overflow->kind(), PackedCell::scalar);
    EXPECT_EQ(overflow->content(), uint32_t('q'));
    EXPECT_EQ(arena.pack(cluster({0xD800, 0x110000}))->content(), 0xFFFDu);
}

TEST_F(CellArenaTest, EmptyClusterAndOutOfRangeInputs) {
    // An empty cluster differs from no cluster: its code is 0 too, yet it packs as 0xFFFD and not
    // as the NUL that cell(0) gives.
    auto empty = arena.pack(cluster({}));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->kind(), PackedCell::scalar);
    EXPECT_EQ(empty->content(), 0xFFFDu);

    // A plain code has no fallback, so one that is out of range or a surrogate fails the pack. A
    // width state of 4 does not fit its two bits and fails for clusters too.
    EXPECT_FALSE(arena.pack(cell(-1)));
    EXPECT_FALSE(arena.pack(cell(0x110000)));
    EXPECT_FALSE(arena.pack(cell(0xDC00)));
    CharData badWidth = cell('a');
    badWidth.widthStateCode = 4;
    EXPECT_FALSE(arena.pack(badWidth));
    CharData badClusterWidth = cluster({'a', 0x301});
    badClusterWidth.widthStateCode = 4;
    EXPECT_FALSE(arena.pack(badClusterWidth));
}

TEST_F(CellArenaTest, SemanticCodeSevenIsNeverStored) {
    CharData d = cell('a');
    d.semanticContentCode = 7;
    // The two forms of pack differ here: from CharData a 7 is stored as 0, while from parts the
    // call is refused.
    EXPECT_EQ(arena.pack(d)->semanticContentCode(), 0);
    EXPECT_FALSE(arena.pack(Attribute(), U"a", RenderSnapshotWidthState::narrow, 0, 7, false));
    // A word that already carries 7 reads back as 0, but neither form of replacingContent will
    // edit it, because its encoding is invalid.
    PackedCell seven{(uint64_t(7) << 61) | ('a' << 2)};
    EXPECT_EQ(arena.unpack(seven).semanticContentCode, 0);
    EXPECT_FALSE(seven.hasValidEncoding());
    EXPECT_FALSE(arena.replacingContent(seven, U"b", RenderSnapshotWidthState::narrow));
    EXPECT_FALSE(arena.replacingContent(seven, std::vector<uint32_t>{'b'}, RenderSnapshotWidthState::narrow));
}

TEST_F(CellArenaTest, PackingFromParts) {
    // The length is given because a view built from the pointer alone would stop at the NUL and be
    // empty.
    const std::u32string_view nul(U"\0", 1);
    auto blank = arena.pack(withBackground(C::ansi256(4)), nul, RenderSnapshotWidthState::wide, 9, 6, true);
    ASSERT_TRUE(blank);
    // The arguments are kind, content, style, width state, protected, payload and semantic code.
    // The blank uses no style entry, which is why bold below gets id 1.
    EXPECT_EQ(blank->rawValue, PackedCell::make(2, 4, 0, 1, true, 9, 6).rawValue);

    Attribute bold;
    bold.style = CharacterStyle::bold;
    auto accented = arena.pack(bold, U"e\u0301", RenderSnapshotWidthState::narrow, 0, 0, false);
    ASSERT_TRUE(accented);
    EXPECT_EQ(accented->kind(), PackedCell::grapheme);
    EXPECT_EQ(accented->styleId(), 1);
    EXPECT_EQ(arena.text(*accented), "e\u0301");

    const char32_t withSurrogate[] = {U'e', char32_t(0xD800)};
    EXPECT_FALSE(arena.pack(bold, std::u32string_view(withSurrogate, 2), RenderSnapshotWidthState::narrow, 0,
                            0, false));
    EXPECT_FALSE(arena.pack(bold, std::u32string_view(withSurrogate + 1, 1), RenderSnapshotWidthState::narrow,
                            0, 0, false));
}

TEST_F(CellArenaTest, ReplacingContentKeepsTheCellsOtherFields) {
    const PackedCell blank = PackedCell::make(2, 4, 0, 0, true, 77, 5);
    Attribute blankAttribute = withBackground(C::ansi256(4));

    // A NUL keeps the background-only form; a character interns the attribute the blank stood for.
    EXPECT_EQ(arena.replacingContent(blank, std::u32string_view(U"\0", 1), RenderSnapshotWidthState::narrow),
              blank);
    auto x = arena.replacingContent(blank, U"x", RenderSnapshotWidthState::wide);
    ASSERT_TRUE(x);
    EXPECT_EQ(x->rawValue, PackedCell::make(0, 'x', 1, 1, true, 77, 5).rawValue);
    EXPECT_EQ(arena.attribute(1), blankAttribute);

    // The scalar-array form never keeps the blank form, even for NUL.
    const PackedCell rgbBlank = PackedCell::make(3, 0x030201, 0, 0, false, 0, 0);
    auto nulScalar =
        arena.replacingContent(rgbBlank, std::vector<uint32_t>{0}, RenderSnapshotWidthState::narrow);
    ASSERT_TRUE(nulScalar);
    EXPECT_EQ(nulScalar->kind(), PackedCell::scalar);
    EXPECT_EQ(arena.attribute(nulScalar->styleId()), withBackground(C::trueColor(1, 2, 3)));

    const PackedCell styled = PackedCell::make(0, 'a', 1, 0, false, 3, 6);
    // Style 1 is the background interned above. Adding 0x301 turns the scalar into a cluster,
    // while style, payload and semantic code must carry over.
    auto grown =
        arena.replacingContent(styled, arena.scalarValues(styled, 0x301), RenderSnapshotWidthState::narrow);
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->kind(), PackedCell::grapheme);
    EXPECT_EQ(grown->styleId(), 1);
    EXPECT_EQ(grown->payloadCode(), 3);
    EXPECT_EQ(grown->semanticContentCode(), 6);
    EXPECT_EQ(arena.scalarValues(*grown), (std::vector<uint32_t>{'a', 0x301}));
    auto regrown = arena.replacingContent(*grown, U"b\u0302", RenderSnapshotWidthState::narrow);
    ASSERT_TRUE(regrown);
    EXPECT_EQ(arena.text(*regrown), "b\u0302");

    // An empty list is refused here, whereas packing an empty cluster from CharData gives 0xFFFD.
    EXPECT_FALSE(arena.replacingContent(styled, std::vector<uint32_t>{}, RenderSnapshotWidthState::narrow));
    EXPECT_FALSE(
        arena.replacingContent(styled, std::vector<uint32_t>{'a', 0xDFFF}, RenderSnapshotWidthState::narrow));
}

TEST_F(CellArenaTest, TextAndScalarsOfEveryKind) {
    struct Case {
        PackedCell cell;
        std::string text;
        std::vector<uint32_t> scalars;
    };
    auto id = arena.intern(std::vector<uint32_t>{'a', 0x308});
    ASSERT_EQ(id, 1u);
    // Text and scalars part ways on odd cells. A surrogate shows as a space but is still returned
    // as a scalar, a cluster id with no entry gives a space and no scalars, and a background blank
    // gives one NUL byte and no scalars.
    const Case cases[] = {
        {PackedCell::make(0, 'Z', 0, 0, false, 0, 0), "Z", {'Z'}},
        {PackedCell::make(0, 0xD800, 0, 0, false, 0, 0), " ", {0xD800}},
        {PackedCell::make(1, 1, 0, 0, false, 0, 0), "a\u0308", {'a', 0x308}},
        {PackedCell::make(1, 2, 0, 0, false, 0, 0), " ", {}},
        {PackedCell::make(1, 0, 0, 0, false, 0, 0), " ", {}},
        {PackedCell::make(2, 4, 0, 0, false, 0, 0), std::string(1, '\0'), {}},
        {PackedCell::make(3, 0x0A0B0C, 0, 0, false, 0, 0), std::string(1, '\0'), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(arena.text(c.cell), c.text) << std::hex << c.cell.rawValue;
        EXPECT_EQ(arena.scalarValues(c.cell), c.scalars) << std::hex << c.cell.rawValue;
        auto appended = c.scalars;
        appended.push_back('!');
        // The extra scalar is appended even when the cell has none, which leaves just '!'.
        EXPECT_EQ(arena.scalarValues(c.cell, '!'), appended);
    }
    EXPECT_EQ(arena.unpack(PackedCell::make(3, 0x0A0B0C, 0, 0, false, 0, 0)).attribute,
              withBackground(C::trueColor(0x0C, 0x0B, 0x0A)));
}

TEST_F(CellArenaTest, SnapshotCopyReadsButNeverInterns) {
    Attribute bold;
    bold.style = CharacterStyle::bold;
    auto boldCell = arena.pack(cell('b', bold));
    auto clusterCell = arena.pack(cluster({'e', 0x301}));

    auto copy = CellArena::snapshotOf(arena);
    EXPECT_TRUE(copy->isSnapshotCopy());
    EXPECT_EQ(copy->snapshotSourceIdentity(), arena.identity());
    EXPECT_NE(copy->identity(), arena.identity());
    EXPECT_TRUE(copy->preservesEncoding(arena));
    EXPECT_EQ(copy->unpack(*boldCell), arena.unpack(*boldCell));
    EXPECT_EQ(copy->text(*clusterCell), "e\u0301");

    Attribute italic;
    italic.style = CharacterStyle::italic;
    EXPECT_EQ(copy->pack(cell('b', bold))->styleId(), 0); // the copy's own table has no key for it
    EXPECT_EQ(copy->intern(italic), std::nullopt);
    // This cluster is in the copied table, yet the copy refuses it: interning fails on a copy even
    // for entries it can read.
    EXPECT_EQ(copy->intern(std::vector<uint32_t>{'e', 0x301}), std::nullopt);
    EXPECT_EQ(copy->pack(cluster({'o', 0x302}))->kind(), PackedCell::scalar);
    EXPECT_EQ(copy->attributeCount(), arena.attributeCount());

    // The live arena grows across a block boundary; synchronisation brings the copy level.
    auto italicCell = arena.pack(cell('i', italic));
    std::vector<PackedCell> grown;
    // With the cluster packed earlier this makes 301, past the 256 ids of one block.
    for (uint32_t i = 0; i < 300; ++i)
        grown.push_back(*arena.pack(cluster({'a', 0x300 + i})));
    EXPECT_FALSE(copy->preservesEncoding(arena));
    EXPECT_TRUE(copy->synchronizeSnapshotPrefix(arena));
    EXPECT_TRUE(copy->preservesEncoding(arena));
    EXPECT_EQ(copy->unpack(*italicCell).attribute, italic);
    EXPECT_EQ(copy->graphemeCount(), arena.graphemeCount());
    for (PackedCell c : grown)
        EXPECT_EQ(copy->text(c), arena.text(c));
    EXPECT_TRUE(copy->synchronizeSnapshotPrefix(arena)); // nothing new: still fine

    CellArena other(65535, 65535);
    // A copy can be brought level only from the arena it was taken from. A live arena is no copy,
    // so it is refused even with itself as the source.
    EXPECT_FALSE(copy->synchronizeSnapshotPrefix(other));
    EXPECT_FALSE(copy->preservesEncoding(other));
    EXPECT_FALSE(arena.synchronizeSnapshotPrefix(arena));

    // A copy of a copy names the copy as its source, not the live arena.
    auto copyOfCopySource = CellArena::snapshotOf(*copy);
    EXPECT_FALSE(copyOfCopySource->synchronizeSnapshotPrefix(arena));
}

} // namespace
} // namespace pallux
