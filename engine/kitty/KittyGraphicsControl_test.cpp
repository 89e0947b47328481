/*
 * Pins how the control data of a graphics command is read: each test feeds a short text through
 * parse() and compares the resulting control or payload with what is expected. Three outcomes are
 * kept apart: a value that is normalised, a pair that is skipped while the rest still counts, and
 * a bad number that drops the whole command. The last test does not parse; it fills a chunk list
 * by hand and checks that the chunk borders survive. The tests share no state, so their order does
 * not matter.
 */
#include "engine/kitty/KittyGraphicsControl.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using test_support::bytesOf;

// The command holds its payload as a span and not as a copy, so the bytes behind it must outlive
// the result.
std::optional<KittyGraphicsCommand> parse(std::string_view text) { return parseKittyGraphicsControl(bytesOf(text)); }

// Copies the span into a string, so that it compares with a literal and a mismatch prints as text.
std::string payloadOf(const KittyGraphicsCommand& command) {
    return std::string(command.payload.begin(), command.payload.end());
}

// The comparison with a default-built control covers all its fields through the defaulted
// operator==. It would still pass if a default itself changed, which is why three defaults are
// also checked as literals.
TEST(KittyGraphicsControl, AbsentKeysTakeTheirDefaults) {
    const auto command = parse("");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->control, KittyGraphicsControl{});
    EXPECT_EQ(command->control.action, 't');
    EXPECT_EQ(command->control.format, 32);
    EXPECT_EQ(command->control.transmission, 'd');
    EXPECT_TRUE(command->payload.empty());
}

TEST(KittyGraphicsControl, EveryKeyFillsItsField) {
    // The sizes, ids and offsets all have different values, so two keys that were swapped would
    // show up. The medium must be 'd' here, because m=1 would read as 0 with another one.
    const auto command = parse("a=T,q=1,f=24,t=d,s=3,v=4,x=5,y=6,w=7,h=8,S=9,O=10,i=11,I=12,p=13,P=14,Q=15,"
                               "H=-16,V=-17,X=18,Y=19,U=1,z=-20,m=1,o=z,c=21,r=22,C=1,d=A,N=1;QUJD");
    ASSERT_TRUE(command);
    const KittyGraphicsControl& c = command->control;
    EXPECT_EQ(c.action, 'T');
    EXPECT_EQ(c.suppressResponses, 1);
    EXPECT_EQ(c.format, 24);
    EXPECT_EQ(c.transmission, 'd');
    EXPECT_EQ(std::tuple(c.width, c.height, c.cropX, c.cropY, c.cropWidth, c.cropHeight), std::tuple(3, 4, 5, 6, 7, 8));
    EXPECT_EQ(std::tuple(c.dataSize, c.dataOffset), std::tuple(9, 10));
    EXPECT_EQ(c.imageId, 11u);
    EXPECT_EQ(c.imageNumber, 12u);
    EXPECT_EQ(c.placementId, 13u);
    EXPECT_EQ(c.parentImageId, 14u);
    EXPECT_EQ(c.parentPlacementId, 15u);
    EXPECT_EQ(std::tuple(c.offsetH, c.offsetV, c.zIndex), std::tuple(-16, -17, -20));
    EXPECT_EQ(std::tuple(c.pixelOffsetX, c.pixelOffsetY, c.unicodePlaceholder), std::tuple(18, 19, 1));
    EXPECT_EQ(c.more, 1);
    EXPECT_EQ(c.compression, 'z');
    EXPECT_EQ(std::tuple(c.columns, c.rows, c.cursorPolicy), std::tuple(21, 22, 1));
    EXPECT_EQ(c.deleteMode, 'A');
    EXPECT_EQ(c.usage, 1u);
    EXPECT_EQ(payloadOf(*command), "QUJD");
}

