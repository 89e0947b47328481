#pragma once

#include "engine/frame/FrameRenderer.h"
#include "engine/frame/TerminalViewDiagnostics.h"

namespace pallux {

// Copies the renderer's counters into a view's diagnostics; five fields carry other names there
// (permanentEmptyGlyphHits, glyphRasterizations, negativeGlyphCacheEvictions,
// negativeGlyphCacheHighWater, metalRowsRebuilt).
void fillMetalDiagnostics(TerminalViewDiagnostics& diagnostics, const MetalProfileCounters& counters);

} // namespace pallux
