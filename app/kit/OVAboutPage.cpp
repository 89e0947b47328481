/*
 * Builds the page once, in the constructor, from the caller's content: each part is made, filled
 * and passed to addPart in the order it appears from top to bottom. The file-local helpers build
 * the header and turn one link into a row. The page has no fields and no setters of its own, so
 * changed texts need a new page.
 */
#include "app/kit/OVAboutPage.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/kit/OVFont.h"
#include "app/kit/OVGroup.h"
#include "app/kit/OVLinkRow.h"
#include "app/kit/OVProbe.h"
#include "app/kit/OVRow.h"
#include "app/kit/OVText.h"

namespace velm {

namespace {

constexpr int kIcon = 84;
constexpr int kDescriptionWidth = 440;

QWidget* header(const OVAboutContent& content, QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(16);
    auto* icon = new QLabel(header);
    icon->setFixedSize(kIcon, kIcon);
    // The pixmap is stretched to fill the fixed square, so an icon that is not square comes out
    // distorted.
    icon->setScaledContents(true);
    icon->setPixmap(content.icon);
    icon->setAccessibleName(QString());
    ovProbe(icon, QStringLiteral("aboutIcon"));
    row->addWidget(icon, 0, Qt::AlignTop | Qt::AlignLeading);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(0);
    lines->setContentsMargins(0, 0, 0, 0);
    auto* name = new OVText(content.name, 22, QFont::Bold, OVColors::text, header);
    QFont nameFont = name->font();
    // Absolute spacing does not follow the font size: -0.22 is a hundredth of 22, so a new size
    // needs a new value to keep that ratio.
    nameFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.22);
    name->setFont(nameFont);
    lines->addWidget(name);
    lines->addSpacing(2);
    auto* version = new OVText(content.versionLine, 13, QFont::Normal, OVColors::secondaryText, header);
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    version->setCursor(Qt::IBeamCursor);
    lines->addWidget(version);
    lines->addSpacing(8);
    auto* description = ovSecondary(content.description, 13.5, header);
    // The cap makes a long description wrap into more lines on a wide page, while a narrow page
    // can still squeeze it below 440.
    description->setMaximumWidth(kDescriptionWidth);
    lines->addWidget(description);
    row->addLayout(lines, 1);
    row->addStretch(0);
    return header;
}

QWidget* linkRow(const OVAboutLink& link) {
    // What counts is whether a label is present, not what it holds: a present but empty label
    // still gives the labelled row. That row has no place for the symbol, which is dropped.
    if (link.label) return new OVRow(*link.label, std::nullopt, new OVTextLink(link.title, 13, link.action));
    return new OVLinkRow(link.title, link.symbol.value_or(QString()), link.action);
}

} // namespace

OVAboutPage::OVAboutPage(const OVAboutContent& content, QWidget* extra, QWidget* parent) : OVPage(parent) {
    // The parameter hides the inherited content(), hence the this-> for the parent widget.
    addPart(header(content, this->content()));

    // Added even when there are no links, so the title and an empty box stay on the page.
    auto* links = new OVGroup(content.linksTitle);
    for (const OVAboutLink& link : content.links)
        links->addRow(linkRow(link));
    addPart(links);

    auto* privacy = new OVGroup(content.privacyTitle);
    auto* statement = new QWidget;
    auto* lines = new QVBoxLayout(statement);
    lines->setContentsMargins(0, 8, 0, 8);
    lines->setSpacing(1);
    auto* headline = new OVText(content.privacyHeadline, 15, QFont::Normal, OVColors::text, statement);
    headline->setWrapping();
    lines->addWidget(headline);
    lines->addWidget(ovSecondary(content.privacyText, 12.5, statement));
    // Room for 30 of text plus the 8 above and 8 below set on the layout, 46 in all.
    statement->setMinimumHeight(30 + 16);
    privacy->addRow(statement);
    if (content.privacyLink) {
        // Its label is not shown here: the privacy link is always a link row.
        const OVAboutLink& link = *content.privacyLink;
        privacy->addRow(new OVLinkRow(link.title, link.symbol.value_or(QString()), link.action));
    }
    addPart(privacy);

    if (extra) addPart(extra);

    // Without legal lines the whole part is left out, and the probe then has no "aboutLegal" frame
    // to report.
    if (!content.legal.empty()) {
        auto* legal = new QWidget;
        auto* legalLines = new QVBoxLayout(legal);
        legalLines->setContentsMargins(2, 0, 2, 0);
        legalLines->setSpacing(2);
        for (const QString& line : content.legal) {
            auto* text = new OVText(line, 11, QFont::Normal, OVColors::secondaryText, legal);
            text->setColor(OVColors::secondaryText, 0.85);
            text->setWrapping();
            legalLines->addWidget(text);
        }
        ovProbe(legal, QStringLiteral("aboutLegal"));
        addPart(legal);
    }
}

} // namespace velm