// What single values become: ids, the quiet level, the chunk flag and character keys.
TEST(KittyGraphicsControl, NormalisesValues) {
    // The whole control is compared, so a case also proves that no other field moved away from its
    // default.
    const struct {
        const char* text;
        KittyGraphicsControl expected;
    } cases[] = {
        {"i=0,I=0,p=0,P=0,Q=0", {}},
        {"q=7", [] { KittyGraphicsControl c; c.suppressResponses = 2; return c; }()},
        {"q=2", [] { KittyGraphicsControl c; c.suppressResponses = 2; return c; }()},
        {"m=5", [] { KittyGraphicsControl c; c.more = 1; return c; }()},
        // Only the direct medium is ever chunked.
        {"t=f,m=1", [] { KittyGraphicsControl c; c.transmission = 'f'; return c; }()},
        {"f=100,t=f,m=1", [] { KittyGraphicsControl c; c.transmission = 'f'; c.format = 100; return c; }()},
        // A value of 256 or more in a character key counts as absent.
        {"a=256,t=300,o=999,d=256", {}},
        {"a=84", [] { KittyGraphicsControl c; c.action = 'T'; return c; }()},
        {"i=4294967295", [] { KittyGraphicsControl c; c.imageId = 4294967295u; return c; }()},
        {"z=-2147483648", [] { KittyGraphicsControl c; c.zIndex = -2147483648LL; return c; }()},
        {"z=+5,s=+3", [] { KittyGraphicsControl c; c.zIndex = 5; c.width = 3; return c; }()},
        // A key given twice keeps its last value.
        {"i=3,i=4", [] { KittyGraphicsControl c; c.imageId = 4; return c; }()},
        // Skipped pairs: no "=", a long key, an empty or over-long value, a key that is not a letter.
        {"i,ab=1,i=,i=123456789012,1=3,_=4,=5,,", {}},
        // Keys no field uses are accepted.
        {"K=3,e=9", {}},
    };
    for (const auto& c : cases) {
        const auto command = parse(c.text);
        ASSERT_TRUE(command) << c.text;
        EXPECT_EQ(command->control, c.expected) << c.text;
    }
}

TEST(KittyGraphicsControl, MalformedNumbersDropTheCommand) {
    // The range cases sit one step outside their limits: 4294967296 is one more than an unsigned
    // 32-bit value holds, and 2147483648 and -2147483649 lie just past the signed ends. The case
    // with a payload shows that a valid pair before the bad one does not rescue the command.
    for (const char* text : {"i=12x", "i=-1", "s=4294967296", "z=2147483648", "H=-2147483649", "i=1 ", "i=--1",
                             "i=+-", "a=1,i=1x;AAAA", "i=\xc3\xa9\xc3\xa9"})
        EXPECT_FALSE(parse(text)) << text;
}

TEST(KittyGraphicsControl, PayloadIsEverythingAfterTheFirstSemicolon) {
    // A second ";" belongs to the payload. A trailing ";" and a missing one both give an empty
    // payload.
    const struct {
        const char* text;
        const char* payload;
    } cases[] = {{"a=q;AB;CD", "AB;CD"}, {"a=q;", ""}, {";xyz", "xyz"}, {"a=q", ""}};
    for (const auto& c : cases) {
        const auto command = parse(c.text);
        ASSERT_TRUE(command) << c.text;
        EXPECT_EQ(payloadOf(*command), c.payload) << c.text;
    }
}

TEST(KittyGraphicsPayloadChunks, KeepsChunkBoundariesAndSkipsEmptyChunks) {
    // "QQ==" and "Qg==" each end in their own padding, so joined they would have "=" in the
    // middle. The empty chunk records no end, which leaves two chunks of 4 bytes and a size of 8.
    KittyGraphicsPayloadChunks chunks;
    chunks.append(bytesOf("QQ=="));
    chunks.append(bytesOf(""));
    chunks.append(bytesOf("Qg=="));
    ASSERT_EQ(chunks.chunkCount(), 2u);
    EXPECT_EQ(std::string(chunks.chunk(0).begin(), chunks.chunk(0).end()), "QQ==");
    EXPECT_EQ(std::string(chunks.chunk(1).begin(), chunks.chunk(1).end()), "Qg==");
    EXPECT_EQ(chunks.size(), 8u);
}

} // namespace
} // namespace pallux
