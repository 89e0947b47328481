/*
 * Draws a path in the space the widget has and tells layouts how much it wants. setPath() is the
 * one way in: it stores the path, sets the tooltip and asks for new geometry and a repaint. The
 * cut text is worked out again from the current width at each paint, so a resize needs no stored
 * state.
 */
#include "app/settings/PathText.h"

#include <QDir>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "app/kit/OVColors.h"
#include "app/kit/OVFont.h"

namespace velm {

namespace {

constexpr int kMaxWidth = 220;

} // namespace

PathText::PathText(const QString& path, QWidget* parent) : QWidget(parent) {
    setFont(OVFont::system(13));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setPath(path);
}

void PathText::setPath(const QString& path) {
    // A null tooltip marks a widget not yet set up, so the constructor's empty path still goes
    // through.
    if (path == path_ && !toolTip().isNull()) return;
    path_ = path;
    setToolTip(path);
    updateGeometry();
    update();
}

QString PathText::shownText() const {
    return QFontMetricsF(font()).elidedText(path_, Qt::ElideMiddle, width());
}

QSize PathText::sizeHint() const {
    const QFontMetricsF metrics(font());
    const int wide = int(std::ceil(metrics.horizontalAdvance(path_)));
    // One pixel beyond the rounded-up text keeps a path that fits from being cut.
    return {std::min(wide + 1, kMaxWidth), int(std::ceil(metrics.height()))};
}

QSize PathText::minimumSizeHint() const {
    // Layouts may squeeze the text to 60, or less when the whole path is shorter.
    return {std::min(sizeHint().width(), 60), sizeHint().height()};
}

QString PathText::abbreviatingHome(const QString& path) {
    const QString home = QDir::homePath();
    // A home of "/" would make every absolute path look like a home path.
    if (home.isEmpty() || home == QLatin1String("/")) return path;
    if (path == home) return QStringLiteral("~");
    // The slash is required: with home /home/u, /home/u/src gives ~/src while /home/u2 stays
    // whole.
    if (path.startsWith(home + QLatin1Char('/'))) return QLatin1Char('~') + path.mid(home.size());
    return path;
}

void PathText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(OVColors::secondaryText(OVColors::isDark(*this)));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignRight, shownText());
}

} // namespace velm
