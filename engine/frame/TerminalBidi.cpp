#include "engine/frame/TerminalBidi.h"

namespace pallux::TerminalBidi {

// Until reordering is built, no row belongs to an implicit paragraph that needs it: every row is
// drawn in logical order and a change reaches no other row.

int64_t layoutRevision(int64_t, Buffer&, int64_t) {
    return 0;
}

LayoutOutcome collectLayout(int64_t, Buffer&, int64_t, Terminal&, const FontReference&, BidiHostPolicy) {
    return LayoutOutcome::resolved(std::nullopt);
}

void finish(const std::vector<std::shared_ptr<DeferredParagraph>>&) {}

RowSpan renderingDependencyRange(RowSpan rows, Buffer&, int64_t) {
    return rows;
}

} // namespace pallux::TerminalBidi
