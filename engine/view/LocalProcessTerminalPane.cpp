/*
 * Joins a terminal view that runs a local process to the application's pane interface. Commands
 * pass from the pane to the view. Reports come back on two paths: the nested View overrides catch
 * sent bytes, pastes and the bell, and the delegate callbacks carry titles, directories, exits,
 * failed starts and progress. Both paths end at events_, which may be null and is tested before
 * use. The View also keeps a reference to its pane, which is how a plain widget is traced back to
 * the pane it belongs to.
 */
#include "engine/view/LocalProcessTerminalPane.h"

#include <QFontDatabase>
#include <QPointer>

#include "engine/view/TerminalFindActions.h"
#include "platform/text/TextFontFaces.h"

namespace pallux {

namespace {

FrameColor frameColor(const PaneColor& rgb) {
    // Dividing by 255.0 keeps the fraction: 128 becomes about 0.502. The last argument makes the
    // colour opaque.
    return FrameColor::clamped(rgb.red / 255.0, rgb.green / 255.0, rgb.blue / 255.0, 1);
}

// 8-bit channels spread over the whole 16-bit range (0xff is 0xffff).
Color terminalColor(const PaneColor& rgb) {
    // Multiplying by 257 repeats the byte in both halves, so 0x80 becomes 0x8080.
    return Color(uint16_t(rgb.red * 257), uint16_t(rgb.green * 257), uint16_t(rgb.blue * 257));
}

// The system's monospaced font at `size` points, regular weight.
platform::TextFontRef monospacedFont(double size) {
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed family may yield no face at this size. The named family below is then
    // tried, and its result is returned as found.
    if (auto font = platform::TextFontFaces::forFamily(fixed.family(), size).normal) return font;
    return platform::TextFontFaces::forFamily(QStringLiteral("DejaVu Sans Mono"), size).normal;
}

// The shown report as the application sees it; `remove` never shows.
TerminalPaneProgress paneProgress(const ProgressReport& report) {
    using State = TerminalPaneProgress::State;
    // Names every state and has no default, so a compiler can warn when a state is added. Whatever
    // leaves the switch is shown as a plain value.
    switch (report.state) {
    case ProgressReportState::error:
        return {State::error, report.progress};
    case ProgressReportState::indeterminate:
        return {State::indeterminate, report.progress};
    case ProgressReportState::pause:
        return {State::pause, report.progress};
    case ProgressReportState::remove:
    case ProgressReportState::set:
        break;
    }
    return {State::set, report.progress};
}

} // namespace

// The view with the bytes that pass its send operation (the terminal's replies) and the pastes the
// terminal encoded shown to the pane too.
class LocalProcessTerminalPane::View final : public LocalProcessTerminalView {
public:
    // Runs while the pane is still being constructed, so the owner is only stored here and not
    // called.
    View(LocalProcessTerminalPane& owner, LocalProcess::DuplicateDescriptor duplicate)
        : LocalProcessTerminalView(nullptr, nullptr, TerminalOptions::defaultOptions(), std::move(duplicate)),
          owner_(owner) {}

    LocalProcessTerminalPane& owner() const { return owner_; }

    void send(TerminalView& source, std::span<const uint8_t> data) override {
        // Told in the same call and before the bytes go on, unlike a paste, which is told through
        // the main queue.
        if (owner_.events_) owner_.events_->userTyped(data);
        LocalProcessTerminalView::send(source, data);
    }
    using LocalProcessTerminalView::send;

    // Pastes come here from the terminal, which holds its lock while it calls, so the pane hears of
    // them on the next turn of the main queue; the bytes go to the child at once.
    void sendUserInput(Terminal& source, std::span<const uint8_t> data) override {
        // The bytes are copied because the span may be gone when the task runs. The QPointer turns
        // null if the view is destroyed first. events_ is read when the task runs, not when it is
        // queued, so clearing the events in between silences the report.
        onMain(
            [self = QPointer<View>(this), bytes = std::vector<uint8_t>(data.begin(), data.end())] {
                if (self && self->owner_.events_) self->owner_.events_->userTyped(bytes);
            },
            "userTyped(_:)");
        LocalProcessTerminalView::sendUserInput(source, data);
    }

