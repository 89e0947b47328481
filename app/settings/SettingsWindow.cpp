/*
 * Builds the settings window on its first `show` and uses the same one again afterwards. The shell
 * inside it shares `selection_` with this class, so choosing a section in code and in the list
 * changes the same value, and it gets its pages through `makePage`. The window's frame is saved
 * when it hides or when the application quits, and is restored when the window is next built.
 * `shared` serves one instance for the whole run, so `configureShared` has to come before it.
 */
#include "app/settings/SettingsWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "app/kit/OVAboutPage.h"
#include "app/kit/OVShell.h"
#include "app/kit/OVWindow.h"
#include "app/model/AppVariant.h"
#include "app/settings/AIProfilesPage.h"
#include "app/settings/GeneralPage.h"
#include "app/settings/PrivacyPage.h"
#include "app/settings/SettingsPageControls.h"
#include "app/settings/TerminalPage.h"
#include "platform/defaults/WindowGeometry.h"

namespace velm {

namespace {

// Saving and restoring use the same name; changing it would leave frames saved earlier unread.
const char* kFrameName = "Settings";

std::optional<SettingsWindowServices>& sharedServices() {
    static std::optional<SettingsWindowServices> services;
    return services;
}

// Set once `shared` starts making its instance; from then on new services are ignored.
bool& sharedMade() {
    static bool made = false;
    return made;
}

// Keeps the window's frame when the window goes off screen, the way the user left it.
class FrameKeeper final : public QObject {
public:
    FrameKeeper(QObject* parent, std::function<void()> save) : QObject(parent), save_(std::move(save)) {}

protected:
    // Returns false so that the hide event still reaches the window.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide) save_();
        return false;
    }

private:
    std::function<void()> save_;
};

} // namespace

SettingsWindow::SettingsWindow(SettingsWindowServices services)
    : services_(services.resolved()), selection_(SettingsSections::key(SettingsSection::general)) {}

SettingsWindow::~SettingsWindow() {
    // The window's last hide, while it is taken apart, keeps no frame.
    autosave_ = false;
    // Taken apart here, while the other members still exist, because the window holds callbacks
    // into this object.
    window_.reset();
}

// The instance is not deleted, so the destructor above does not run for it.
SettingsWindow& SettingsWindow::shared() {
    static SettingsWindow* window = [] {
        sharedMade() = true;
        // Kept for the whole run, like the application's other secondary windows.
        return new SettingsWindow(sharedServices().value_or(SettingsWindowServices{}));
    }();
    return *window;
}

// A call after the first `shared` is dropped without notice; before that, the last call wins.
void SettingsWindow::configureShared(SettingsWindowServices services) {
    if (!sharedMade()) sharedServices() = std::move(services);
}

// A key that names no section counts as general.
SettingsSection SettingsWindow::section() const {
    return SettingsSections::fromKey(selection_.value()).value_or(SettingsSection::general);
}

void SettingsWindow::setSection(SettingsSection section) {
    selection_.set(SettingsSections::key(section));
}

QString SettingsWindow::title(const std::string& displayName) {
    return QCoreApplication::translate("Settings", "%1 Settings",
                                       "Settings window title; the placeholder is the app's name without Orvane "
                                       "(Velm)")
        .arg(QString::fromStdString(AppVariant::shortNameOf(displayName)));
}

OVFooter SettingsWindow::footer() const {
    OVFooter f;
    f.linkTitle = AboutLinks::title(AboutLink::coffee, {});
    f.linkURL = services_.coffeeUrl;
    f.linkIcon = services_.coffeeIcon;
    f.appName = services_.about.appName;
    f.version = services_.about.version;
    // Copies the icon function instead of capturing this object. Without one the footer gets an
    // empty pixmap.
    f.appIcon = [icon = services_.about.appIcon](bool) { return icon ? icon(32) : QPixmap(); };
    return f;
}

