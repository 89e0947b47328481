/*
 * Filters key events for the whole application and starts the services that run beside it. A
 * ShortcutOverride can refresh the menu commands and is then passed on; a KeyPress on a widget is
 * tried first as a split chord, then as a tab chord, and a match is consumed before the widget
 * sees it. Both chord tests share one modifier mask and one check that the key belongs to the main
 * window. No event arrives here until applicationDidFinishLaunching has installed the filter.
 */
#include "app/shell/AppDelegate.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMainWindow>

#include "app/model/AppVariant.h"
#include "app/services/InstallCount.h"
#include "app/services/Updates.h"
#include "app/settings/SettingsSync.h"
#include "app/settings/VelmSettingsSync.h"
#include "app/shell/AppCommands.h"
#include "app/shell/AppearanceLook.h"
#include "platform/defaults/UserDefaults.h"

namespace velm {

namespace {

// Masking with these drops the keypad bit, so Ctrl+Alt+Shift with the keypad's Right still equals
// the three modifiers.
constexpr Qt::KeyboardModifiers kChordModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

} // namespace

AppDelegate::AppDelegate(std::shared_ptr<VelmModel> model, QMainWindow& window, AppCommands& commands)
    : model_(std::move(model)), window_(window), commands_(commands) {}

void AppDelegate::applicationDidFinishLaunching() {
    // A repeated call also returns here, so the filter, the services and the quit connection are
    // set up once.
    if (AppVariant::isTesting() || monitoring_) return;
    qApp->installEventFilter(this);
    monitoring_ = true;
    // The update checks and the install count start before the sync.
    Updates::shared().start();
    InstallCount::shared().start();
    auto& defaults = platform::UserDefaults::standard();
    SettingsSync::shared().start("velm", AppVariant::shortName(), VelmSettingsSync::settings(defaults), defaults,
                                 VelmSettingsSync::afterApply(defaults, [](Appearance appearance) {
                                     Appearances::apply(appearance);
                                     // The sync may have changed the automatic-check switch.
                                     Updates::shared().reloadSettings();
                                 }));
    connect(qApp, &QCoreApplication::aboutToQuit, this, [] { SettingsSync::shared().stop(); });
}

bool AppDelegate::forMainWindow(QObject* receiver) const {
    auto* widget = qobject_cast<QWidget*>(receiver);
    // window() gives the nearest top-level widget, so a key typed in a separate dialog fails here
    // even if the main window is its parent.
    if (!widget || widget->window() != &window_) return false;
    // A sheet on the window has the keyboard's attention.
    for (const auto* dialog : window_.findChildren<QDialog*>())
        if (dialog->isVisible()) return false;
    return true;
}

bool AppDelegate::splitShortcut(const QKeyEvent& event, QObject* receiver) {
    // The match is exact: holding Meta as well makes it fail.
    if ((event.modifiers() & kChordModifiers) != (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier))
        return false;
    if (model_->prompt()) return false;
    if (!forMainWindow(receiver)) return false;
    Placement placement;
    if (event.key() == Qt::Key_Right)
        placement = Placement::right;
    else if (event.key() == Qt::Key_Down)
        placement = Placement::down;
    else
        return false;
    model_->launch(model_->settings().defaultProfile, {}, placement, nullptr);
    return true;
}

bool AppDelegate::tabShortcut(const QKeyEvent& event, QObject* receiver) {
    const auto modifiers = event.modifiers() & kChordModifiers;
    const bool next = event.key() == Qt::Key_Tab && modifiers == Qt::ControlModifier;
    // Qt usually reports Shift+Tab as Key_Backtab, but Key_Tab with Shift still held is taken too.
    const bool previous = (event.key() == Qt::Key_Backtab || event.key() == Qt::Key_Tab) &&
                          modifiers == (Qt::ControlModifier | Qt::ShiftModifier);
    // Backtab itself implies Shift, so it counts as backwards even when the Shift bit is absent.
    const bool previousWithoutShift = event.key() == Qt::Key_Backtab && modifiers == Qt::ControlModifier;
    if (!(next || previous || previousWithoutShift) || !forMainWindow(receiver)) return false;
    (next ? commands_.nextTab() : commands_.previousTab())->trigger();
    // Triggering a disabled action does nothing, but the key is still consumed and does not reach
    // the terminal.
    return true;
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Once per key, and only for the chords the menus carry.
        const auto& key = static_cast<const QKeyEvent&>(*event);
        // An unaccepted ShortcutOverride travels from the focus widget up through its parents, and
        // the filter sees each delivery; this test keeps validate() to the first.
        if (watched == QGuiApplication::focusObject() && (key.modifiers() & Qt::ControlModifier))
            commands_.validate();
    } else if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        if (splitShortcut(key, watched) || tabShortcut(key, watched)) return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace velm
