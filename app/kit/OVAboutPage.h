#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QPixmap>
#include <QUuid>

#include "app/kit/OVPage.h"

namespace velm {

// A link of the About page: with a label it is a labelled row with the link at its right end,
// without one a link row with the title and symbol.
struct OVAboutLink {
    QUuid id = QUuid::createUuid();
    std::optional<QString> label;
    QString title;
    std::optional<QString> symbol;
    std::function<void()> action;
};

// Everything the About page shows; the caller's texts, already translated.
struct OVAboutContent {
    QPixmap icon;
    QString name;
    QString versionLine;
    QString description;
    QString linksTitle;
    std::vector<OVAboutLink> links;
    QString privacyTitle;
    QString privacyHeadline;
    QString privacyText;
    std::optional<OVAboutLink> privacyLink;
    std::vector<QString> legal;
};

// The About page: the icon beside the name, version line and description; the links; the privacy
// group; the caller's extra part; the legal lines.
class OVAboutPage final : public OVPage {
public:
    explicit OVAboutPage(const OVAboutContent& content, QWidget* extra = nullptr, QWidget* parent = nullptr);
};

} // namespace velm
