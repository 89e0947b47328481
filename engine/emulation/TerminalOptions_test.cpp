/*
 * Checks where TerminalOptions bounds a value and that its two factory functions put each value in
 * the right field. Clipboard limits go through their setters, then both the raw field and the
 * bounded reader are compared. The image limit and the bidi row count are checked as stored, since
 * those are clamped on the way in. The routing tests pass values that differ from the defaults, so
 * a dropped assignment shows up as a mismatch.
 */
#include "engine/emulation/TerminalOptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace pallux {
namespace {

// One row of the clipboard table. The setter, raw field and reader are held as pointers to
// members, so one loop can drive all three limits; each row must name three members of the same
// limit.
struct BoundCase {
    const char* name;
    void (TerminalOptions::*set)(int64_t);
    int64_t TerminalOptions::*stored;
    int64_t (TerminalOptions::*read)() const;
    int64_t written;
    int64_t expectedRead;
};

// The clipboard limits keep what was written and bound it only when read, so a later raise of the
// minimum cannot lose a host's setting.
TEST(TerminalOptions, ClipboardLimitsStoreAsWrittenAndReadBounded) {
    using O = TerminalOptions;
    // Each limit is tried below, at and above its bound. The bounds differ: 67108864 for the write
    // limit, 1 for representations and 0 for aliases, so a zero reads back as 1 for
    // representations but stays 0 for aliases.
    const BoundCase cases[] = {
        {"write limit below minimum", &O::setKittyClipboardWriteLimitBytes,
         &O::storedKittyClipboardWriteLimitBytes, &O::kittyClipboardWriteLimitBytes, 1000, 67'108'864},
        {"write limit negative", &O::setKittyClipboardWriteLimitBytes,
         &O::storedKittyClipboardWriteLimitBytes, &O::kittyClipboardWriteLimitBytes, -1, 67'108'864},
        {"write limit at minimum", &O::setKittyClipboardWriteLimitBytes,
         &O::storedKittyClipboardWriteLimitBytes, &O::kittyClipboardWriteLimitBytes, 67'108'864, 67'108'864},
        {"write limit above minimum", &O::setKittyClipboardWriteLimitBytes,
         &O::storedKittyClipboardWriteLimitBytes, &O::kittyClipboardWriteLimitBytes, 100'000'000,
         100'000'000},
        {"representations zero", &O::setKittyClipboardMaximumRepresentations,
         &O::storedKittyClipboardMaximumRepresentations, &O::kittyClipboardMaximumRepresentations, 0, 1},
        {"representations negative", &O::setKittyClipboardMaximumRepresentations,
         &O::storedKittyClipboardMaximumRepresentations, &O::kittyClipboardMaximumRepresentations, -3, 1},
        {"representations one", &O::setKittyClipboardMaximumRepresentations,
         &O::storedKittyClipboardMaximumRepresentations, &O::kittyClipboardMaximumRepresentations, 1, 1},
        {"representations many", &O::setKittyClipboardMaximumRepresentations,
         &O::storedKittyClipboardMaximumRepresentations, &O::kittyClipboardMaximumRepresentations, 9000,
         9000},
        {"aliases negative", &O::setKittyClipboardMaximumAliases, &O::storedKittyClipboardMaximumAliases,
         &O::kittyClipboardMaximumAliases, -5, 0},
        {"aliases zero", &O::setKittyClipboardMaximumAliases, &O::storedKittyClipboardMaximumAliases,
         &O::kittyClipboardMaximumAliases, 0, 0},
        {"aliases some", &O::setKittyClipboardMaximumAliases, &O::storedKittyClipboardMaximumAliases,
         &O::kittyClipboardMaximumAliases, 7, 7},
    };
    for (const auto& c : cases) {
        // A fresh value for each row, so nothing written by an earlier row can satisfy a later
        // check.
        TerminalOptions options;
        (options.*c.set)(c.written);
        // This check fails if a setter starts clamping: writing 1000 to the write limit must leave
        // 1000 in the field, even though the reader returns 67108864.
        EXPECT_EQ(options.*c.stored, c.written) << c.name;
        EXPECT_EQ((options.*c.read)(), c.expectedRead) << c.name;
    }
}

// Unlike the clipboard limits, the image limit loses the written value: the setter clamps before
// storing, so 5000000000 is kept as 4294967295 and cannot be recovered.
TEST(TerminalOptions, ImageCacheLimitIsClampedIntoTheConfigurationsRange) {
    // The rows sit on both edges of the 32-bit range. 4294967295 is the last value stored
    // unchanged, and one more must stick there instead of wrapping to 0.
    const struct {
        int64_t written;
        uint32_t stored;
    } cases[] = {
        {-1, 0},
        {INT64_MIN, 0},
        {0, 0},
        {123, 123},
        {4'294'967'295, 4'294'967'295u},
        {4'294'967'296, 4'294'967'295u},
        {5'000'000'000, 4'294'967'295u},
    };
    for (const auto& c : cases) {
        TerminalOptions options;
        options.setKittyImageCacheLimitBytes(c.written);
        EXPECT_EQ(options.kittyGraphics.storageLimitBytesPerScreen, c.stored) << c.written;
        // The reader widens the unsigned field to 64 bits, so the top value reads as 4294967295
        // and not as -1.
        EXPECT_EQ(options.kittyImageCacheLimitBytes(), int64_t(c.stored)) << c.written;
    }
}

// Every argument of the long form lands in its own field: the list has many neighbours of one type,
// so a swapped pair would otherwise go unnoticed.
TEST(TerminalOptions, MakeRoutesEveryArgumentToItsField) {
    BidiPresentationState bidi;
    bidi.fallbackDirection = BidiDirection::rightToLeft;
    // Passed by value below, so make moves from its own copy and this object is still intact for
    // the comparison.
    const KittyGraphicsConfiguration kitty(1234, LocalMediaPolicy::sharedMemory, "/run/kitty");
    // Neighbouring integers differ from each other, such as 120 and 40, or 1000, 0 and -5. Each
    // bool is the opposite of its default, so a field that make forgot to assign would fail its
    // check.
    const TerminalOptions o = TerminalOptions::make(
        120, 40, true, "vt220", CursorStyle::steadyBar, true, 9000, 4, false, kitty,
        Ansi256PaletteStrategy::xterm, RegionalIndicatorWidth::narrow, bidi, 77, true, "features", 4096,
        KittyClipboardPolicy::read | KittyClipboardPolicy::write, 1000, 0, -5, false);

    EXPECT_EQ(o.cols, 120);
    EXPECT_EQ(o.rows, 40);
    EXPECT_TRUE(o.convertEol);
    EXPECT_EQ(o.termName, "vt220");
    EXPECT_EQ(o.cursorStyle, CursorStyle::steadyBar);
    EXPECT_TRUE(o.screenReaderMode);
    EXPECT_EQ(o.scrollback, 9000);
    EXPECT_EQ(o.tabStopWidth, 4);
    EXPECT_FALSE(o.enableSixelReported);
    EXPECT_EQ(o.kittyGraphics, kitty);
    EXPECT_EQ(o.ansi256PaletteStrategy, Ansi256PaletteStrategy::xterm);
    EXPECT_EQ(o.regionalIndicatorWidth, RegionalIndicatorWidth::narrow);
    EXPECT_EQ(o.initialBidiState, bidi);
    // 77 is above the lower bound of 1, so it must arrive unchanged.
    EXPECT_EQ(o.maximumBidiParagraphRows, 77);
    EXPECT_TRUE(o.initialBidiArrowKeySwap);
    EXPECT_EQ(o.featureReport, "features");
    EXPECT_EQ(o.maximumOscBytes, 4096);
    EXPECT_FALSE(o.enableOsc8Hyperlinks);
    EXPECT_EQ(o.kittyClipboardPolicy, KittyClipboardPolicy::read | KittyClipboardPolicy::write);
    // Stored unchanged; the readers bound them.
    EXPECT_EQ(o.storedKittyClipboardWriteLimitBytes, 1000);
    // Both values lie outside what the readers return: 0 would read as 1 and -5 as 0. Comparing
    // the raw fields therefore proves that make applies no bound of its own.
    EXPECT_EQ(o.storedKittyClipboardMaximumRepresentations, 0);
    EXPECT_EQ(o.storedKittyClipboardMaximumAliases, -5);
    EXPECT_EQ(o.kittyClipboardWriteLimitBytes(), TerminalOptions::minimumKittyClipboardWriteLimitBytes);
}

TEST(TerminalOptions, WithImageCacheLimitRoutesArgumentsAndTakesTheRestFromTheDefaults) {
    BidiPresentationState bidi;
    bidi.boxMirroring = true;
    // The image limit of 5000000000 does not fit in 32 bits. Plain narrowing would leave
    // 705032704, so the check on the configuration covers the clamp as well as the routing.
    const TerminalOptions o = TerminalOptions::withImageCacheLimit(
        100, 30, true, "screen", CursorStyle::blinkUnderline, true, 700, 2, false, 5'000'000'000,
        Ansi256PaletteStrategy::base16LabHarmonious, RegionalIndicatorWidth::narrow, bidi, 12, true, "fr");
    const TerminalOptions& defaults = TerminalOptions::defaultOptions();

    EXPECT_EQ(o.cols, 100);
    EXPECT_EQ(o.rows, 30);
    EXPECT_TRUE(o.convertEol);
    EXPECT_EQ(o.termName, "screen");
    EXPECT_EQ(o.cursorStyle, CursorStyle::blinkUnderline);
    EXPECT_TRUE(o.screenReaderMode);
    EXPECT_EQ(o.scrollback, 700);
    EXPECT_EQ(o.tabStopWidth, 2);
    EXPECT_FALSE(o.enableSixelReported);
    // Compares against a configuration built from the limit alone, the same way the short form
    // builds its own.
    EXPECT_EQ(o.kittyGraphics, KittyGraphicsConfiguration(4'294'967'295u));
    EXPECT_EQ(o.ansi256PaletteStrategy, Ansi256PaletteStrategy::base16LabHarmonious);
    EXPECT_EQ(o.regionalIndicatorWidth, RegionalIndicatorWidth::narrow);
    EXPECT_EQ(o.initialBidiState, bidi);
    EXPECT_EQ(o.maximumBidiParagraphRows, 12);
    EXPECT_TRUE(o.initialBidiArrowKeySwap);
    EXPECT_EQ(o.featureReport, "fr");

    // These six settings have no argument in the short form. They are compared with the default
    // value and not with literals, so changing a default does not break this test.
    EXPECT_EQ(o.maximumOscBytes, defaults.maximumOscBytes);
    EXPECT_EQ(o.enableOsc8Hyperlinks, defaults.enableOsc8Hyperlinks);
    EXPECT_EQ(o.kittyClipboardPolicy, defaults.kittyClipboardPolicy);
    // The raw field is compared with the bounded reader of the defaults because the short form
    // passes on what the readers return. For the current defaults both are the same: 67108864, 256
    // and 256.
    EXPECT_EQ(o.storedKittyClipboardWriteLimitBytes, defaults.kittyClipboardWriteLimitBytes());
    EXPECT_EQ(o.storedKittyClipboardMaximumRepresentations, defaults.kittyClipboardMaximumRepresentations());
    EXPECT_EQ(o.storedKittyClipboardMaximumAliases, defaults.kittyClipboardMaximumAliases());
}

// Both forms keep a bidi paragraph at least one row long.
TEST(TerminalOptions, BothFormsRaiseMaximumBidiParagraphRowsToOne) {
    // 1 is the smallest count that passes unchanged, and INT64_MIN shows that the bound holds at
    // the far end of the type. 500 is the default.
    const struct {
        int64_t given;
        int64_t expected;
    } cases[] = {{0, 1}, {-7, 1}, {INT64_MIN, 1}, {1, 1}, {2, 2}, {500, 500}};
    const auto bidi = BidiPresentationState::defaultState();
    for (const auto& c : cases) {
        // The first empty braces give a default graphics configuration, the later ones an absent
        // feature report. Only the row count changes between cases.
        const TerminalOptions longForm = TerminalOptions::make(
            80, 25, false, "xterm-256color", CursorStyle::blinkBlock, false, 500, 8, true, {},
            Ansi256PaletteStrategy::base16Lab, RegionalIndicatorWidth::wide, bidi, c.given, false, {},
            0x4100000, KittyClipboardPolicy::none, 0x4000000, 256, 256, true);
        // The short form has no bound of its own for the row count; it gets it by calling make,
        // and this call would catch a change that stopped doing so.
        const TerminalOptions shortForm = TerminalOptions::withImageCacheLimit(
            80, 25, false, "xterm-256color", CursorStyle::blinkBlock, false, 500, 8, true, 10'000'000,
            Ansi256PaletteStrategy::base16Lab, RegionalIndicatorWidth::wide, bidi, c.given, false, {});
        EXPECT_EQ(longForm.maximumBidiParagraphRows, c.expected) << c.given;
        EXPECT_EQ(shortForm.maximumBidiParagraphRows, c.expected) << c.given;
    }
}

// The short form clamps the limit while building the configuration and does not go through the
// setter, so its clamping needs its own cases.
TEST(TerminalOptions, ShortFormClampsTheImageCacheLimitAndGrantsNoLocalMedia) {
    const struct {
        int64_t given;
        uint32_t expected;
    } cases[] = {{-1, 0}, {0, 0}, {10'000'000, 10'000'000}, {5'000'000'000, 4'294'967'295u}};
    for (const auto& c : cases) {
        const TerminalOptions o = TerminalOptions::withImageCacheLimit(
            80, 25, false, "xterm-256color", CursorStyle::blinkBlock, false, 500, 8, true, c.given,
            Ansi256PaletteStrategy::base16Lab, RegionalIndicatorWidth::wide,
            BidiPresentationState::defaultState(), 500, false, {});
        EXPECT_EQ(o.kittyGraphics.storageLimitBytesPerScreen, c.expected) << c.given;
        // The short form never sets these two; they come from what the configuration holds when
        // built from a limit alone. They are checked for every limit, including 0 and a clamped
        // one.
        EXPECT_EQ(o.kittyGraphics.localMediaPolicy, LocalMediaPolicy::none) << c.given;
        EXPECT_FALSE(o.kittyGraphics.trustedTemporaryDirectory()) << c.given;
    }
}

} // namespace
} // namespace pallux
