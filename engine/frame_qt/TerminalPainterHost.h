#pragma once

#include <optional>

#include "engine/frame/FontHandle.h"
#include "engine/frame/FrameColor.h"
#include "engine/frame/FrameFontSet.h"
#include "engine/frame/FrameGeometry.h"
#include "engine/frame/FrameViewState.h"
#include "engine/frame_qt/KittyPlacementImageCache.h"

namespace pallux {

// What the painter reads of the view it paints for. The terminal view implements it; tests that
// paint into an image supply the values themselves. All members are read on the painting thread.
class TerminalPainterHost {
public:
    virtual ~TerminalPainterHost() = default;

    // The size of one cell in points; absent until the view has measured its font.
    virtual std::optional<FrameSize> cellDimension() const = 0;
    // The view's bounds in points; their origin is the top-left corner (0, 0).
    virtual FrameSize boundsSize() const = 0;
    // Device pixels per point: the window's, else the screen's, else 1.
    virtual double backingScaleFactor() const = 0;
    virtual const FrameFontSet& fontSet() const = 0;
    // The fallback colours of underlines and strike-throughs.
    virtual FrameColor nativeForegroundColor() const = 0;
    virtual FrameColor nativeBackgroundColor() const = 0;
    virtual bool reverseColorsActive() const = 0;
    // What shows through where the painter clears in opaque mode: the colour of the surface under
    // the view's cells; absent when nothing is under them (the cleared pixels stay transparent).
    virtual std::optional<FrameColor> layerBackgroundColor() const = 0;
    // The state a frame is drawn with, for a snapshot that holds no drawing context yet.
    virtual FrameViewState frameViewState() const = 0;
    // Where cropped kitty placement images stay between draws; none keeps nothing.
    virtual KittyPlacementImageCache* kittyPlacementImageCache() const { return nullptr; }

    // Whether `font` is one of the view's four fonts.
    bool isPrimaryFont(const FontHandle& font) const { return fontSet().contains(font); }
};

} // namespace pallux
