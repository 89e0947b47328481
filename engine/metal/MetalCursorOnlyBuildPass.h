#pragma once

#include "engine/metal/MetalTerminalRenderer.h"

namespace pallux {

// The build a view's renderer runs until the row build is wired in: the cleared background and
// the cursor.
class MetalCursorOnlyBuildPass final : public MetalBuildPass {
public:
    DrawData buildDrawDataPass(MetalTerminalRenderer& renderer, const TerminalSnapshot& snapshot,
                               const SnapshotRenderContext& context) override {
        DrawData data;
        data.frame.emplace();
        renderer.buildCursorDrawData(snapshot, context, data);
        return data;
    }
};

} // namespace pallux
