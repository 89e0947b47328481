/*
 * Paints the two pieces of the sidebar's foot, a clickable link and a line naming the application,
 * both filled from one OVFooter. Each sets its font in the constructor, because sizeHint measures
 * with it. In both, sizeHint and paintEvent build on the same constants, so a change to the layout
 * has to be made in both methods. The icon of the application line is fetched at each paint, so it
 * follows the palette.
 */
#include "app/kit/OVFooter.h"

#include <QDesktopServices>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "app/kit/OVColors.h"
#include "app/kit/OVFont.h"
#include "app/kit/OVProbe.h"

namespace velm {

namespace {

constexpr int kIcon = 16;
constexpr int kSpacing = 6;
// The link's label is padded 8 and the link another 8.
constexpr int kLinkPad = 16;
constexpr int kLinkHeight = 30;
constexpr int kLinePadX = 16;
constexpr int kLinePadTop = 6;
constexpr int kLinePadBottom = 12;

} // namespace

OVCoffeeLink::OVCoffeeLink(const OVFooter& footer, double fontSize, QWidget* parent)
    : OVHoverButton(parent), icon_(footer.linkIcon) {
    setText(footer.linkTitle);
    setFont(OVFont::system(fontSize));
    setToolTip(footer.linkURL.toString());
    setAccessibleName(footer.linkTitle);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The address is copied into the handler, since the footer is only a reference and need not
    // live until the click.
    const QUrl url = footer.linkURL;
    connect(this, &QAbstractButton::clicked, this, [url] { QDesktopServices::openUrl(url); });
    ovProbe(this, QStringLiteral("coffee"));
}

QSize OVCoffeeLink::sizeHint() const {
    const QFontMetricsF metrics(font());
    // The fixed part is 2 * 16 + 16 + 6 = 54, so a title 100 wide asks for 154.
    return {int(std::ceil(2 * kLinkPad + kIcon + kSpacing + metrics.horizontalAdvance(text()))),
            std::max(kLinkHeight, int(std::ceil(metrics.height())))};
}

void OVCoffeeLink::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = OVColors::accent(dark());
    const double top = (height() - kIcon) / 2.0;
    // The icon is a one-colour symbol: it takes the link's colour, as the kit's other symbols take theirs.
    if (QPixmap image = icon_.pixmap(QSize(kIcon, kIcon), devicePixelRatioF()); !image.isNull()) {
        QPainter tint(&image);
        // SourceIn keeps the icon's transparency and replaces its colour, so the fill shows only
        // where the icon has pixels.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(image.rect(), accent);
        // The tinting painter must finish before its pixmap is drawn with the other one.
        tint.end();
        // The source is the whole pixmap in its own pixels: at a device pixel ratio of 2, up to 32
        // by 32 pixels go into the 16 by 16 square and stay sharp.
        p.drawPixmap(QRectF(kLinkPad, top, kIcon, kIcon), image, QRectF(image.rect()));
    }
    QFont f = font();
    f.setUnderline(hovered());
    p.setFont(f);
    p.setPen(accent);
    p.drawText(QRectF(kLinkPad + kIcon + kSpacing, 0, width(), height()),
               Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

OVAppLine::OVAppLine(const OVFooter& footer, double fontSize, QWidget* parent) : QWidget(parent), footer_(footer) {
    setFont(OVFont::system(fontSize));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(footer.appName + QLatin1Char(' ') + footer.version);
}

QSize OVAppLine::sizeHint() const {
    const QFontMetricsF metrics(font());
    // The fixed part is 2 * 16 + 16 + 6 + 6 = 60, with the name and the version added to it.
    const double width = 2 * kLinePadX + kIcon + kSpacing + metrics.horizontalAdvance(footer_.appName) + kSpacing +
                         metrics.horizontalAdvance(footer_.version);
    return {int(std::ceil(width)), kLinePadTop + std::max(kIcon, int(std::ceil(metrics.height()))) + kLinePadBottom};
}

QPixmap OVAppLine::icon() const {
    // Without an icon function the pixmap is null; paintEvent then draws no icon but still leaves
    // its space free.
    return footer_.appIcon ? footer_.appIcon(OVColors::isDark(*this)) : QPixmap();
}

void OVAppLine::changeEvent(QEvent* event) {
    // A new palette may be the other look, with the other icon.
    if (event->type() == QEvent::PaletteChange) update();
    QWidget::changeEvent(event);
}

void OVAppLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const bool dark = OVColors::isDark(*this);
    const QRectF line(kLinePadX, kLinePadTop, width() - 2 * kLinePadX, height() - kLinePadTop - kLinePadBottom);
    // Centred on the line: a widget 34 high has a line from 6 to 22, so the icon's top is at 6.
    const QRectF iconRect(line.left(), line.center().y() - kIcon / 2.0, kIcon, kIcon);
    if (const QPixmap image = icon(); !image.isNull()) {
        QPainterPath clip;
        clip.addRoundedRect(iconRect, 4, 4);
        // The rounded clip is for the icon alone; without the restore it would cut off the texts
        // too.
        p.save();
        p.setClipPath(clip);
        p.drawPixmap(iconRect, image, QRectF(image.rect()));
        p.restore();
    }
    const QFontMetricsF metrics(font());
    p.setFont(font());
    p.setPen(OVColors::secondaryText(dark));
    double x = iconRect.right() + kSpacing;
    p.drawText(QRectF(x, line.top(), width(), line.height()), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
               footer_.appName);
    // The version starts after the measured width of the name, the same sum sizeHint uses.
    x += metrics.horizontalAdvance(footer_.appName) + kSpacing;
    // Set only now, so that the version is fainter than the name, which is already drawn.
    p.setOpacity(0.75);
    p.drawText(QRectF(x, line.top(), width(), line.height()), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
               footer_.version);
}

} // namespace velm
