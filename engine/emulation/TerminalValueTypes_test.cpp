/*
 * Checks the conversions between raw numbers and enumerators, the mouse mode predicates and the
 * equality of the small structs. Valid numbers are converted both ways, and numbers outside the
 * range must give no value. The signed 64-bit conversions also get inputs whose low bits look
 * valid, since the enums beneath are only eight bits wide. Everything tested is a pure function or
 * a plain value, so the tests need no setup.
 */
#include "engine/emulation/TerminalValueTypes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace pallux {
namespace {

// The loops cover the whole valid range, so a bound set too low fails on the number it refuses.
TEST(TerminalValueTypes, MouseCodesRoundTripAndRefuseUnknownValues) {
    for (uint32_t raw = 0; raw <= 3; ++raw) {
        const auto action = terminalMouseActionFromRawValue(raw);
        ASSERT_TRUE(action) << raw;
        EXPECT_EQ(rawValue(*action), raw);
    }
    for (uint32_t raw = 0; raw <= 7; ++raw) {
        const auto button = terminalMouseButtonFromRawValue(raw);
        ASSERT_TRUE(button) << raw;
        EXPECT_EQ(rawValue(*button), raw);
    }
    // A round trip alone would still pass if enumerators swapped numbers, so two names are pinned
    // to theirs.
    EXPECT_EQ(terminalMouseButtonFromRawValue(3), TerminalMouseButton::none);
    EXPECT_EQ(terminalMouseButtonFromRawValue(7), TerminalMouseButton::wheelRight);
    // The number 4 is a valid button but no action, which keeps the two limits apart.
    for (uint32_t raw : {4u, 8u, std::numeric_limits<uint32_t>::max()})
        EXPECT_EQ(terminalMouseActionFromRawValue(raw), std::nullopt) << raw;
    for (uint32_t raw : {8u, 255u, std::numeric_limits<uint32_t>::max()})
        EXPECT_EQ(terminalMouseButtonFromRawValue(raw), std::nullopt) << raw;
}

// Values past 32 bits must not wrap onto a valid case.
constexpr int64_t wrapsToOne = (int64_t(1) << 32) | 1;

TEST(TerminalValueTypes, VisibilityRawValues) {
    EXPECT_EQ(terminalVisibilityFromRawValue(1), TerminalVisibility::potentiallyVisible);
    EXPECT_EQ(terminalVisibilityFromRawValue(2), TerminalVisibility::notVisible);
    EXPECT_EQ(rawValue(TerminalVisibility::potentiallyVisible), 1);
    EXPECT_EQ(rawValue(TerminalVisibility::notVisible), 2);
    // 257 is 256 + 1 and would turn into 1 if cut to eight bits before the range check; wrapsToOne
    // does the same for 32 bits.
    for (int64_t raw : {int64_t(0), int64_t(3), int64_t(-1), wrapsToOne, int64_t(257)})
        EXPECT_EQ(terminalVisibilityFromRawValue(raw), std::nullopt) << raw;
}

TEST(TerminalValueTypes, ProgressReportStateRawValues) {
    for (int64_t raw = 0; raw <= 4; ++raw) {
        const auto state = progressReportStateFromRawValue(raw);
        ASSERT_TRUE(state) << raw;
        EXPECT_EQ(rawValue(*state), raw);
    }
    EXPECT_EQ(progressReportStateFromRawValue(4), ProgressReportState::pause);
    // Here 256 is the eight-bit trap: its low byte is 0, which is the valid state `remove`.
    for (int64_t raw :
         {int64_t(5), int64_t(-1), wrapsToOne, int64_t(256), std::numeric_limits<int64_t>::min()})
        EXPECT_EQ(progressReportStateFromRawValue(raw), std::nullopt) << raw;
}

TEST(TerminalValueTypes, MouseModePredicates) {
    // Tracking and motion are added one mode at a time, while modifiers start at vt200, so x10 is
    // the one mode that reports presses without them.
    const struct {
        MouseMode mode;
        bool press, tracking, motion, modifiers;
    } cases[] = {
        {MouseMode::off, false, false, false, false},
        {MouseMode::x10, true, false, false, false},
        {MouseMode::vt200, true, false, false, true},
        {MouseMode::buttonEventTracking, true, true, false, true},
        {MouseMode::anyEvent, true, true, true, true},
    };
    for (const auto& c : cases) {
        // A scoped enum does not print as a number by itself, so failures show this integer.
        const int mode = static_cast<int>(c.mode);
        EXPECT_EQ(sendButtonPress(c.mode), c.press) << mode;
        EXPECT_EQ(sendButtonTracking(c.mode), c.tracking) << mode;
        EXPECT_EQ(sendMotionEvent(c.mode), c.motion) << mode;
        EXPECT_EQ(sendsModifiers(c.mode), c.modifiers) << mode;
    }
}

TEST(TerminalValueTypes, GeometryEqualOnlyWhenEveryFieldIs) {
    const TerminalPixelGeometry base{24, 80, 9, 18};
    EXPECT_EQ(base, (TerminalPixelGeometry{24, 80, 9, 18}));
    // The first four differ from the base in one field each, so leaving a field out of the
    // comparison fails one of them. The last swaps rows with columns and width with height.
    for (const TerminalPixelGeometry other :
         {TerminalPixelGeometry{25, 80, 9, 18}, TerminalPixelGeometry{24, 81, 9, 18},
          TerminalPixelGeometry{24, 80, 10, 18}, TerminalPixelGeometry{24, 80, 9, 19},
          TerminalPixelGeometry{80, 24, 18, 9}})
        EXPECT_NE(base, other) << other.rows << "x" << other.columns << " " << other.cellWidth << "x"
                               << other.cellHeight;
}

// A report without a value is not a report of zero.
TEST(TerminalValueTypes, ProgressReportEquality) {
    using S = ProgressReportState;
    EXPECT_EQ((ProgressReport{S::set, 40}), (ProgressReport{S::set, 40}));
    EXPECT_EQ((ProgressReport{S::indeterminate, std::nullopt}),
              (ProgressReport{S::indeterminate, std::nullopt}));
    // The optional keeps "no value" apart from 0, though both could be drawn the same.
    EXPECT_NE((ProgressReport{S::set, 0}), (ProgressReport{S::set, std::nullopt}));
    EXPECT_NE((ProgressReport{S::set, 40}), (ProgressReport{S::set, 41}));
    // Equal values under different states must still differ, so both fields take part.
    EXPECT_NE((ProgressReport{S::set, 40}), (ProgressReport{S::pause, 40}));
}

} // namespace
} // namespace pallux
