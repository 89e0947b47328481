#include "app/model/ViewPaneTerminal.h"

#include <QFontDatabase>
#include <QPointer>

#include "platform/text/TextFontFaces.h"

namespace velm {

namespace {

pallux::FrameColor frameColor(const Rgb& rgb) {
    return pallux::FrameColor::clamped(rgb.red / 255.0, rgb.green / 255.0, rgb.blue / 255.0, 1);
}

// The system's monospaced font at `size` points, regular weight.
platform::TextFontRef monospacedFont(double size) {
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (auto font = platform::TextFontFaces::forFamily(fixed.family(), size).normal) return font;
    return platform::TextFontFaces::forFamily(QStringLiteral("DejaVu Sans Mono"), size).normal;
}

} // namespace

// The view with the bytes that pass its send operation (the terminal's replies) and the pastes the
// terminal encoded shown to the pane too.
class ViewPaneTerminal::View final : public pallux::LocalProcessTerminalView {
public:
    View(ViewPaneTerminal& owner, pallux::LocalProcess::DuplicateDescriptor duplicate)
        : LocalProcessTerminalView(nullptr, nullptr, pallux::TerminalOptions::defaultOptions(),
                                   std::move(duplicate)),
          owner_(owner) {}

    void send(pallux::TerminalView& source, std::span<const uint8_t> data) override {
        if (owner_.events_) owner_.events_->userTyped(data);
        LocalProcessTerminalView::send(source, data);
    }
    using LocalProcessTerminalView::send;

    // Pastes come here from the terminal, which holds its lock while it calls, so the pane hears of
    // them on the next turn of the main queue; the bytes go to the child at once.
    void sendUserInput(pallux::Terminal& source, std::span<const uint8_t> data) override {
        onMain(
            [self = QPointer<View>(this), bytes = std::vector<uint8_t>(data.begin(), data.end())] {
                if (self && self->owner_.events_) self->owner_.events_->userTyped(bytes);
            },
            "userTyped(_:)");
        LocalProcessTerminalView::sendUserInput(source, data);
    }

private:
    ViewPaneTerminal& owner_;
};

ViewPaneTerminal::ViewPaneTerminal(pallux::LocalProcess::DuplicateDescriptor duplicate)
    : view_(std::make_unique<View>(*this, std::move(duplicate))) {
    view_->resize(640, 400);
    view_->setProcessDelegate(this);
}

pallux::LocalProcessTerminalView& ViewPaneTerminal::view() {
    return *view_;
}

ViewPaneTerminal::~ViewPaneTerminal() {
    view_->setProcessDelegate(nullptr);
}

void ViewPaneTerminal::startProcess(const std::string& executable, const std::vector<std::string>& args,
                                    const std::vector<std::string>& environment,
                                    const std::optional<std::string>& execName,
                                    const std::string& currentDirectory) {
    view_->startProcess(executable, args, environment, execName, currentDirectory);
}

bool ViewPaneTerminal::processRunning() {
    return view_->process()->running();
}

bool ViewPaneTerminal::processPending() {
    return view_->process()->phase() != pallux::LocalProcessPhase::idle;
}

pid_t ViewPaneTerminal::shellPid() {
    return processRunning() ? view_->process()->shellPid() : 0;
}

void ViewPaneTerminal::terminate() {
    view_->process()->terminateEscalating();
}

void ViewPaneTerminal::feed(std::string_view text) {
    view_->feed(text);
}

void ViewPaneTerminal::applyStyle(const PaneStyle& style) {
    // Set on every restyle: the view keeps the program's modes across a font change.
    view_->setFont(monospacedFont(style.fontSize));
    view_->installColors(style.ansi);
    view_->setNativeForegroundColor(frameColor(style.foreground));
    view_->setNativeBackgroundColor(frameColor(style.background));
    view_->setCaretColor(frameColor(style.caret));
    view_->setSelectedTextBackgroundColor(frameColor(style.selection));
}

void ViewPaneTerminal::setTerminalTitle(pallux::LocalProcessTerminalView&, const std::string& title) {
    if (events_) events_->titleChanged(title);
}

void ViewPaneTerminal::hostCurrentDirectoryUpdate(pallux::LocalProcessTerminalView&,
                                                  const std::optional<std::string>& directory) {
    if (events_) events_->directoryReported(directory);
}

void ViewPaneTerminal::processTerminated(pallux::LocalProcessTerminalView&, std::optional<int32_t> exitCode) {
    if (events_) events_->processTerminated(exitCode);
}

void ViewPaneTerminal::processFailedToStart(pallux::LocalProcessTerminalView&,
                                            const pallux::LocalProcessError& error) {
    // The view has written the failure line into the screen; the pane keeps the same text.
    if (events_) events_->processFailedToStart(error.description());
}

std::unique_ptr<PaneTerminal> ViewPaneTerminals::makeTerminal(Pane&) {
    return std::make_unique<ViewPaneTerminal>();
}

} // namespace velm
