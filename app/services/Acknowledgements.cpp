/*
 * Builds the list of bundled open source components and shows it in a window that is made once and
 * then reused. Each component carries the base name of a licence file; its text comes from that
 * file, or failing that from the website address or a fixed sentence. The view reads those texts
 * while it is being built, so a later click on a toggle changes visibility and labels without
 * touching the files. The name in shown_ is the view's one piece of changing state, and
 * showState() brings the blocks into line with it after each change.
 */
#include "app/services/Acknowledgements.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStringDecoder>
#include <QVBoxLayout>

#include "app/kit/OVText.h"
#include "app/services/AppWindows.h"
#include "app/services/ServiceSettings.h"
#include "platform/defaults/UserDefaults.h"

namespace velm {

namespace {

// Looks the text up under the "Acknowledgements" context. The comment takes part in the lookup as
// well as guiding translators, so rewording it at a call detaches the existing translation.
// Without a match the source text comes back.
QString acknowledgementsText(const char* text, const char* comment = nullptr) {
    return QCoreApplication::translate("Acknowledgements", text, comment);
}

} // namespace

// Tries the file, then the website, then the sentence that says there is neither. An empty file
// still counts as found and gives an empty text.
QString Acknowledgements::Component::text(const QString& folder) const {
    QFile in(folder + QLatin1Char('/') + file + QStringLiteral(".txt"));
    if (in.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = in.readAll();
        QStringDecoder decoder(QStringDecoder::Utf8);
        // The decoder's call gives a lazy result, and storing it as a QString is what runs the
        // decoding. With auto here, hasError() would be asked before any byte was looked at.
        const QString decoded = decoder(bytes);
        if (!decoder.hasError()) return decoded;
    }
    if (website.isEmpty())
        return acknowledgementsText("This build names no licence text or website for %1.",
                          "Acknowledgements window: in the licence box of a component the build gives neither for")
            .arg(name);
    return website.toString(QUrl::FullyEncoded);
}

// Registers the defaults before reading, because the other overload takes a const store and leaves
// registration to its caller.
std::vector<Acknowledgements::Component> Acknowledgements::components() {
    auto& defaults = platform::UserDefaults::standard();
    ServiceSettings::registerDefaults(defaults);
    return components(defaults);
}

// The view shows the components in this order, and the tests rely on Pallux at index 0 and zlib at
// index 6. The purposes are translated during the call, so a list built earlier keeps its
// language. The last field is the file's base name: "ICU" is read from ICU.txt in the licences
// folder.
std::vector<Acknowledgements::Component> Acknowledgements::components(const platform::UserDefaults& defaults) {
    return {
        {QStringLiteral("Pallux"), acknowledgementsText("The terminal in every pane", "Acknowledgements: what Pallux is used for"),
         ServiceSettings::projectLicense(defaults), ServiceSettings::projectRepository(defaults).value_or(QUrl()),
         QStringLiteral("Pallux")},
        {QStringLiteral("Qt"), acknowledgementsText("Windows, text and the network", "Acknowledgements: what Qt is used for"),
         QStringLiteral("LGPL-3.0"), QUrl(QStringLiteral("https://www.qt.io/")), QStringLiteral("Qt")},
        {QStringLiteral("ICU"), acknowledgementsText("Unicode text, search and dates", "Acknowledgements: what ICU is used for"),
         QStringLiteral("Unicode License"), QUrl(QStringLiteral("https://icu.unicode.org/")), QStringLiteral("ICU")},
        {QStringLiteral("HarfBuzz"), acknowledgementsText("Shaping text", "Acknowledgements: what HarfBuzz is used for"),
         QStringLiteral("MIT License"), QUrl(QStringLiteral("https://harfbuzz.github.io/")), QStringLiteral("HarfBuzz")},
        {QStringLiteral("libsodium"), acknowledgementsText("Checking the signature of updates", "Acknowledgements: what libsodium is used for"),
         QStringLiteral("ISC License"), QUrl(QStringLiteral("https://libsodium.org/")), QStringLiteral("libsodium")},
        {QStringLiteral("libarchive"), acknowledgementsText("Unpacking updates", "Acknowledgements: what libarchive is used for"),
         QStringLiteral("BSD 2-Clause License"), QUrl(QStringLiteral("https://libarchive.org/")), QStringLiteral("libarchive")},
        {QStringLiteral("zlib"), acknowledgementsText("Compressed pictures and updates", "Acknowledgements: what zlib is used for"),
         QStringLiteral("zlib License"), QUrl(QStringLiteral("https://zlib.net/")), QStringLiteral("zlib")},
    };
}

AcknowledgementsView::AcknowledgementsView(std::vector<Acknowledgements::Component> components, QString licenseFolder,
                                           QWidget* parent)
    : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumSize(560, 360);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    column->addWidget(ovSecondary(acknowledgementsText("Orvane Velm includes this open source software. Thank you to everyone "
                                             "who works on it.",
                                             "Acknowledgements window: first line"),
                                  13));
    // Each block is a header line, the purpose, the licence box and a divider. Names must differ
    // between components, since the open block is found by name: two of the same name would open
    // and close together.
    for (const auto& component : components) {
        auto* block = new QVBoxLayout;
        block->setSpacing(6);
        auto* line = new QHBoxLayout;
        line->addWidget(new OVText(component.name, 13, QFont::DemiBold, OVColors::text));
        line->addWidget(new OVText(component.license, 13, QFont::Normal, OVColors::secondaryText));
        line->addStretch(1);
        auto* website = new QPushButton(acknowledgementsText("Website", "Acknowledgements window: link to a project's website"));
        website->setFlat(true);
        // An address that isWebPage() turns down leaves the button in place but disabled, so it
        // cannot reach openUrl().
        website->setEnabled(ServiceSettings::isWebPage(component.website));
        website->setToolTip(component.website.toString());
        // The address is captured by value because the components vector ends with the
        // constructor, while the click comes later.
        connect(website, &QPushButton::clicked, this, [url = component.website] { QDesktopServices::openUrl(url); });
        auto* toggle = new QPushButton;
        line->addWidget(website);
        line->addWidget(toggle);
        block->addLayout(line);
        block->addWidget(new OVText(component.purpose, 12, QFont::Normal, OVColors::secondaryText));
        // The text is loaded here for every component, including those whose box is never opened.
        auto* box = new QPlainTextEdit(component.text(licenseFolder));
        box->setReadOnly(true);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(11);
        box->setFont(mono);
        box->setMinimumHeight(220);
        block->addWidget(box);
        column->addLayout(block);
        auto* divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        column->addWidget(divider);
        const QString name = component.name;
        // Clicking the open block's toggle closes it. Clicking another replaces the name, which
        // closes the former block too: with "Qt" open, a click on ICU's toggle leaves just ICU
        // open.
        connect(toggle, &QPushButton::clicked, this, [this, name] {
            if (shown_ == name)
                shown_.reset();
            else
                shown_ = name;
            showState();
        });
        // The layouts hand the button and the box to the content widget, which owns them. The
        // block holds plain pointers and must not delete them.
        blocks_.push_back({name, toggle, box});
    }
    column->addStretch(1);
    // The content goes in once its layout is filled, and the scroll area takes ownership of it.
    scroll->setWidget(content);
    // The toggles have no label and the boxes are not hidden until this first call, which starts
    // the view with all licences closed.
    showState();
}

// An empty shown_ equals no name, not even an empty one, so after a reset every box is hidden and
// every toggle offers to show its licence.
void AcknowledgementsView::showState() {
    for (const Block& block : blocks_) {
        const bool open = shown_ == block.name;
        block.toggle->setText(open ? acknowledgementsText("Hide License", "Acknowledgements window: hides the license text")
                                   : acknowledgementsText("Show License", "Acknowledgements window: shows the license text"));
        block.box->setVisible(open);
    }
}

QWidget* AppWindows::showAcknowledgements() {
    // showKept() fills this pointer through a reference on the first call. Later calls find it set
    // and skip the lambda, so the components and their texts are not loaded again.
    static QWidget* window = nullptr;
    return showKept(window, [] {
        auto* made = new QWidget(nullptr, Qt::Window);
        made->setWindowTitle(acknowledgementsText("Acknowledgements"));
        auto* layout = new QVBoxLayout(made);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new AcknowledgementsView(Acknowledgements::components()));
        // An explicit resize marks the window as sized, which makes showKept() keep 620 by 560
        // instead of fitting the window to its content.
        made->resize(620, 560);
        return made;
    });
}

} // namespace velm
