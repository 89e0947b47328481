#pragma once

#include <functional>
#include <optional>

#include <QWidget>

class QHBoxLayout;

namespace velm {

class OVButton;
class OVText;

// How a shell sits in its window: filling a window whose content runs under its title bar, or
// inside a panel. It sets the sidebar's top inset and the header's insets and height.
enum class OVChrome { window, panel };

// A back button of a header: its title and what it does.
struct OVBack {
    QString title;
    std::function<void()> action;
};

// The bar above a page: an optional back button, the title (never shortened), an accessory and the
// close button. 52 high in a window; in a panel 51, with 12 above and 8 below its row.
class OVHeader final : public QWidget {
public:
    OVHeader(const QString& title, OVChrome chrome, const QString& closeTitle, std::function<void()> onClose,
             std::optional<OVBack> back = std::nullopt, QWidget* accessory = nullptr, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    // Puts `accessory` in place of the current one (none for none); the old one is deleted.
    void setAccessory(QWidget* accessory);

    OVText* title() const { return title_; }
    QWidget* backButton() const { return back_; }
    OVButton* closeButton() const { return close_; }

private:
    QHBoxLayout* row_;
    QWidget* back_ = nullptr;
    OVText* title_;
    QWidget* accessory_ = nullptr;
    OVButton* close_;
};

} // namespace velm
