/*
 * Sends kitty graphics commands to a terminal through a fixture and checks the replies, the cursor
 * and the store's own maps. The first half covers images: which ids they take, how quota and count
 * limits evict them, and that each screen keeps its own. The second covers placements: size,
 * cursor movement, refusals, parents and the cap. Reading the replies also empties them, so each
 * check sees just what was answered since the last one, and q=1 or q=2 keeps set-up commands out
 * of that text. Table-driven cases build a new fixture per row, so ids and insertion orders start
 * afresh.
 */
#include "engine/kitty/KittyGraphicsStore.h"

#include <gtest/gtest.h>

#include "tests/support/KittyGraphicsFixture.h"

namespace pallux {
namespace {

using test_support::KittyFixture;
using test_support::optionsOfSize;

// The limit holds for each screen separately. A one-pixel image costs 4 bytes, so a limit of 12
// holds three of them.
TerminalOptions withStorageLimit(uint32_t bytes) {
    TerminalOptions o = optionsOfSize(80, 24);
    o.kittyGraphics.storageLimitBytesPerScreen = bytes;
    return o;
}

TEST(KittyImageStore, AnImageOverTheQuotaIsRefusedAndEvictsNothing) {
    KittyFixture f;
    f.image("i=1", 1, 1);
    EXPECT_EQ(f.replies(), KittyFixture::reply("Gi=1;OK"));
    // 2000 x 1300 pixels at 4 bytes each are 10,400,000 bytes, more than the whole quota. Evicting
    // image 1 could not make room, so it must survive and the total stays at its 4 bytes.
    f.image("i=2", 2000, 1300);
    EXPECT_EQ(f.replies(), KittyFixture::reply("Gi=2;ENOMEM: out of memory"));
    EXPECT_TRUE(f.hasImage(1));
    EXPECT_FALSE(f.hasImage(2));
    EXPECT_EQ(f.screen().totalImageBytes, 4);
}

TEST(KittyImageStore, IdsAreChosenAmongFreeOnes) {
    struct Case {
        const char* name;
        std::vector<uint32_t> stored;
        std::vector<std::string> numbered; // I= values sent in turn
        std::vector<std::string> replies;
    };
    // An image sent with I= alone takes the lowest free id from 1 up. With 1, 2 and 4 stored, the
    // first takes the gap at 3, which joins the runs into 1..4, so the next gets 5.
    const Case cases[] = {
        {"after 1 and 2", {1, 2}, {"9"}, {"Gi=3,I=9;OK"}},
        {"into a gap, then past the run", {1, 2, 4}, {"7", "8"}, {"Gi=3,I=7;OK", "Gi=5,I=8;OK"}},
        {"id 1 free", {2, 3}, {"5"}, {"Gi=1,I=5;OK"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KittyFixture f;
        // q=1 silences the OK answers, so the replies compared below come from the numbered images
        // alone.
        for (uint32_t id : c.stored) f.image("q=1,i=" + std::to_string(id), 1, 1);
        for (size_t k = 0; k < c.numbered.size(); ++k) {
            f.image("I=" + c.numbered[k], 1, 1);
            EXPECT_EQ(f.replies(), KittyFixture::reply(c.replies[k]));
        }
    }
}

TEST(KittyImageStore, ImagesWithoutIdOrNumberTakeImplicitIdsSilently) {
    KittyFixture f;
    f.image("a=t", 1, 1);
    f.image("a=t", 1, 1);
    // With neither i= nor I= the client has no name to match an answer to, so even success is
    // silent. Such ids count up from 0x80000000, which is 2147483648.
    EXPECT_EQ(f.replies(), "");
    EXPECT_TRUE(f.hasImage(2'147'483'648u));
    EXPECT_TRUE(f.hasImage(2'147'483'649u));
    // A freed implicit id is not handed out again before the counter wraps.
    f.command("a=d,d=R,x=2147483648,y=2147483648");
    f.image("a=t", 1, 1);
    EXPECT_TRUE(f.hasImage(2'147'483'650u));
}

TEST(KittyImageStore, NumbersMapToTheNewestImageAndGoWithIt) {
    KittyFixture f;
    f.image("I=4", 1, 1);
    // Sending a number again makes a second image instead of replacing the first; the number then
    // points to id 2 while image 1 stays stored.
    f.image("I=4", 2, 1);
    EXPECT_EQ(f.replies(), KittyFixture::reply("Gi=1,I=4;OK") + KittyFixture::reply("Gi=2,I=4;OK"));
    EXPECT_EQ(f.screen().imageNumbers.at(4), 2u);
    f.command("a=d,d=I,i=2");
    // The number goes with the image it pointed to and does not fall back to image 1, which was
    // sent under it earlier.
    EXPECT_FALSE(f.screen().imageNumbers.contains(4));
    EXPECT_TRUE(f.hasImage(1));
}

// Each store of a one-pixel image (4 bytes) under a 12-byte quota evicts one image.
TEST(KittyImageStore, EvictionTakesTransientThenUnplacedThenPlacedImages) {
    KittyFixture f(withStorageLimit(12));
    f.image("a=T,q=2,i=3", 1, 1);       // oldest: non-transient, placed
    f.image("a=t,q=2,i=2", 1, 1);       // non-transient, unplaced
    f.image("a=T,q=2,i=1,N=1", 1, 1);   // newest: transient, placed
    // Pairs of the id stored and the id evicted for it. Image 1 goes first although it is newest
    // and placed, because transient sorts ahead of everything; then the unplaced 2. After that
    // each new unplaced image pushes out the one before it, as image 3 is protected by its
    // placement.
    const std::pair<uint32_t, uint32_t> steps[] = {{10, 1}, {11, 2}, {12, 10}, {13, 11}, {14, 12}};
    for (auto [stored, evicted] : steps) {
        SCOPED_TRACE(stored);
        EXPECT_TRUE(f.hasImage(evicted));
        f.image("q=2,i=" + std::to_string(stored), 1, 1);
        EXPECT_TRUE(f.hasImage(stored));
        EXPECT_FALSE(f.hasImage(evicted));
        EXPECT_TRUE(f.hasImage(3)) << "the placed image goes last";
        EXPECT_EQ(f.screen().totalImageBytes, 12);
    }
    // Once unplaced, the placed image is the oldest; a display counts as a use, so of the other two
    // the one displayed since stays.
    f.command("a=d,d=a");
    // Images 3, 13 and 14 are left here. Displaying 13 renews its access tick, so once the
    // placements are gone the order of eviction is 3, 14, 13.
    f.command("a=p,q=2,i=13");
    f.command("a=d,d=a");
    f.image("q=2,i=15", 1, 1);
    EXPECT_FALSE(f.hasImage(3));
    f.image("q=2,i=16", 1, 1);
    EXPECT_FALSE(f.hasImage(14));
    EXPECT_TRUE(f.hasImage(13));
}

TEST(KittyImageStore, EachScreenHasItsOwnQuota) {
    KittyFixture f(withStorageLimit(8));
    f.image("q=2,i=1", 1, 1);
    f.image("q=2,i=2", 1, 1);
    // Switches to the alternate buffer. The 8-byte quota is already full with images 1 and 2, so a
    // shared quota would evict them when 3 and 4 arrive.
    f.feed("\x1b[?1047h");
    f.image("q=2,i=3", 1, 1);
    f.image("q=2,i=4", 1, 1);
    EXPECT_EQ(f.store().alternate().imagesById.size(), 2u);
    EXPECT_EQ(f.store().primary().imagesById.size(), 2u);
    EXPECT_FALSE(f.store().primary().imagesById.contains(3)) << "images stay on their screen";
}

TEST(KittyImageStore, TheImageCountOfAScreenIsCapped) {
    KittyFixture f;
    const size_t cap = KittyGraphicsStore::maximumImagesPerScreen;
    // Two images more than the cap are stored, so the two least recently used, 1 and 2, are
    // evicted and their 8 bytes leave the total.
    for (size_t k = 1; k <= cap + 2; ++k) f.image("q=2,i=" + std::to_string(k), 1, 1);
    EXPECT_EQ(f.screen().imagesById.size(), cap);
    EXPECT_FALSE(f.hasImage(1));
    EXPECT_FALSE(f.hasImage(2));
    EXPECT_TRUE(f.hasImage(3));
    EXPECT_TRUE(f.hasImage(uint32_t(cap + 2)));
    EXPECT_EQ(f.screen().totalImageBytes, int64_t(cap * 4));
}

// ---- Placements

struct PlacementCase {
    // The keys are appended to the display command. The columns, rows, cursor position and sizing
    // are the expected results; the start column is where the cursor stands beforehand.
    const char* name;
    int64_t width, height;
    std::string keys;
    int64_t startColumn;
    int64_t cols, rows;
    int64_t cursorColumn, cursorRow;
    KittyPlacementSizing sizing;
};

TEST(KittyPlacements, SizeAndCursorMovement) {
    using enum KittyPlacementSizing;
    // Cells are 10 by 20 pixels. With c=4 the 100 by 50 image is 40 pixels wide, hence 20 high:
    // one row. With r=2 it is 40 high, hence 80 wide: eight columns. X=5 makes 10 pixels into 15,
    // which need two columns. The cursor ends just right of the image on its last row, but 78 + 3
    // passes column 80, so there it goes to column 0 of the next row.
    const PlacementCase cases[] = {
        {"one cell", 10, 20, "", 0, 1, 1, 1, 0, natural},
        {"past the right edge", 30, 20, "", 78, 3, 1, 0, 1, natural},
        {"c=4 keeps the aspect", 100, 50, "c=4", 0, 4, 1, 4, 0, columns},
        {"r=2 keeps the aspect", 100, 50, "r=2", 0, 8, 2, 8, 1, rows},
        {"c and r", 10, 20, "c=3,r=2", 5, 3, 2, 8, 1, cells},
        {"C=1 leaves the cursor", 30, 40, "C=1", 4, 3, 2, 4, 0, natural},
        {"pixel offsets widen", 10, 20, "X=5", 0, 2, 1, 2, 0, natural},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KittyFixture f;
        f.image("q=2,i=1", c.width, c.height);
        f.b().setX(c.startColumn);
        f.command("a=p,i=1" + (c.keys.empty() ? std::string() : "," + c.keys));
        EXPECT_EQ(f.replies(), KittyFixture::reply("Gi=1;OK"));
        const auto placements = f.placements();
        ASSERT_EQ(placements.size(), 1u);
        EXPECT_EQ(placements[0].col, c.startColumn);
        EXPECT_EQ(placements[0].cols, c.cols);
        EXPECT_EQ(placements[0].rows, c.rows);
        EXPECT_EQ(placements[0].sizing, c.sizing);
        EXPECT_EQ(f.snapshot().placements.at(0).sizing, c.sizing);
        EXPECT_EQ(f.b().x(), c.cursorColumn);
        EXPECT_EQ(f.b().y(), c.cursorRow);
        EXPECT_TRUE(f.t().hasKittyPlacements());
    }
}

TEST(KittyPlacements, WithoutACellSizeEveryPlacementIsOneCell) {
    KittyFixture f;
    // Without a cell size, pixels cannot be turned into cells, so the image size is ignored and
    // both offsets become 0.
    f.host->cell.reset();
    f.image("q=2,i=1", 100, 50);
    f.command("a=p,q=2,i=1,X=50,Y=9");
    const auto p = f.placements().at(0);
    EXPECT_EQ(std::make_pair(p.cols, p.rows), std::make_pair(int64_t(1), int64_t(1)));
    EXPECT_EQ(std::make_pair(p.pixelOffsetX, p.pixelOffsetY), std::make_pair(int64_t(0), int64_t(0)));
}

TEST(KittyPlacements, SourceRectangleAndOffsetsAreClamped) {
    KittyFixture f;
    f.image("q=2,i=1", 40, 40);
    // From x=30 only 10 of the 40 columns remain, so w=50 becomes 10, while h=5 fits below y=10.
    // X=50 is cut to 9, the last pixel inside a 10-pixel cell; Y=3 already fits.
    f.command("a=p,q=2,i=1,x=30,y=10,w=50,h=5,X=50,Y=3");
    const auto p = f.placements().at(0);
    EXPECT_EQ(p.sourceX, 30);
    EXPECT_EQ(p.sourceY, 10);
    EXPECT_EQ(p.sourceWidth, 10) << "too wide: the rest of the image";
    EXPECT_EQ(p.sourceHeight, 5);
    EXPECT_EQ(p.pixelOffsetX, 9);
    EXPECT_EQ(p.pixelOffsetY, 3);
}

TEST(KittyPlacements, RefusedDisplaysAnswerWithTheirError) {
    struct Case {
        const char* command;
        const char* reply;
    };
    // The virtual case names parent image 3, which is not stored, yet gets EINVAL: that check
    // comes before the parent lookup. P=1 without Q= finds the image but no placement on it to
    // serve as parent.
    const Case cases[] = {
        {"a=p,i=9", "Gi=9;ENOENT: image not found"},
        {"a=p,i=1,U=1,P=3", "Gi=1;EINVAL: virtual placement cannot refer to a parent"},
        {"a=p,i=1,x=5,w=0", "Gi=1;EINVAL: invalid source rectangle"},
        {"a=p,i=1,P=7", "Gi=1;ENOPARENT: parent image not found"},
        {"a=p,i=1,P=1", "Gi=1;ENOPARENT: parent placement not found"},
        {"a=p,i=1,p=2,P=1,Q=2", "Gi=1,p=2;ENOPARENT: parent placement not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        KittyFixture f;
        f.image("q=2,i=1", 4, 4);
        f.command(c.command);
        EXPECT_EQ(f.replies(), KittyFixture::reply(c.reply));
        // A refusal must leave no half-made placement behind.
        EXPECT_TRUE(f.placements().empty());
    }
}

TEST(KittyPlacements, AClientIdReplacesAndAnonymousPlacementsGetIdsOfTheirOwn) {
    KittyFixture f;
    f.image("q=2,i=1", 10, 20);
    f.command("a=p,q=2,i=1");
    f.command("a=p,q=2,i=1");
    f.command("a=p,q=2,i=1,p=1");
    auto p = f.placements();
    ASSERT_EQ(p.size(), 3u);
    // Anonymous and client ids may share the value 1 because the key also holds which kind it is.
    // The list here runs by age: key order would put the client's placement first, since false
    // sorts before true.
    EXPECT_EQ(p[0].key(), (KittyPlacementKey{1, 1, true}));
    EXPECT_EQ(p[1].key(), (KittyPlacementKey{1, 2, true}));
    EXPECT_EQ(p[2].key(), (KittyPlacementKey{1, 1, false}));
    const uint64_t order = p[2].insertionOrder;
    f.command("a=p,q=2,i=1,p=1");
    p = f.placements();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[2].key(), (KittyPlacementKey{1, 1, false}));
    // Replacing a placement gives it a new insertion order, so it counts as the youngest when the
    // cap removes the oldest.
    EXPECT_GT(p[2].insertionOrder, order);
}

TEST(KittyPlacements, RelativePlacementsChooseTheirParentAndLimitTheChain) {
    KittyFixture f;
    f.image("q=2,i=7", 10, 20);
    f.image("q=2,i=1", 10, 20);
    f.command("a=p,q=2,i=7,p=4");
    f.command("a=p,q=2,i=7,p=2");
    f.command("a=p,q=2,i=7");
    // No Q= is given, so the store picks the parent among 4, 2 and an anonymous placement. Client
    // ids are preferred to the anonymous one, whatever its id.
    f.command("a=p,i=1,p=1,P=7,H=3,V=2");
    EXPECT_EQ(f.replies(), KittyFixture::reply("Gi=1,p=1;OK"));
    const auto& byKey = f.screen().placementsByKey;
    const auto& child = byKey.at({1, 1, false});
    EXPECT_EQ(child.parentPlacementId, 2u) << "the lowest client id wins";
    const auto& parent = byKey.at({7, 2, false});
    EXPECT_EQ(child.col, parent.col + 3);
    EXPECT_EQ(child.row, parent.row + 2);

    // A chain of eight relative placements works; a ninth level is refused.
    for (int level = 2; level <= 9; ++level)
        f.command("a=p,i=1,p=" + std::to_string(level) + ",P=1,Q=" + std::to_string(level - 1));
    std::string expected;
    // Placement 8 has eight ancestors: 7 down to 1, and image 7's placement above them. Placement
    // 9 would have nine, over the limit of eight.
    for (int level = 2; level <= 8; ++level) expected += KittyFixture::reply("Gi=1,p=" + std::to_string(level) + ";OK");
    expected += KittyFixture::reply("Gi=1,p=9;ETOODEEP: parent chain too deep");
    EXPECT_EQ(f.replies(), expected);
    f.command("a=p,i=1,p=3,P=1,Q=3");
    EXPECT_EQ(f.replies(), KittyFixture::reply("Gi=1,p=3;EINVAL: placement cannot be its own parent"));
}

TEST(KittyPlacements, ARelativePlacementFollowsItsParentWhenDrawn) {
    KittyFixture f(optionsOfSize(80, 10));
    f.image("q=2,i=1", 10, 20);
    // Row 5 counts from 1, so the parent starts at row 4 and the child, with V=1, is stored at row
    // 5. After scrolling up one line the parent is drawn at 3 and the child at 3 + 1 = 4, worked
    // out from the parent when the snapshot is taken.
    f.feed("\x1b[5;1H");
    f.command("a=p,q=2,i=1,p=1");
    f.command("a=p,q=2,i=1,p=2,P=1,Q=1,H=2,V=1");
    f.feed("\x1b[S");
    const auto snapshot = f.snapshot();
    ASSERT_EQ(snapshot.placements.size(), 2u);
    EXPECT_EQ(snapshot.placements[0].geometry.row, 3);
    EXPECT_EQ(snapshot.placements[1].geometry.row, 4);
    EXPECT_EQ(snapshot.placements[1].geometry.column, 2);
    EXPECT_EQ(f.screen().placementsByKey.at({1, 2, false}).row, 5) << "its stored row stays";
}

TEST(KittyPlacements, VirtualPlacementsLeaveTheCursor) {
    KittyFixture f;
    f.image("q=2,i=1", 100, 50);
    f.command("a=p,q=2,i=1,U=1,c=2,r=1");
    const auto p = f.placements().at(0);
    EXPECT_TRUE(p.isVirtual);
    // An ordinary placement with c=2 would have moved the cursor to column 2.
    EXPECT_EQ(f.b().x(), 0);
}

TEST(KittyPlacements, TheOldestPlacementGivesWayAtTheCap) {
    KittyFixture f;
    f.image("q=2,i=1", 1, 1);
    const size_t cap = KittyGraphicsStore::maximumPlacementsPerScreen;
    // C=1 keeps the cursor still, so thousands of placements do not scroll the screen and the cap
    // alone limits their number. Insertion orders start at 1, so after three removals the oldest
    // left is 4.
    for (size_t k = 0; k < cap + 3; ++k) f.command("a=p,q=2,i=1,C=1");
    EXPECT_EQ(f.screen().placementsByKey.size(), cap);
    EXPECT_EQ(f.screen().placementsByInsertionOrder.begin()->first, 4u);
}

} // namespace
} // namespace pallux
