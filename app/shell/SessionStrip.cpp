/*
 * Shows the current session's tabs as a row that shrinks them to fit and scrolls sideways once
 * they can shrink no further. refresh() discards the tab views and builds new ones from the model,
 * then arrange() sizes them with TabRowLayout. Clicks travel from a tab view through the strip to
 * the model, and the strip redraws through the refresh() callback given to watch_. Tab views keep
 * no state worth saving, since a rebuild can replace them at any time.
 */
#include "app/shell/SessionStrip.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "app/shell/AppearanceLook.h"
#include "app/shell/ProfileMenus.h"
#include "app/shell/SymbolIcons.h"
#include "app/shell/VelmChrome.h"

namespace velm {

namespace {

constexpr int kTabHeight = 26;
// sizeHint(), textRect(), resizeEvent() and paintEvent() all lay the tab out from these values, so
// a new element has to be added to each of them alike.
constexpr int kPadding = 10;
constexpr int kGap = 6;
constexpr int kIconSize = 14;
constexpr int kCloseSize = 14;
constexpr double kCorner = 7;
constexpr int kRowInsetX = 8;
constexpr int kRowInsetY = 5;

// "TabStrip" is the context under which translations are looked up; changing it would lose the
// existing ones.
QString tabStripText(const char* text, const char* comment) {
    return QCoreApplication::translate("TabStrip", text, comment);
}

} // namespace

// Ideal widths are rounded up and clamped; if they don't fit, the widest are cut to a common cap.
// With ideals 60, 200, 200, available 312, spacing 6, minimum 40 and maximum 220, the room is 300.
// The 60 is below 300 / 3 = 100 and stays, the other two share 240, and the result is 60, 120,
// 120.
std::vector<double> TabRowLayout::widths(const std::vector<double>& ideal, double available, double spacing,
                                         double minimum, double maximum) {
    if (ideal.empty()) return {};
    std::vector<double> clamped;
    clamped.reserve(ideal.size());
    for (const double w : ideal)
        clamped.push_back(std::min(std::max(minimum, std::ceil(w)), maximum));
    const double n = double(clamped.size());
    const double room = available - spacing * (n - 1);
    if (std::accumulate(clamped.begin(), clamped.end(), 0.0) <= room) return clamped;
    // Tabs narrower than the fair share of what is left keep their width; the rest share it.
    std::vector<double> sorted = clamped;
    std::sort(sorted.begin(), sorted.end());
    double share = minimum;
    double used = 0;
    // Ascending order matters: once one tab reaches the fair share, all later ones do too, so the
    // search can stop there.
    for (size_t j = 0; j < sorted.size(); ++j) {
        const double fair = (room - used) / (n - double(j));
        if (sorted[j] >= fair) {
            share = fair;
            break;
        }
        used += sorted[j];
    }
    // Rounding down keeps the sum within the room. The minimum takes precedence, so with many tabs
    // the result can be wider than the room: ten tabs of at least 40 need 400 even if there is
    // 300.
    const double cap = std::max(minimum, std::floor(share));
    for (double& w : clamped)
        w = std::min(w, cap);
    return clamped;
}

QSizeF TabRowLayout::sizeThatFits(const std::vector<QSizeF>& ideal) const {
    std::vector<double> idealWidths;
    double height = 0;
    for (const auto& size : ideal) {
        idealWidths.push_back(size.width());
        height = std::max(height, size.height());
    }
    const auto fitted = widths(idealWidths);
    // The count is made signed before subtracting, because an unsigned zero minus one would wrap;
    // no tabs gives width 0.
    const double width = spacing * double(std::max<ptrdiff_t>(0, ptrdiff_t(fitted.size()) - 1)) +
                         std::accumulate(fitted.begin(), fitted.end(), 0.0);
    return {width, height};
}

// Bounds supply the origin and the height; the widths are computed again from the ideals, so a
// narrower rectangle doesn't squeeze the tabs. The result has one rectangle per ideal size, in the
// same order.
std::vector<QRectF> TabRowLayout::placeSubviews(const QRectF& bounds,
                                                const std::vector<QSizeF>& ideal) const {
    std::vector<double> idealWidths;
    for (const auto& size : ideal)
        idealWidths.push_back(size.width());
    std::vector<QRectF> placed;
    double x = bounds.left();
    for (const double w : widths(idealWidths)) {
        placed.emplace_back(x, bounds.top(), w, bounds.height());
        x += w + spacing;
    }
    return placed;
}

// The tooltip, accessible name and close icon colour are set once here, so a changed name or
// palette needs a new view.
SessionTabView::SessionTabView(SessionStrip& strip, std::shared_ptr<SessionTab> tab, bool selected,
                               QWidget* parent)
    : QWidget(parent), strip_(strip), tab_(std::move(tab)), selected_(selected) {
    setToolTip(tabHelp(*tab_));
    setAccessibleName(QString::fromStdString(tab_->name()));
    close_ = new QToolButton(this);
    close_->setAutoRaise(true);
    close_->setIcon(
        QIcon(symbolPixmap("xmark", 9, VelmChrome::secondaryLabel(strip_.dark()), devicePixelRatioF())));
    close_->setIconSize(QSize(9, 9));
    close_->setFixedSize(kCloseSize, kCloseSize);
    close_->setToolTip(tabStripText("Close Tab", "Tab strip: the tab's close button"));
    QObject::connect(close_, &QToolButton::clicked, this, [this] { strip_.close(tab_); });
}

// The fixed parts add up to 60, so a name 80 pixels wide asks for a tab of 140.
QSize SessionTabView::sizeHint() const {
    const int text = fontMetrics().horizontalAdvance(QString::fromStdString(tab_->name()));
    return {kPadding + kIconSize + kGap + text + kGap + kCloseSize + kPadding, kTabHeight};
}

// The inverse of sizeHint(): a 140 pixel tab leaves 30 to 110, exactly the 80 of the name. At 60
// or less the width stops at 0 instead of going negative.
QRect SessionTabView::textRect() const {
    const int left = kPadding + kIconSize + kGap;
    const int right = width() - kPadding - kCloseSize - kGap;
    return QRect(left, 0, std::max(0, right - left), height());
}

void SessionTabView::resizeEvent(QResizeEvent*) {
    close_->move(width() - kPadding - kCloseSize, (height() - kCloseSize) / 2);
}

void SessionTabView::paintEvent(QPaintEvent*) {
    const bool dark = strip_.dark();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCorner, kCorner);
    QColor fill = VelmChrome::selectedTab(dark);
    if (!selected_) {
        fill = VelmChrome::quaternaryLabel(dark);
        fill.setAlphaF(fill.alphaF() * 0.5f);
    }
    painter.fillPath(shape, fill);
    if (selected_) {
        // A one-point line inside the shape's border.
        painter.setPen(QPen(VelmChrome::selectedTabEdge(dark), 1));
        // A pen is centred on its path, so half a pixel of inset keeps the whole line inside the
        // widget, and the radius shrinks by the same half to stay parallel to the fill.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCorner - 0.5, kCorner - 0.5);
    }
    const QPixmap icon =
        symbolPixmap(profileSymbol(tab_->profile()), kIconSize, VelmChrome::icon(dark), devicePixelRatioF());
    painter.drawPixmap(kPadding, (height() - kIconSize) / 2, icon);
    const QRect text = textRect();
    painter.setPen(VelmChrome::label(dark));
    painter.drawText(
        text, Qt::AlignLeft | Qt::AlignVCenter,
        fontMetrics().elidedText(QString::fromStdString(tab_->name()), Qt::ElideRight, text.width()));
}

