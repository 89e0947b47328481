#pragma once

#include <QPalette>

#include <optional>
#include <vector>

#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalDelegate.h"
#include "engine/frame/FrameColor.h"
#include "engine/frame/FrameViewState.h"
#include "engine/screen/Attribute.h"
#include "engine/screen/BidiPresentationState.h"
#include "engine/screen/Color.h"

namespace pallux {

// The colours of a terminal view: its own text and background colours (which the terminal reports
// as its default colours and a program may change), the caret's colours, the selection's, how cell
// colours map onto the view (bright bold, contrast, translucency, reverse video) and what a change
// of any of them redraws. The view owns one, forwards the terminal's colour reports to it on the
// main thread and lends it the terminal, the caret and its repaints through `Host`. Main thread only.
class TerminalViewColors {
public:
    class Host {
    public:
        virtual ~Host() = default;
        // The terminal shown; none before the view made it. The colours take its lock themselves
        // except in the members named Locked.
        virtual Terminal* terminal() = 0;
        virtual void requestRedraw() = 0;
        // The answers the terminal's callbacks read on the parse thread are to be taken again.
        virtual void refreshCachedViewState() = 0;
        // The background changed: the widget and the cell under the caret repaint now.
        virtual void backgroundChanged() = 0;
        // Colours cached by the painter are stale.
        virtual void clearColorCache() = 0;
        // Reverse video as the terminal last reported it, kept where the parse thread sets it too.
        virtual bool reverseColorsActive() const = 0;
        virtual void setReverseColorsActive(bool active) = 0;
        // The caret's own colours; without a caret they read as the defaults and setting does nothing.
        virtual FrameColor caretColor() const = 0;
        virtual void setCaretColor(const FrameColor& color) = 0;
        virtual std::optional<FrameColor> caretTextColor() const = 0;
        virtual void setCaretTextColor(std::optional<FrameColor> color) = 0;
        virtual FrameColor defaultCaretColor() const = 0;
        virtual std::optional<FrameColor> defaultCaretTextColor() const = 0;
        // Places the caret again (the text direction policy moves it).
        virtual void updateCursorPosition() = 0;
    };

    // The view starts with its palette's text and base colours, opaque.
    TerminalViewColors(Host& host, const QPalette& palette);

    // A view colour as the terminal holds colours: 16 bits a channel, alpha dropped.
    static Color terminalColor(const FrameColor& color);
    // Dark or light from the lightness of the palette's window colour.
    static TerminalColorScheme paletteColorScheme(const QPalette& palette);

    // ---- The view's text and background colours
    FrameColor nativeForegroundColor() const { return nativeFg_; }
    FrameColor nativeBackgroundColor() const { return nativeBg_; }
    // Sets the view's colour and the terminal's default colour with it.
    void setNativeForegroundColor(const FrameColor& color);
    void setNativeBackgroundColor(const FrameColor& color);
    double backgroundOpacity() const { return nativeBg_.alpha; }
    void setBackgroundOpacity(double opacity);
    // The native colours from a palette: its text and base colours.
    void configureNativeColors(const QPalette& palette);
    // The colours the terminal's callbacks answer with.
    TerminalDelegate::Colors terminalColors() const { return {terminalColor(nativeFg_), terminalColor(nativeBg_)}; }
    // The colours the view shows now: swapped under reverse video.
    FrameColor effectiveForegroundColor() const;
    FrameColor effectiveBackgroundColor() const;
    // What the view paints under its cells: the background, or nothing where a translucent
    // background shows through cells that paint their own.
    FrameColor layerBackgroundColor() const;

    // ---- Palette changes. 16 colours replace the ANSI colours; any other count only refreshes.
    void installColors(const std::vector<Color>& colors);
    // Every row is redrawn in the colours now in force.
    void colorsChanged();
    void colorsChangedLocked();

    // ---- What the terminal reports, on the main thread after the hop from its parse thread.
    // A palette entry or reverse video changed.
    void terminalColorsChanged();
    // A program set the default text or background colour (OSC 10, OSC 11); a report that the
    // terminal overtook since is dropped.
    void terminalForegroundColorChanged(const FrameColor& color);
    void terminalBackgroundColorChanged(const FrameColor& color);
    // A program set or reset (none) the caret colour and its text colour (OSC 12).
    void terminalCursorColorChanged(std::optional<FrameColor> caret, std::optional<FrameColor> text);

