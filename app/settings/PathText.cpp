#include "app/settings/PathText.h"

#include <QDir>
#include <QFontMetrics>
#include <QResizeEvent>

#include <algorithm>

#include "app/kit/OVColors.h"

namespace velm {

namespace {

constexpr int kMaxWidth = 220;

} // namespace

PathText::PathText(const QString& path, QWidget* parent)
    : OVText(QString(), 13, QFont::Normal, OVColors::secondaryText, parent) {
    setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    setMaximumWidth(kMaxWidth);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setPath(path);
}

void PathText::setPath(const QString& path) {
    path_ = path;
    setToolTip(path);
    updateGeometry();
    elide();
}

QSize PathText::sizeHint() const {
    const QFontMetrics metrics(font());
    return {std::min(metrics.horizontalAdvance(path_) + 1, kMaxWidth), metrics.height()};
}

QSize PathText::minimumSizeHint() const {
    return {0, QFontMetrics(font()).height()};
}

void PathText::resizeEvent(QResizeEvent* event) {
    OVText::resizeEvent(event);
    elide();
}

void PathText::elide() {
    setText(QFontMetrics(font()).elidedText(path_, Qt::ElideMiddle, std::min(width(), kMaxWidth)));
}

QString PathText::abbreviated(const QString& path) {
    const QString home = QDir::homePath();
    if (path == home) return QStringLiteral("~");
    if (path.startsWith(home + QLatin1Char('/'))) return QLatin1Char('~') + path.mid(home.size());
    return path;
}

} // namespace velm