    // The bell comes from the parser's thread; the pane hears of it on the main queue.
    void bell(Terminal& source) override {
        LocalProcessTerminalView::bell(source);
        // As with pastes, both the view and events_ are tested only once the task runs, since
        // either may have gone by then.
        onMain(
            [self = QPointer<View>(this)] {
                if (self && self->owner_.events_) self->owner_.events_->bell();
            },
            "bell(source:)");
    }

private:
    LocalProcessTerminalPane& owner_;
};

std::unique_ptr<TerminalPane> TerminalPane::make(const TerminalPaneOptions& options) {
    return std::make_unique<LocalProcessTerminalPane>(options);
}

TerminalPane* TerminalPane::of(const QWidget* widget) {
    // A null widget, or one of another type, casts to null. Only the view itself matches, not a
    // child widget inside it.
    const auto* view = dynamic_cast<const LocalProcessTerminalPane::View*>(widget);
    return view ? &view->owner() : nullptr;
}

TerminalPane* TerminalPane::containing(const QWidget* widget) {
    // Starts at the widget itself and climbs, so the nearest pane wins. For a null widget the loop
    // does not run.
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (TerminalPane* pane = of(w)) return pane;
    return nullptr;
}

// events_ is declared before view_ and so is already null while the view is built. The delegate is
// set in the body, once the members exist.
LocalProcessTerminalPane::LocalProcessTerminalPane(const TerminalPaneOptions& options)
    : view_(std::make_unique<View>(*this, options.duplicateDescriptor ? options.duplicateDescriptor
                                                                      : LocalProcess::defaultDuplicateDescriptor)) {
    view_->resize(640, 400);
    view_->setProcessDelegate(this);
}

LocalProcessTerminalPane::~LocalProcessTerminalPane() {
    // The view is destroyed after this body. Without this line, a report it made while ending
    // would call into a pane that is already being torn down.
    view_->setProcessDelegate(nullptr);
}

LocalProcessTerminalView& LocalProcessTerminalPane::view() {
    return *view_;
}

QWidget* LocalProcessTerminalPane::widget() {
    // The pane keeps ownership. Callers may give the widget a parent but must not delete it, and
    // the pane has to go before such a parent does, since a Qt parent deletes its children.
    return view_.get();
}

void LocalProcessTerminalPane::startProcess(const std::string& executable, const std::vector<std::string>& args,
                                            const std::vector<std::string>& environment,
                                            const std::optional<std::string>& execName,
                                            const std::string& currentDirectory) {
    view_->startProcess(executable, args, environment, execName, currentDirectory);
}

bool LocalProcessTerminalPane::running() {
    return view_->process()->running();
}

bool LocalProcessTerminalPane::pending() {
    // Wider than running(): true in any phase but idle.
    return view_->process()->phase() != LocalProcessPhase::idle;
}

pid_t LocalProcessTerminalPane::pid() {
    // 0 means that no child runs. Callers must test for it before sending signals, since kill()
    // takes 0 as the caller's own process group.
    return running() ? view_->process()->shellPid() : 0;
}

void LocalProcessTerminalPane::terminate() {
    view_->process()->terminateEscalating();
}

void LocalProcessTerminalPane::feed(std::string_view text) {
    view_->feed(text);
}

void LocalProcessTerminalPane::applyStyle(const TerminalPaneStyle& style) {
    // Set on every restyle: the view keeps the program's modes across a font change.
    view_->setFont(monospacedFont(style.fontSize));
    // The palette keeps the order of style.ansi, so the position in the style is the colour's
    // index. It takes 16-bit channels, while the colours set below take fractions.
    std::vector<Color> ansi;
    ansi.reserve(style.ansi.size());
    for (const PaneColor& c : style.ansi)
        ansi.push_back(terminalColor(c));
    view_->installColors(ansi);
    view_->setNativeForegroundColor(frameColor(style.foreground));
    view_->setNativeBackgroundColor(frameColor(style.background));
    view_->setCaretColor(frameColor(style.caret));
    view_->setSelectedTextBackgroundColor(frameColor(style.selection));
}

bool LocalProcessTerminalPane::canCopy() {
    return view_->validateUserInterfaceItem("copy:");
}

void LocalProcessTerminalPane::copy() {
    view_->copy();
}

void LocalProcessTerminalPane::paste() {
    view_->paste();
}

void LocalProcessTerminalPane::selectAll() {
    view_->selectAll();
}

// perform and canPerform both go through this mapping, so the enabled state always speaks of the
// action that would run.
int LocalProcessTerminalPane::findTag(TerminalFindCommand command) {
    switch (command) {
    case TerminalFindCommand::showFind:
        return TerminalFindActions::showFindInterface;
    case TerminalFindCommand::findNext:
        return TerminalFindActions::nextMatch;
    case TerminalFindCommand::findPrevious:
        return TerminalFindActions::previousMatch;
    case TerminalFindCommand::useSelectionForFind:
        return TerminalFindActions::setSearchString;
    }
    // Reached only by a value outside the enumeration, which then opens the find interface.
    return TerminalFindActions::showFindInterface;
}

void LocalProcessTerminalPane::perform(TerminalFindCommand command) {
    view_->performTextFinderAction(findTag(command));
}

bool LocalProcessTerminalPane::canPerform(TerminalFindCommand command) {
    return view_->findActionEnabled(findTag(command));
}

void LocalProcessTerminalPane::setScrollback(std::optional<int64_t> lines) {
    view_->changeScrollback(lines);
}

std::vector<std::string> LocalProcessTerminalPane::visibleRows() {
    // The row count is read at each call, so the result follows a resize.
    return view_->visibleRowsText(0, view_->terminalDimensions().rows);
}

void LocalProcessTerminalPane::setTerminalTitle(LocalProcessTerminalView&, const std::string& title) {
    if (events_) events_->titleChanged(title);
}

void LocalProcessTerminalPane::hostCurrentDirectoryUpdate(LocalProcessTerminalView&,
                                                          const std::optional<std::string>& directory) {
    if (events_) events_->directoryReported(directory);
}

void LocalProcessTerminalPane::processTerminated(LocalProcessTerminalView&, std::optional<int32_t> exitCode) {
    // An empty exit code is passed on as it is, so the receiver has to handle an end without a
    // code.
    if (events_) events_->processTerminated(exitCode);
}

void LocalProcessTerminalPane::processFailedToStart(LocalProcessTerminalView&, const LocalProcessError& error) {
    // The view has written the failure line into the screen; the pane keeps the same text.
    if (events_) events_->processFailedToStart(error.description());
}

void LocalProcessTerminalPane::progressChanged(LocalProcessTerminalView&, const std::optional<ProgressReport>& report) {
    if (!events_) return;
    // An empty report is the end of progress and is passed on, not dropped. Without it the
    // receiver would go on showing the last value.
    events_->progressChanged(report ? std::optional(paneProgress(*report)) : std::nullopt);
}

} // namespace pallux
