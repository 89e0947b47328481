#pragma once

#include <functional>

#include <QIcon>
#include <QPixmap>
#include <QUrl>
#include <QWidget>

#include "app/kit/OVHoverButton.h"

namespace velm {

// What a window hands its shell for the foot of the sidebar: a link, and the application's name,
// version and icon (one for dark, one for light).
struct OVFooter {
    QString linkTitle;
    QUrl linkURL;
    QIcon linkIcon;
    QString appName;
    QString version;
    std::function<QPixmap(bool dark)> appIcon;
};

// The footer's link: its 16 pixel icon and title in the accent colour, underlined under the pointer,
// opening the link's address.
class OVCoffeeLink final : public OVHoverButton {
public:
    OVCoffeeLink(const OVFooter& footer, double fontSize, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon icon_;
};

// The line with the application's icon, name and version in the secondary text colour.
class OVAppLine final : public QWidget {
public:
    OVAppLine(const OVFooter& footer, double fontSize, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
    // The icon drawn now: the dark or the light one, after the palette.
    QPixmap icon() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    OVFooter footer_;
};

} // namespace velm
