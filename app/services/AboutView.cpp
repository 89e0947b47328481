/*
 * Builds the About window's content in one constructor, from the icon down to the privacy link,
 * and wires its buttons to the callbacks handed in as actions. Site links need a known site and
 * are disabled without one. The review link follows the review model: the view observes it from
 * the end of construction until destruction and hides the link once a review is sent. The coffee
 * mug outline drawn here is separate from that content.
 */
#include "app/services/AboutView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtMath>

#include "app/kit/OVColors.h"
#include "app/kit/OVSymbols.h"
#include "app/kit/OVText.h"
#include "app/model/AppVariant.h"
#include "app/services/AppWindows.h"
#include "app/services/Review.h"
#include "app/services/ServiceSettings.h"
#include "app/services/Website.h"
#include "platform/defaults/UserDefaults.h"

namespace velm {

namespace {

QString aboutText(const char* text, const char* comment = nullptr) {
    return QCoreApplication::translate("About", text, comment);
}

// An arc drawn as 24 straight segments from `start` through `sweep` degrees (0 right, 90 down).
void arc(QPainterPath& path, QPointF centre, double radius, double start, double sweep, const auto& point) {
    // Counting starts at 1 because the path must already stand at the arc's first point; otherwise
    // the first segment becomes a stray line towards the arc. The last step, i = 24, lands on
    // start + sweep: centre (10.5, 14), radius 5, from 0 through 90 degrees ends at (10.5, 19).
    for (int i = 1; i <= 24; ++i) {
        const double angle = qDegreesToRadians(start + i * sweep / 24);
        path.lineTo(point(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle)));
    }
}

// A link: the title in the accent colour, as wide as its text.
QPushButton* linkButton(const QString& title) {
    auto* button = new QPushButton(title);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: %1; }")
                              .arg(OVColors::accent(OVColors::isDark(QApplication::palette())).name()));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// Registers the defaults on each call, so the lines can be read before other code has prepared the
// standard store.
const platform::UserDefaults& standardSettings() {
    auto& defaults = platform::UserDefaults::standard();
    ServiceSettings::registerDefaults(defaults);
    return defaults;
}

// A symbol in the accent colour, drawn again when the palette turns between light and dark.
class FeatureSymbol final : public QWidget {
public:
    explicit FeatureSymbol(QString symbol) : symbol_(std::move(symbol)) { setFixedSize(20, 18); }
    const QString& symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The accent is looked up at each paint, not kept, which is what lets the symbol follow a
        // palette change.
        OVSymbols::paint(painter, QRectF(rect()), symbol_, 15, OVColors::accent(OVColors::isDark(*this)));
    }

private:
    QString symbol_;
};

} // namespace

QPainterPath CoffeeMug::path(const QRectF& rect) {
    // The shorter side sets the scale, so the mug is never stretched: a 48 by 24 rectangle gives u
    // = 1 and leaves its right half empty.
    const double u = std::min(rect.width(), rect.height()) / 24;
    const auto point = [&](double x, double y) { return QPointF(rect.left() + x * u, rect.top() + y * u); };
    // The arcs' centres are in units; `arc` maps each point it reaches.
    const auto unitArc = [&](QPainterPath& path, double cx, double cy, double radius, double start, double sweep) {
        arc(path, QPointF(cx, cy), radius, start, sweep, point);
    };
    QPainterPath path;
    path.moveTo(point(4.5, 8));
    path.lineTo(point(15.5, 8));
    path.lineTo(point(15.5, 14));
    // Rounds the lower right corner, from (15.5, 14) down to (10.5, 19). The second arc mirrors it
    // from (9.5, 19) up to (4.5, 14), and closing the subpath draws the left wall.
    unitArc(path, 10.5, 14, 5, 0, 90);
    path.lineTo(point(9.5, 19));
    unitArc(path, 9.5, 14, 5, 90, 90);
    path.closeSubpath();

    // The handle is a subpath of its own and stays open. Its half circle runs from (16.8, 9.5) out
    // to x = 19.2 and back to (16.8, 14.3), before the last line returns to the cup.
    path.moveTo(point(15.5, 9.5));
    path.lineTo(point(16.8, 9.5));
    unitArc(path, 16.8, 11.9, 2.4, -90, 180);
    path.lineTo(point(15.2, 14.3));

    // Each lobe of the heart is a half circle, and r is half the length of its diameter, about
    // 1.26. The left one spans (7.9, 13.6) to (10, 12.2), the right one (10, 12.2) to (12.1,
    // 13.6); closing the subpath runs back to the tip at (10, 15.6). The start angles follow from
    // the 2.1 and 1.4 here, so changing these offsets means recomputing the angles.
    const double r = std::sqrt(2.1 * 2.1 + 1.4 * 1.4) / 2;
    path.moveTo(point(10, 15.6));
    path.lineTo(point(7.9, 13.6));
    unitArc(path, 8.95, 12.9, r, 146.30993247402023, 180);
    unitArc(path, 11.05, 12.9, r, 213.69006752597977, 180);
    path.closeSubpath();
    return path;
}

