#include "app/kit/OVPage.h"

#include <QVBoxLayout>

namespace velm {

OVPage::OVPage(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QString());
    content_ = new QWidget;
    layout_ = new QVBoxLayout(content_);
    layout_->setContentsMargins(20, 6, 14, 18);
    layout_->setSpacing(18);
    layout_->addStretch(1);
    setWidget(content_);
    // The scroll area fills the widget it is given; the page shows the window's background.
    content_->setAutoFillBackground(false);
}

void OVPage::addPart(QWidget* part) {
    // Parts go above the closing stretch, which keeps them at the top of a tall page.
    layout_->insertWidget(layout_->count() - 1, part);
}

} // namespace velm
