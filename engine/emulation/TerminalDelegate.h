#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/emulation/CursorStyle.h"
#include "engine/emulation/ImageSizeRequest.h"
#include "engine/emulation/KittyClipboardTypes.h"
#include "engine/emulation/TerminalPasteControls.h"
#include "engine/emulation/TerminalProgramStatus.h"
#include "engine/emulation/TerminalValueTypes.h"
#include "engine/emulation/WindowManipulationCommand.h"
#include "engine/screen/Color.h"

namespace pallux {

class Terminal;

// How a terminal talks to its host. Only `send` is required; every other call has a default, so a
// host overrides what it needs. The terminal calls with its lock held, on the thread holding it, and
// the lock is not re-entrant: a host must not take it again inside a call. Texts arrive as strings a
// host may keep.
class TerminalDelegate {
public:
    struct CellSize {
        int64_t width = 0;
        int64_t height = 0;
        bool operator==(const CellSize&) const = default;
    };
    struct Colors {
        Color foreground;
        Color background;
        bool operator==(const Colors&) const = default;
    };

    // Defined out of line so that the vtable and the colour defaults live in one object file.
    virtual ~TerminalDelegate();

    virtual void showCursor(Terminal& /*source*/) {}
    virtual void hideCursor(Terminal& /*source*/) {}
    virtual void setTerminalTitle(Terminal& /*source*/, const std::string& /*title*/) {}
    virtual void setTerminalIconTitle(Terminal& /*source*/, const std::string& /*title*/) {}
    // Bytes returned are sent to the child; for a report case, none lets the terminal answer itself.
    virtual std::optional<std::vector<uint8_t>> windowCommand(Terminal& /*source*/,
                                                              const WindowManipulationCommand& /*command*/) {
        return std::nullopt;
    }
    // The column count changed (DECCOLM).
    virtual void sizeChanged(Terminal& /*source*/) {}
    // Every byte the terminal sends to the child goes through here, unless a host takes its own
    // input through `sendUserInput`.
    virtual void send(Terminal& source, std::span<const uint8_t> data) = 0;
    // The bytes of the host's own input that the terminal encoded (keys, text, pastes). By default
    // they go through `send` like the rest; a host that bounds the terminal's replies takes them here,
    // so that it never drops input.
    virtual void sendUserInput(Terminal& source, std::span<const uint8_t> data) { send(source, data); }
    virtual void bufferActivated(Terminal& /*source*/) {}
    virtual void synchronizedOutputChanged(Terminal& /*source*/, bool /*active*/) {}
    // The terminal does not call this: its watchdog runs through applySynchronizedOutputWatchdog.
    virtual void scheduleSynchronizedOutputTimeout(Terminal& /*source*/, uint32_t /*afterMilliseconds*/) {}
    virtual void bell(Terminal& /*source*/) {}
    virtual void selectionChanged(Terminal& /*source*/) {}
    // Consulted before taking a program's word for its directory or document, and by DECRQCRA.
    virtual bool isProcessTrusted(Terminal& /*source*/) { return true; }
    virtual std::optional<CellSize> cellSizeInPixels(Terminal& /*source*/) { return std::nullopt; }
    // The kitty animation timer moved an image to its next frame. No output came with it, so a host
    // that draws only when woken should ask for a frame.
    virtual void kittyAnimationAdvanced(Terminal& /*source*/) {}
    virtual void mouseModeChanged(Terminal& /*source*/) {}
    virtual void cursorStyleChanged(Terminal& /*source*/, CursorStyle /*newStyle*/) {}
    virtual void hostCurrentDirectoryUpdated(Terminal& /*source*/) {}
    virtual void hostCurrentDocumentUpdated(Terminal& /*source*/) {}
    // None: every colour changed.
    virtual void colorChanged(Terminal& /*source*/, std::optional<int> /*idx*/) {}
    // The four colour defaults assign to or read from the source's own colours.
    virtual void setForegroundColor(Terminal& source, const Color& color);
    virtual void setBackgroundColor(Terminal& source, const Color& color);
    virtual void setCursorColor(Terminal& source, std::optional<Color> color);
    virtual Colors getColors(Terminal& source);
    // OSC 1337 content the terminal does not handle itself.
    virtual void iTermContent(Terminal& /*source*/, std::span<const uint8_t> /*content*/) {}
    virtual void clipboardCopy(Terminal& /*source*/, const std::vector<uint8_t>& /*content*/) {}
    virtual std::optional<std::vector<uint8_t>> clipboardRead(Terminal& /*source*/) { return std::nullopt; }
    // True: the host answers later through the terminal's completion operation.
    virtual bool clipboardReadRequest(Terminal& /*source*/, const std::string& /*selection*/) {
        return false;
    }
    virtual std::bitset<256> terminalControlBytesForPaste(Terminal& /*source*/) {
        return TerminalPasteControls::approximateTerminalControlBytes();
    }
    virtual KittyClipboardCapabilities kittyClipboardCapabilities(Terminal& /*source*/) {
        return KittyClipboardCapabilities::none;
    }
    // The default delivers the event, a paste, through the host's own `sendUserInput`.
    virtual bool kittyClipboardSendPasteEvent(Terminal& source, std::span<const uint8_t> data);

    // True promises one call of the completion, later and from any thread; false means it is never
    // called. The defaults answer false.
    virtual bool kittyClipboardAvailableMimeTypes(
        Terminal& /*source*/, KittyClipboardLocation /*location*/,
        std::function<void(std::optional<std::vector<std::string>>)> /*completion*/) {
        return false;
    }
    virtual bool kittyClipboardRead(Terminal& /*source*/, KittyClipboardLocation /*location*/,
                                    const std::string& /*mimeType*/,
                                    std::function<void(KittyClipboardReadResult)> /*completion*/) {
        return false;
    }
    virtual bool kittyClipboardWrite(Terminal& /*source*/, KittyClipboardLocation /*location*/,
                                     const KittyClipboardWriteContent& /*content*/,
                                     std::function<void(KittyClipboardWriteResult)> /*completion*/) {
        return false;
    }
    virtual bool
    kittyClipboardRequestPermission(Terminal& /*source*/, const KittyClipboardPermissionRequest& /*request*/,
                                    std::function<void(KittyClipboardPermissionResult)> /*completion*/) {
        return false;
    }

    virtual void notify(Terminal& /*source*/, const std::string& /*title*/, const std::string& /*body*/) {}
    virtual void progressReport(Terminal& /*source*/, const ProgressReport& /*report*/) {}
    // All current records, oldest update first.
    virtual void programStatusChanged(Terminal& /*source*/,
                                      const std::vector<TerminalProgramStatus>& /*records*/) {}
    // A finished sixel image: RGBA, 4 bytes a pixel, rows top to bottom. The host may reuse the bytes.
    virtual void createImageFromBitmap(Terminal& /*source*/, std::vector<uint8_t>& /*bytes*/,
                                       int64_t /*width*/, int64_t /*height*/) {}
    // An OSC 1337 inline image, still encoded.
    virtual void createImage(Terminal& /*source*/, const std::vector<uint8_t>& /*data*/,
                             const ImageSizeRequest& /*width*/, const ImageSizeRequest& /*height*/,
                             bool /*preserveAspectRatio*/) {}
};

} // namespace pallux
