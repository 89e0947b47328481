#pragma once

#include <cstdint>

namespace pallux {

// The panes of one window are drawn in the same paint pass: whatever any of them has owed is
// painted before the pass shows anything. A pane whose output keeps coming paints a large part of
// itself every frame, and the echo of a key typed into a pane beside it would wait for that. So a
// pane awaiting a prompt paint (input was just sent to its program, or it asked for the repaint
// of something new after a quiet spell) goes first: a pane drawing a run of frames holds its
// repaint back while another pane of its window awaits one, and gives it out once that pane has
// painted or its wait is over. It holds back at most one frame in a row, so its frames keep their
// rate and none is lost. While the user types into a pane (the typing spell), the view also paints
// a run's frames in bands, so that a key never waits for a whole busy frame (TerminalView). Times
// are nanoseconds of the monotonic uptime clock. Main thread only.
class RepaintPrecedence {
public:
    // How long a pane awaits the echo of input it sent to its program.
    static constexpr uint64_t echoWaitNs = 8'000'000;
    // How long a pane's prompt repaint waits to be painted before the others stop giving way.
    static constexpr uint64_t promptPaintWaitNs = 16'000'000;
    // How long after input was sent the user counts as typing into the pane.
    static constexpr uint64_t typingSpellNs = 1'000'000'000;

    // ---- This pane's own waits
    void inputSent(uint64_t nowNs);
    void promptRepaintRequested(uint64_t nowNs);
    // The pane painted: it awaits nothing any more. Answers whether it was awaiting a paint.
    bool painted(uint64_t nowNs);
    bool awaitsPromptPaint(uint64_t nowNs) const { return nowNs < awaitUntilNs_; }
    // Whether input was sent less than the typing spell ago.
    bool typing(uint64_t nowNs) const { return inputSent_ && nowNs - lastInputNs_ < typingSpellNs; }
    // When the current wait ends (in the past while there is none).
    uint64_t awaitUntilNs() const { return awaitUntilNs_; }

    // ---- A repaint of a frame in a run
    // Whether to hold it back, given whether another pane of the window awaits a prompt paint.
    // A held repaint is given out by release(), or with the next frame's, which is never held.
    bool holdBack(bool anotherPaneAwaits);
    // Whether a repaint is held back.
    bool holding() const { return holding_; }
    // The held repaint goes out.
    void release() { holding_ = false; }

private:
    uint64_t awaitUntilNs_ = 0;
    uint64_t lastInputNs_ = 0;
    bool inputSent_ = false;
    bool holding_ = false;
    bool heldLastFrame_ = false;
};

} // namespace pallux