void SessionTabView::mousePressEvent(QMouseEvent* event) {
    // Selecting may rebuild the strip and discard this view. The base call below still has a live
    // object because refresh() defers the deletion.
    if (event->button() == Qt::LeftButton) strip_.select(tab_);
    QWidget::mousePressEvent(event);
}

// The first press of the double click has already selected the tab. The base handler is left out
// because it would call mousePressEvent() and select it again.
void SessionTabView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) strip_.rename(tab_);
}

void SessionTabView::contextMenuEvent(QContextMenuEvent* event) {
    // exec() returns once the menu is dismissed, and the menu is then destroyed here instead of
    // piling up as a child of the strip.
    if (auto menu = strip_.contextMenu(tab_)) menu->exec(event->globalPos());
}

// watch_ is built from the model_ member because the parameter has been moved from, so model_ must
// be declared before watch_.
SessionStrip::SessionStrip(std::shared_ptr<VelmModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), watch_(model_, this, [this] { refresh(); }) {
    setFixedHeight(kHeight);
    scroller_ = new QScrollArea(this);
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->setWidgetResizable(false);
    scroller_->viewport()->setAutoFillBackground(false);
    // Wheel events over the tabs reach the viewport, so the filter has to sit there and not on the
    // scroll area.
    scroller_->viewport()->installEventFilter(this);
    row_ = new QWidget;
    row_->setAutoFillBackground(false);
    scroller_->setWidget(row_);
    refresh();
}

