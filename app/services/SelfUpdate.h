#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QUrl>
#include <QWidget>

#include "app/model/ObserverList.h"
#include "app/services/UpdateManifest.h"
#include "platform/update/Updater.h"

class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;

namespace platform {
class UserDefaults;
}

namespace velm {

// What the progress panel shows.
struct SelfUpdatePhase {
    enum class Kind { downloading, preparing, installing, waitingToQuit };
    Kind kind = Kind::preparing;
    // Only while downloading: the part received, none while the size is unknown.
    std::optional<double> fraction;

    static SelfUpdatePhase downloading(std::optional<double> fraction) { return {Kind::downloading, fraction}; }
    bool operator==(const SelfUpdatePhase&) const = default;
};

class SelfUpdateProgress {
public:
    const SelfUpdatePhase& phase() const { return phase_; }
    void setPhase(const SelfUpdatePhase& phase) { observers_.assign(phase_, phase, 0); }
    ObserverList<int>& observers() { return observers_; }

private:
    SelfUpdatePhase phase_;
    ObserverList<int> observers_;
};

// The panel's content: the icon, "Updating Velm", the status line, the bar and the one button the
// phase has.
class SelfUpdateView final : public QWidget {
public:
    SelfUpdateView(SelfUpdateProgress& progress, std::function<void()> cancel, std::function<void()> quit,
                   QWidget* parent = nullptr);
    ~SelfUpdateView() override;

    static QString status(const SelfUpdatePhase& phase);
    QLabel* statusText() const { return status_; }
    QProgressBar* bar() const { return bar_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* restartButton() const { return restart_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showPhase();

    SelfUpdateProgress& progress_;
    QLabel* status_;
    QProgressBar* bar_;
    QPushButton* cancel_;
    QPushButton* restart_;
    uint64_t token_ = 0;
};

struct SelfUpdateServices {
    platform::UserDefaults* defaults = nullptr;
    // The installed tree; empty takes the one the executable runs from.
    std::filesystem::path prefix;
    std::optional<int64_t> build;
    // Quits the application the usual way, then runs `relaunch` once it has saved its layout.
    std::function<void(std::function<void()> relaunch)> requestQuit;
    std::function<void(const QUrl&)> openUrl;
    QString siteName;

    SelfUpdateServices resolved() const;
};

// The updater's user driver: answers its questions for the user, who already chose "Update", shows
// the small progress panel and, when the update fails, offers the manual download of the manifest
// that started it.
class SelfUpdate final : public platform::UpdateUserDriver {
public:
    explicit SelfUpdate(SelfUpdateServices services);
    ~SelfUpdate() override;

    static SelfUpdate& shared();
    // Sets the quit and the browser of the shared driver before its first use.
    static void configureShared(SelfUpdateServices services);

    void install(const UpdateManifest& manifest);
    void show(const SelfUpdatePhase& phase);
    void failed();
    void close();

    SelfUpdateProgress& progress() { return progress_; }
    QWidget* panel() const { return panel_; }
    SelfUpdateView* view() const { return view_; }
    // The manual-download alert while it is open.
    QMessageBox* failureAlert() const { return alert_; }

    void checkStarted(std::function<void()> cancel) override;
    void updateFound(const platform::UpdateItem& item, std::function<void(bool)> reply) override;
    void noUpdateFound(const QString& reason, std::function<void()> acknowledge) override;
    void updaterError(const QString& reason, std::function<void()> acknowledge) override;
    void downloadStarted(std::function<void()> cancel) override;
    void expectedContentLength(uint64_t bytes) override;
    void dataReceived(uint64_t bytes) override;
    void extractionStarted() override;
    void extractionProgress(double fraction) override;
    void readyToInstall(std::function<void(bool)> reply) override;
    void installing(bool applicationTerminated, std::function<void()> retryTerminate) override;
    void installedAndRelaunched(bool relaunched, std::function<void()> acknowledge) override;
    void focus() override;
    void dismiss() override;

private:
    SelfUpdateServices services_;
    SelfUpdateProgress progress_;
    std::unique_ptr<platform::Updater> updater_;
    QWidget* panel_ = nullptr;
    SelfUpdateView* view_ = nullptr;
    QMessageBox* alert_ = nullptr;
    std::optional<QUrl> fallback_;
    std::function<void()> cancellation_;
    std::function<void()> retryQuitting_;
    uint64_t expectedLength_ = 0;
    uint64_t receivedLength_ = 0;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace velm
