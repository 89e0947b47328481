#pragma once

#include <functional>

#include <QPainterPath>
#include <QRectF>
#include <QUrl>
#include <QWidget>

#include "app/services/ServiceSettings.h"

class QPushButton;

namespace velm {

class Review;

// The small coffee mug of the settings sidebar's coffee link, drawn in units of the shorter side
// divided by 24 from the rectangle's top-left corner: the cup, the open handle and a heart inside.
namespace CoffeeMug {
QPainterPath path(const QRectF& rect);
}

// The About window's content: the icon, name and version, what the application does, the settings
// and acknowledgements buttons, the site's links and the copyright.
class AboutView final : public QWidget {
public:
    struct Actions {
        std::optional<Site> site;
        std::function<void(const QUrl&)> openUrl;
        std::function<void()> showSettings;
        std::function<void()> showAcknowledgements;
        std::function<void()> showReview;
    };

    AboutView(Review& review, Actions actions, QWidget* parent = nullptr);
    ~AboutView() override;

    // The version and, in parentheses, the build: "1.4.2 (212)"; "1.0.0" and "1" stand in for
    // missing ones.
    static QString version();
    static QString versionOf(const std::string& version, int64_t build);
    // The copyright line.
    static QString copyright();

    // The site links row's buttons, in order.
    std::vector<QPushButton*> links() const;

private:
    void showState();
    Review& review_;
    Actions actions_;
    std::vector<QPushButton*> links_;
    QPushButton* reviewLink_ = nullptr;
    uint64_t token_ = 0;
};

namespace AppWindows {
QWidget* showAbout(const AboutView::Actions& actions);
}

} // namespace velm
