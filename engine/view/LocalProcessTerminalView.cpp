#include "engine/view/LocalProcessTerminalView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <shared_mutex>
#include <string_view>
#include <utility>

#include "platform/dispatch/MainQueue.h"
#include "platform/log/Profiling.h"
#include "platform/unicode/Utf8.h"

namespace pallux {

namespace {

// A window size field: computed in doubles and held to what the 16-bit field can carry.
unsigned short windowSizeField(double value) {
    // Cell sizes are whole device pixels divided by the scale, so the product is meant to be whole;
    // the small allowance keeps 1099.9999999 from becoming 1099.
    return static_cast<unsigned short>(std::clamp(std::trunc(value + 1e-6), 0.0, 65535.0));
}

bool sameSize(const winsize& a, const winsize& b) {
    return a.ws_row == b.ws_row && a.ws_col == b.ws_col && a.ws_xpixel == b.ws_xpixel &&
           a.ws_ypixel == b.ws_ypixel;
}

std::shared_ptr<platform::DispatchQueue> mainDeliveryQueue() {
    // The main queue lives for the whole process: a pointer that owns nothing.
    return std::shared_ptr<platform::DispatchQueue>(std::shared_ptr<void>(), &platform::MainQueue::shared());
}

} // namespace

// The bridge between the view and its process. The process holds it weakly and calls it on the IO
// reader thread (output, window size) and on the main queue (launch failure, exit); it reaches the
// view only through the two handlers, which hold the view weakly, and the pieces of the view it
// feeds through are shared with it or detached before the view goes.
class LocalProcessTerminalViewProcessAdapter final : public LocalProcessDelegate,
                                                     public LocalProcessBorrowedDataDelegate {
public:
    using FailureHandler = std::function<void(const LocalProcessError&)>;
    using TerminationHandler = std::function<void(std::optional<int32_t>)>;

    LocalProcessTerminalViewProcessAdapter(
        TerminalRenderOwner* renderOwner, std::shared_ptr<FrameDriverSignal> frameSignal,
        std::shared_ptr<platform::Locked<TerminalViewDiagnostics>> diagnosticsState,
        std::shared_ptr<platform::LockedVoidCallback> outputHandler, FailureHandler failureHandler,
        TerminationHandler terminationHandler)
        : renderOwner_(renderOwner), frameSignal_(std::move(frameSignal)),
          diagnosticsState_(std::move(diagnosticsState)), outputHandler_(std::move(outputHandler)),
          failureHandler_(std::move(failureHandler)), terminationHandler_(std::move(terminationHandler)) {}

    // The view is going: waits for a chunk being parsed, and later output is dropped.
    void detach() {
        std::unique_lock guard(attachment_);
        renderOwner_ = nullptr;
    }

    void setWindowSize(const winsize& size) {
        windowSize_.withLock([&](winsize& cached) { cached = size; });
    }
    // True when `size` differs from the cached size, which it then replaces.
    bool exchangeWindowSize(const winsize& size) {
        const bool same = windowSize_.withLock([&](winsize& cached) { return sameSize(cached, size); });
        if (same) return false;
        setWindowSize(size);
        return true;
    }
    void setInputProcess(const std::shared_ptr<LocalProcess>& process) {
        inputProcess_.withLock([&](std::weak_ptr<LocalProcess>& current) { current = process; });
    }

    // Any thread. Writes are queued in the order the calls took the lock.
    void sendInput(std::span<const uint8_t> bytes) {
        inputProcess_.withLock([&](std::weak_ptr<LocalProcess>& current) {
            if (const auto process = current.lock()) process->send(bytes);
        });
    }

    // ---- LocalProcessDelegate
    void processTerminated(LocalProcess&, std::optional<int32_t> exitCode) override {
        platform::MainQueue::shared().async([handler = terminationHandler_, exitCode] { handler(exitCode); });
    }
    void processFailedToStart(LocalProcess&, const LocalProcessError& error) override {
        platform::MainQueue::shared().async([handler = failureHandler_, error] { handler(error); });
    }
    void dataReceived(std::span<const uint8_t> slice) override { receive(slice, false); }
    winsize getWindowSize() override {
        return windowSize_.withLock([](winsize& cached) { return cached; });
    }
    // ---- LocalProcessBorrowedDataDelegate
    void dataReceivedBorrowed(std::span<const uint8_t> bytes) override { receive(bytes, true); }

private:
    void receive(std::span<const uint8_t> bytes, bool borrowed) {
        const auto n = int64_t(bytes.size());
        {
            std::shared_lock guard(attachment_);
            if (!renderOwner_) return;
            const auto interval = platform::ProfilingInterval::begin(platform::ProfilingEvent::ioParse,
                                                                     std::nullopt, "bytes=%d", n);
            if (borrowed)
                renderOwner_->feedBorrowedBytes(bytes);
            else
                renderOwner_->feed(bytes);
            interval.end();
        }
        diagnosticsState_->withLock([&](TerminalViewDiagnostics& counters) {
            counters.bytesFed += n;
            ++counters.batches;
        });
        outputHandler_->call();
        // Asked for only now that the bytes are in the terminal: a frame asked for before the parse
        // could take its snapshot first and leave the bytes (a typed key's echo) to a later refresh.
        frameSignal_->publish(FrameDriverEvents::redraw);
    }

    // Held shared while a chunk is parsed, exclusively to detach.
    std::shared_mutex attachment_;
    TerminalRenderOwner* renderOwner_;
    const std::shared_ptr<FrameDriverSignal> frameSignal_;
    const std::shared_ptr<platform::Locked<TerminalViewDiagnostics>> diagnosticsState_;
    const std::shared_ptr<platform::LockedVoidCallback> outputHandler_;
    platform::Locked<winsize> windowSize_{winsize{}};
    platform::Locked<std::weak_ptr<LocalProcess>> inputProcess_;
    const FailureHandler failureHandler_;
    const TerminationHandler terminationHandler_;
};

LocalProcessTerminalView::LocalProcessTerminalView(QWidget* parent, platform::TextFontRef font,
                                                   TerminalOptions options,
                                                   LocalProcess::DuplicateDescriptor duplicateDescriptor)
    : TerminalView(parent, std::move(font), std::move(options)),
      processOutputHandler_(std::make_shared<platform::LockedVoidCallback>()) {
    setup(std::move(duplicateDescriptor));
}

LocalProcessTerminalView::~LocalProcessTerminalView() {
    // Closing the view tells its delegate, which is this object, that a shown progress report has
    // ended: that has to happen while this object is whole, not from the base view's destructor.
    updateUiClosed();
    // The render owner goes with the base view: no chunk may be parsed into it after this.
    processAdapter_->detach();
}

void LocalProcessTerminalView::setup(LocalProcess::DuplicateDescriptor duplicateDescriptor) {
    setTerminalDelegate(this);
    // The child is a shell: a relative path it prints names a file in the folder it reported.
    setResolvesLinksAgainstShellDirectory(true);
    QPointer<LocalProcessTerminalView> self(this);
    processAdapter_ = std::make_shared<LocalProcessTerminalViewProcessAdapter>(
        &renderOwner(), frameSignalPointer(), diagnosticsState(), processOutputHandler_,
        [self](const LocalProcessError& error) {
            if (self && self->process_) self->processFailedToStart(*self->process_, error);
        },
        [self](std::optional<int32_t> exitCode) {
            if (self && self->process_) self->processTerminated(*self->process_, exitCode);
        });
    // Reports come on the main queue; output comes on the IO reader thread.
    process_ = std::make_shared<LocalProcess>(processAdapter_, mainDeliveryQueue(), true,
                                              std::move(duplicateDescriptor));
    processAdapter_->setInputProcess(process_);
    // From now on typed input goes straight to the child, on the thread that sent it; registering
    // it with the render owner and the caret's reaction stay as the view set them up.
    inputSender().replaceDelivery(
        [adapter = processAdapter_](const std::vector<uint8_t>& bytes) { adapter->sendInput(bytes); });
    processAdapter_->setWindowSize(getWindowSize());
}

void LocalProcessTerminalView::setProcessOutputHandler(std::function<void()> handler) {
    processOutputHandler_->replace(std::move(handler));
}

void LocalProcessTerminalView::setProcessDelegate(LocalProcessTerminalViewDelegate* delegate) {
    processDelegate_ = delegate;
    // Setting the view's own delegate again reads the capabilities, which come from this delegate.
    setTerminalDelegate(this);
}

void LocalProcessTerminalView::setHostLogging(std::optional<std::string> directory) {
    process_->setHostLogging(std::move(directory));
}

void LocalProcessTerminalView::startProcess(const std::string& executable,
                                            const std::vector<std::string>& args,
                                            const std::optional<std::vector<std::string>>& environment,
                                            const std::optional<std::string>& execName,
                                            const std::optional<std::string>& currentDirectory) {
    processAdapter_->setWindowSize(getWindowSize());
    process_->startProcess(executable, args, environment, execName, currentDirectory);
}

void LocalProcessTerminalView::terminate() {
    process_->terminate();
}

void LocalProcessTerminalView::processFailedToStart(LocalProcess&, const LocalProcessError& error) {
    feed(std::string_view(error.launchFailureText()));
    if (processDelegate_) processDelegate_->processFailedToStart(*this, error);
}

void LocalProcessTerminalView::processTerminated(LocalProcess&, std::optional<int32_t> exitCode) {
    programStatusProcessExited();
    if (processDelegate_) processDelegate_->processTerminated(*this, exitCode);
}

void LocalProcessTerminalView::dataReceived(std::span<const uint8_t> slice) {
    feed(slice);
}

winsize LocalProcessTerminalView::getWindowSize() {
    const double scale = backingScaleFactor();
    const TerminalDimensions grid = terminalDimensions();
    const FrameSize cell = cellDimension().value_or(FrameSize{0, 0});
    winsize size{};
    size.ws_row = windowSizeField(double(grid.rows));
    size.ws_col = windowSizeField(double(grid.cols));
    size.ws_xpixel = windowSizeField(scale * (cell.width * double(grid.cols)));
    size.ws_ypixel = windowSizeField(scale * (cell.height * double(grid.rows)));
    return size;
}

void LocalProcessTerminalView::syncProcessWindowSizeIfNeeded() {
    if (!processAdapter_ || !process_) return;
    winsize size = getWindowSize();
    if (processAdapter_->exchangeWindowSize(size)) process_->updateWindowSize(size);
}

void LocalProcessTerminalView::viewDidMoveToWindow() {
    TerminalView::viewDidMoveToWindow();
    if (window()->windowHandle()) syncProcessWindowSizeIfNeeded();
}

void LocalProcessTerminalView::viewDidChangeBackingProperties() {
    TerminalView::viewDidChangeBackingProperties();
    if (window()->windowHandle()) syncProcessWindowSizeIfNeeded();
}

void LocalProcessTerminalView::sendUserInput(Terminal&, std::span<const uint8_t> data) {
    processAdapter_->sendInput(data);
}

// ---- TerminalViewDelegate

void LocalProcessTerminalView::sizeChanged(TerminalView&, int64_t newCols, int64_t newRows) {
    syncProcessWindowSizeIfNeeded();
    if (processDelegate_) processDelegate_->sizeChanged(*this, newCols, newRows);
}

void LocalProcessTerminalView::setTerminalTitle(TerminalView&, const std::string& title) {
    if (processDelegate_) processDelegate_->setTerminalTitle(*this, title);
}

void LocalProcessTerminalView::hostCurrentDirectoryUpdate(TerminalView&,
                                                          const std::optional<std::string>& directory) {
    if (processDelegate_) processDelegate_->hostCurrentDirectoryUpdate(*this, directory);
}

void LocalProcessTerminalView::send(TerminalView&, std::span<const uint8_t> data) {
    // Replies are bounded by the process: a child that asks and never reads loses answers, not
    // memory. Typed input never comes this way.
    process_->sendReply(data);
}

void LocalProcessTerminalView::scrolled(TerminalView&, double) {}

void LocalProcessTerminalView::bell(TerminalView& source) {
    TerminalViewDelegate::bell(source);
}

void LocalProcessTerminalView::clipboardCopy(TerminalView&, const std::vector<uint8_t>& content) {
    const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
    if (!platform::Utf8::isValid(text)) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(QString::fromUtf8(text.data(), qsizetype(text.size())), QClipboard::Clipboard);
}

std::optional<std::vector<uint8_t>> LocalProcessTerminalView::clipboardRead(TerminalView&) {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    const QByteArray text = data->text().toUtf8();
    return std::vector<uint8_t>(text.begin(), text.end());
}

KittyClipboardCapabilities LocalProcessTerminalView::kittyClipboardCapabilities(TerminalView&) {
    return processDelegate_ ? processDelegate_->kittyClipboardCapabilities(*this)
                            : KittyClipboardCapabilities::none;
}

std::optional<std::vector<std::string>>
LocalProcessTerminalView::kittyClipboardAvailableMimeTypes(TerminalView&, KittyClipboardLocation location) {
    if (!processDelegate_) return std::nullopt;
    return processDelegate_->kittyClipboardAvailableMimeTypes(*this, location);
}

std::optional<KittyClipboardReadResult>
LocalProcessTerminalView::kittyClipboardRead(TerminalView&, KittyClipboardLocation location,
                                             const std::string& mimeType) {
    if (!processDelegate_) return std::nullopt;
    return processDelegate_->kittyClipboardRead(*this, location, mimeType);
}

KittyClipboardWriteResult
LocalProcessTerminalView::kittyClipboardWrite(TerminalView&, KittyClipboardLocation location,
                                              const KittyClipboardWriteContent& content) {
    if (!processDelegate_) return KittyClipboardWriteResult::unsupported;
    return processDelegate_->kittyClipboardWrite(*this, location, content);
}

KittyClipboardPermissionResult
LocalProcessTerminalView::kittyClipboardRequestPermission(TerminalView&,
                                                          const KittyClipboardPermissionRequest& request) {
    if (!processDelegate_) return KittyClipboardPermissionResults::Deny{};
    return processDelegate_->kittyClipboardRequestPermission(*this, request);
}

void LocalProcessTerminalView::iTermContent(TerminalView&, std::span<const uint8_t>) {}

void LocalProcessTerminalView::rangeChanged(TerminalView&, int64_t, int64_t) {}

void LocalProcessTerminalView::programStatusChanged(TerminalView&,
                                                    const std::vector<TerminalProgramStatus>& records) {
    if (processDelegate_) processDelegate_->programStatusChanged(*this, records);
}

void LocalProcessTerminalView::progressChanged(TerminalView&, const std::optional<ProgressReport>& report) {
    if (processDelegate_) processDelegate_->progressChanged(*this, report);
}

} // namespace pallux
