/*
 * Lays out the bar above a page as one horizontal row and paints its back button. The constructor
 * adds the widgets in reading order: the back button if one is given, the title, a stretch, the
 * close button. It then hands the accessory to setAccessory, which finds its slot by looking up
 * the close button, so the close button has to be in the row by then. The header is the Qt parent
 * of these widgets and keeps plain pointers to those it needs later.
 */
#include "app/kit/OVHeader.h"

#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

#include "app/kit/OVButton.h"
#include "app/kit/OVColors.h"
#include "app/kit/OVFont.h"
#include "app/kit/OVHoverButton.h"
#include "app/kit/OVProbe.h"
#include "app/kit/OVSymbols.h"
#include "app/kit/OVText.h"

namespace velm {

namespace {

constexpr int kChevron = 15;
constexpr int kBackSpacing = 2;

// The back button: a chevron and the title in the accent colour.
class BackButton final : public OVHoverButton {
public:
    explicit BackButton(const QString& title) {
        setText(title);
        setFont(OVFont::system(16));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAccessibleName(title);
    }

    QSize sizeHint() const override {
        // Rounds up so that the Fixed policy does not cut a fractional text width: a title 40.3
        // wide gives 15 + 2 + 40.3 = 57.3, so 58.
        const QFontMetricsF metrics(font());
        return {int(std::ceil(kChevron + kBackSpacing + metrics.horizontalAdvance(text()))),
                int(std::ceil(std::max<double>(kChevron, metrics.height())))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = OVColors::accent(dark());
        p.setOpacity(isDown() ? 0.7 : 1.0);
        OVSymbols::paint(p, QRectF(0, 0, kChevron, height()), QStringLiteral("chevron.left"), kChevron, accent);
        p.setFont(font());
        p.setPen(accent);
        p.drawText(QRectF(kChevron + kBackSpacing, 0, width(), height()),
                   Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }
};

} // namespace

OVHeader::OVHeader(const QString& title, OVChrome chrome, const QString& closeTitle, std::function<void()> onClose,
                   std::optional<OVBack> back, QWidget* accessory, QWidget* parent)
    : QWidget(parent) {
    row_ = new QHBoxLayout(this);
    row_->setSpacing(8);
    // A back button sits 8 further left than the title would.
    const int left = back ? 12 : 20;
    if (chrome == OVChrome::panel) {
        row_->setContentsMargins(left, 12, 14, 8);
        setFixedHeight(51);
    } else {
        row_->setContentsMargins(left, 0, 14, 0);
        setFixedHeight(52);
    }
    if (back) {
        auto* button = new BackButton(back->title);
        button->setParent(this);
        // An empty action stays unconnected, as calling an empty std::function throws. The lambda
        // keeps its own copy because `back` ends with the constructor.
        if (back->action) connect(button, &QAbstractButton::clicked, this, [action = back->action] { action(); });
        ovProbe(button, QStringLiteral("back"));
        row_->addWidget(button);
        back_ = button;
    }
    title_ = new OVText(title, 17, QFont::DemiBold, OVColors::text, this);
    title_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    title_->setAccessibleName(title);
    ovProbe(title_, QStringLiteral("title"));
    row_->addWidget(title_);
    // Between the title and what follows: the row's 8, a spacer of at least 12, and the row's 8 again
    // (the layout puts its spacing between widgets only).
    row_->addSpacing(20);
    // Takes up the spare width, which pushes the accessory and the close button to the end of the
    // row.
    row_->addStretch(1);
    close_ = new OVButton(closeTitle, false, OVButton::Role::normal, this);
    close_->setToolTip(closeTitle);
    if (onClose) connect(close_, &QAbstractButton::clicked, this, [onClose = std::move(onClose)] { onClose(); });
    ovProbe(close_, QStringLiteral("close"));
    row_->addWidget(close_);
    setAccessory(accessory);
}

void OVHeader::setTitle(const QString& title) {
    title_->setText(title);
    // The accessible name was set explicitly, so it would keep the old title if only the text
    // changed.
    title_->setAccessibleName(title);
}

void OVHeader::setAccessory(QWidget* accessory) {
    if (accessory_) {
        row_->removeWidget(accessory_);
        delete accessory_;
    }
    accessory_ = accessory;
    if (!accessory) return;
    accessory->setParent(this);
    row_->insertWidget(row_->indexOf(close_), accessory);
    // Reparenting hides a widget, so it has to be shown again.
    accessory->show();
}

} // namespace velm
