/*
 * Checks that the window commands stay distinguishable inside their variant and that sizes in
 * cells are clamped on construction. The first test builds one value per alternative and compares
 * every pair, then varies payloads within a case. The second passes oversized, zero and ordinary
 * sizes to the constructors and reads the stored fields back.
 */
#include "engine/emulation/WindowManipulationCommand.h"

#include <gtest/gtest.h>

#include <vector>

namespace pallux {
namespace {

using namespace WindowManipulationCommands;

TEST(WindowManipulationCommand, CasesAreDistinctAndCompareByPayload) {
    // One of each case in declaration order; a host switches on these, so none may alias another.
    const std::vector<WindowManipulationCommand> all = {
        MoveWindowTo{1, 2},
        ResizeWindowTo{640, 480},
        ResizeTo{80, 24},
        ResizeTerminal{80, 24},
        ResizeToLines{24},
        DeiconifyWindow{},
        IconifyWindow{},
        BringToFront{},
        SendToBack{},
        RefreshWindow{},
        RestoreMaximizedWindow{},
        MaximizeWindow{},
        MaximizeWindowVertically{},
        MaximizeWindowHorizontally{},
        UndoFullScreen{},
        SwitchToFullScreen{},
        ToggleFullScreen{},
        ReportTerminalState{},
        ReportTerminalPosition{},
        ReportTextAreaPosition{},
        ReportTextAreaPixelDimension{},
        ReportTerminalWindowPixelDimension{},
        ReportSizeOfScreenInPixels{},
        ReportCellSizeInPixels{},
        ReportTextAreaCharacters{},
        ReportScreenSizeCharacters{},
        ReportIconLabel{},
        ReportWindowTitle{},
    };
    // Stops the test when an alternative was added to the variant without a row above, since the
    // loops would silently skip it.
    ASSERT_EQ(all.size(), std::variant_size_v<WindowManipulationCommand>);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].index(), i);
        // The variant compares its index before its payload, so ResizeTo{80, 24} at 2 and
        // ResizeTerminal{80, 24} at 3 differ despite equal numbers.
        for (size_t j = 0; j < all.size(); ++j)
            EXPECT_EQ(all[i] == all[j], i == j) << i << " vs " << j;
    }

    // Same case, different payload; and width and height are not interchangeable.
    EXPECT_NE(WindowManipulationCommand(ResizeTerminal{80, 24}),
              WindowManipulationCommand(ResizeTerminal{24, 80}));
    EXPECT_NE(WindowManipulationCommand(ResizeWindowTo{640, 480}),
              WindowManipulationCommand(ResizeWindowTo{480, 640}));
    EXPECT_EQ(WindowManipulationCommand(MoveWindowTo{3, 4}), WindowManipulationCommand(MoveWindowTo{3, 4}));
}

TEST(WindowManipulationCommand, SizesInCellsAreHeldToTheMaximumGrid) {
    // Both sides run through the clamping constructor, so this equality can't prove the stored
    // limits; the next two checks read the fields directly.
    EXPECT_EQ(ResizeTerminal(100000, 100000),
              ResizeTerminal(TerminalLimits::maximumColumns, TerminalLimits::maximumRows));
    EXPECT_EQ(ResizeTerminal(100000, 100000).cols, TerminalLimits::maximumColumns);
    EXPECT_EQ(ResizeTerminal(100000, 100000).rows, TerminalLimits::maximumRows);
    // Zero stays: to a host it means "keep this side as it is".
    EXPECT_EQ(ResizeTo(0, 100000).cols, 0);
    // Each side is clamped on its own, so zero columns leave the row limit in force.
    EXPECT_EQ(ResizeTo(0, 100000).rows, TerminalLimits::maximumRows);
    EXPECT_EQ(ResizeToLines(100000).lines, TerminalLimits::maximumRows);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(ResizeTerminal(120, 40), (ResizeTerminal{120, 40}));
    EXPECT_EQ(ResizeTerminal(120, 40).cols, 120);
}

} // namespace
} // namespace pallux
