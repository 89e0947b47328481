/*
 * Builds a pane from a profile or a saved snapshot, makes its terminal on first use, and turns the
 * terminal's reports into changes of the pane's fields. Reports arrive through a delegate that
 * holds the pane weakly, and the handlers then store the value, which notifies the observers.
 * Where saved data changed, they also refresh the tab's name and ask the owner for a save. A start
 * held back until the current child ends takes the place of the state change that the end would
 * make. The pane must already be owned by a shared_ptr when its terminal is first asked for.
 */
#include "app/model/Pane.h"

#include <QUrl>

#include "app/model/SessionTab.h"
#include "app/model/ShellEnvironment.h"
#include "app/model/TextScalars.h"
#include "app/model/UUIDText.h"

namespace velm {

// Hands the terminal's reports to the pane while the pane exists.
class Pane::TerminalDelegate final : public PaneTerminalEvents {
public:
    // A weak reference, since the pane owns this delegate and a strong one would form a cycle that
    // keeps both alive.
    explicit TerminalDelegate(std::weak_ptr<Pane> pane) : pane_(std::move(pane)) {}

    void processTerminated(std::optional<int32_t> exitCode) override {
        if (const auto pane = pane_.lock()) pane->processEnded(exitCode);
    }
    void processFailedToStart(const std::string& error) override {
        if (const auto pane = pane_.lock()) pane->processFailedToStart(error);
    }
    void titleChanged(const std::string& title) override {
        if (const auto pane = pane_.lock()) pane->titleChanged(title);
    }
    void directoryReported(const std::optional<std::string>& directory) override {
        if (const auto pane = pane_.lock()) pane->directoryReported(directory);
    }
    void userTyped(std::span<const uint8_t> bytes) override {
        if (const auto pane = pane_.lock()) pane->userTyped(bytes);
    }

private:
    std::weak_ptr<Pane> pane_;
};

namespace {

bool isChatNew(ProfileID profile) {
    return profile == ProfileID::chatgptNew;
}

// A saved pane keeps its ID even when that is empty. Of the new panes only `claudeNew` gets an ID
// up front; the others begin without one.
std::string initialSessionID(ProfileID profile, const std::optional<PaneSnapshot>& saved) {
    if (saved) return saved->sessionId;
    if (profile == ProfileID::claudeNew) return UUIDText::random();
    return "";
}

// For every other profile the saved flag is ignored and the result is false.
bool initialUntouched(ProfileID profile, const std::optional<PaneSnapshot>& saved) {
    if (!isChatNew(profile)) return false;
    return saved ? saved->untouchedChat : true;
}

// The text with every control and format character shown as a space.
std::string withControlsAsSpaces(const std::string& text) {
    std::u32string scalars = TextScalars::scalars(text);
    for (char32_t& c : scalars)
        if (TextScalars::isControl(c)) c = U' ';
    return TextScalars::utf8(scalars);
}

bool holdsControl(const std::string& text) {
    for (const char32_t c : TextScalars::scalars(text))
        if (TextScalars::isControl(c)) return true;
    return false;
}

} // namespace

// The profile comes from the argument even for a saved pane, while the key and the fields come
// from `saved`. An empty saved folder falls back to `directory`.
Pane::Pane(ProfileID profile, std::map<std::string, std::string> args, std::string directory,
           const std::optional<PaneSnapshot>& saved, std::shared_ptr<PaneTerminalFactory> terminals)
    : paneKey_(saved ? saved->paneKey : UUIDText::random()), profile_(profile),
      args_(saved ? saved->args : std::move(args)),
      directory_(saved && !saved->directory.empty() ? saved->directory : std::move(directory)),
      remotePath_(saved ? saved->remotePath : ""), sessionID_(initialSessionID(profile, saved)),
      sessionPrefix_(saved ? saved->sessionPrefix : ""), sessionName_(saved ? saved->sessionName : ""),
      untouchedChat_(initialUntouched(profile, saved)), started_(std::chrono::system_clock::now()),
      restoring_(saved.has_value()), terminals_(std::move(terminals)) {}

Pane::~Pane() {
    // The terminal holds a plain pointer to the delegate, so it is cleared before the members are
    // destroyed.
    if (terminal_) terminal_->setEvents(nullptr);
}

PaneTerminal& Pane::terminal() {
    if (!terminal_) {
        terminal_ = terminals_->makeTerminal(*this);
        // `weak_from_this` is empty until a shared_ptr owns the pane, so a terminal made in the
        // constructor would have its reports dropped.
        delegate_ = std::make_unique<TerminalDelegate>(weak_from_this());
        terminal_->setEvents(delegate_.get());
        // The pane's delegate grants the kitty clipboard nothing.
        terminal_->refreshKittyClipboardCapabilities();
    }
    return *terminal_;
}

PaneHost* Pane::host() {
    // While the factory gives no host the pointer stays null, so the next call asks again.
    if (!host_) {
        terminal();
        host_ = terminals_->makeHost(*this);
    }
    return host_;
}

std::string Pane::title() const {
    const std::string name = ProfileIDs::name(profile_, ShellEnvironment::loginShell());
    if (const auto host = args_.find("host"); host != args_.end() && !host->second.empty())
        return name + " · " + host->second;
    return name;
}

PaneSnapshot Pane::snapshot() const {
    return PaneSnapshot{paneKey_,   profile_,       args_,        directory_,    remotePath_,
                        sessionID_, sessionPrefix_, sessionName_, untouchedChat_};
}

bool Pane::waitsForUser() const {
    // A prefix alone is enough to name the conversation, so both must be empty for the pane to
    // wait.
    if (ProfileIDs::isResume(profile_)) return sessionID_.empty() && sessionPrefix_.empty();
    return profile_ == ProfileID::scp && restoring_;
}

void Pane::style(TerminalTheme theme, bool dark, double fontSize) {
    const TerminalPalette palette = TerminalThemes::palette(theme, dark);
    PaneStyle style;
    style.fontSize = fontSize;
    for (const std::string& entry : palette.ansi)
        style.ansi.push_back(Hex::rgb(entry));
    style.foreground = Hex::rgb(palette.foreground);
    style.background = Hex::rgb(palette.background);
    style.caret = Hex::rgb(palette.cursor);
    style.selection = Hex::rgb(palette.selection);
    terminal().applyStyle(style);
    if (PaneHost* view = host()) view->setNeedsLayout();
}

void Pane::fail(const std::string& message) {
    setState(PaneState::failed(message));
    // The state keeps the message as given, while the terminal gets it without control characters,
    // so an escape sequence in it has no effect: ESC followed by "[2J" shows as " [2J". Line
    // breaks inside the message become spaces too.
    terminal().feed("\r\n" + withControlsAsSpaces(message) + "\r\n");
}

bool Pane::continuePendingStart() {
    if (!startAfterEnd_) return false;
    // The callback is moved out and the member cleared before the call, since a moved-from
    // function has no specified value and `start` may set a new one or report a failure at once.
    // That failure then finds nothing pending and reaches the state.
    const auto start = std::move(startAfterEnd_);
    startAfterEnd_ = nullptr;
    start();
    return true;
}

void Pane::processEnded(std::optional<int32_t> exitCode) {
    // During a restart this end belongs to the old child, so it must not mark the pane as exited.
    if (continuePendingStart()) return;
    // A pane that already failed, exited or paused keeps that state when a late end arrives.
    if (!state_.isLive()) return;
    setState(PaneState::exited(exitCode));
    changedSavedState();
}

void Pane::processFailedToStart(const std::string& error) {
    if (continuePendingStart()) return;
    if (!state_.isLive()) return;
    // The terminal already shows the engine's line; the state keeps the same text.
    setState(PaneState::failed(error));
}

void Pane::titleChanged(const std::string& title) {
    if (!ProfileIDs::isChatGPT(profile_)) return;
    if (const auto o = owner()) o->codexTitle(*this, title);
}

void Pane::directoryReported(const std::optional<std::string>& directory) {
    if (profile_ != ProfileID::ssh || !directory) return;
    const QUrl url(QString::fromStdString(*directory));
    if (!url.isValid() || url.scheme() != "file") return;
    const std::string path = url.path(QUrl::FullyDecoded).toStdString();
    if (path.empty() || path.front() != '/' || holdsControl(path)) return;
    // A repeated report of the same folder must not schedule a save.
    if (path == remotePath_) return;
    setRemotePath(path);
    changedSavedState();
}

void Pane::userTyped(std::span<const uint8_t> bytes) {
    if (!untouchedChat_) return;
    for (const uint8_t b : bytes) {
        // Carriage return or line feed counts as sending the first message: "hi" leaves the chat
        // untouched, "hi\r" does not. After that the early return above skips the scan.
        if (b != 13 && b != 10) continue;
        setUntouchedChat(false);
        changedSavedState();
        return;
    }
}

void Pane::changedSavedState() {
    const auto o = owner();
    if (!o) return;
    if (const auto t = tab()) t->updateName();
    o->scheduleSave();
}

} // namespace velm
