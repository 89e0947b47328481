#pragma once

#include <functional>
#include <string>

#include <QString>
#include <QUrl>

#include "app/services/UpdateManifest.h"

class QMessageBox;
class QPushButton;

namespace velm {

struct UpdatePresenter;

// The three update alerts and the one for a build without a site. Each is window-modal over
// nothing (application-modal), shown without a nested event loop: `closed` runs from its
// `finished`.
namespace UpdateAlerts {

struct Actions {
    // "Update": the self-updater takes the manifest.
    std::function<void(const UpdateManifest&)> install;
    // The browser; only https addresses of a manifest reach it.
    std::function<void(const QUrl&)> openUrl;
    // The running version and the site's name in the texts; empty takes the application's.
    std::string runningVersion;
    QString siteName;

    Actions resolved() const;
};

// The alerts, made and shown; each deletes itself once closed.
QMessageBox* available(const UpdateManifest& manifest, const Actions& actions, std::function<void()> closed);
QMessageBox* upToDate(const Actions& actions, std::function<void()> closed);
QMessageBox* checkFailed(const Actions& actions, std::function<void()> closed);
QMessageBox* notConfigured(const Actions& actions, std::function<void()> closed);

// The manual download of a manifest: its "file" address when it has one, else "download", when
// that address is https; otherwise nothing.
void openDownload(const UpdateManifest& manifest, const std::function<void(const QUrl&)>& openUrl);

UpdatePresenter presenter(Actions actions);

} // namespace UpdateAlerts

} // namespace velm
