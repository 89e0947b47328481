#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/emulation/KittyClipboardTypes.h"
#include "engine/emulation/TerminalProgramStatus.h"
#include "engine/emulation/TerminalValueTypes.h"
#include "engine/process/LocalProcess.h"

namespace pallux {

class LocalProcessTerminalView;

// What a local-process view tells its host. The view answers the terminal view's own delegate
// calls itself (the child gets the replies, the clipboard is the system's) and passes on only
// these. Every call comes on the main thread without the terminal lock held. The view holds its
// delegate without owning it; a host clears the view's pointer before it goes.
class LocalProcessTerminalViewDelegate {
public:
    virtual ~LocalProcessTerminalViewDelegate() = default;

    // The grid changed; the child's pseudo-terminal has the new size already.
    virtual void sizeChanged(LocalProcessTerminalView& source, int64_t newCols, int64_t newRows) = 0;
    virtual void setTerminalTitle(LocalProcessTerminalView& source, const std::string& title) = 0;
    // The working directory the child reported (OSC 7).
    virtual void hostCurrentDirectoryUpdate(LocalProcessTerminalView& source,
                                            const std::optional<std::string>& directory) = 0;
    // The exit code of a normal exit; none when a signal ended the child. The child's working and
    // blocked program status records are gone by then.
    virtual void processTerminated(LocalProcessTerminalView& source, std::optional<int32_t> exitCode) = 0;
    // The failure text is on the screen by then.
    virtual void processFailedToStart(LocalProcessTerminalView& /*source*/,
                                      const LocalProcessError& /*error*/) {}
    virtual void programStatusChanged(LocalProcessTerminalView& /*source*/,
                                      const std::vector<TerminalProgramStatus>& /*records*/) {}
    // The progress report shown now, or none once it ended (as the terminal view's delegate hears it).
    virtual void progressChanged(LocalProcessTerminalView& /*source*/,
                                 const std::optional<ProgressReport>& /*report*/) {}

    // The kitty clipboard protocol: nothing is allowed unless the host says so. None, or
    // `unsupported` for a write, leaves the request to the view's own clipboard handling.
    virtual KittyClipboardCapabilities kittyClipboardCapabilities(LocalProcessTerminalView& /*source*/) {
        return KittyClipboardCapabilities::none;
    }
    virtual std::optional<std::vector<std::string>>
    kittyClipboardAvailableMimeTypes(LocalProcessTerminalView& /*source*/,
                                     KittyClipboardLocation /*location*/) {
        return std::nullopt;
    }
    virtual std::optional<KittyClipboardReadResult> kittyClipboardRead(LocalProcessTerminalView& /*source*/,
                                                                       KittyClipboardLocation /*location*/,
                                                                       const std::string& /*mimeType*/) {
        return std::nullopt;
    }
    virtual KittyClipboardWriteResult kittyClipboardWrite(LocalProcessTerminalView& /*source*/,
                                                          KittyClipboardLocation /*location*/,
                                                          const KittyClipboardWriteContent& /*content*/) {
        return KittyClipboardWriteResult::unsupported;
    }
    virtual KittyClipboardPermissionResult
    kittyClipboardRequestPermission(LocalProcessTerminalView& /*source*/,
                                    const KittyClipboardPermissionRequest& /*request*/) {
        return KittyClipboardPermissionResults::Deny{};
    }
};

} // namespace pallux
