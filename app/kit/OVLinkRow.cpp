/*
 * Implements two links on top of the hover button: a full-width row and a plain text link. Both
 * constructors go through makeLink, which stores title and font on the button; sizeHint and
 * paintEvent read them back from there, so measuring and drawing agree. The row shows hover by
 * underlining, while the text link is underlined all the time and fades when pressed.
 */
#include "app/kit/OVLinkRow.h"

#include <QPainter>

#include <cmath>

#include "app/kit/OVAccessible.h"
#include "app/kit/OVColors.h"
#include "app/kit/OVFont.h"
#include "app/kit/OVSymbols.h"

namespace velm {

namespace {

constexpr int kSymbolSize = 11;
constexpr int kLinkSpacing = 8;
constexpr int kPadY = 8;
constexpr int kMinHeight = 30;

// What both kinds of link share: the title, font and pointer, the link role and the action.
void makeLink(OVHoverButton& link, const QString& title, const QFont& font, QSizePolicy::Policy horizontal,
              std::function<void()> action) {
    link.setText(title);
    link.setFont(font);
    link.setCursor(Qt::PointingHandCursor);
    link.setSizePolicy(horizontal, QSizePolicy::Fixed);
    OVAccessible::describe(&link, QAccessible::Link);
    // An empty action is left unconnected, since calling an empty std::function throws.
    if (action) QObject::connect(&link, &QAbstractButton::clicked, &link, [action = std::move(action)] { action(); });
}

} // namespace

OVLinkRow::OVLinkRow(const QString& title, const QString& symbol, std::function<void()> action, QWidget* parent)
    : OVHoverButton(parent), symbol_(symbol) {
    makeLink(*this, title, OVFont::system(15), QSizePolicy::Expanding, std::move(action));
}

QSize OVLinkRow::sizeHint() const {
    const QFontMetricsF metrics(font());
    int width = int(std::ceil(metrics.horizontalAdvance(text())));
    // Adds 8 + 11 + 2 = 21, the same gap and symbol frame that paintEvent takes off.
    if (!symbol_.isEmpty()) width += kLinkSpacing + kSymbolSize + 2;
    return {width, std::max(kMinHeight, int(std::ceil(metrics.height()))) + 2 * kPadY};
}

QSize OVLinkRow::minimumSizeHint() const {
    // A width of 0 lets a layout make the row narrower than its title, which paintEvent then
    // shortens with an ellipsis.
    return {0, sizeHint().height()};
}

void OVLinkRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool d = dark();
    QRectF content = QRectF(rect()).adjusted(0, kPadY, 0, -kPadY);
    if (!symbol_.isEmpty()) {
        // Cuts the symbol off the end first: in a row 200 wide its frame starts at 187 and the
        // title ends at 179.
        const QRectF symbolFrame(content.right() - kSymbolSize - 2, content.top(), kSymbolSize + 2, content.height());
        OVSymbols::paint(p, symbolFrame, symbol_, kSymbolSize, OVColors::secondaryText(d));
        content.setRight(symbolFrame.left() - kLinkSpacing);
    }
    // Underlines a copy, so that painting leaves the widget's own font alone.
    QFont f = font();
    f.setUnderline(hovered());
    p.setFont(f);
    p.setPen(OVColors::accent(d));
    p.drawText(content, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetricsF(f).elidedText(text(), Qt::ElideRight, content.width()));
}

OVTextLink::OVTextLink(const QString& title, double size, std::function<void()> action, QWidget* parent)
    : OVHoverButton(parent) {
    QFont f = OVFont::system(size);
    f.setUnderline(true);
    makeLink(*this, title, f, QSizePolicy::Fixed, std::move(action));
}

QSize OVTextLink::sizeHint() const {
    const QFontMetricsF metrics(font());
    return {int(std::ceil(metrics.horizontalAdvance(text()))), int(std::ceil(metrics.height()))};
}

void OVTextLink::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(OVColors::accent(dark()));
    p.setOpacity(isDown() ? 0.7 : 1.0);
    p.drawText(rect(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

} // namespace velm
