/*
 * Pins down how a cell derives its width state and its text, and how its payload and semantic
 * codes are read back. The cases lean on the edges: widths without a state of their own, clusters
 * replaced by single characters, scalars outside Unicode, and codes whose meaning lies in a table
 * outside the cell. Some tests assign the cluster field directly, to reach contents the setters
 * would not store.
 */
#include "engine/screen/CharData.h"

#include <gtest/gtest.h>

namespace pallux {
namespace {

TEST(CharDataTest, WidthDecidesTheWidthState) {
    struct Case {
        int8_t size;
        uint8_t state;
    };
    // The constructor and both setters each work out the state, so each size goes through all
    // three. Size 3 has no state of its own and falls back to 0, narrow.
    for (const Case c : {Case{0, 2}, Case{1, 0}, Case{2, 1}, Case{3, 0}}) {
        EXPECT_EQ(CharData(Attribute(), 'a', c.size).widthStateCode, c.state);
        CharData d;
        d.setValue('b', c.size);
        EXPECT_EQ(d.widthStateCode, c.state);
        d.setCharacter(U"c", c.size);
        EXPECT_EQ(d.widthStateCode, c.state);
    }
    EXPECT_EQ(CharData::Null.width, 1);
    EXPECT_EQ(CharData::Null.code, 0);
    EXPECT_EQ(CharData::Null.attribute, Attribute());
}

TEST(CharDataTest, CharactersAndClusters) {
    CharData d;
    // A thumbs-up followed by a skin tone modifier: two scalars that form one grapheme cluster.
    // The code keeps the first, and the cluster keeps both.
    d.setCharacter(U"\U0001F44D\U0001F3FD", 2);
    EXPECT_EQ(d.code, 0x1F44D);
    EXPECT_EQ(d.graphemeScalarValues, (std::vector<uint32_t>{0x1F44D, 0x1F3FD}));
    EXPECT_FALSE(d.isSimpleRune());
    EXPECT_EQ(d.getText(), "\U0001F44D\U0001F3FD");
    EXPECT_EQ(d.getCharacter(), U"\U0001F44D\U0001F3FD");

    // A single scalar lives in the code alone, so the cluster from the call above must be gone.
    d.setCharacter(U"x", 1);
    EXPECT_FALSE(d.graphemeScalarValues);
    EXPECT_TRUE(d.isSimpleRune());

    d.setValue('y', 1);
    EXPECT_EQ(d.getText(), "y");

    // A stored cluster that is really two characters answers the first one.
    d.graphemeScalarValues = std::vector<uint32_t>{'a', 'b'};
    EXPECT_EQ(d.getCharacter(), U"a");
}

TEST(CharDataTest, TextOfInvalidAndEmptyContent) {
    struct Case {
        int32_t code;
        std::optional<std::vector<uint32_t>> cluster;
        std::string text;
        std::u32string character;
    };
    // 0xD800 is a surrogate and 0x110000 is one past the last Unicode scalar, so both read as a
    // space. The last row is a cluster that is present but empty: its text is empty, yet
    // getCharacter still answers a space.
    const Case cases[] = {
        {0, std::nullopt, std::string(1, '\0'), std::u32string(1, U'\0')},
        {0xD800, std::nullopt, " ", U" "},
        {-1, std::nullopt, " ", U" "},
        {0x110000, std::nullopt, " ", U" "},
        {'a', std::vector<uint32_t>{'a', 0xDFFF}, " ", U" "},
        {0, std::vector<uint32_t>{}, "", U" "},
    };
    for (const auto& c : cases) {
        CharData d(Attribute(), c.code, 1);
        // Assigned directly because setCharacter stores a cluster only for two or more scalars.
        d.graphemeScalarValues = c.cluster;
        EXPECT_EQ(d.getText(), c.text) << c.code;
        EXPECT_EQ(d.getCharacter(), c.character) << c.code;
    }
}

TEST(CharDataTest, DescriptionPayloadAndSemantics) {
    EXPECT_EQ(CharData(Attribute(), 'A', 1).debugDescription(), "CharData: 65 A");
    EXPECT_EQ(CharData(Attribute(), 0xD800, 1).debugDescription(), "CharData: 55296 ?");

    CharData d;
    TinyAtom::Table table;
    EXPECT_FALSE(d.hasPayload());
    EXPECT_FALSE(d.getPayload(table));
    auto atom = table.lookup(std::string("https://example.com"));
    ASSERT_TRUE(atom);
    d.setPayload(*atom);
    EXPECT_TRUE(d.hasPayload());
    ASSERT_TRUE(d.getPayload(table));
    EXPECT_EQ(d.getPayload(table), "https://example.com");
    // The code means nothing in another table.
    EXPECT_FALSE(d.getPayload(TinyAtom::Table()));
    // The cell keeps its code after the release; the entry behind that code is gone, so the same
    // lookup now finds nothing.
    table.release(atom->code);
    EXPECT_FALSE(d.getPayload(table));

    const SemanticContent expected[] = {
        SemanticContent::none(),
        SemanticContent::prompt(SemanticPromptKind::initial),
        SemanticContent::prompt(SemanticPromptKind::right),
        SemanticContent::prompt(SemanticPromptKind::continuation),
        SemanticContent::prompt(SemanticPromptKind::secondary),
        SemanticContent::input(),
        SemanticContent::output(),
        SemanticContent::none(),
    };
    for (uint8_t code = 0; code < 8; ++code) {
        d.semanticContentCode = code;
        EXPECT_EQ(d.semanticContent(), expected[code]) << int(code);
        // Code 7 reads as none, whose own code is 0, so it cannot make the round trip that codes 0
        // to 6 do.
        if (code < 7) {
            EXPECT_EQ(expected[code].code(), code);
        }
    }
}

TEST(CharDataDeathTest, WidthOutsideEightBitsStops) {
    CharData d;
    // The setters take 32 bits and check the range, so 300 reaches the check instead of being
    // narrowed at the call.
    EXPECT_DEATH(d.setValue('a', 300), "cell width");
}

} // namespace
} // namespace pallux
