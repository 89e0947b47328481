#pragma once

#include <QUrl>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/emulation/KittyClipboardTypes.h"
#include "engine/emulation/TerminalProgramStatus.h"
#include "engine/emulation/TerminalValueTypes.h"

namespace pallux {

class TerminalView;

// How a clicked link is checked and opened: `check` decides whether and how the link may open and
// calls `approved` with the URL to open; `open` opens an approved URL. Main thread.
struct TerminalLinkPolicy {
    std::function<void(const std::string& link, std::function<void(const QUrl&)> approved)> check;
    std::function<void(const QUrl&)> open;
};

// A link the user clicked, as the view hands it to its host.
struct TerminalLinkRequest {
    std::string link;
    std::map<std::string, std::string> params;
    // An OSC 8 hyperlink; false for a link found in the text.
    bool isExplicit = false;
    // None: the default policy, the link gate with its alerts and the desktop's opener.
    std::optional<TerminalLinkPolicy> policy;

    TerminalLinkPolicy effectivePolicy() const;
    // Runs the policy on `link` (or the request's own link).
    void openDefault(const std::optional<std::string>& link = std::nullopt) const;
};

// How a terminal view reports to the object that hosts it. Every call comes on the main thread and
// never with the terminal lock held, so the host may call back into the view. The view holds its
// delegate without owning it; a host clears the view's pointer before it goes.
class TerminalViewDelegate {
public:
    virtual ~TerminalViewDelegate() = default;

    // The terminal's grid changed.
    virtual void sizeChanged(TerminalView& source, int64_t newCols, int64_t newRows) = 0;
    virtual void setTerminalTitle(TerminalView& source, const std::string& title) = 0;
    // The working directory the program reported (OSC 7), as the terminal holds it now.
    virtual void hostCurrentDirectoryUpdate(TerminalView& source,
                                            const std::optional<std::string>& directory) = 0;
    // Bytes for the child: the terminal's replies, and on a plain view the typed input too.
    virtual void send(TerminalView& source, std::span<const uint8_t> data) = 0;
    // The shown part of the buffer moved: 0 at the top of the scroll-back, 1 at the bottom.
    virtual void scrolled(TerminalView& source, double position) = 0;
    // A clicked link. The default has the view check it and hands the approved URL to the older
    // form below.
    virtual void requestOpenLink(TerminalView& source, const TerminalLinkRequest& request);
    // A checked and approved link, as an absolute URL string. The default has the view open it.
    virtual void requestOpenLink(TerminalView& source, const std::string& link,
                                 const std::map<std::string, std::string>& params);
    // A bell to sound; the default beeps.
    virtual void bell(TerminalView& source);
    // An OSC 52 clipboard write, decoded.
    virtual void clipboardCopy(TerminalView& /*source*/, const std::vector<uint8_t>& /*content*/) {}
    // An OSC 52 read: the clipboard's content, or none to answer nothing.
    virtual std::optional<std::vector<uint8_t>> clipboardRead(TerminalView& /*source*/) {
        return std::nullopt;
    }
    virtual KittyClipboardCapabilities kittyClipboardCapabilities(TerminalView& /*source*/) {
        return KittyClipboardCapabilities::none;
    }
    // None, or `unsupported` for a write, leaves the request to the view's own clipboard handling.
    virtual std::optional<std::vector<std::string>> kittyClipboardAvailableMimeTypes(TerminalView& /*source*/,
                                                                                     KittyClipboardLocation) {
        return std::nullopt;
    }
    virtual std::optional<KittyClipboardReadResult>
    kittyClipboardRead(TerminalView& /*source*/, KittyClipboardLocation, const std::string& /*mimeType*/) {
        return std::nullopt;
    }
    virtual KittyClipboardWriteResult kittyClipboardWrite(TerminalView& /*source*/, KittyClipboardLocation,
                                                          const KittyClipboardWriteContent& /*content*/) {
        return KittyClipboardWriteResult::unsupported;
    }
    virtual KittyClipboardPermissionResult
    kittyClipboardRequestPermission(TerminalView& /*source*/, const KittyClipboardPermissionRequest&) {
        return KittyClipboardPermissionResults::Deny{};
    }
    // OSC 1337 content the terminal does not handle itself.
    virtual void iTermContent(TerminalView& /*source*/, std::span<const uint8_t> /*content*/) {}
    // First and last changed screen row of a frame; only while the view's notifyUpdateChanges is on.
    virtual void rangeChanged(TerminalView& source, int64_t startY, int64_t endY) = 0;
    // All current program status records.
    virtual void programStatusChanged(TerminalView& /*source*/,
                                      const std::vector<TerminalProgramStatus>& /*records*/) {}
    // The program's progress report the view shows now (never `remove`), or none once the shown
    // one ended: removed, timed out, or the view closed.
    virtual void progressChanged(TerminalView& /*source*/, const std::optional<ProgressReport>& /*report*/) {}
};

} // namespace pallux
