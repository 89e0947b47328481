#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QRectF>

#include "engine/emulation/CursorStyle.h"
#include "engine/frame/FontHandle.h"
#include "engine/frame/FrameColor.h"
#include "engine/frame/FrameFontSet.h"
#include "engine/frame/FrameGeometry.h"
#include "engine/frame/GlyphSlotFit.h"
#include "engine/frame/SnapshotTextAttributes.h"
#include "engine/frame/TerminalGlyphFallbackProvider.h"
#include "engine/screen/BufferLine.h"
#include "platform/text/TextShaping.h"

class QPainter;

namespace platform {
class FontFallbackList;
}

namespace pallux {

struct CaretRenderData;

// One glyph run of the caret's character: the glyphs one font draws, in order.
struct CaretGlyphRun {
    // The run's font; null draws with the caret's normal font.
    FontReference font;
    std::optional<TerminalGlyphPlacementPolicy> glyphPolicy;
    std::vector<platform::ShapedGlyph> glyphs;
};

// The character under the cursor typeset with its attributes: split where its font lacks a
// character and the pieces shaped in the fonts that have them.
struct CaretTextLine {
    std::u16string text;
    SnapshotTextAttributes attributes;
    std::vector<CaretGlyphRun> runs;

    size_t glyphCount() const;
};

// `text` shaped in the attributes' font (else `normalFont`), with fonts from `fallback` for the
// characters it lacks; every run keeps the attributes' glyph policy.
CaretTextLine makeCaretTextLine(std::u16string text, const SnapshotTextAttributes& attributes,
                                const FontReference& normalFont, const platform::FontFallbackList* fallback);

// What the caret view holds for drawing. A new caret has no line, one column, a single-width row,
// no Powerline code point and custom block glyphs on.
struct CaretRenderFields {
    std::optional<CaretTextLine> ctline;
    int64_t glyphColumnWidth = 1;
    BufferLine::RenderLineMode powerlineRenderMode = BufferLine::RenderLineMode::single;
    std::optional<uint32_t> powerlineCodePoint;
    FrameColor renderCursorColor;
    FrameColor renderTextColor;
    bool renderCustomBlockGlyphs = true;
    // Metrics and runs without a font; null: the view's normal font.
    FontReference renderNormalFont;
    CursorStyle style = CursorStyle::blinkBlock;

    // Takes the cursor cell's caret data: its width, colours and fonts; the character, or a space
    // when the cell is invisible or blinking while blinking text is hidden; its code point when it
    // is a Powerline shape; a text-presentation selector after a character that prefers text and
    // has no placement policy; then the typeset line.
    void setText(const CaretRenderData& data, BufferLine::RenderLineMode renderMode,
                 const platform::FontFallbackList* fallback);
};

// What drawing the caret reads of the terminal view that owns it.
class CaretDrawingHost {
public:
    virtual ~CaretDrawingHost() = default;

    // None until the view has measured its font.
    virtual std::optional<FrameSize> cellDimension() const = 0;
    virtual const FrameFontSet& fontSet() const = 0;
    // The window's backing scale, else the screen's, else 1.
    virtual double backingScaleFactor() const = 0;
    // The fits of a glyph of `font` in a slot of `columnWidth` cells: plain, by a placement
    // policy, and a fallback font's glyph in one cell. They are the row painter's fits for the
    // view's cell size and normal font; a font the text layer cannot measure is not fitted.
    virtual GlyphSlotFit glyphSlotFit(const FontHandle& font, uint32_t glyph, int64_t columnWidth) const;
    virtual GlyphSlotFit glyphSlotFit(const FontHandle& font, uint32_t glyph, int64_t columnWidth,
                                      const TerminalGlyphPlacementPolicy& policy) const;
    virtual GlyphSlotFit fallbackGlyphFit(const FontHandle& font, uint32_t glyph) const;
};

// Paints the caret into `bounds` (the caret view's rectangle, points, y down), which it first
// clears. Nothing without a line or a host. Unfocused: a 1.5-point outline inside the bounds,
// whatever the style. Focused: the whole bounds for a block, the bottom 2 points for an underline,
// the left 2 points for a bar, in the caret colour; a block then redraws the character in the caret
// text colour, a Powerline shape by geometry when custom block glyphs are on.
void drawCursor(QPainter& painter, const QRectF& bounds, bool hasFocus, const CaretRenderFields& caret,
                const CaretDrawingHost* host);

} // namespace pallux
