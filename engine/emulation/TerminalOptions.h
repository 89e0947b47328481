#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/emulation/CursorStyle.h"
#include "engine/emulation/KittyClipboardTypes.h"
#include "engine/emulation/KittyGraphicsConfiguration.h"
#include "engine/screen/BidiPresentationState.h"
#include "engine/screen/Color.h"
#include "engine/screen/RegionalIndicatorWidth.h"

namespace pallux {

// How a host configures a terminal. A plain value: copies are independent. Designated initialisers
// set a few fields; `make` and `withImageCacheLimit` also apply the lower bounds.
struct TerminalOptions {
    int64_t cols = 80;
    int64_t rows = 25;
    // Start value of the line feed mode (a line feed also returns the carriage).
    bool convertEol = false;
    std::string termName = "xterm-256color";
    CursorStyle cursorStyle = CursorStyle::blinkBlock;
    // Carried for hosts; the terminal does not read it.
    bool screenReaderMode = false;
    int64_t scrollback = 500;
    // Carried for hosts; the terminal keeps its own tab width.
    int64_t tabStopWidth = 8;
    bool enableSixelReported = true;
    KittyGraphicsConfiguration kittyGraphics;
    Ansi256PaletteStrategy ansi256PaletteStrategy = Ansi256PaletteStrategy::base16Lab;
    RegionalIndicatorWidth regionalIndicatorWidth = RegionalIndicatorWidth::wide;
    BidiPresentationState initialBidiState = BidiPresentationState::defaultState();
    int64_t maximumBidiParagraphRows = 500;
    bool initialBidiArrowKeySwap = false;
    // The answer to the "Capabilities" query, when the host has one.
    std::optional<std::string> featureReport;
    int64_t maximumOscBytes = 0x4100000;
    bool enableOsc8Hyperlinks = true;
    KittyClipboardPolicy kittyClipboardPolicy = KittyClipboardPolicy::none;
    // Raw values; read them through the accessors below, which apply the lower bounds.
    int64_t storedKittyClipboardWriteLimitBytes = 0x4000000;
    int64_t storedKittyClipboardMaximumRepresentations = 256;
    int64_t storedKittyClipboardMaximumAliases = 256;

    static constexpr int64_t minimumKittyClipboardWriteLimitBytes = 0x4000000;

    constexpr int64_t kittyClipboardWriteLimitBytes() const {
        return std::max(storedKittyClipboardWriteLimitBytes, minimumKittyClipboardWriteLimitBytes);
    }
    constexpr void setKittyClipboardWriteLimitBytes(int64_t value) {
        storedKittyClipboardWriteLimitBytes = value;
    }

    constexpr int64_t kittyClipboardMaximumRepresentations() const {
        return std::max<int64_t>(storedKittyClipboardMaximumRepresentations, 1);
    }
    constexpr void setKittyClipboardMaximumRepresentations(int64_t value) {
        storedKittyClipboardMaximumRepresentations = value;
    }

    constexpr int64_t kittyClipboardMaximumAliases() const {
        return std::max<int64_t>(storedKittyClipboardMaximumAliases, 0);
    }
    constexpr void setKittyClipboardMaximumAliases(int64_t value) {
        storedKittyClipboardMaximumAliases = value;
    }

    constexpr int64_t kittyImageCacheLimitBytes() const { return kittyGraphics.storageLimitBytesPerScreen; }
    // Clamped into the range of the configuration's 32-bit limit.
    void setKittyImageCacheLimitBytes(int64_t value);

    // Every default, built once.
    static const TerminalOptions& defaultOptions();

    // Every field given; the clipboard values are stored as they come and bounded when read.
    static TerminalOptions
    make(int64_t cols, int64_t rows, bool convertEol, std::string termName, CursorStyle cursorStyle,
         bool screenReaderMode, int64_t scrollback, int64_t tabStopWidth, bool enableSixelReported,
         KittyGraphicsConfiguration kittyGraphics, Ansi256PaletteStrategy ansi256PaletteStrategy,
         RegionalIndicatorWidth regionalIndicatorWidth, BidiPresentationState initialBidiState,
         int64_t maximumBidiParagraphRows, bool initialBidiArrowKeySwap,
         std::optional<std::string> featureReport, int64_t maximumOscBytes,
         KittyClipboardPolicy kittyClipboardPolicy, int64_t kittyClipboardWriteLimitBytes,
         int64_t kittyClipboardMaximumRepresentations, int64_t kittyClipboardMaximumAliases,
         bool enableOsc8Hyperlinks);

    // The kitty graphics configuration reduced to its storage limit; the OSC, hyperlink and clipboard
    // settings come from the defaults.
    static TerminalOptions
    withImageCacheLimit(int64_t cols, int64_t rows, bool convertEol, std::string termName,
                        CursorStyle cursorStyle, bool screenReaderMode, int64_t scrollback,
                        int64_t tabStopWidth, bool enableSixelReported, int64_t kittyImageCacheLimitBytes,
                        Ansi256PaletteStrategy ansi256PaletteStrategy,
                        RegionalIndicatorWidth regionalIndicatorWidth, BidiPresentationState initialBidiState,
                        int64_t maximumBidiParagraphRows, bool initialBidiArrowKeySwap,
                        std::optional<std::string> featureReport);
};

} // namespace pallux
