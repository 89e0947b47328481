/*
 * Builds the settings group that turns folder sync on and off and shows its folder and status.
 * Clicks go to the controller or its sync engine, and the answers come back through two observers
 * that both end in `showState`, which redraws everything from the current values. The widget keeps
 * no sync state of its own. The controller is held by reference and used again in the destructor,
 * so it must outlive the widget.
 */
#include "app/settings/SyncSettingsGroup.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/kit/OVButton.h"
#include "app/kit/OVColors.h"
#include "app/kit/OVGroup.h"
#include "app/kit/OVRow.h"
#include "app/kit/OVSwitch.h"
#include "app/kit/OVText.h"
#include "app/settings/PathText.h"
#include "app/settings/SettingsSync.h"
#include "app/settings/SettingsSyncClock.h"
#include "app/settings/SyncSettingsSwitch.h"

namespace velm {

namespace {

// The context has to match the one in the translation catalog; without an entry there, Qt returns
// the English text itself.
QString syncGroupText(const char* text, const char* comment) {
    return QCoreApplication::translate("SettingsSync", text, comment);
}

} // namespace

SyncSettingsGroup::SyncSettingsGroup(SyncSettingsSwitch& control, std::shared_ptr<ModelClock> clock,
                                     std::string locale, QWidget* parent)
    : QWidget(parent), control_(control),
      clock_(clock ? std::move(clock) : std::make_shared<SettingsSyncClock>()), locale_(std::move(locale)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* group = new OVGroup(syncGroupText("Sync Settings", "Settings › General: group title"),
                              syncGroupText("Use a synced folder, for example in Nextcloud, Syncthing or Dropbox, to use "
                                         "the same settings on your other computers. The newest change wins.",
                                         "Settings › General › Sync Settings: explanation"),
                              nullptr, this);
    layout->addWidget(group);

    auto* toggleRow =
        new OVToggleRow(syncGroupText("Keep settings in a folder", "Settings › General › Sync Settings: switch"),
                        std::nullopt);
    toggle_ = toggleRow->toggle();
    group->addRow(toggleRow);

    auto* folderControl = new QWidget;
    auto* folderLine = new QHBoxLayout(folderControl);
    folderLine->setContentsMargins(0, 0, 0, 0);
    folderLine->setSpacing(8);
    folderText_ = new PathText;
    chooseButton_ = new OVButton(syncGroupText("Choose…", "Button: choose a folder"));
    folderLine->addWidget(folderText_, 0, Qt::AlignVCenter);
    folderLine->addWidget(chooseButton_, 0, Qt::AlignVCenter);
    folderRow_ = new OVRow(syncGroupText("Folder", "Settings › General › Sync Settings: the chosen folder"),
                           std::nullopt, folderControl);
    group->addRow(folderRow_);

    auto* statusLine = new QWidget;
    auto* statusLayout = new QHBoxLayout(statusLine);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusText_ = new OVText(QString(), 13, QFont::Normal, OVColors::secondaryText);
    syncNowButton_ =
        new OVButton(syncGroupText("Sync Now", "Settings › General › Sync Settings: read and write the settings now"));
    statusLayout->addWidget(statusText_, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, keeping the status at the left edge and the button at the
    // right.
    statusLayout->addStretch(1);
    statusLayout->addWidget(syncNowButton_, 0, Qt::AlignVCenter);
    statusRow_ = new OVFreeRow(statusLine);
    group->addRow(statusRow_);

    // The switch shows what the controller says, never simply what was clicked.
    QObject::connect(toggle_, &QAbstractButton::clicked, this, [this](bool on) {
        control_.set(on);
        // The click has already flipped the switch by itself, but `set(true)` from off only asks
        // for a folder and leaves the controller at off. Redrawing here puts the knob back even
        // though the controller's value did not change.
        showState();
    });
    // Nothing is redrawn here: the chooser opens on a later turn of the event loop, and its
    // outcome arrives through the observers below.
    QObject::connect(chooseButton_, &QAbstractButton::clicked, this, [this] { control_.changeFolder(); });
    QObject::connect(syncNowButton_, &QAbstractButton::clicked, this, [this] { control_.sync().syncNow(); });
    // Whichever field changed, the whole group is redrawn. The tokens are kept because the
    // destructor needs them to take the callbacks out again.
    switchToken_ = control_.observers().add([this](SyncSettingsSwitchField) { showState(); });
    syncToken_ = control_.sync().observers().add([this](SettingsSyncField) { showState(); });
    // Comes last because `showState` uses the widgets created above, whose pointers have no value
    // before that.
    showState();
}

SyncSettingsGroup::~SyncSettingsGroup() {
    // Both callbacks hold a bare `this`, so they must be gone before the widget is; a later change
    // would otherwise call into a destroyed object.
    control_.observers().remove(switchToken_);
    control_.sync().observers().remove(syncToken_);
}

void SyncSettingsGroup::showState() {
    const bool on = control_.isOn();
    // Only a click reaches the controller; setting the state here just slides the knob.
    if (toggle_->isChecked() != on) toggle_->setChecked(on);
    folderRow_->setVisible(on);
    statusRow_->setVisible(on);
    const SettingsSync& sync = control_.sync();
    folderText_->setPath(sync.folder() ? PathText::abbreviatingHome(QString::fromStdString(*sync.folder())) : QString());
    // The relative date is worked out at this moment and no timer renews it, so it moves on only
    // when something calls `showState` again.
    statusText_->setText(syncStatusText(sync.status(), clock_->now(), locale_));
    statusText_->setColor(syncStatusIsDanger(sync.status()) ? OVColors::Token(OVColors::danger)
                                                            : OVColors::Token(OVColors::secondaryText));
}

void SyncSettingsGroup::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The switch is brought in line first, though `refresh` leaves it alone while a chooser is
    // open. Then the folder's file is read if newer, and the closing `showState` draws the result
    // and a fresh date even if no observer was called.
    control_.refresh();
    control_.sync().readIfNewer(false);
    showState();
}

} // namespace velm