QString AboutView::versionOf(const std::string& version, int64_t build) {
    // The two fallbacks are independent: an empty version with build 212 gives "1.0.0 (212)", and
    // a build of zero or below shows as 1.
    const QString shown = version.empty() ? QStringLiteral("1.0.0") : QString::fromStdString(version);
    return shown + QStringLiteral(" (") + (build > 0 ? QString::number(build) : QStringLiteral("1")) +
           QLatin1Char(')');
}

QString AboutView::version() {
    return versionOf(AppVariant::version(), AppVariant::build());
}

QString AboutView::copyright() {
    return ServiceSettings::copyright(standardSettings());
}

QString AboutView::countryLine() {
    return ServiceSettings::countryLine(standardSettings());
}

const std::vector<QString>& AboutView::featureSymbols() {
    static const std::vector<QString> symbols = {
        QStringLiteral("square.stack.3d.up"), QStringLiteral("rectangle.split.2x1"), QStringLiteral("sparkle"),
        QStringLiteral("network"), QStringLiteral("arrow.counterclockwise")};
    return symbols;
}

// The returned line has no parent, so the caller owns it until it is added to a layout or given a
// parent.
QWidget* AboutView::feature(const QString& symbol, const QString& text) {
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new FeatureSymbol(symbol), 0, Qt::AlignVCenter);
    row->addWidget(new OVText(text, 12, QFont::Normal, OVColors::text), 0, Qt::AlignVCenter);
    // Takes up the spare width, keeping the symbol and text at the left so that lines of different
    // length align.
    row->addStretch(1);
    return line;
}

