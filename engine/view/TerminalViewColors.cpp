/*
 * Keeps the view's colours in step with its terminal and hands them to the frame code. A colour
 * set by the host is stored here and pushed into the terminal under its lock, while one reported
 * by the terminal is stored only if the terminal still has it. Foreground and background swap
 * while reverse colours are active, and caret colours fall back to that pair until they are set.
 * Palette and colour-mapping changes clear the host's colour cache and mark the full screen for
 * update; settings that affect only drawing just repaint. The describe method copies the result
 * into a frame's state.
 */
#include "engine/view/TerminalViewColors.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/frame/CellColorMapping.h"
#include "platform/log/Profiling.h"

namespace pallux {

namespace {

// Alpha is forced to 1, so the colours the view starts with are opaque whatever the palette says.
FrameColor opaqueColorOf(const QColor& c) {
    return FrameColor::clamped(c.redF(), c.greenF(), c.blueF(), 1);
}

} // namespace

TerminalViewColors::TerminalViewColors(Host& host, const QPalette& palette)
    : host_(host), nativeFg_(opaqueColorOf(palette.color(QPalette::Text))),
      nativeBg_(opaqueColorOf(palette.color(QPalette::Base))) {}

// Scales each channel to 16 bits by truncation, so 0.5 gives 32767, and drops alpha. NaN is turned
// into 0 first, since clamp would let it through and its conversion to an integer is undefined.
Color TerminalViewColors::terminalColor(const FrameColor& color) {
    const auto channel = [](double value) {
        return static_cast<uint16_t>(std::clamp(std::isnan(value) ? 0.0 : value, 0.0, 1.0) * 65535);
    };
    return Color(channel(color.red), channel(color.green), channel(color.blue));
}

TerminalColorScheme TerminalViewColors::paletteColorScheme(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? TerminalColorScheme::dark
                                                               : TerminalColorScheme::light;
}

// Unlike the constructor, this keeps the palette's alpha and goes through the setters, so an
// existing terminal gets the colours too.
void TerminalViewColors::configureNativeColors(const QPalette& palette) {
    const auto of = [](const QColor& c) {
        return FrameColor::clamped(c.redF(), c.greenF(), c.blueF(), c.alphaF());
    };
    setNativeForegroundColor(of(palette.color(QPalette::Text)));
    setNativeBackgroundColor(of(palette.color(QPalette::Base)));
}

FrameColor TerminalViewColors::effectiveForegroundColor() const {
    return host_.reverseColorsActive() ? nativeBg_ : nativeFg_;
}

FrameColor TerminalViewColors::effectiveBackgroundColor() const {
    return host_.reverseColorsActive() ? nativeFg_ : nativeBg_;
}

FrameColor TerminalViewColors::layerBackgroundColor() const {
    const FrameColor color = effectiveBackgroundColor();
    // A translucent background shows through only where the cells do not paint their own.
    if (color.alpha >= 1 || !translucentCellBackgrounds_) return color;
    return FrameColor{0, 0, 0, 0};
}

// ---- The view's text and background colours

void TerminalViewColors::setNativeForegroundColor(const FrameColor& color) {
    Terminal* terminal = host_.terminal();
    if (!terminal) return setNativeForegroundColorFromTerminal(color);
    terminal->terminalLock().withLock([&] { setNativeForegroundColorLocked(color); });
}

void TerminalViewColors::setNativeBackgroundColor(const FrameColor& color) {
    Terminal* terminal = host_.terminal();
    if (!terminal) return setNativeBackgroundColorFromTerminal(color);
    terminal->terminalLock().withLock([&] { setNativeBackgroundColorLocked(color); });
}

// The caller must hold the terminal lock, and the terminal must exist. While settingFg_ is set, a
// call that comes back through the terminal or the host returns at once, which stops the two sides
// from setting each other in a loop.
void TerminalViewColors::setNativeForegroundColorLocked(const FrameColor& color) {
    if (settingFg_) return;
    settingFg_ = true;
    nativeFg_ = color;
    host_.terminal()->setForegroundColor(terminalColor(color));
    host_.refreshCachedViewState();
    settingFg_ = false;
    host_.requestRedraw();
}

void TerminalViewColors::setNativeBackgroundColorLocked(const FrameColor& color) {
    if (settingBg_) return;
    settingBg_ = true;
    nativeBg_ = color;
    host_.terminal()->setBackgroundColor(terminalColor(color));
    host_.backgroundChanged();
    host_.refreshCachedViewState();
    settingBg_ = false;
    host_.requestRedraw();
}

void TerminalViewColors::setNativeForegroundColorFromTerminal(const FrameColor& color) {
    if (settingFg_) return;
    if (Terminal* terminal = host_.terminal()) {
        // The lock is held just for this read, and the report is then compared in the terminal's
        // own 16-bit form.
        const Color current = terminal->terminalLock().withLock([&] { return terminal->foregroundColor(); });
        // The terminal changed again since this report: the report is stale.
        if (!(current == terminalColor(color))) return;
    }
    settingFg_ = true;
    nativeFg_ = color;
    host_.refreshCachedViewState();
    settingFg_ = false;
}

void TerminalViewColors::setNativeBackgroundColorFromTerminal(const FrameColor& color) {
    if (settingBg_) return;
    if (Terminal* terminal = host_.terminal()) {
        const Color current = terminal->terminalLock().withLock([&] { return terminal->backgroundColor(); });
        if (!(current == terminalColor(color))) return;
    }
    settingBg_ = true;
    // A host's translucency survives a program's opaque background.
    nativeBg_ = FrameColor{color.red, color.green, color.blue, nativeBg_.alpha};
    host_.refreshCachedViewState();
    settingBg_ = false;
}

void TerminalViewColors::setBackgroundOpacity(double opacity) {
    // Only alpha changes, clamped to the range 0 to 1 with NaN as 0: an opacity of 1.4 becomes 1.
    setNativeBackgroundColor(FrameColor{nativeBg_.red, nativeBg_.green, nativeBg_.blue,
                                        std::clamp(std::isnan(opacity) ? 0.0 : opacity, 0.0, 1.0)});
    colorsChanged();
}

// ---- Palette changes

void TerminalViewColors::installColors(const std::vector<Color>& colors) {
    Terminal& terminal = *host_.terminal();
    terminal.terminalLock().withLock([&] {
        // A palette is installed only when it has exactly 16 entries; another count leaves the old
        // one, but the refresh below still runs.
        if (colors.size() == 16) terminal.installPalette(colors);
        colorsChangedLocked();
    });
}

// The caller holds the terminal lock. The reverse flag comes first because the effective colours
// are worked out from it, and the screen is marked for update before the redraw is requested, so
// the new frame repaints unchanged rows as well.
void TerminalViewColors::colorsChangedLocked() {
    Terminal& terminal = *host_.terminal();
    host_.setReverseColorsActive(terminal.reverseColors());
    host_.clearColorCache();
    host_.backgroundChanged();
    terminal.updateFullScreen();
    host_.requestRedraw();
}

void TerminalViewColors::colorsChanged() {
    Terminal* terminal = host_.terminal();
    if (!terminal) return;
    terminal->terminalLock().withLock([&] { colorsChangedLocked(); });
}

// Repaints without clearing the colour cache, for settings that change how cells are drawn but not
// what their colours map to.
void TerminalViewColors::fullRedraw() {
    if (Terminal* terminal = host_.terminal())
        terminal->terminalLock().withLock([&] { terminal->updateFullScreen(); });
    host_.requestRedraw();
}

// ---- What the terminal reports

void TerminalViewColors::terminalColorsChanged() {
    // Cleared here as well because colorsChanged returns early when there is no terminal.
    host_.clearColorCache();
    colorsChanged();
}

void TerminalViewColors::terminalForegroundColorChanged(const FrameColor& color) {
    setNativeForegroundColorFromTerminal(color);
    colorsChanged();
}

void TerminalViewColors::terminalBackgroundColorChanged(const FrameColor& color) {
    setNativeBackgroundColorFromTerminal(color);
    colorsChanged();
}

void TerminalViewColors::terminalCursorColorChanged(std::optional<FrameColor> caret,
                                                    std::optional<FrameColor> text) {
    if (caret) {
        setCaretColor(*caret);
    } else {
        // Back to the caret's own default, which follows the view's colours again.
        host_.setCaretColor(host_.defaultCaretColor());
        // The host is called directly and the flag set by hand, because this class's setCaretColor
        // would mark the colour as chosen.
        cursorColorIsDefault_ = true;
    }
    if (text) {
        setCaretTextColor(*text);
    } else {
        host_.setCaretTextColor(host_.defaultCaretTextColor());
        cursorTextColorIsDefault_ = true;
    }
    host_.requestRedraw();
}

// ---- The caret

void TerminalViewColors::setCaretColor(const FrameColor& color) {
    cursorColorIsDefault_ = false;
    host_.setCaretColor(color);
    host_.requestRedraw();
}

void TerminalViewColors::setCaretTextColor(std::optional<FrameColor> color) {
    // An absent colour means the default, so effectiveCaretTextColor then follows the background.
    cursorTextColorIsDefault_ = !color.has_value();
    host_.setCaretTextColor(color);
    host_.requestRedraw();
}

FrameColor TerminalViewColors::effectiveCaretColor() const {
    // The default is worked out at each call, so a caret without a colour of its own follows the
    // text colour through reverse mode.
    if (cursorColorIsDefault_) return effectiveForegroundColor();
    return caretColor();
}

FrameColor TerminalViewColors::effectiveCaretTextColor() const {
    const std::optional<FrameColor> text = caretTextColor();
    if (cursorTextColorIsDefault_ || !text) return effectiveBackgroundColor();
    return *text;
}

// ---- Cell colours

FrameColor TerminalViewColors::mapColor(Attribute::Color color, bool isFg, bool isBold, bool useBrightColors) {
    Terminal& terminal = *host_.terminal();
    // The palette is read below without taking the lock here, so the caller must hold it already.
    terminal.terminalLock().preconditionLocked();
    const std::vector<Color>& terminalColors = terminal.ansiColors();
    std::vector<FrameColor> palette;
    palette.reserve(terminalColors.size());
    for (const Color& c : terminalColors)
        palette.push_back(FrameColor::of(c));
    return pallux::mapColor(color, isFg, isBold,
                            CellColorPalette{palette, effectiveForegroundColor(), effectiveBackgroundColor(),
                                             useBrightColors, collapseBrightColorsToBase_});
}

// Holds the terminal lock throughout, so the cursor, the cell and mapColor all see the same state;
// a cursor with no cell under it gets the view's own pair.
TerminalViewColors::MarkedTextColors TerminalViewColors::markedTextColorsAtCaret() {
    platform::ProfilingLockCallers::record("markedTextColorsAtCaret()");
    Terminal& terminal = *host_.terminal();
    return terminal.terminalLock().withLock([&]() -> MarkedTextColors {
        const FrameColor foreground = effectiveForegroundColor();
        const FrameColor background = effectiveBackgroundColor();
        Buffer& buffer = terminal.buffer();
        const int64_t row = buffer.y() + buffer.yBase();
        const int64_t col = buffer.x();
        if (row < 0 || row >= buffer.lines().count() || col < 0 || col >= terminal.cols())
            return {foreground, background};
        const BufferLine& line = *buffer.lines()[row];
        if (col >= line.count()) return {foreground, background};
        const Attribute attribute = line[col].attribute;
        const bool bold = contains(attribute.style, CharacterStyle::bold);
        // An inverse cell shows its colours swapped; the marked text does too.
        if (contains(attribute.style, CharacterStyle::inverse))
            return {mapColor(attribute.bg, true, bold, useBrightColors_),
                    mapColor(attribute.fg, false, false, useBrightColors_)};
        // Only the cell's background is taken over; the text keeps the view's foreground whatever
        // the cell's own text colour.
        return {foreground, mapColor(attribute.bg, false, false, useBrightColors_)};
    });
}

// ---- Settings

void TerminalViewColors::setUseBrightColors(bool use) {
    // The exchange stores the new value and returns the old, so setting the same value again costs
    // no repaint.
    if (std::exchange(useBrightColors_, use) != use) colorsChanged();
}

void TerminalViewColors::setCollapseBrightColorsToBase(bool collapse) {
    if (std::exchange(collapseBrightColorsToBase_, collapse) != collapse) colorsChanged();
}

void TerminalViewColors::setMinimumContrastRatio(double ratio) {
    if (std::exchange(minimumContrastRatio_, ratio) != ratio) colorsChanged();
}

void TerminalViewColors::setTranslucentCellBackgrounds(bool translucent) {
    if (std::exchange(translucentCellBackgrounds_, translucent) != translucent) colorsChanged();
}

void TerminalViewColors::setCustomBlockGlyphs(bool custom) {
    customBlockGlyphs_ = custom;
    fullRedraw();
}

void TerminalViewColors::setAntiAliasCustomBlockGlyphs(bool antiAlias) {
    antiAliasCustomBlockGlyphs_ = antiAlias;
    fullRedraw();
}

void TerminalViewColors::setBidiHostPolicy(BidiHostPolicy policy) {
    bidiHostPolicy_ = policy;
    fullRedraw();
    // Bidirectional reordering can put the cursor's cell in another column, so its position is
    // worked out again.
    host_.updateCursorPosition();
}

void TerminalViewColors::setSelectedTextBackgroundColor(const FrameColor& color) {
    selectedTextBackgroundColor_ = color;
    fullRedraw();
}

void TerminalViewColors::setSelectedTextForegroundColor(const FrameColor& color) {
    selectedTextForegroundColor_ = color;
    fullRedraw();
}

// Default caret colours and reversed colours are resolved here, so the frame gets final values and
// need not know the flags behind them. Fields not assigned here are left as the caller had them.
void TerminalViewColors::describe(FrameViewState& state) const {
    state.antiAliasCustomBlockGlyphs = antiAliasCustomBlockGlyphs_;
    state.notifyUpdateChanges = notifyUpdateChanges_;
    state.appearance.effectiveForegroundColor = effectiveForegroundColor();
    state.appearance.effectiveBackgroundColor = effectiveBackgroundColor();
    state.appearance.selectedTextBackgroundColor = selectedTextBackgroundColor_;
    state.appearance.selectedTextForegroundColor = selectedTextForegroundColor_;
    state.appearance.caretColor = effectiveCaretColor();
    state.appearance.caretTextColor = effectiveCaretTextColor();
    state.customBlockGlyphs = customBlockGlyphs_;
    state.useBrightColors = useBrightColors_;
    state.collapseBrightColorsToBase = collapseBrightColorsToBase_;
    state.minimumContrastRatio = minimumContrastRatio_;
    state.translucentCellBackgrounds = translucentCellBackgrounds_;
    state.bidiHostPolicy = bidiHostPolicy_;
}

} // namespace pallux
