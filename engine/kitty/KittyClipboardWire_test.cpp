/*
 * Pins down the clipboard protocol from raw bytes up to a finished write. The parser, MIME and
 * base64 tests feed tables of accepted and refused inputs, and the reply tests compare whole
 * packets byte for byte. Further tests cover remembered grants, alias flattening and token
 * generation, the last with a scripted random source. The write transaction tests go through a
 * small wrapper that sets the limits first, then append chunks and aliases and look at the
 * committed content.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/emulation/TerminalOptions.h"
#include "engine/kitty/KittyClipboardRecords.h"
#include "engine/kitty/KittyClipboardWire.h"
#include "engine/kitty/KittyClipboardWriteTransaction.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using MetadataKind = KittyClipboardMetadata::ParseResult::Kind;
using Failure = KittyClipboardBase64Decoder::Failure;
using ClipboardStatus = KittyClipboardStatus;

using test_support::bytesOf;
using test_support::textOf;
using test_support::ESC;
using test_support::clipboardPacket;

// Separates the two kinds of refusal: without a known operation the syntax is invalid, while a
// fault beside a known operation is an invalid value that still reports the operation and id.
TEST(KittyClipboardMetadata, ParsesItemsAndRefusesBadOnes) {
    struct Case {
        std::string metadata;
        MetadataKind kind;
        KittyClipboardOperation operation = KittyClipboardOperation::read;
        std::string id = "";
    };
    const Case cases[] = {
        {"type=read", MetadataKind::valid},
        {"type=read:", MetadataKind::invalidValue},
        {"type=read::id=a", MetadataKind::invalidValue, KittyClipboardOperation::read, "a"},
        {"id=1:type=wdata", MetadataKind::valid, KittyClipboardOperation::wdata, "1"},
        {"TYPE=read", MetadataKind::invalidSyntax},
        {"type=READ", MetadataKind::invalidSyntax},
        {"", MetadataKind::invalidSyntax},
        {"type=read:type=write", MetadataKind::valid, KittyClipboardOperation::write},
        {"type=read:loc=standard", MetadataKind::invalidValue},
        {"type=write:loc=:id=x", MetadataKind::valid, KittyClipboardOperation::write, "x"},
        {"type=walias:id=a b/c", MetadataKind::valid, KittyClipboardOperation::walias, "abc"},
        {"type=read:mime=text/plain", MetadataKind::invalidValue},           // not base64
        {"type=read:mime=dGV4dC9wbGFpbg", MetadataKind::invalidValue},       // no pad characters
        {"type=read:name=/w==", MetadataKind::invalidValue},                 // 0xff is no UTF-8
        {"type=read:other=1:mime=dGV4dC9wbGFpbg==", MetadataKind::valid},    // unknown keys are ignored
    };
    for (const auto& c : cases) {
        const auto result = KittyClipboardMetadata::parse(bytesOf(c.metadata));
        EXPECT_EQ(result.kind, c.kind) << c.metadata;
        // Without an operation there is no metadata worth comparing.
        if (result.kind == MetadataKind::invalidSyntax) continue;
        EXPECT_EQ(result.metadata.operation, c.operation) << c.metadata;
        EXPECT_EQ(result.metadata.id, c.id) << c.metadata;
    }
    // Every decoded field is read back here, since the table above compares just the operation and
    // id.
    const auto full = KittyClipboardMetadata::parse(bytesOf("type=read:loc=primary:mime=dGV4dC9wbGFpbg==:pw=cA=="));
    ASSERT_EQ(full.kind, MetadataKind::valid);
    EXPECT_EQ(full.metadata.location, KittyClipboardLocation::primary);
    EXPECT_EQ(full.metadata.mime, "text/plain");
    EXPECT_EQ(full.metadata.password, "p");

    // 5464 / 4 * 3 = 4,098 bytes, just over the 4,096 allowed for one value. The text is
    // well-formed base64 of zero bytes, which are valid UTF-8, so size is the sole reason to
    // refuse it.
    const std::string long4097(5464, 'A'); // 4,098 decoded bytes
    EXPECT_EQ(KittyClipboardMetadata::parse(bytesOf("type=read:mime=" + long4097)).kind, MetadataKind::invalidValue);
    EXPECT_EQ(KittyClipboardMetadata::sanitizedID(bytesOf(std::string(600, 'a'))), std::string(512, 'a'));
}

TEST(KittyClipboardMime, AcceptsOnlyBareRestrictedNames) {
    // Two halves and the slash make 127 + 1 + 127 = 255 bytes, the longest valid name; the extra
    // 'a' in the refused list makes it 256.
    const std::string half(127, 'a');
    for (const std::string& valid : std::vector<std::string>{"a/b", "text/plain", "image/svg+xml", half + "/" + half})
        EXPECT_TRUE(KittyClipboardMime::isValid(valid)) << valid;
    for (const std::string& invalid : std::vector<std::string>{"ab", "/ab", "ab/", "a/b/c", "text/ plain", "text/plain;charset=utf-8",
                                      "TARGETS", "a/b*", "t\xc3\xa9xt/plain", half + "/" + half + "a"})
        EXPECT_FALSE(KittyClipboardMime::isValid(invalid)) << invalid;
}

// Covers what lenient decoders let through: non-zero bits under a pad, data after a pad, missing
// pads and white space. Padded quartets in mid-text are accepted on purpose.
TEST(KittyClipboardBase64Decoder, DecodesStrictlyAcrossPieces) {
    struct Case {
        std::string input;
        std::optional<std::string> decoded;
    };
    const Case cases[] = {
        {"QQ==", "A"},      {"QR==", std::nullopt}, {"QUE=", "AA"},        {"QUJD", "ABC"},
        {"QQ==QUJD", "AABC"}, {"Q===", std::nullopt}, {"QQ=A", std::nullopt}, {"QUJ", std::nullopt},
        {"QU JD", std::nullopt}, {"QUJ-", std::nullopt}, {"", ""},
    };
    for (const auto& c : cases) {
        // A limit of 100 is far above every input, so a refusal in this table comes from the form
        // of the text.
        const auto decoded = KittyClipboardBase64Decoder::decode(bytesOf(c.input), 100);
        EXPECT_EQ(decoded ? std::optional(textOf(*decoded)) : std::nullopt, c.decoded) << c.input;
    }
    // An open quartet is no failure for append; the caller sees it in quartetCount and decides
    // whether the input has ended.
    KittyClipboardBase64Decoder partial;
    EXPECT_EQ(partial.append(bytesOf("QUJ"), 100), std::nullopt);
    EXPECT_EQ(partial.quartetCount, 3);

    // A quartet split between pieces decodes as one.
    KittyClipboardBase64Decoder split;
    // The pieces join to "QUJDQQ==": the second one closes the first quartet and opens another,
    // which the third closes with pads alone.
    EXPECT_EQ(split.append(bytesOf("QU"), 100), std::nullopt);
    EXPECT_EQ(split.append(bytesOf("JDQQ"), 100), std::nullopt);
    EXPECT_EQ(split.append(bytesOf("=="), 100), std::nullopt);
    EXPECT_EQ(textOf(split.decoded), "ABCA");

    // Reaching the limit exactly is allowed.
    EXPECT_TRUE(KittyClipboardBase64Decoder::decode(bytesOf("QUJD"), 3));
    KittyClipboardBase64Decoder over;
    // "QUJD" fills the three bytes, then "RA==" adds a fourth and fails. That byte stays in the
    // decoder, so the next call finds 4 > 3 and fails before reading anything.
    EXPECT_EQ(over.append(bytesOf("QUJDRA=="), 3), Failure::overLimit);
    EXPECT_EQ(over.append(bytesOf("QQ=="), 3), Failure::overLimit);
}

// Compares complete packets, so a changed field order, a stray empty field or another terminator
// shows up as a failure.
TEST(KittyClipboardReplies, AreByteExact) {
    EXPECT_EQ(textOf(KittyClipboardReplies::encodePacket(KittyClipboardOperation::write, ClipboardStatus::efbig, "x1")),
              clipboardPacket("type=write:status=EFBIG:id=x1"));
    EXPECT_EQ(textOf(KittyClipboardReplies::encodePacket(KittyClipboardOperation::read, ClipboardStatus::enosys, "")),
              clipboardPacket("type=read:status=ENOSYS"));
    EXPECT_EQ(textOf(KittyClipboardReplies::encodeMimeList({"text/plain", "image/png"},
                                                         KittyClipboardLocation::primary, "r1", "p")),
              clipboardPacket("type=read:status=OK:loc=primary:id=r1:pw=cA==") +
                  clipboardPacket("type=read:status=DATA:id=r1:mime=Lg==;dGV4dC9wbGFpbiBpbWFnZS9wbmcK") +
                  clipboardPacket("type=read:status=DONE:id=r1"));
    // The standard location, an empty id and an empty password all leave no trace, and an empty
    // list gives a DATA packet without payload.
    EXPECT_EQ(textOf(KittyClipboardReplies::encodeMimeList({}, KittyClipboardLocation::standard, "", "")),
              clipboardPacket("type=read:status=OK") + clipboardPacket("type=read:status=DATA:mime=Lg==;") +
                  clipboardPacket("type=read:status=DONE"));

    // One byte more than a chunk holds, which forces a second packet; the empty second
    // representation checks that such data is still announced.
    const std::vector<uint8_t> data(4097, 'x');
    const std::string reply = textOf(KittyClipboardReplies::encodeReadSuccess("", {{"text/plain", data}, {"a/b", {}}}));
    const std::string dataHead = ESC + "]5522;type=read:status=DATA:mime=dGV4dC9wbGFpbg==;";
    size_t at = 0;
    ASSERT_EQ(reply.find(clipboardPacket("type=read:status=OK")), 0u);
    at = clipboardPacket("type=read:status=OK").size();
    ASSERT_EQ(reply.compare(at, dataHead.size(), dataHead), 0);
    at += dataHead.size();
    // Base64 contains no ESC, so the next one found starts the terminator of the first DATA
    // packet.
    const size_t end = reply.find(ESC, at);
    // The 4,096 bytes make 1,365 full groups and one byte left over: 1,366 quartets, or 5,464
    // characters, ending in "==".
    EXPECT_EQ(end - at, 5464u);
    EXPECT_EQ(reply.substr(end - 2, 2), "==");
    // Skips the two-byte terminator, ESC and a backslash.
    at = end + 2;
    EXPECT_EQ(reply.substr(at), dataHead + "eA==" + ESC + "\\" + clipboardPacket("type=read:status=DATA:mime=YS9i;") +
                                    clipboardPacket("type=read:status=DONE"));
}

TEST(KittyClipboardWords, SplitAtAsciiWhiteSpace) {
    std::vector<std::string> words;
    // The callback answers false at the second word, so "c" must not be delivered although it is
    // there.
    scanASCIIWords(bytesOf("\t a  b\r\nc\x0b"), [&](std::span<const uint8_t> w) {
        words.emplace_back(w.begin(), w.end());
        return words.size() < 2;
    });
    EXPECT_EQ(words, (std::vector<std::string>{"a", "b"}));
}

// Age counts from the first grant, so using add again does not renew an entry. Password, direction
// and location must all match for a grant to be found.
TEST(KittyClipboardRecords, GrantsKeepTheNewest32ByFirstGrant) {
    using D = KittyClipboardPermissionDirection;
    using L = KittyClipboardLocation;
    KittyClipboardGrants grants;
    grants.add("", D::read, L::standard);
    EXPECT_TRUE(grants.order.empty());
    grants.add("p0", D::read, L::standard);
    grants.add("p0", D::read, L::standard);
    EXPECT_EQ(grants.order.size(), 1u);
    EXPECT_FALSE(grants.contains("p0", D::write, L::standard));
    EXPECT_FALSE(grants.contains("p0", D::read, L::primary));
    // Brings the list to exactly 32 entries, with p0 the oldest and nothing dropped yet.
    for (int i = 1; i < 32; ++i)
        grants.add("p" + std::to_string(i), D::read, L::standard);
    grants.add("p0", D::read, L::standard); // a repeat does not protect it
    grants.add("p32", D::read, L::standard);
    EXPECT_EQ(grants.order.size(), 32u);
    EXPECT_FALSE(grants.contains("p0", D::read, L::standard));
    EXPECT_TRUE(grants.contains("p1", D::read, L::standard));
    EXPECT_TRUE(grants.contains("p32", D::read, L::standard));
}

// Each alias stands for one rule: a name that equals a representation is skipped, a target matches
// whatever its case, a missing target yields nothing, a second spelling of the same name is
// dropped, and an alias of an alias is not followed.
TEST(KittyClipboardRecords, FlattenedCopiesResolvableAliasesOnce) {
    const KittyClipboardWriteContent content{
        .representations = {{"text/plain", {'h', 'i'}}},
        .aliases = {{"TEXT/PLAIN", "text/plain"},
                    {"text/x-a", "Text/Plain"},
                    {"text/x-b", "image/png"},
                    {"TEXT/X-A", "text/plain"},
                    {"text/x-c", "text/x-a"}},
    };
    EXPECT_EQ(content.flattened(), (std::vector<KittyClipboardRepresentation>{{"text/plain", {'h', 'i'}},
                                                                               {"text/x-a", {'h', 'i'}}}));
}

TEST(KittyClipboardRecords, TokensUseTheAlphabetEvenly) {
    std::set<char> seen;
    for (int i = 0; i < 50; ++i) {
        const auto token = KittyClipboardTokenGenerator::generate();
        ASSERT_TRUE(token);
        EXPECT_EQ(token->size(), 22u);
        EXPECT_EQ(token->find_first_of("01lIO"), std::string::npos) << *token;
        EXPECT_EQ(token->find_first_not_of(KittyClipboardTokenGenerator::alphabet), std::string::npos);
        seen.insert(token->begin(), token->end());
    }
    // The alphabet has 8 + 25 + 24 = 57 characters. With 50 * 22 = 1,100 even draws, missing seven
    // or more of them is practically impossible.
    EXPECT_GT(seen.size(), 50u);
    // Bytes 228 and above are skipped rather than folded onto the first characters.
    int calls = 0;
    // The first call hands out only 228, which is 4 * 57 and must be rejected, so the generator
    // has to ask again. Later calls give 58, and 58 % 57 = 1 selects the second character, '3'.
    // Folding 228 would have produced '2' instead.
    const auto skewed = KittyClipboardTokenGenerator::generate([&](std::span<uint8_t> out) {
        for (auto& b : out)
            b = calls == 0 ? 228 : 57 + 1;
        ++calls;
        return true;
    });
    EXPECT_EQ(skewed, std::string(22, '3'));
    EXPECT_EQ(KittyClipboardTokenGenerator::generate([](std::span<uint8_t>) { return false; }), std::nullopt);
}

// Wraps a transaction whose limits are already applied. chunk passes its base64 on unchanged, so
// tests can send broken text, while alias encodes the plain names itself.
struct Transaction {
    KittyClipboardWriteTransaction t;
    explicit Transaction(int64_t representations = 256, int64_t aliases = 256) {
        TerminalOptions options;
        options.setKittyClipboardMaximumRepresentations(representations);
        options.setKittyClipboardMaximumAliases(aliases);
        t.applyLimits(options);
    }
    std::optional<ClipboardStatus> chunk(std::string_view mime, std::string_view base64) { return t.append(mime, bytesOf(base64)); }
    std::optional<ClipboardStatus> alias(std::string_view target, std::string_view names) {
        return t.addAliases(target, bytesOf(KittyClipboardBase64Decoder::encode(names)));
    }
};

TEST(KittyClipboardWriteTransaction, CollectsRepresentationsInOrder) {
    Transaction w;
    // The spelling of the first chunk is the one kept in the content, and later chunks find it
    // regardless of case.
    EXPECT_EQ(w.chunk("Text/Plain", "aG"), std::nullopt);
    EXPECT_EQ(w.chunk("text/plain", "k="), std::nullopt); // a quartet split between chunks
    EXPECT_EQ(w.chunk("image/png", "UE5H"), std::nullopt);
    auto content = w.t.commit();
    ASSERT_TRUE(content);
    EXPECT_EQ(content->representations,
              (std::vector<KittyClipboardRepresentation>{{"Text/Plain", {'h', 'i'}}, {"image/png", {'P', 'N', 'G'}}}));

    // Chunks of one type must come together: returning to text/plain after image/png has begun is
    // refused.
    Transaction again;
    again.chunk("text/plain", "aGk=");
    again.chunk("image/png", "UE5H");
    EXPECT_EQ(again.chunk("text/plain", "aGk="), ClipboardStatus::einval);

    // An append may end inside a quartet, but a commit at that point yields nothing.
    Transaction unfinished;
    unfinished.chunk("text/plain", "aG");
    EXPECT_EQ(unfinished.t.commit(), std::nullopt);

    // A setting of 0 still admits one representation. The chunks are empty, which shows that a
    // type counts even without data.
    Transaction one(0);
    EXPECT_EQ(one.chunk("text/plain", ""), std::nullopt);
    EXPECT_EQ(one.chunk("image/png", ""), ClipboardStatus::efbig);
    EXPECT_EQ(Transaction().chunk("text/plain;charset=utf-8", "aGk="), ClipboardStatus::einval);
    EXPECT_EQ(Transaction().chunk("text/plain", "a=Gk"), ClipboardStatus::einval);
}

TEST(KittyClipboardWriteTransaction, TheWriteLimitHasAFloor) {
    TerminalOptions options;
    // Far below the floor, so the limit in force should be the floor, 64 MiB.
    options.setKittyClipboardWriteLimitBytes(1000);
    KittyClipboardWriteTransaction t;
    t.applyLimits(options);
    constexpr int64_t floor = 67'108'864;
    // Two representations share the limit.
    const std::string half(floor / 2 / 3 * 4, 'A');
    // Half the floor is 33,554,432 bytes; rounded down to whole groups of three, each text decodes
    // to 33,554,430.
    EXPECT_EQ(t.append("text/plain", bytesOf(half)), std::nullopt);
    EXPECT_EQ(t.append("image/png", bytesOf(half)), std::nullopt);
    // Two halves make 67,108,860 bytes, which leaves 4. The remainder of 1 is needed by the next
    // append: one full quartet for three bytes, then "QQ==" for the last.
    const int64_t left = floor - t.decodedBytes;
    ASSERT_EQ(left % 3, 1);
    EXPECT_EQ(t.append("image/png", bytesOf(std::string((left - 1) / 3 * 4, 'A') + "QQ==")), std::nullopt);
    EXPECT_EQ(t.decodedBytes, floor);
    // A single byte past the limit is enough to be refused.
    EXPECT_EQ(t.append("image/png", bytesOf("QQ==")), ClipboardStatus::efbig);
}

TEST(KittyClipboardWriteTransaction, KeepsAliasesApartFromRepresentations) {
    Transaction w;
    w.chunk("text/plain", "aGk=");
    // The repeated name counts once, and the name equal to its own target is passed over without
    // an error.
    EXPECT_EQ(w.alias("text/plain", "text/x-a text/x-a text/plain"), std::nullopt);
    // Naming text/x-a again moves it to the new target in its old place, so the total is two and
    // not three.
    EXPECT_EQ(w.alias("image/png", "text/x-a text/x-lost"), std::nullopt);
    ASSERT_EQ(w.t.aliases.size(), 2u);
    EXPECT_EQ(w.t.aliases[0], (KittyClipboardAlias{"text/x-a", "image/png"}));
    // A name already used by an alias cannot become a representation, and the reverse is refused
    // two lines further on.
    EXPECT_EQ(w.chunk("text/x-a", "aGk="), ClipboardStatus::einval);
    EXPECT_EQ(w.alias("text/plain", "TEXT/PLAIN"), std::nullopt); // itself
    EXPECT_EQ(w.alias("image/png", "Text/Plain"), ClipboardStatus::einval);
    EXPECT_EQ(w.alias("image/png", "bad"), ClipboardStatus::einval);
    // Neither alias points to a representation that came.
    auto content = w.t.commit();
    // Refused calls in between do not spoil the transaction: the commit still succeeds.
    ASSERT_TRUE(content);
    EXPECT_TRUE(content->aliases.empty());

    // Unlike the representation limit, an alias limit of 0 really admits none.
    Transaction none(256, 0);
    EXPECT_EQ(none.alias("text/plain", "text/x-a"), ClipboardStatus::efbig);
    // Calls addAliases directly, because the wrapper would encode the text properly; "QQ" ends
    // inside a quartet.
    EXPECT_EQ(Transaction().t.addAliases("text/plain", bytesOf("QQ")), ClipboardStatus::einval);
    // 87384 / 4 * 3 = 65,538 decoded bytes. The expected answer is the size error, although the
    // zero bytes would not form a valid name either.
    EXPECT_EQ(Transaction().t.addAliases("text/plain", bytesOf(std::string(87384, 'A'))), ClipboardStatus::efbig);
}

} // namespace
} // namespace pallux