    // ---- The caret
    FrameColor caretColor() const { return host_.caretColor(); }
    void setCaretColor(const FrameColor& color);
    std::optional<FrameColor> caretTextColor() const { return host_.caretTextColor(); }
    void setCaretTextColor(std::optional<FrameColor> color);
    // The caret's colours as drawn: the view's colours until a colour of its own is set.
    FrameColor effectiveCaretColor() const;
    FrameColor effectiveCaretTextColor() const;

    // ---- Cell colours
    // A cell colour as the view shows it: the terminal's palette (bold lifts 0...7 to their bright
    // siblings when `useBrightColors`), a true colour, or the view's colours, swapped under reverse
    // video. The caller holds the terminal lock.
    FrameColor mapColor(Attribute::Color color, bool isFg, bool isBold, bool useBrightColors);
    // The colours of the cell under the cursor, for the marked text shown over it.
    struct MarkedTextColors {
        FrameColor foreground;
        FrameColor background;
    };
    MarkedTextColors markedTextColorsAtCaret();

    // ---- Settings; each change redraws what it affects.
    FrameColor selectedTextBackgroundColor() const { return selectedTextBackgroundColor_; }
    void setSelectedTextBackgroundColor(const FrameColor& color);
    FrameColor selectedTextForegroundColor() const { return selectedTextForegroundColor_; }
    void setSelectedTextForegroundColor(const FrameColor& color);
    bool useBrightColors() const { return useBrightColors_; }
    void setUseBrightColors(bool use);
    bool collapseBrightColorsToBase() const { return collapseBrightColorsToBase_; }
    void setCollapseBrightColorsToBase(bool collapse);
    double minimumContrastRatio() const { return minimumContrastRatio_; }
    void setMinimumContrastRatio(double ratio);
    bool translucentCellBackgrounds() const { return translucentCellBackgrounds_; }
    void setTranslucentCellBackgrounds(bool translucent);
    bool customBlockGlyphs() const { return customBlockGlyphs_; }
    void setCustomBlockGlyphs(bool custom);
    bool antiAliasCustomBlockGlyphs() const { return antiAliasCustomBlockGlyphs_; }
    void setAntiAliasCustomBlockGlyphs(bool antiAlias);
    BidiHostPolicy bidiHostPolicy() const { return bidiHostPolicy_; }
    void setBidiHostPolicy(BidiHostPolicy policy);
    bool notifyUpdateChanges() const { return notifyUpdateChanges_; }
    void setNotifyUpdateChanges(bool notify) { notifyUpdateChanges_ = notify; }

    // Writes the colours and the drawing settings into a frame's view state.
    void describe(FrameViewState& state) const;

private:
    void setNativeForegroundColorLocked(const FrameColor& color);
    void setNativeBackgroundColorLocked(const FrameColor& color);
    void setNativeForegroundColorFromTerminal(const FrameColor& color);
    void setNativeBackgroundColorFromTerminal(const FrameColor& color);
    // Every row redrawn, without touching the colour cache.
    void fullRedraw();

    Host& host_;
    FrameColor nativeFg_;
    FrameColor nativeBg_;
    // Guards against the terminal's report of a change the view itself is making.
    bool settingFg_ = false;
    bool settingBg_ = false;
    bool cursorColorIsDefault_ = true;
    bool cursorTextColorIsDefault_ = true;
    bool translucentCellBackgrounds_ = false;
    bool useBrightColors_ = true;
    bool collapseBrightColorsToBase_ = true;
    double minimumContrastRatio_ = 1;
    BidiHostPolicy bidiHostPolicy_ = BidiHostPolicy::respectTerminal;
    bool customBlockGlyphs_ = true;
    bool antiAliasCustomBlockGlyphs_ = false;
    FrameColor selectedTextBackgroundColor_{0, 166.0 / 255, 178.0 / 255, 1};
    FrameColor selectedTextForegroundColor_{0, 0, 0, 1};
    bool notifyUpdateChanges_ = false;
};

} // namespace pallux
