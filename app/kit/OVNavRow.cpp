/*
 * Draws a section's row in two forms, for the sidebar and for the narrow list. In both, the symbol
 * and title are painted, while the attention dot is a child widget that has to be moved by hand
 * when the row changes. For the sidebar row, placeDot and paintEvent both work out the title's
 * space through titleRoom, so the dot stays next to the title as drawn; a change to one must be
 * matched in the other.
 */
#include "app/kit/OVNavRow.h"

#include <QPainter>

#include <cmath>

#include "app/kit/OVAccessible.h"
#include "app/kit/OVColors.h"
#include "app/kit/OVFont.h"
#include "app/kit/OVProbe.h"
#include "app/kit/OVSymbols.h"

namespace velm {

namespace {

constexpr int kNavHeight = 32;
constexpr int kNavInset = 8;
constexpr int kNavSymbolFrame = 17;
constexpr int kNavSpacing = 8;
constexpr double kNavRadius = 8;

constexpr int kListHeight = 48;
constexpr int kListSymbolFrame = 20;
constexpr int kListSpacing = 10;
constexpr int kNavChevron = 13;

void describeAttention(QWidget* row, const std::optional<OVAttention>& attention) {
    if (attention)
        if (const auto value = attention->accessibilityValue()) OVAccessible::setValue(row, *value);
}

} // namespace

OVNavRow::OVNavRow(const QString& title, const QString& symbol, const std::optional<OVAttention>& attention,
                   QWidget* parent)
    : OVHoverButton(parent), symbol_(symbol) {
    setText(title);
    setFont(OVFont::system(14));
    setFixedHeight(kNavHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Replaces the Tab focus that OVHoverButton sets.
    setFocusPolicy(Qt::NoFocus);
    OVAccessible::describe(this, QAccessible::Button);
    describeAttention(this, attention);
    if (attention) dot_ = new OVAttentionDot(*attention, this);
    ovProbe(this, QStringLiteral("nav"));
    placeDot();
}

void OVNavRow::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    QFont f = font();
    f.setWeight(selected ? QFont::DemiBold : QFont::Normal);
    setFont(f);
    OVAccessible::setSelected(this, selected);
    // Semibold changes the title's width, so the dot has to move with it.
    placeDot();
    update();
}

QColor OVNavRow::fillColor() const {
    // Tested before hover, so a selected row keeps its fill under the pointer.
    if (selected_) {
        QColor c = OVColors::accent(dark());
        c.setAlphaF(0.16f);
        return c;
    }
    if (hovered()) return OVColors::hover(dark());
    return Qt::transparent;
}

QSize OVNavRow::sizeHint() const {
    const double title = OVFont::width(text(), font());
    // A dot adds 8 - 2 + 7 = 13, the gap and its own width. A title 40.2 wide with a dot gives 8 +
    // 17 + 8 + 40.2 + 13 = 86.2, so 87.
    return {int(std::ceil(2 * kNavInset + kNavSymbolFrame + kNavSpacing + title + (dot_ ? kNavSpacing - 2 + 7 : 0))),
            kNavHeight};
}

void OVNavRow::resizeEvent(QResizeEvent* event) {
    OVHoverButton::resizeEvent(event);
    placeDot();
}

// The width left for the title once the dot's 13 is taken off, never below 0 in a row too narrow
// for both.
static double titleRoom(double available, bool withDot) {
    return std::max(0.0, available - (withDot ? kNavSpacing - 2 + 7 : 0));
}

// Puts the dot 6 after the title, or after its room when the title is cut. In a row 180 wide the
// title starts at 33 and has 180 - 8 - 33 - 13 = 126, so a longer one puts the dot at 165 and its
// end at 172, exactly the inset from the edge.
void OVNavRow::placeDot() {
    if (!dot_) return;
    const double left = kNavInset + kNavSymbolFrame + kNavSpacing;
    const double room = titleRoom(width() - kNavInset - left, true);
    const double title = std::min(OVFont::width(text(), font()), room);
    dot_->move(int(std::round(left + title + kNavSpacing - 2)), (kNavHeight - 7) / 2);
}

void OVNavRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool d = dark();
    p.setPen(Qt::NoPen);
    p.setBrush(fillColor());
    p.drawRoundedRect(QRectF(rect()), kNavRadius, kNavRadius);
    OVSymbols::paint(p, QRectF(kNavInset, (kNavHeight - kNavSymbolFrame) / 2.0, kNavSymbolFrame, kNavSymbolFrame),
                     symbol_, 14, OVColors::accent(d));
    const double left = kNavInset + kNavSymbolFrame + kNavSpacing;
    const double room = titleRoom(width() - kNavInset - left, dot_ != nullptr);
    p.setFont(font());
    p.setPen(OVColors::text(d));
    p.drawText(QRectF(left, 0, room, kNavHeight), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, room));
}

OVListRow::OVListRow(const QString& title, const QString& symbol, const std::optional<OVAttention>& attention,
                     QWidget* parent)
    : OVHoverButton(parent), symbol_(symbol) {
    setText(title);
    setFont(OVFont::system(16));
    setMinimumHeight(kListHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    OVAccessible::describe(this, QAccessible::Button);
    describeAttention(this, attention);
    if (attention) dot_ = new OVAttentionDot(*attention, this);
    ovProbe(this, QStringLiteral("listRow"));
}

QSize OVListRow::sizeHint() const {
    const double title = OVFont::width(text(), font());
    return {int(std::ceil(kListSymbolFrame + kListSpacing + title + kListSpacing + 8 + kNavChevron)), kListHeight};
}

void OVListRow::resizeEvent(QResizeEvent* event) {
    OVHoverButton::resizeEvent(event);
    if (dot_) {
        const double title = OVFont::width(text(), font());
        // The dot starts 10 - 4 = 6 after the title's full width: a title 50 wide puts it at 86.
        dot_->move(int(std::round(kListSymbolFrame + kListSpacing + title + kListSpacing - 4)), (height() - 7) / 2);
    }
}

void OVListRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool d = dark();
    OVSymbols::paint(p, QRectF(0, 0, kListSymbolFrame, height()), symbol_, 15, OVColors::accent(d));
    const QRectF chevron(width() - kNavChevron - 2, 0, kNavChevron + 2, height());
    OVSymbols::paint(p, chevron, QStringLiteral("chevron.right"), kNavChevron, OVColors::secondaryText(d));
    p.setFont(font());
    p.setPen(OVColors::text(d));
    const double left = kListSymbolFrame + kListSpacing;
    // At 200 wide the chevron's frame starts at 185, so the title gets 185 - 8 - 30 = 147; the
    // clamp keeps a very narrow row from a negative width.
    p.drawText(QRectF(left, 0, std::max(0.0, chevron.left() - 8 - left), height()),
               Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

} // namespace velm
