#pragma once

#include <sys/ioctl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/process/LocalProcess.h"
#include "engine/view/LocalProcessTerminalViewDelegate.h"
#include "engine/view/TerminalView.h"
#include "engine/view/TerminalViewDelegate.h"
#include "platform/sync/LockedVoidCallback.h"

namespace pallux {

class LocalProcessTerminalViewProcessAdapter;

// A terminal view that runs its own child on a pseudo-terminal. The main thread stays out of the
// byte paths: the child's output is parsed on the IO reader thread straight into the terminal,
// typed input is written to the child from whichever thread sent it, and the pseudo-terminal's size
// comes from a cache the view keeps up to date, so the process never waits for the view. Launch
// failure, exit and the host's calls run on the main thread.
//
// The view is its own TerminalViewDelegate: replies go to the child, the clipboard is the system's,
// and the rest is passed on to a LocalProcessTerminalViewDelegate. Destroying the view releases the
// process without ending the child first (the process then ends it, see LocalProcess).
class LocalProcessTerminalView : public TerminalView, public TerminalViewDelegate {
public:
    // `duplicateDescriptor` is the process's way of duplicating the pseudo-terminal for its write
    // side; a test passes a failing one to make the launch fail.
    explicit LocalProcessTerminalView(
        QWidget* parent = nullptr, platform::TextFontRef font = nullptr,
        TerminalOptions options = TerminalOptions::defaultOptions(),
        LocalProcess::DuplicateDescriptor duplicateDescriptor = LocalProcess::defaultDuplicateDescriptor);
    ~LocalProcessTerminalView() override;

    // Present from construction on; hosts read it to see whether the child runs and to get its id.
    const std::shared_ptr<LocalProcess>& process() const { return process_; }
    // Runs on the IO reader thread after each chunk of output is in the terminal; an empty function
    // removes it. It must not wait for the main thread.
    void setProcessOutputHandler(std::function<void()> handler);
    LocalProcessTerminalViewDelegate* processDelegate() const { return processDelegate_; }
    // Held without ownership: a host clears it before it goes. The kitty clipboard capabilities are
    // read again from the new delegate.
    void setProcessDelegate(LocalProcessTerminalViewDelegate* delegate);

    // Each chunk of output is then dumped into `directory`/log-N, N from 0; none turns dumping off.
    void setHostLogging(std::optional<std::string> directory);
    // Starts the child at the view's current size. A launch failure is not returned: it is shown on
    // the screen and reported to the delegate on the main thread.
    void startProcess(const std::string& executable, const std::vector<std::string>& args = {},
                      const std::optional<std::vector<std::string>>& environment = std::nullopt,
                      const std::optional<std::string>& execName = std::nullopt,
                      const std::optional<std::string>& currentDirectory = std::nullopt);
    // Asks the child to end; the exit is reported as any other.
    void terminate();

    // Main thread, a main-queue turn after the process reported. A subclass may take them over.
    virtual void processFailedToStart(LocalProcess& source, const LocalProcessError& error);
    virtual void processTerminated(LocalProcess& source, std::optional<int32_t> exitCode);
    // Feeds bytes into the terminal on the calling thread, as if the child had written them.
    void dataReceived(std::span<const uint8_t> slice);
    // The size the child should have: the grid, and its extent in device pixels (each field held to
    // 16 bits). Main thread.
    virtual winsize getWindowSize();

    // ---- TerminalViewDelegate: what the view does with its own reports. Those a subclass may
    // override are virtual here; the others are final.
    // The pseudo-terminal takes the new size before the delegate hears of it.
    void sizeChanged(TerminalView& source, int64_t newCols, int64_t newRows) final;
    void setTerminalTitle(TerminalView& source, const std::string& title) final;
    void hostCurrentDirectoryUpdate(TerminalView& source, const std::optional<std::string>& directory) final;
    // The terminal's own replies, for the child. An override calls this to let them through.
    void send(TerminalView& source, std::span<const uint8_t> data) override;
    void scrolled(TerminalView& source, double position) override;
    void bell(TerminalView& source) final;
    // Text that is UTF-8 replaces the clipboard; anything else is ignored.
    void clipboardCopy(TerminalView& source, const std::vector<uint8_t>& content) final;
    // The clipboard's text; none when it holds none. The view asks only while the host allows reads
    // (allowsClipboardRead).
    std::optional<std::vector<uint8_t>> clipboardRead(TerminalView& source) final;
    KittyClipboardCapabilities kittyClipboardCapabilities(TerminalView& source) override;
    // The terminal's kitty clipboard requests keep their own overloads beside the view's.
    using TerminalView::kittyClipboardAvailableMimeTypes;
    using TerminalView::kittyClipboardRead;
    using TerminalView::kittyClipboardRequestPermission;
    using TerminalView::kittyClipboardWrite;
    std::optional<std::vector<std::string>>
    kittyClipboardAvailableMimeTypes(TerminalView& source, KittyClipboardLocation location) override;
    std::optional<KittyClipboardReadResult> kittyClipboardRead(TerminalView& source,
                                                               KittyClipboardLocation location,
                                                               const std::string& mimeType) override;
    KittyClipboardWriteResult kittyClipboardWrite(TerminalView& source, KittyClipboardLocation location,
                                                  const KittyClipboardWriteContent& content) override;
    KittyClipboardPermissionResult
    kittyClipboardRequestPermission(TerminalView& source,
                                    const KittyClipboardPermissionRequest& request) override;
    void iTermContent(TerminalView& source, std::span<const uint8_t> content) final;
    void rangeChanged(TerminalView& source, int64_t startY, int64_t endY) override;
    void programStatusChanged(TerminalView& source,
                              const std::vector<TerminalProgramStatus>& records) override;
    void progressChanged(TerminalView& source, const std::optional<ProgressReport>& report) override;

    // The terminal's delegate calls of the same names stay the base view's.
    using TerminalView::bell;
    using TerminalView::clipboardCopy;
    using TerminalView::clipboardRead;
    using TerminalView::iTermContent;
    using TerminalView::kittyClipboardCapabilities;
    using TerminalView::programStatusChanged;
    using TerminalView::send;
    using TerminalView::setTerminalTitle;
    using TerminalView::sizeChanged;

    // Keys and pastes the terminal encoded go to the child like typed input: never dropped.
    void sendUserInput(Terminal& source, std::span<const uint8_t> data) override;

protected:
    // The view's own delegate, the process adapter and the process, after the base view's set-up.
    void setup(LocalProcess::DuplicateDescriptor duplicateDescriptor);
    // A new screen or scale reaches the child as new pixel sizes, even when the grid stays.
    void viewDidMoveToWindow() override;
    void viewDidChangeBackingProperties() override;

private:
    // Tells the pseudo-terminal the view's size when it differs from what it was told last.
    void syncProcessWindowSizeIfNeeded();

    std::shared_ptr<LocalProcess> process_;
    std::shared_ptr<LocalProcessTerminalViewProcessAdapter> processAdapter_;
    const std::shared_ptr<platform::LockedVoidCallback> processOutputHandler_;
    LocalProcessTerminalViewDelegate* processDelegate_ = nullptr;
};

} // namespace pallux
