/*
 * Keeps one deadline for both kinds of wait, and a flag that stops two holds in a row.
 */
#include "engine/frame/RepaintPrecedence.h"

#include <algorithm>

namespace pallux {

void RepaintPrecedence::inputSent(uint64_t nowNs) {
    inputSent_ = true;
    lastInputNs_ = nowNs;
    // The later deadline wins, so an echo wait never shortens a longer prompt wait.
    awaitUntilNs_ = std::max(awaitUntilNs_, nowNs + echoWaitNs);
}

void RepaintPrecedence::promptRepaintRequested(uint64_t nowNs) {
    awaitUntilNs_ = std::max(awaitUntilNs_, nowNs + promptPaintWaitNs);
}

bool RepaintPrecedence::painted(uint64_t nowNs) {
    // Read before the reset below, which would make the answer false.
    const bool awaited = awaitsPromptPaint(nowNs);
    awaitUntilNs_ = 0;
    return awaited;
}

bool RepaintPrecedence::holdBack(bool anotherPaneAwaits) {
    const bool hold = anotherPaneAwaits && !heldLastFrame_;
    heldLastFrame_ = hold;
    holding_ = hold;
    return hold;
}

} // namespace pallux
