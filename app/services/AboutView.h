#pragma once

#include <functional>

#include <QPainterPath>
#include <QRectF>
#include <QUrl>
#include <QWidget>

#include "app/services/ServiceSettings.h"

namespace platform {
class UserDefaults;
}

class QLabel;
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
        // The store of the maker's lines (copyright, country); none is the standard store.
        const platform::UserDefaults* defaults = nullptr;
    };

    AboutView(Review& review, Actions actions, QWidget* parent = nullptr);
    ~AboutView() override;

    // The version and, in parentheses, the build: "1.4.2 (212)"; "1.0.0" and "1" stand in for
    // missing ones.
    static QString version();
    static QString versionOf(const std::string& version, int64_t build);
    // The copyright line: the maker's setting, else the build year and the maker.
    static QString copyright();
    // Where the application is made, under the copyright; empty (and left out) when the maker gave
    // none.
    static QString countryLine();
    // The copyright line as shown.
    QLabel* copyrightLabel() const { return copyright_; }
    // One feature line: the symbol in the accent colour in a frame 20 wide, then the text.
    static QWidget* feature(const QString& symbol, const QString& text);
    // The five feature lines' symbols, in order.
    static const std::vector<QString>& featureSymbols();

    // The site links row's buttons, in order.
    std::vector<QPushButton*> links() const;
    // The feature lines, in order.
    const std::vector<QWidget*>& features() const { return features_; }
    // The line under the copyright; none when there is no country line.
    QLabel* countryLabel() const { return country_; }

private:
    void showState();
    Review& review_;
    Actions actions_;
    std::vector<QPushButton*> links_;
    std::vector<QWidget*> features_;
    QLabel* copyright_ = nullptr;
    QLabel* country_ = nullptr;
    QPushButton* reviewLink_ = nullptr;
    uint64_t token_ = 0;
};

namespace AppWindows {
QWidget* showAbout(const AboutView::Actions& actions);
}

} // namespace velm
