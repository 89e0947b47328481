/*
 * Builds the Updates group of the settings and keeps it in step with the checker. Clicks call into
 * updates_ or install_, and whenever the checker reports a change, showState() sets all the
 * widgets anew from its current state. The checker is held by reference and must outlive the
 * section, which registers an observer in its constructor and removes it in its destructor.
 */
#include "app/services/UpdateSettingsSection.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/OVButton.h"
#include "app/kit/OVGroup.h"
#include "app/kit/OVRow.h"
#include "app/kit/OVSwitch.h"
#include "app/kit/OVText.h"
#include "app/model/AppVariant.h"
#include "app/services/Updates.h"

namespace velm {

namespace {

QString updatesText(const char* text, const char* comment = nullptr) {
    return QCoreApplication::translate("Updates", text, comment);
}

} // namespace

UpdateSettingsSection::UpdateSettingsSection(Updates& updates, std::function<void(const UpdateManifest&)> install,
                                             const QString& siteName, QWidget* parent)
    : QWidget(parent), updates_(updates), install_(std::move(install)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // A build that names no site has nobody to ask: say so instead of a sentence with a hole in it.
    const QString footer =
        siteName.isEmpty()
            ? updatesText("This build names no update site, so it does not look for new versions.",
                         "Settings › General › Updates: the build is configured without a site")
            : updatesText("Orvane Velm asks ") + siteName +
                  updatesText(" once a day whether there is a new version. The request contains nothing about "
                             "you or this computer.");
    auto* group = new OVGroup(updatesText("Updates", "Settings › General: section header"), footer, nullptr, this);
    layout->addWidget(group);
    auto* toggleRow = new OVToggleRow(updatesText("Check for updates automatically"), std::nullopt);
    toggle_ = toggleRow->toggle();
    group->addRow(toggleRow);

    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    status_ = new OVText(QString(), 13, QFont::Normal, OVColors::secondaryText);
    spinner_ = new QProgressBar;
    // An empty range turns the bar into a busy indicator, as the progress of a check is unknown.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(48, 8);
    checkNow_ = new OVButton(updatesText("Check Now"));
    updateNow_ = new OVButton(updatesText("Update Now", "Settings › General › Updates: installs the new version"));
    row->addWidget(status_, 0, Qt::AlignVCenter);
    // The stretch keeps the status on the left and the rest on the right. Hidden widgets take no
    // room, so whichever button is visible sits at the right edge.
    row->addStretch(1);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    row->addWidget(checkNow_, 0, Qt::AlignVCenter);
    row->addWidget(updateNow_, 0, Qt::AlignVCenter);
    group->addRow(new OVFreeRow(line));

    // clicked comes from the user alone. setChecked() in showState() does not send it, so
    // following the checker cannot write the setting back.
    QObject::connect(toggle_, &QAbstractButton::clicked, this, [this](bool on) { updates_.setChecksAutomatically(on); });
    QObject::connect(checkNow_, &QAbstractButton::clicked, this, [this] { updates_.check(true); });
    QObject::connect(updateNow_, &QAbstractButton::clicked, this, [this] {
        // The update is read again at the click, since it may have changed after the button
        // appeared. An empty install_ makes the click do nothing.
        if (updates_.available() && install_) install_(*updates_.available());
    });
    // Registered once all widgets exist, because showState() uses every one of them. Which field
    // changed does not matter, as everything is redrawn.
    token_ = updates_.observers().add([this](Updates::Field) { showState(); });
    // The observer hears of later changes only, so the present state has to be shown once by hand.
    showState();
}

UpdateSettingsSection::~UpdateSettingsSection() {
    // The callback holds this object's pointer and would be called on a destroyed section if it
    // stayed registered.
    updates_.observers().remove(token_);
}

QString UpdateSettingsSection::status(const std::string& version,
                                      const std::optional<std::chrono::system_clock::time_point>& lastChecked,
                                      const QLocale& locale) {
    const QString running = QString::fromStdString(version);
    if (!lastChecked)
        return updatesText("Velm %1", "Settings › General › Updates: the running version, before any check").arg(running);
    // The clock's tick differs between standard libraries, while Qt wants milliseconds. The
    // resulting time is local: a check at 14:05 reads "Checked 2:05 PM" in US English.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(lastChecked->time_since_epoch()).count();
    const QTime time = QDateTime::fromMSecsSinceEpoch(ms).time();
    // Both values go into one arg() call, so a percent sign in the version cannot be taken for a
    // placeholder.
    return updatesText("Velm %1 is up to date. Checked %2.").arg(running, locale.toString(time, QLocale::ShortFormat));
}

void UpdateSettingsSection::showState() {
    toggle_->setChecked(updates_.checksAutomatically());
    // A found update takes precedence over the rest: it replaces the running version in the status
    // and hides the spinner even while another check runs.
    const auto& available = updates_.available();
    if (available) {
        status_->setText(updatesText("Velm %1 is available", "Settings › General › Updates")
                             .arg(QString::fromStdString(available->version)));
        status_->setColor(OVColors::text);
    } else {
        status_->setText(status(AppVariant::version(), updates_.lastChecked(), QLocale()));
        status_->setColor(OVColors::secondaryText);
    }
    spinner_->setVisible(!available && updates_.isChecking());
    checkNow_->setVisible(!available);
    // Disabled during a check, so that a second click cannot ask again before the first has ended.
    checkNow_->setEnabled(!updates_.isChecking());
    updateNow_->setVisible(available.has_value());
}

} // namespace velm
