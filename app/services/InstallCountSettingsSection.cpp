/*
 * Lays out the count's switch, the id with its Copy button and two link buttons, then keeps them
 * in step with an InstallCount that it refers to but does not own. Clicks go to the InstallCount,
 * the clipboard or the openUrl callback. What the widgets show is refreshed in showState, which
 * runs at the end of construction, on a notification from the count and when the Copy label
 * changes. The InstallCount must outlive the section, because the destructor still takes its
 * observer off it.
 */
#include "app/services/InstallCountSettingsSection.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/kit/OVButton.h"
#include "app/kit/OVGroup.h"
#include "app/kit/OVRow.h"
#include "app/kit/OVSwitch.h"
#include "app/kit/OVText.h"
#include "app/services/InstallCount.h"
#include "app/services/Website.h"

namespace velm {

namespace {

// Strings are looked up under the context "InstallCount" rather than the class name, and `comment`
// is part of the lookup. Change either and the translation is no longer found, so the English text
// shows.
QString installCountText(const char* text, const char* comment = nullptr) {
    return QCoreApplication::translate("InstallCount", text, comment);
}

} // namespace

InstallCountSettingsSection::InstallCountSettingsSection(InstallCount& count, std::optional<Site> site,
                                                         std::function<void(const QUrl&)> openUrl,
                                                         std::shared_ptr<ModelClock> clock, QWidget* parent)
    : QWidget(parent), count_(count), site_(std::move(site)), openUrl_(std::move(openUrl)), clock_(std::move(clock)) {
    const QString siteName = site_ ? site_->name : installCountText("the maker's site", "Settings › Privacy: no site is configured");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* group = new OVGroup(std::nullopt, std::nullopt, nullptr, this);
    layout->addWidget(group);

    auto* toggleRow = new OVToggleRow(installCountText("Count this installation"), std::nullopt);
    toggle_ = toggleRow->toggle();
    group->addRow(toggleRow);

    auto* idLine = new QWidget;
    auto* idLayout = new QHBoxLayout(idLine);
    idLayout->setContentsMargins(0, 0, 0, 0);
    idLayout->setSpacing(8);
    id_ = new QLabel;
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(13);
    id_->setFont(mono);
    id_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    copy_ = new OVButton(installCountText("Copy"));
    idLayout->addWidget(id_, 0, Qt::AlignVCenter);
    idLayout->addWidget(copy_, 0, Qt::AlignVCenter);
    group->addRow(new OVRow(installCountText("Installation ID"), std::nullopt, idLine));

    auto* links = new QWidget;
    auto* linksLayout = new QHBoxLayout(links);
    linksLayout->setContentsMargins(0, 0, 0, 0);
    review_ = new OVButton(installCountText("Write a Review on") + QLatin1Char(' ') + siteName);
    ideas_ = new OVButton(installCountText("Suggest a Feature…"));
    linksLayout->addWidget(review_, 0, Qt::AlignVCenter);
    linksLayout->addWidget(ideas_, 0, Qt::AlignVCenter);
    linksLayout->addStretch(1);
    group->addRow(new OVFreeRow(links));

    // The site's name sits between two separately translated pieces, so a translation cannot move
    // it within the sentence.
    layout->addWidget(ovSecondary(
        installCountText("Once a day, Orvane Velm tells") + QLatin1Char(' ') + siteName + QLatin1Char(' ') +
            installCountText("that this installation is in use, with the app version, the Linux kernel version and a number "
                       "made from this computer with a one-way code, so it says nothing about the computer. Nothing "
                       "about you, your terminals or what you type."),
        11));
    layout->addWidget(ovSecondary(installCountText("Use it to write a review on") + QLatin1Char(' ') + siteName +
                                      installCountText(". It stands for this installation only and says nothing about you "
                                                 "or your computer."),
                                  11));
    offNote_ = ovSecondary(installCountText("Reviews on the website need Count this installation turned on."), 11);
    layout->addWidget(offNote_);

    // `clicked` fires for the user's click but not for setChecked, so showState can set the switch
    // without writing the value back through setOn.
    QObject::connect(toggle_, &QAbstractButton::clicked, this, [this](bool on) { count_.setOn(on); });
    QObject::connect(copy_, &QAbstractButton::clicked, this, [this] { copy(id_->text()); });
    QObject::connect(review_, &QAbstractButton::clicked, this, [this] {
        if (site_) openUrl_(InstallPing::reviewPageURL(*site_, id_->text().toStdString(), Website::preferredLocalization()));
    });
    QObject::connect(ideas_, &QAbstractButton::clicked, this, [this] {
        if (site_) openUrl_(InstallPing::ideasURL(*site_, count_.install(), Website::preferredLocalization()));
    });
    review_->setEnabled(site_.has_value());
    ideas_->setEnabled(site_.has_value());
    token_ = count_.observers().add([this](int) { showState(); });
    // Comes after offNote_ has joined the layout: making a widget visible while it has no parent
    // would open it as a window of its own.
    showState();
}

InstallCountSettingsSection::~InstallCountSettingsSection() {
    // The observer holds `this`, so it has to leave the list before the section is gone.
    count_.observers().remove(token_);
}

// The new handle replaces the one from an earlier click and so drops that click's reset: clicks at
// 0 and 1000 ms keep "Copied" until 2500 ms, not 1500. The section owns the handle, so a pending
// reset goes away with it.
void InstallCountSettingsSection::copy(const QString& text) {
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    copied_ = true;
    showState();
    // Each click shows "Copied" for the whole span after it.
    copyReset_ = clock_->after(copiedFor, [this] {
        copied_ = false;
        showState();
    });
}

void InstallCountSettingsSection::showState() {
    toggle_->setChecked(count_.isOn());
    id_->setText(QString::fromStdString(count_.install()));
    copy_->setText(copied_ ? installCountText("Copied") : installCountText("Copy"));
    offNote_->setVisible(!count_.isOn());
}

} // namespace velm