bool SessionStrip::dark() const {
    return Appearances::isDark(palette());
}

void SessionStrip::refresh() {
    for (auto* view : tabs_) {
        // deleteLater() because this can run inside a tab's own mouse or button handler; hiding
        // first takes the old view off the screen until the deletion happens.
        view->hide();
        view->deleteLater();
    }
    tabs_.clear();
    if (const auto& current = model_->current())
        for (const auto& tab : current->tabs()) {
            auto* view = new SessionTabView(*this, tab, tab == current->selected(), row_);
            // A child added to a parent that is already visible stays hidden until it is shown
            // explicitly.
            view->show();
            tabs_.push_back(view);
        }
    arrange();
}

void SessionStrip::arrange() {
    const int w = width();
    // One pixel is left free at the bottom for the divider that paintEvent() draws.
    scroller_->setGeometry(0, 0, w, kHeight - 1);
    TabRowLayout layout;
    layout.available = std::max(0, w - 2 * kRowInsetX);
    std::vector<QSizeF> ideal;
    for (auto* view : tabs_)
        ideal.emplace_back(view->sizeHint());
    const QSizeF size = layout.sizeThatFits(ideal);
    // The row fills the strip at least, and grows beyond it when tabs at their minimum width don't
    // fit; that excess is what can be scrolled.
    row_->resize(std::max(w, int(std::ceil(size.width())) + 2 * kRowInsetX), kHeight - 1);
    const auto placed = layout.placeSubviews(QRectF(kRowInsetX, kRowInsetY, size.width(), kTabHeight), ideal);
    for (size_t i = 0; i < tabs_.size(); ++i)
        tabs_[i]->setGeometry(placed[i].toRect());
}

std::unique_ptr<QMenu> SessionStrip::contextMenu(const std::shared_ptr<SessionTab>& tab) {
    auto menu = std::make_unique<QMenu>(this);
    addTabActions(*menu, model_, tab);
    return menu;
}

void SessionStrip::select(const std::shared_ptr<SessionTab>& tab) {
    model_->select(tab);
}

void SessionStrip::rename(const std::shared_ptr<SessionTab>& tab) {
    // Opens the rename prompt; the tab's name is not changed here.
    model_->setPrompt(Prompt{Prompt::RenameTab{tab}});
}

void SessionStrip::close(const std::shared_ptr<SessionTab>& tab) {
    model_->requestClose(tab);
}

void SessionStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    // The divider along the bottom edge.
    painter.fillRect(QRect(0, height() - 1, width(), 1), VelmChrome::separator(dark()));
}

void SessionStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

void SessionStrip::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Close icons are drawn in a fixed colour when a view is built, so a repaint would not be
    // enough after a palette change.
    if (event->type() == QEvent::PaletteChange) refresh();
}

bool SessionStrip::eventFilter(QObject* watched, QEvent* event) {
    // The row only scrolls sideways: an up-and-down wheel moves it too.
    if (watched == scroller_->viewport() && event->type() == QEvent::Wheel) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        // Pixel deltas are used when the device reports them. Otherwise a usual wheel notch of 120
        // becomes 30 pixels.
        const QPoint delta = wheel->pixelDelta().isNull() ? wheel->angleDelta() / 4 : wheel->pixelDelta();
        const int step = delta.x() != 0 ? delta.x() : delta.y();
        auto* bar = scroller_->horizontalScrollBar();
        // The scroll bar clamps the value to its range, so no check is needed at either end.
        bar->setValue(bar->value() - step);
        // Returning true keeps the scroll area from handling the same wheel event again.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace velm
