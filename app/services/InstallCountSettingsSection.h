#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QUrl>
#include <QWidget>

#include "app/model/ModelClock.h"
#include "app/services/ServiceSettings.h"

class QLabel;

namespace velm {

class InstallCount;
class OVButton;
class OVSwitch;
class OVText;

// The Privacy page's group: the daily count's switch, what it sends, the installation id with its
// Copy button, and the two site pages that carry the id.
class InstallCountSettingsSection final : public QWidget {
public:
    // How long "Copied" stays after the last click.
    static constexpr std::chrono::milliseconds copiedFor{1500};

    InstallCountSettingsSection(InstallCount& count, std::optional<Site> site, std::function<void(const QUrl&)> openUrl,
                                std::shared_ptr<ModelClock> clock, QWidget* parent = nullptr);
    ~InstallCountSettingsSection() override;

    OVSwitch* toggle() const { return toggle_; }
    QLabel* idText() const { return id_; }
    OVButton* copyButton() const { return copy_; }
    OVButton* reviewButton() const { return review_; }
    OVButton* ideasButton() const { return ideas_; }
    OVText* offNote() const { return offNote_; }

private:
    void copy(const QString& text);
    void showState();

    InstallCount& count_;
    std::optional<Site> site_;
    std::function<void(const QUrl&)> openUrl_;
    std::shared_ptr<ModelClock> clock_;
    OVSwitch* toggle_;
    QLabel* id_;
    OVButton* copy_;
    OVButton* review_;
    OVButton* ideas_;
    OVText* offNote_;
    bool copied_ = false;
    std::unique_ptr<ScheduledWork> copyReset_;
    uint64_t token_ = 0;
};

} // namespace velm
