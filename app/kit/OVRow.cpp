#include "app/kit/OVRow.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/kit/OVColors.h"
#include "app/kit/OVFont.h"
#include "app/kit/OVSwitch.h"
#include "app/kit/OVText.h"

namespace velm {

namespace {

constexpr int kPadY = 8;
constexpr int kMinHeight = 30;
constexpr int kSpacer = 12;
constexpr int kMaxLabelMin = 160;

// Control texts are 13 pixels in the secondary colour, unless the control sets its own font or
// draws in colours of its own.
void styleControl(QWidget* control) {
    if (!control->testAttribute(Qt::WA_SetFont)) control->setFont(OVFont::system(13));
    QPalette p = control->palette();
    const QColor secondary = OVColors::secondaryText(OVColors::isDark(*control));
    p.setColor(QPalette::WindowText, secondary);
    p.setColor(QPalette::ButtonText, secondary);
    control->setPalette(p);
}

} // namespace

OVRow::OVRow(const QString& label, const std::optional<QString>& sub, QWidget* control, QWidget* parent)
    : QWidget(parent), control_(control) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, kPadY, 0, kPadY);
    row->setSpacing(0);

    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    column->setContentsMargins(0, 0, 0, 0);
    label_ = new OVText(label, 15, QFont::Normal, OVColors::text, this);
    label_->setWrapping();
    label_->setMinimumWidth(labelMinWidth(label));
    // The stretches centre one short line in the row's least height.
    column->addStretch(1);
    column->addWidget(label_);
    if (sub) {
        sub_ = ovSecondary(*sub, 12.5, this);
        column->addWidget(sub_);
    }
    column->addStretch(1);
    auto* columnHolder = new QWidget(this);
    columnHolder->setLayout(column);
    QSizePolicy columnPolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    columnPolicy.setHeightForWidth(true);
    columnHolder->setSizePolicy(columnPolicy);
    columnHolder->setMinimumHeight(kMinHeight);
    row->addWidget(columnHolder, 1, Qt::AlignVCenter);
    row->addSpacing(kSpacer);
    if (control) {
        control->setParent(this);
        styleControl(control);
        // The control is laid out first: it keeps its own size and the label column wraps.
        QSizePolicy policy = control->sizePolicy();
        policy.setHorizontalPolicy(QSizePolicy::Fixed);
        control->setSizePolicy(policy);
        row->addWidget(control, 0, Qt::AlignVCenter);
    }
    setMinimumHeight(kMinHeight + 2 * kPadY);
    setAccessibleName(label);
}

int OVRow::labelMinWidth(const QString& label) {
    const double width = OVFont::width(label, OVFont::system(15));
    return std::min(int(std::ceil(width)) + 1, kMaxLabelMin);
}

OVToggleRow::OVToggleRow(const QString& label, const std::optional<QString>& sub, QWidget* parent)
    : OVRow(label, sub, new OVSwitch(label), parent) {}

OVSwitch* OVToggleRow::toggle() const {
    return static_cast<OVSwitch*>(control());
}

OVFreeRow::OVFreeRow(QWidget* content, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, kPadY, 0, kPadY);
    layout->setSpacing(0);
    content->setParent(this);
    content->setFont(OVFont::system(15));
    content->setMinimumHeight(std::max(content->minimumHeight(), kMinHeight));
    // The content spans the row, so that flexible space in it pushes what follows to the trailing edge.
    layout->addWidget(content, 0, Qt::AlignVCenter);
}

} // namespace velm
