// Render snapshots, the delete command and what the terminal's own screen operations do to images.
#include <gtest/gtest.h>

#include "engine/kitty/KittyGraphicsStore.h"
#include "tests/support/KittyGraphicsFixture.h"

namespace pallux {
namespace {

using test_support::KittyFixture;
using test_support::optionsOfSize;

// ---- Snapshot

TEST(KittyRenderSnapshot, RowsCountFromTheTopOfTheView) {
    // Thirty lines on a ten-row screen leave a scrollback to scroll into. The image is placed on
    // the top row of the screen, and moving the view up by 5 puts five older lines above it, so it
    // appears in view row 5.
    KittyFixture f(optionsOfSize(80, 10));
    for (int k = 0; k < 30; ++k) f.feed("line\r\n");
    f.image("q=2,i=1", 10, 20);
    f.feed("\x1b[H");
    f.command("a=p,q=2,i=1,p=1");
    f.t().scrollViewport(-5, false);
    const auto snapshot = f.snapshot();
    ASSERT_EQ(snapshot.placements.size(), 1u);
    EXPECT_EQ(snapshot.placements[0].geometry, (KittyGraphicsCellGeometry{0, 5, 1, 1}));
    EXPECT_EQ(snapshot.placements[0].placementId, 1u);
    EXPECT_EQ(snapshot.storageGeneration, f.screen().generation);
}

// The placements are made with z 0, -1 and 0, and come back as -1, 0, 0: z-index decides first,
// and insertion order settles the tie. Without a p key each command adds a new placement of image
// 1 and does not replace the one before.
TEST(KittyRenderSnapshot, HoldsEveryImageAndDrawablePlacementsInDrawingOrder) {
    KittyFixture f;
    f.image("q=2,i=1", 2, 2);
    f.image("q=2,i=2", 3, 1);
    f.command("a=p,q=2,i=1,z=0");
    f.command("a=p,q=2,i=1,z=-1");
    f.command("a=p,q=2,i=1,z=0");
    const auto snapshot = f.snapshot();
    ASSERT_EQ(snapshot.imagesById.size(), 2u) << "an image never placed is there too";
    const auto& two = snapshot.imagesById.at(2);
    EXPECT_EQ(two.width, 3);
    EXPECT_EQ(*two.rgba, test_support::solidPixels(3, 1));
    ASSERT_EQ(snapshot.placements.size(), 3u);
    EXPECT_EQ(snapshot.placements[0].zIndex, -1);
    EXPECT_LT(snapshot.placements[1].insertionOrder, snapshot.placements[2].insertionOrder);
}

// The a=f command rewrites the pixels of image 1 after the first snapshot was taken. The old
// snapshot must still show the old colour, so an edit may not write into a pixel buffer that a
// snapshot points to. Both generation numbers have to change, since they are how a holder of the
// old snapshot can tell that it is out of date.
TEST(KittyRenderSnapshot, ASnapshotNeverChangesAfterwards) {
    KittyFixture f;
    f.image("q=2,i=1", 2, 1, 0x112233ff);
    f.command("a=p,q=2,i=1");
    const auto before = f.snapshot();
    f.command("a=f,q=2,i=1,r=1,X=1,f=32,s=2,v=1", test_support::solidPixels(2, 1, 0x445566ff));
    f.image("q=2,i=2", 1, 1);
    const auto after = f.snapshot();
    EXPECT_EQ(*before.imagesById.at(1).rgba, test_support::solidPixels(2, 1, 0x112233ff));
    EXPECT_EQ(*after.imagesById.at(1).rgba, test_support::solidPixels(2, 1, 0x445566ff));
    EXPECT_NE(before.imagesById.at(1).contentGeneration, after.imagesById.at(1).contentGeneration);
    EXPECT_NE(before.storageGeneration, after.storageGeneration);
    EXPECT_EQ(before.imagesById.size(), 1u);
}

// Mode 1049 switches to the alternate screen and back. The images of the primary screen are hidden
// meanwhile but not dropped, so the placement is there again after the return.
TEST(KittyRenderSnapshot, ShowsOnlyTheScreenInUse) {
    KittyFixture f;
    f.image("q=2,i=1", 1, 1);
    f.command("a=p,q=2,i=1");
    f.feed("\x1b[?1049h");
    EXPECT_TRUE(f.snapshot().placements.empty());
    EXPECT_TRUE(f.snapshot().imagesById.empty());
    f.feed("\x1b[?1049l");
    EXPECT_EQ(f.snapshot().placements.size(), 1u);
}

// ---- Delete command

struct DeleteCase {
    const char* name;
    const char* command;
    std::vector<uint32_t> placedImagesLeft; // by image id, one placement each below
    // Ids of the images still stored, placed or not. Both lists must be written in ascending
    // order, because the test sorts what it finds before it compares.
    std::vector<uint32_t> imagesLeft;
};

// Images 1..4 placed on the top line (image 4 twice, once as placement 2), images 5 and 11 stored
// only, image 6 placed in column 0 of a line now in the scrollback.
TEST(KittyDeleteCommand, EachLetterRemovesItsPlacements) {
    // A small letter removes placements and keeps the image data; its capital also frees images.
    // Cells count from 1 in the commands: P with x=2,y=1 hits image 2, which stands in column
    // index 1, and x=1 hits images 1 and 6 in column index 0. Images 5 and 11 survive d=A because
    // they were never on the screen.
    const DeleteCase cases[] = {
        {"a: the screen, keeping data", "a=d", {6}, {1, 2, 3, 4, 5, 6, 11}},
        {"A: the screen, and the images it showed", "a=d,d=A", {6}, {5, 6, 11}},
        {"I with p: one placement", "a=d,d=I,i=4,p=2", {1, 2, 3, 4, 6}, {1, 2, 3, 4, 5, 6, 11}},
        {"I: the image", "a=d,d=I,i=3", {1, 2, 4, 4, 6}, {1, 2, 4, 5, 6, 11}},
        {"i without an id", "a=d,d=i", {1, 2, 3, 4, 4, 6}, {1, 2, 3, 4, 5, 6, 11}},
        {"R: a range of ids, placed or not", "a=d,d=R,x=0,y=10", {}, {11}},
        {"r: a range, keeping data", "a=d,d=r,x=0,y=10", {}, {1, 2, 3, 4, 5, 6, 11}},
        {"r with x above y", "a=d,d=r,x=5,y=3", {1, 2, 3, 4, 4, 6}, {1, 2, 3, 4, 5, 6, 11}},
        {"p counts from 1", "a=d,d=p,x=0,y=1", {1, 2, 3, 4, 4, 6}, {1, 2, 3, 4, 5, 6, 11}},
        {"P: the cell at 2,1", "a=d,d=P,x=2,y=1", {1, 3, 4, 4, 6}, {1, 3, 4, 5, 6, 11}},
        {"z: by z-index", "a=d,d=z,z=-1", {1, 2, 4, 4, 6}, {1, 2, 3, 4, 5, 6, 11}},
        {"x: a column, in the scrollback too", "a=d,d=x,x=1", {2, 3, 4, 4}, {1, 2, 3, 4, 5, 6, 11}},
        {"Y: a row, freeing", "a=d,d=Y,y=1", {6}, {5, 6, 11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KittyFixture f(optionsOfSize(80, 5));
        for (uint32_t id : {1u, 2u, 3u, 4u, 5u, 6u, 11u}) f.image("q=2,i=" + std::to_string(id), 10, 20);
        f.command("a=p,q=2,i=6");
        // On five rows, four of the ten line feeds bring the cursor to the bottom and the other
        // six scroll, which carries the line of image 6 into the scrollback.
        for (int k = 0; k < 10; ++k) f.feed("\r\n");
        f.feed("\x1b[H");
        // Each image covers one cell and the cursor moves on after it, so these five placements
        // stand side by side in columns 0 to 4 of the top row.
        f.command("a=p,q=2,i=1");
        f.command("a=p,q=2,i=2");
        f.command("a=p,q=2,i=3,z=-1");
        f.command("a=p,q=2,i=4");
        f.command("a=p,q=2,i=4,p=2");
        f.command(c.command);
        std::vector<uint32_t> placed;
        for (const auto& p : f.placements()) placed.push_back(p.imageId);
        // Sorting makes the comparison independent of the order in which the store lists its
        // placements.
        std::sort(placed.begin(), placed.end());
        EXPECT_EQ(placed, c.placedImagesLeft);
        std::vector<uint32_t> images;
        for (const auto& [id, image] : f.screen().imagesById) images.push_back(id);
        std::sort(images.begin(), images.end());
        EXPECT_EQ(images, c.imagesLeft);
        EXPECT_EQ(f.replies(), "") << "deletion never answers";
    }
}

TEST(KittyDeleteCommand, DeletingAParentTakesTheWholeChain) {
    KittyFixture f;
    f.image("q=2,i=1", 10, 20);
    f.image("q=2,i=2", 10, 20);
    f.command("a=p,q=2,i=1,p=1");
    // This placement hangs from image 1, and the next one hangs from this one. Deleting image 1
    // therefore has to follow the parent links two levels down.
    f.command("a=p,q=2,i=2,p=1,P=1,Q=1,H=1");
    f.command("a=p,q=2,i=2,p=2,P=2,Q=1,V=1");
    f.command("a=d,d=I,i=1");
    EXPECT_TRUE(f.placements().empty());
    EXPECT_FALSE(f.hasImage(1));
    EXPECT_FALSE(f.hasImage(2)) << "the children's image lost its last placement";
    EXPECT_FALSE(f.t().hasKittyPlacements());
}

// ---- Screen maintenance

TEST(KittyScreenMaintenance, ScrollingARegionCutsMovesAndDropsPlacements) {
    struct Case {
        const char* name;
        const char* scroll;
        int64_t placeAtRow; // screen row, inside the region 2..9 (0-based)
        // What is left after the scroll: the height in cells, the first screen row counted from 0,
        // and the slice of image pixels still shown.
        int64_t rows, row, sourceY, sourceHeight;
        bool gone;
    };
    // A 10 x 80 image: 4 rows of 20-pixel cells.
    const Case cases[] = {
        {"up by one at the top margin", "\x1b[S", 2, 3, 2, 20, 60, false},
        {"up by one inside", "\x1b[S", 4, 4, 3, 0, 80, false},
        {"down by one, cut below", "\x1b[T", 6, 3, 7, 0, 60, false},
        {"up past its bottom", "\x1b[6S", 3, 0, 0, 0, 0, true},
        {"up by h + d - 1 keeps one row", "\x1b[4S", 3, 1, 2, 60, 20, false},
    };
    // A cut removes 20 source pixels for each lost row. Placed on row 3, the image covers rows 3
    // to 6; up by 4 leaves only its last row, on row 2, so the source starts at 60 and is 20 high.
    // Up by 6 takes that row above the margin too, and the placement goes. Scrolling down cuts the
    // lower end, so sourceY stays 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KittyFixture f(optionsOfSize(80, 12));
        // The sequence counts rows from 1 and includes both ends, so 3 to 10 is the region 2..9 of
        // the table.
        f.feed("\x1b[3;10r");
        f.image("q=2,i=1", 10, 80);
        f.feed("\x1b[" + std::to_string(c.placeAtRow + 1) + ";1H");
        // C=1 leaves the cursor where it is, so placing the image moves nothing before the scroll
        // under test.
        f.command("a=p,q=2,i=1,C=1");
        f.feed(c.scroll);
        const auto p = f.placements();
        if (c.gone) {
            // The numbers of such a case are fillers; there is no placement to compare them with.
            EXPECT_TRUE(p.empty());
            continue;
        }
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].rows, c.rows);
        EXPECT_EQ(p[0].row, c.row);
        EXPECT_EQ(p[0].sourceY, c.sourceY);
        EXPECT_EQ(p[0].sourceHeight, c.sourceHeight);
    }
}

// The image covers rows 1 to 4 while the region starts at row 2. With one row outside, it is
// neither moved nor cut, although the text beneath its other rows scrolls.
TEST(KittyScreenMaintenance, APlacementOnlyPartlyInTheRegionStays) {
    KittyFixture f(optionsOfSize(80, 12));
    f.feed("\x1b[3;10r");
    f.image("q=2,i=1", 10, 80);
    f.feed("\x1b[2;1H");
    f.command("a=p,q=2,i=1,C=1");
    f.feed("\x1b[S");
    const auto p = f.placements().at(0);
    EXPECT_EQ(p.row, 1);
    EXPECT_EQ(p.rows, 4);
}

TEST(KittyScreenMaintenance, AFullBufferMovesPlacementsUpAsItDropsLines) {
    KittyFixture f(optionsOfSize(80, 4, 0));
    f.image("q=2,i=1", 10, 20);
    f.image("q=2,i=2", 10, 40);
    f.command("a=p,q=2,i=1,C=1");
    f.feed("\x1b[2;1H");
    f.command("a=p,q=2,i=2,C=1");
    // A line feed on the bottom row drops the first line. Image 1 stood on that line and goes with
    // it, while the two-row image 2 moves from row 1 to row 0 and keeps its placement.
    f.feed("\x1b[4;1H\n");
    const auto p = f.placements();
    ASSERT_EQ(p.size(), 1u) << "the one-row placement on the first line went";
    EXPECT_EQ(p[0].imageId, 2u);
    EXPECT_EQ(p[0].row, 0);
}

// The two ways of switching clear at different moments. Leaving through mode 1049 empties the
// alternate screen at once; leaving through mode 47 keeps its images, and the next entry empties
// it. The primary placement has to survive the 1049 round trip.
TEST(KittyScreenMaintenance, ScreenSwitchesDropOnlyAlternatePlacements) {
    KittyFixture f;
    f.image("q=2,i=1", 1, 1);
    f.command("a=p,q=2,i=1");
    f.feed("\x1b[?1049h");
    f.image("q=2,i=2", 1, 1);
    f.command("a=p,q=2,i=2");
    EXPECT_TRUE(f.store().activeIsAlternate());
    EXPECT_EQ(f.store().alternate().placementsByKey.size(), 1u);
    f.feed("\x1b[?1049l");
    EXPECT_FALSE(f.store().activeIsAlternate());
    EXPECT_TRUE(f.store().alternate().placementsByKey.empty());
    EXPECT_TRUE(f.store().alternate().imagesById.empty());
    EXPECT_EQ(f.store().primary().placementsByKey.size(), 1u);

    // Leaving without clearing keeps the alternate screen's images until it is entered again.
    f.feed("\x1b[?47h");
    f.image("q=2,i=3", 1, 1);
    f.command("a=p,q=2,i=3");
    f.feed("\x1b[?47l");
    EXPECT_EQ(f.store().alternate().imagesById.size(), 1u);
    f.feed("\x1b[?47h");
    EXPECT_TRUE(f.store().alternate().imagesById.empty());
    EXPECT_TRUE(f.store().alternate().placementsByKey.empty());
}

TEST(KittyScreenMaintenance, ClearingTheDisplayOrResettingEmptiesBothScreens) {
    // The second sequence is split into two literals because "c" is a hexadecimal digit: written
    // together, it would be read as part of the \x1b escape.
    for (const char* clear : {"\x1b[2J", "\x1b" "c"}) {
        SCOPED_TRACE(clear[2] == 'J' ? "ED 2" : "RIS");
        KittyFixture f;
        f.image("q=2,i=1", 1, 1);
        f.command("a=p,q=2,i=1");
        f.feed("\x1b[?47h");
        f.image("q=2,i=2", 1, 1);
        f.command("a=p,q=2,i=2");
        // A 1 x 1 image in format 32 needs 4 bytes. Three arrive here with m=1, so the
        // transmission stays pending; the fourth byte sent after the clear would complete image 5
        // if the pending state had survived.
        f.command("a=t,f=32,s=1,v=1,i=5,m=1", {1, 2, 3});
        ASSERT_TRUE(f.store().pending().has_value());
        const uint64_t generation = f.screen().generation;
        f.feed(clear);
        EXPECT_FALSE(f.store().pending().has_value());
        // The clear is sent while the alternate screen is in use, yet the primary one must be
        // emptied as well, its byte count included.
        for (const auto* screen : {&f.store().primary(), &f.store().alternate()}) {
            EXPECT_TRUE(screen->imagesById.empty());
            EXPECT_TRUE(screen->placementsByKey.empty());
            EXPECT_EQ(screen->totalImageBytes, 0);
        }
        EXPECT_FALSE(f.t().hasKittyPlacements());
        EXPECT_NE(f.snapshot().storageGeneration, generation);
        // The last chunk now stands alone and stores nothing.
        f.command("m=0", {4});
        EXPECT_FALSE(f.hasImage(5));
    }
}

// Erasing the scrollback (3J) and erasing from the cursor to the end (J) both leave the placement
// alone, unlike the 2J of the test above.
TEST(KittyScreenMaintenance, EraseInDisplayKeepsImagesOutsideTheWholeScreenClear) {
    KittyFixture f;
    f.image("q=2,i=1", 1, 1);
    f.command("a=p,q=2,i=1");
    f.feed("\x1b[3J\x1b[J");
    EXPECT_EQ(f.placements().size(), 1u);
}

} // namespace
} // namespace pallux