// The section is set before the window is built, so a new window opens on it; without one the last
// selection stays. The frame is restored only when the window is built, so later calls leave it
// where the user moved it.
void SettingsWindow::show(std::optional<SettingsSection> section) {
    if (section) setSection(*section);
    if (!window_) {
        window_ = makeWindow(true);
        bool placed = false;
        if (const auto frame = platform::restoreGeometry(*services_.defaults, kFrameName))
            placed = window_->restoreGeometry(*frame);
        // Reached when no frame is stored or Qt rejects the stored one.
        if (!placed)
            if (QScreen* screen = QGuiApplication::primaryScreen()) {
                QRect frame = window_->frameGeometry();
                frame.moveCenter(screen->availableGeometry().center());
                window_->move(frame.topLeft());
            }
    }
    window_->show();
    // `show` alone does not bring an already visible window to the front.
    window_->raise();
    window_->activateWindow();
}

// Also sets `shell_` and `autosave_`. The caller has to put the result in `window_`, since
// `saveFrame` does nothing while that is empty.
std::unique_ptr<OVWindow> SettingsWindow::makeWindow(bool autosave) {
    auto window = std::make_unique<OVWindow>();
    window->setWindowTitle(title(services_.displayName));
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    // The shell becomes a child of the window, so its close callback does not outlive this
    // pointer.
    OVWindow* raw = window.get();
    shell_ = new OVShell(
        SettingsSections::entries(), selection_, OVChrome::window,
        settingsText("Close", "Settings: the button at the top right that closes Settings (Esc too)"),
        settingsText("Settings", "Settings in a narrow window: the title above the list of sections, and the "
                                 "button that goes back to it"),
        footer(), [raw] { raw->close(); },
        [this](const OVSection& s) {
            return makePage(SettingsSections::fromKey(s.key).value_or(SettingsSection::general));
        });
    column->addWidget(shell_);
    window->resize(kWidth, kHeight);
    window->setMinimumSize(kMinimumWidth, kMinimumHeight);
    autosave_ = autosave;
    if (autosave) {
        window->installEventFilter(new FrameKeeper(window.get(), [this] { saveFrame(); }));
        // A quit with the window open keeps its frame too.
        connect(qApp, &QCoreApplication::aboutToQuit, window.get(), [this] {
            if (window_ && window_->isVisible()) saveFrame();
        });
    }
    return window;
}

void SettingsWindow::saveFrame() {
    if (autosave_ && window_) platform::saveGeometry(*services_.defaults, kFrameName, window_->saveGeometry());
}

// Null until a window has been built.
QWidget* SettingsWindow::page(SettingsSection section) const {
    return shell_ ? shell_->pageFor(SettingsSections::key(section)) : nullptr;
}

QWidget* SettingsWindow::makePage(SettingsSection section) {
    switch (section) {
    case SettingsSection::general:
        return new GeneralSettings(services_);
    case SettingsSection::terminal:
        return new TerminalSettings(services_);
    case SettingsSection::profiles:
        return new ProfileSettings(services_);
    case SettingsSection::privacy:
        return new PrivacySettings(services_);
    case SettingsSection::about: {
        // A holder, so that the page inside can be built again when the review is sent.
        auto* holder = new QWidget;
        // Has to be set before `rebuildAbout`, which returns at once without it.
        aboutColumn_ = new QVBoxLayout(holder);
        aboutColumn_->setContentsMargins(0, 0, 0, 0);
        rebuildAbout();
        return holder;
    }
    }
    return nullptr;
}

// Deleting the old page also takes it out of the layout. `reviewSent` is asked again on each
// build, so the new page follows its current answer.
void SettingsWindow::rebuildAbout() {
    if (!aboutColumn_) return;
    delete about_;
    about_ = new OVAboutPage(AboutLinks::content(!services_.reviewSent(), services_.about));
    aboutColumn_->addWidget(about_);
}

// Does nothing before the About page is first made; that page then reads the current state itself.
void SettingsWindow::reviewSentChanged() {
    rebuildAbout();
}

} // namespace velm