AboutView::AboutView(Review& review, Actions actions, QWidget* parent)
    : QWidget(parent), review_(review), actions_(std::move(actions)) {
    setFixedWidth(440);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 26, 32, 22);
    column->setSpacing(0);
    // The column's own spacing is 0, so `above` is the whole gap between a widget and the one
    // before it.
    const auto centred = [column](QWidget* widget, int above) {
        column->addSpacing(above);
        column->addWidget(widget, 0, Qt::AlignHCenter);
    };
    auto* icon = new QLabel;
    icon->setPixmap(QApplication::windowIcon().pixmap(128, 128));
    centred(icon, 0);
    centred(new OVText(QString::fromStdString(AppVariant::shortName()), 28, QFont::Bold, OVColors::text), 8);
    auto* versionLine = new OVText(aboutText("Version ") + version(), 12, QFont::Normal, OVColors::secondaryText);
    versionLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    centred(versionLine, 2);
    auto* description = ovSecondary(
        aboutText("A terminal with two levels of tabs. Workspaces hold session tabs, and each tab holds one terminal or "
                   "panes side by side. Shells, SSH, file transfer and the Claude and ChatGPT command line tools, and "
                   "everything opens again where you left it."),
        13);
    description->setAlignment(Qt::AlignHCenter);
    description->setMaximumWidth(340);
    centred(description, 14);
    centred(new OVText(aboutText("Free for everyone, no account, no ads."), 12, QFont::DemiBold, OVColors::text), 10);
    auto* features = new QWidget;
    auto* featureColumn = new QVBoxLayout(features);
    featureColumn->setContentsMargins(0, 0, 0, 0);
    featureColumn->setSpacing(7);
    const char* lines[] = {"Workspaces with session tabs on top or on the left",
                           "Panes side by side or one above the other",
                           "Claude and ChatGPT conversations, new or resumed",
                           "SSH, SCP and SFTP with the system's own OpenSSH",
                           "Everything opens again at the next launch"};
    // Pairs each text with the symbol at the same index. The loop runs over the texts, so a new
    // line here needs a symbol in featureSymbols() as well, or the index runs past its end.
    for (size_t i = 0; i < std::size(lines); ++i) {
        features_.push_back(feature(featureSymbols()[i], aboutText(lines[i])));
        featureColumn->addWidget(features_.back());
    }
    centred(features, 18);

    auto* buttons = new QWidget;
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(10);
    auto* settings = new QPushButton(aboutText("Settings…"));
    auto* acknowledgements = new QPushButton(aboutText("Acknowledgements"));
    buttonRow->addWidget(settings);
    buttonRow->addWidget(acknowledgements);
    connect(settings, &QPushButton::clicked, this, [this] {
        // An action may be left unset, and calling an empty std::function throws, so each click
        // checks first.
        if (actions_.showSettings) actions_.showSettings();
    });
    connect(acknowledgements, &QPushButton::clicked, this, [this] {
        if (actions_.showAcknowledgements) actions_.showAcknowledgements();
    });
    centred(buttons, 20);

    auto* linkRow = new QWidget;
    auto* linkLayout = new QHBoxLayout(linkRow);
    linkLayout->setContentsMargins(0, 0, 0, 0);
    // Narrower than the 18 the row was drawn with: Linux's wider fonts would cut the last link.
    linkLayout->setSpacing(12);
    // Makes the click handler for one page. The site and the opener are looked up at click time
    // through `this`; the site check has to come first because the optional is dereferenced.
    const auto page = [this](Website::Page which) {
        return [this, which] {
            if (actions_.site && actions_.openUrl) actions_.openUrl(Website::url(*actions_.site, which));
        };
    };
    const std::pair<QString, std::function<void()>> entries[] = {
        {actions_.site ? actions_.site->name : aboutText("Website"), page(Website::Page::home)},
        {aboutText("What's New"), page(Website::Page::whatsNew)},
        {aboutText("Help"), page(Website::Page::help)},
        {aboutText("Support"), page(Website::Page::support)},
    };
    for (const auto& [title, run] : entries) {
        QPushButton* link = linkButton(title);
        // The links stay in the row without a site, only disabled, and the first then reads
        // "Website" instead of the site's name.
        link->setEnabled(actions_.site.has_value());
        connect(link, &QPushButton::clicked, this, run);
        linkLayout->addWidget(link);
        links_.push_back(link);
    }
    // Kept out of links_ because its presence depends on the review's state; links() adds it when
    // it applies.
    reviewLink_ = linkButton(aboutText("Write a Review"));
    connect(reviewLink_, &QPushButton::clicked, this, [this] {
        if (actions_.showReview) actions_.showReview();
    });
    linkLayout->addWidget(reviewLink_);
    centred(linkRow, 14);

    auto* legal = new QWidget;
    auto* legalColumn = new QVBoxLayout(legal);
    legalColumn->setContentsMargins(0, 0, 0, 0);
    legalColumn->setSpacing(2);
    // A store passed in is read as it stands: its defaults have to be registered by the caller,
    // while the standard one gets them here. It is used only during construction, so later changes
    // to its lines do not reach the labels.
    const platform::UserDefaults& makerLines = actions_.defaults ? *actions_.defaults : standardSettings();
    auto* copyrightLine = new OVText(ServiceSettings::copyright(makerLines), 11, QFont::Normal, OVColors::secondaryText);
    copyrightLine->setColor(OVColors::secondaryText, 0.85);
    copyright_ = copyrightLine;
    legalColumn->addWidget(copyrightLine, 0, Qt::AlignHCenter);
    if (const QString country = ServiceSettings::countryLine(makerLines); !country.isEmpty()) {
        auto* countryText = new OVText(country, 11, QFont::Normal, OVColors::secondaryText);
        countryText->setColor(OVColors::secondaryText, 0.85);
        country_ = countryText;
        legalColumn->addWidget(country_, 0, Qt::AlignHCenter);
    }
    centred(legal, 18);
    QPushButton* privacy = linkButton(aboutText("Privacy Policy"));
    privacy->setEnabled(actions_.site.has_value());
    connect(privacy, &QPushButton::clicked, this, page(Website::Page::privacy));
    centred(privacy, 6);

    // Comes after reviewLink_ is made, since showState() dereferences it. The direct call that
    // follows sets the first state, as a review may have been sent before this view existed.
    token_ = review_.observers().add([this](Review::Field) { showState(); });
    showState();
}

AboutView::~AboutView() {
    // The callback holds `this` and the review can outlive the view, so a leftover entry would
    // call into a destroyed widget.
    review_.observers().remove(token_);
}

std::vector<QPushButton*> AboutView::links() const {
    std::vector<QPushButton*> out = links_;
    // Asks the model, not the widget's visibility, which would also be false for a view that has
    // not been shown yet.
    if (!review_.reviewSent()) out.push_back(reviewLink_);
    return out;
}

void AboutView::showState() {
    reviewLink_->setVisible(!review_.reviewSent());
}

QWidget* AppWindows::showAbout(const AboutView::Actions& actions) {
    // Keeps the window between calls. While it exists it is shown again instead of remade, so the
    // actions of the call that made it stay in force.
    static QWidget* window = nullptr;
    // The actions are captured by reference, which holds only while this call runs; AboutView
    // takes its own copy when it is made.
    return showKept(window, [&actions] {
        auto* made = new MovableByBackground;
        made->setWindowTitle(aboutText("About ") + QString::fromStdString(AppVariant::shortName()));
        auto* layout = new QVBoxLayout(made);
        layout->setContentsMargins(0, 0, 0, 0);
        // Ties the window to its content's size hint: the user cannot resize it, and it follows
        // when the review link is hidden.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        layout->addWidget(new AboutView(Review::shared(), actions));
        return made;
    });
}

} // namespace velm
