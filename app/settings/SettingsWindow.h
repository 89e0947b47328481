#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include "app/kit/OVFooter.h"
#include "app/kit/OVSection.h"
#include "app/settings/SettingsSection.h"
#include "app/settings/SettingsWindowServices.h"

class QVBoxLayout;

namespace velm {

class OVShell;
class OVWindow;

// The settings window's owner: the one window of five pages, made on the first show and kept for
// the whole run. Closing it only hides it; the next show brings back the same window on the same
// page. The selected page lives in memory only, so every launch starts on General.
class SettingsWindow final : public QObject {
public:
    static constexpr int kWidth = 780;
    static constexpr int kHeight = 560;
    static constexpr int kMinimumWidth = 720;
    static constexpr int kMinimumHeight = 460;

    explicit SettingsWindow(SettingsWindowServices services = {});
    ~SettingsWindow() override;

    // The application's one owner. `configureShared` gives it the application's services and must
    // come before the first `shared()`.
    static SettingsWindow& shared();
    static void configureShared(SettingsWindowServices services);

    SettingsSection section() const;
    void setSection(SettingsSection section);
    OVWindow* window() const { return window_.get(); }

    // Opens the window or brings it to the front; with a section, on that page first, without one on
    // the page shown last.
    void show(std::optional<SettingsSection> section = std::nullopt);
    // The window, its frame kept under "Settings" when `autosave` is true.
    std::unique_ptr<OVWindow> makeWindow(bool autosave);

    // "Velm Settings": the window title with the short application name.
    static QString title(const std::string& displayName);
    OVFooter footer() const;
    OVShell* shell() const { return shell_; }
    // The page made for a section; none until the section was first shown.
    QWidget* page(SettingsSection section) const;
    // Builds the About page again, with or without the review link as the review's state says now.
    void reviewSentChanged();

private:
    QWidget* makePage(SettingsSection section);
    void rebuildAbout();
    void saveFrame();

    SettingsWindowServices services_;
    OVSelection selection_;
    std::unique_ptr<OVWindow> window_;
    OVShell* shell_ = nullptr;
    bool autosave_ = false;
    QVBoxLayout* aboutColumn_ = nullptr;
    QWidget* about_ = nullptr;
};

} // namespace velm
