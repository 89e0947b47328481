/*
 * Builds a group from top to bottom in its constructor: an optional header line, the box, an
 * optional footer. The parts are fixed from then on, and only rows can be added later, which go
 * straight to the box. The box is made in every case, so addRow works as soon as the group exists.
 */
#include "app/kit/OVGroup.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/kit/OVBox.h"
#include "app/kit/OVColors.h"
#include "app/kit/OVProbe.h"
#include "app/kit/OVText.h"

namespace velm {

OVGroup::OVGroup(const std::optional<QString>& title, const std::optional<QString>& footer, QWidget* accessory,
                 QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (title || accessory) {
        auto* header = new QHBoxLayout;
        header->setContentsMargins(2, 0, 2, 0);
        header->setSpacing(8);
        if (title) {
            auto* titleText = new OVText(*title, 13, QFont::DemiBold, OVColors::text, this);
            // The title keeps its own width, so the spare width goes to the stretch after it.
            titleText->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            titleText->setAccessibleName(*title);
            ovProbe(titleText, QStringLiteral("groupTitle"));
            header->addWidget(titleText);
        }
        // The stretch is added even without a title, which keeps a lone accessory at the trailing
        // end.
        header->addStretch(1);
        if (accessory) {
            // The holder gives the accessory a frame that can be probed whatever widget it is, and
            // as its parent it takes over its ownership.
            auto* holder = new QWidget(this);
            auto* row = new QHBoxLayout(holder);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(8);
            accessory->setParent(holder);
            row->addWidget(accessory);
            ovProbe(holder, QStringLiteral("groupAccessory"));
            header->addWidget(holder);
        }
        layout->addLayout(header);
    }
    box_ = new OVBox(this);
    layout->addWidget(box_);
    if (footer) {
        auto* footerText = ovSecondary(*footer, 12.5, this);
        // The same 2 as in the header, so that title and footer line up.
        footerText->setContentsMargins(2, 0, 2, 0);
        layout->addWidget(footerText);
    }
}

void OVGroup::addRow(QWidget* row) {
    box_->addRow(row);
}

} // namespace velm
