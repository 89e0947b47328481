/*
 * Builds the message boxes that tell the user how an update check ended and carries a clicked
 * button to the caller's actions. An alert that needs a version, a site name or an action first
 * fills the gaps in its Actions with resolved(), then makes a box, adds buttons and passes it to
 * show(), which opens it and returns at once. The answer comes later from the box's finished
 * signal: the action of the clicked button runs first, then the closed callback.
 */
#include "app/services/UpdateAlerts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

#include "app/model/AppVariant.h"
#include "app/services/SelfUpdate.h"
#include "app/services/ServiceSettings.h"
#include "app/services/Updates.h"

namespace velm {

namespace {

// The "Updates" context is shared with the settings section. A text must match its translation
// entry exactly, otherwise the source text is shown.
QString tr(const char* text, const char* comment = nullptr) {
    return QCoreApplication::translate("Updates", text, comment);
}

// The box comes without buttons or a parent; the caller adds the buttons before show(). It deletes
// itself on closing, so callers must not delete it or keep a plain pointer past that moment.
QMessageBox* makeBox(QMessageBox::Icon icon, const QString& message, const QString& informative) {
    auto* box = new QMessageBox(icon, QString::fromStdString(AppVariant::name()), message, QMessageBox::NoButton);
    box->setInformativeText(informative);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void show(QMessageBox* box, std::function<void(QAbstractButton*)> answered, std::function<void()> closed) {
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, answered = std::move(answered), closed = std::move(closed)](int) {
                         // clickedButton() is still valid here, because deletion on close waits
                         // for the event loop. Both callbacks may be empty.
                         if (answered) answered(box->clickedButton());
                         if (closed) closed();
                     });
    box->open();
    box->raise();
    box->activateWindow();
}

// A lone Ok also serves as the escape button, so every way of closing means the same and no answer
// handler is needed.
QMessageBox* withOk(QMessageBox* box, std::function<void()> closed) {
    box->setStandardButtons(QMessageBox::Ok);
    show(box, nullptr, std::move(closed));
    return box;
}

} // namespace

UpdateAlerts::Actions UpdateAlerts::Actions::resolved() const {
    Actions out = *this;
    if (!out.openUrl) out.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!out.install) out.install = [](const UpdateManifest& manifest) { SelfUpdate::shared().install(manifest); };
    if (out.runningVersion.empty()) out.runningVersion = AppVariant::version();
    if (out.siteName.isEmpty()) {
        const auto& site = Site::shared();
        // Without a configured site the fallback has to open a sentence in checkFailed(), hence
        // its capital: "The update site could not be reached."
        out.siteName = site ? site->name : tr("The update site", "Update alerts: the site's name when none is configured");
    }
    return out;
}

void UpdateAlerts::openDownload(const UpdateManifest& manifest, const std::function<void(const QUrl&)>& openUrl) {
    // A file address that is no web page is not replaced by download: an http file beside an https
    // download opens nothing. openUrl must hold a function, since it does not pass through
    // resolved().
    const QUrl target = manifest.file.value_or(manifest.download);
    if (ServiceSettings::isWebPage(target)) openUrl(target);
}

QMessageBox* UpdateAlerts::available(const UpdateManifest& manifest, const Actions& given, std::function<void()> closed) {
    const Actions actions = given.resolved();
    const QString version = QString::fromStdString(manifest.version);
    const QString running = QString::fromStdString(actions.runningVersion);
    // A critical release changes the icon and the wording; the buttons below are the same for both
    // kinds.
    QMessageBox* box =
        manifest.critical
            ? makeBox(QMessageBox::Critical,
                      tr("Velm %1 fixes an important problem", "Update alert for a release that fixes a critical problem")
                          .arg(version),
                      tr("Please update now. You have Orvane Velm %1. Orvane Velm installs the update and opens again "
                         "in a moment. Your workspaces and settings stay.",
                         "Update alert for a release that fixes a critical problem")
                          .arg(running))
            : makeBox(QMessageBox::Information, tr("Velm %1 is available").arg(version),
                      tr("You have Orvane Velm %1. The update is free: Orvane Velm installs it and opens again in a "
                         "moment. Your workspaces and settings stay.",
                         "Update alert")
                          .arg(running));
    // One role for the three, so that every platform's button layout keeps them in this order.
    QPushButton* update = box->addButton(tr("Update", "Update alert: installs the new version"), QMessageBox::ActionRole);
    QPushButton* notes = nullptr;
    if (manifest.notes)
        notes = box->addButton(tr("What's New", "Update alert: opens the release notes"), QMessageBox::ActionRole);
    QPushButton* later = box->addButton(tr("Later", "Update alert: closes it"), QMessageBox::ActionRole);
    box->setDefaultButton(update);
    // Qt finds no reject button among action buttons, so without this line Escape and the window's
    // close button would do nothing.
    box->setEscapeButton(later);
    // The manifest and the actions are captured by value because the answer arrives after this
    // function has returned. The buttons belong to the box and live as long as the signal runs.
    show(
        box,
        [manifest, actions, update, notes](QAbstractButton* answer) {
            // Later matches neither branch and just closes. The test of notes for null keeps a
            // null answer from equalling a missing button and reading an empty optional.
            if (answer == update) {
                actions.install(manifest);
            } else if (notes && answer == notes && ServiceSettings::isWebPage(*manifest.notes)) {
                actions.openUrl(*manifest.notes);
            }
        },
        std::move(closed));
    return box;
}

QMessageBox* UpdateAlerts::upToDate(const Actions& given, std::function<void()> closed) {
    const Actions actions = given.resolved();
    return withOk(makeBox(QMessageBox::Information, tr("Velm is up to date"),
                          tr("You have the newest version, Orvane Velm %1.")
                              .arg(QString::fromStdString(actions.runningVersion))),
                  std::move(closed));
}

QMessageBox* UpdateAlerts::checkFailed(const Actions& given, std::function<void()> closed) {
    const Actions actions = given.resolved();
    // The translated part begins with the space that separates it from the site's name.
    return withOk(makeBox(QMessageBox::Warning, tr("Velm could not check for updates"),
                          actions.siteName +
                              tr(" could not be reached. Check the internet connection and try again.")),
                  std::move(closed));
}

QMessageBox* UpdateAlerts::notConfigured(const Actions&, std::function<void()> closed) {
    return withOk(makeBox(QMessageBox::Information, tr("Updates are not configured"),
                          tr("This build of Orvane Velm names no update site, so it cannot check for a new version.",
                             "Update alert: the build was made without the maker's site")),
                  std::move(closed));
}

// Each callback holds its own copy of the actions, still unresolved, so defaults are looked up
// when an alert is shown. The returned box pointers can be dropped because the boxes own
// themselves.
UpdatePresenter UpdateAlerts::presenter(Actions actions) {
    UpdatePresenter out;
    out.available = [actions](const UpdateManifest& manifest, std::function<void()> closed) {
        available(manifest, actions, std::move(closed));
    };
    out.upToDate = [actions](std::function<void()> closed) { upToDate(actions, std::move(closed)); };
    out.checkFailed = [actions](std::function<void()> closed) { checkFailed(actions, std::move(closed)); };
    out.notConfigured = [actions](std::function<void()> closed) { notConfigured(actions, std::move(closed)); };
    return out;
}

} // namespace velm
