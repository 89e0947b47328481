/*
 * Builds option values from positional arguments and fits the image storage limit into 32 bits.
 * The short form takes whatever it has no argument for from one shared default value, then passes
 * everything on to the long form. The field assignments and the lower bound on bidi paragraph rows
 * therefore live in one place and hold for both forms. The image limit is clamped on its way in,
 * while the clipboard limits pass through raw and are bounded by their readers.
 */
#include "engine/emulation/TerminalOptions.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace pallux {

namespace {

// The clamp runs in 64 bits, before the cast, because a bare cast would wrap: -1 would become
// 4294967295 and 4294967296 would become 0. With the clamp they give 0 and 4294967295.
uint32_t clampedStorageLimit(int64_t value) {
    return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<uint32_t>::max()));
}

} // namespace

void TerminalOptions::setKittyImageCacheLimitBytes(int64_t value) {
    kittyGraphics.storageLimitBytesPerScreen = clampedStorageLimit(value);
}

const TerminalOptions& TerminalOptions::defaultOptions() {
    // Initialised on the first call, which the language makes safe across threads. The reference
    // stays valid until the statics are destroyed at exit.
    static const TerminalOptions options;
    return options;
}

TerminalOptions TerminalOptions::make(
    int64_t cols, int64_t rows, bool convertEol, std::string termName, CursorStyle cursorStyle,
    bool screenReaderMode, int64_t scrollback, int64_t tabStopWidth, bool enableSixelReported,
    KittyGraphicsConfiguration kittyGraphics, Ansi256PaletteStrategy ansi256PaletteStrategy,
    RegionalIndicatorWidth regionalIndicatorWidth, BidiPresentationState initialBidiState,
    int64_t maximumBidiParagraphRows, bool initialBidiArrowKeySwap, std::optional<std::string> featureReport,
    int64_t maximumOscBytes, KittyClipboardPolicy kittyClipboardPolicy, int64_t kittyClipboardWriteLimitBytes,
    int64_t kittyClipboardMaximumRepresentations, int64_t kittyClipboardMaximumAliases,
    bool enableOsc8Hyperlinks) {
    // Starts from the member defaults, so a new field that is not assigned below keeps its default
    // without any error.
    TerminalOptions o;
    o.cols = cols;
    o.rows = rows;
    o.convertEol = convertEol;
    o.termName = std::move(termName);
    o.cursorStyle = cursorStyle;
    o.screenReaderMode = screenReaderMode;
    o.scrollback = scrollback;
    o.tabStopWidth = tabStopWidth;
    o.enableSixelReported = enableSixelReported;
    o.kittyGraphics = std::move(kittyGraphics);
    o.ansi256PaletteStrategy = ansi256PaletteStrategy;
    o.regionalIndicatorWidth = regionalIndicatorWidth;
    o.initialBidiState = initialBidiState;
    // The only bound applied here: 0 and -7 both become 1, while larger counts pass unchanged. The
    // field is public, so a direct assignment bypasses it.
    o.maximumBidiParagraphRows = std::max<int64_t>(maximumBidiParagraphRows, 1);
    o.initialBidiArrowKeySwap = initialBidiArrowKeySwap;
    o.featureReport = std::move(featureReport);
    o.maximumOscBytes = maximumOscBytes;
    o.enableOsc8Hyperlinks = enableOsc8Hyperlinks;
    o.kittyClipboardPolicy = kittyClipboardPolicy;
    o.storedKittyClipboardWriteLimitBytes = kittyClipboardWriteLimitBytes;
    o.storedKittyClipboardMaximumRepresentations = kittyClipboardMaximumRepresentations;
    o.storedKittyClipboardMaximumAliases = kittyClipboardMaximumAliases;
    return o;
}

TerminalOptions TerminalOptions::withImageCacheLimit(
    int64_t cols, int64_t rows, bool convertEol, std::string termName, CursorStyle cursorStyle,
    bool screenReaderMode, int64_t scrollback, int64_t tabStopWidth, bool enableSixelReported,
    int64_t kittyImageCacheLimitBytes, Ansi256PaletteStrategy ansi256PaletteStrategy,
    RegionalIndicatorWidth regionalIndicatorWidth, BidiPresentationState initialBidiState,
    int64_t maximumBidiParagraphRows, bool initialBidiArrowKeySwap,
    std::optional<std::string> featureReport) {
    const TerminalOptions& defaults = defaultOptions();
    // The clipboard defaults are read through their accessors, so the values stored in the result
    // are already bounded.
    return make(cols, rows, convertEol, std::move(termName), cursorStyle, screenReaderMode, scrollback,
                tabStopWidth, enableSixelReported,
                KittyGraphicsConfiguration(clampedStorageLimit(kittyImageCacheLimitBytes)),
                ansi256PaletteStrategy, regionalIndicatorWidth, initialBidiState, maximumBidiParagraphRows,
                initialBidiArrowKeySwap, std::move(featureReport), defaults.maximumOscBytes,
                defaults.kittyClipboardPolicy, defaults.kittyClipboardWriteLimitBytes(),
                defaults.kittyClipboardMaximumRepresentations(), defaults.kittyClipboardMaximumAliases(),
                defaults.enableOsc8Hyperlinks);
}

} // namespace pallux
