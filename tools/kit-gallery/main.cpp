// The view kit's gallery: a window shell of three sections, a page of every kind of row, and the
// About page, in the light or the dark look. For looking at the kit, not shipped.
//   kit-gallery [--dark] [--narrow] [--section general|rows|about]

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/kit/OVAboutPage.h"
#include "app/kit/OVButton.h"
#include "app/kit/OVColors.h"
#include "app/kit/OVGroup.h"
#include "app/kit/OVLinkRow.h"
#include "app/kit/OVPage.h"
#include "app/kit/OVRow.h"
#include "app/kit/OVSearchField.h"
#include "app/kit/OVShell.h"
#include "app/kit/OVSwitch.h"
#include "app/kit/OVWindow.h"
#include "app/shell/AppearanceLook.h"
#include "app/shell/SymbolIcons.h"
#include "app/shell/VelmChrome.h"

using namespace velm;

namespace {

// Each call builds a fresh page from parentless widgets and returns it as a raw pointer, so the
// caller has to give it an owner. No handler is connected here to the button or the toggles.
QWidget* generalPage() {
    auto* page = new OVPage;
    auto* look = new OVGroup(QStringLiteral("Appearance"),
                             QStringLiteral("The look follows the desktop unless you choose one here. A change "
                                            "takes effect in every window at once."));
    look->addRow(new OVRow(QStringLiteral("Theme"), std::nullopt, new OVButton(QStringLiteral("System"))));
    look->addRow(new OVToggleRow(QStringLiteral("Show the tab strip on top"), std::nullopt));
    page->addPart(look);
    auto* start = new OVGroup(QStringLiteral("Start"));
    start->addRow(new OVToggleRow(QStringLiteral("Open the last workspaces again"),
                                  QStringLiteral("Agents resume their conversations.")));
    page->addPart(start);
    return page;
}

// Besides being the page for the key "rows", this is what the builder in main returns for a key it
// doesn't compare, so it must not rely on which key was asked for.
QWidget* rowsPage() {
    auto* page = new OVPage;
    auto* rows = new OVGroup(QStringLiteral("Every row"), std::nullopt, new OVButton(QStringLiteral("Reset")));
    rows->addRow(new OVRow(QStringLiteral("Label row"), std::nullopt, new QLabel(QStringLiteral("value"))));
    rows->addRow(new OVRow(QStringLiteral("With a sub text and a primary button"),
                           QStringLiteral("The sub text is smaller and in the secondary colour."),
                           new OVButton(QStringLiteral("Apply"), true)));
    // The row is kept in a variable because its state is set through the switch that toggle()
    // returns, not through the constructor. The next row is left at its default, and the disabled
    // one is set up the same way as this one.
    auto* on = new OVToggleRow(QStringLiteral("A switch that is on"), std::nullopt);
    on->toggle()->setChecked(true);
    rows->addRow(on);
    rows->addRow(new OVToggleRow(QStringLiteral("A switch that is off"), std::nullopt));
    auto* disabled = new OVToggleRow(QStringLiteral("A disabled switch"), std::nullopt);
    disabled->toggle()->setEnabled(false);
    rows->addRow(disabled);
    rows->addRow(new OVFreeRow(new OVSearchField(QStringLiteral("Search"), {})));
    rows->addRow(new OVLinkRow(QStringLiteral("A link row with a symbol"), QStringLiteral("arrow.up.right"), {}));
    rows->addRow(new OVLinkRow(QStringLiteral("A link row without one"), QString(), {}));
    page->addPart(rows);

    auto* buttons = new OVGroup(QStringLiteral("Buttons"),
                                QStringLiteral("A long footer wraps to as many lines as it needs at every width of "
                                               "the window, and the group below moves down to make room for it."));
    // A free row is given one widget, so the four buttons share a plain container. Passing it to
    // the layout's constructor installs the layout there, and addWidget then makes each button a
    // child of the container.
    auto* strip = new QWidget;
    auto* line = new QHBoxLayout(strip);
    // Without this the style's default layout margins would inset the buttons.
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(new OVButton(QStringLiteral("Primary"), true));
    line->addWidget(new OVButton(QStringLiteral("Plain")));
    line->addWidget(new OVButton(QStringLiteral("Delete"), false, OVButton::Role::destructive));
    auto* off = new OVButton(QStringLiteral("Disabled"), true);
    off->setEnabled(false);
    line->addWidget(off);
    // The stretch takes the width left over, so the buttons stay together at the leading edge
    // instead of spreading across the row.
    line->addStretch(1);
    buttons->addRow(new OVFreeRow(strip));
    page->addPart(buttons);
    // Covers the optional parts: a group given no title, holding a row with no sub text and a null
    // trailing widget.
    auto* empty = new OVGroup(std::nullopt);
    empty->addRow(new OVRow(QStringLiteral("A group without a title"), std::nullopt, nullptr));
    page->addPart(empty);
    return page;
}

QWidget* aboutPage(bool dark) {
    OVAboutContent c;
    c.icon = QIcon(QStringLiteral(":/orvane-velm.svg")).pixmap(168, 168);
    c.name = QStringLiteral("Velm");
    c.versionLine = QStringLiteral("Version 0.1.0");
    c.description = QStringLiteral(
        "A terminal with two levels of tabs. Workspaces hold session tabs, and each tab holds one terminal or "
        "panes side by side. Shells, SSH, file transfer and the Claude and ChatGPT command line tools, and "
        "everything opens again where you left it.");
    c.linksTitle = QStringLiteral("Links");
    // The entries vary which optional fields are filled: the first two have a symbol name but no
    // leading text, the third has leading text but no symbol, the last has neither. The ids are
    // random and new on each call, so nothing may store one to find a link again later.
    c.links = {
        {QUuid::createUuid(), std::nullopt, QStringLiteral("example.org"), QStringLiteral("arrow.up.right"), {}},
        {QUuid::createUuid(), std::nullopt, QStringLiteral("What's New"), QStringLiteral("arrow.up.right"), {}},
        {QUuid::createUuid(), QStringLiteral("Source code"), QStringLiteral("example.org/velm"), std::nullopt, {}},
        {QUuid::createUuid(), std::nullopt, QStringLiteral("Acknowledgements"), std::nullopt, {}},
    };
    c.privacyTitle = QStringLiteral("Privacy");
    c.privacyHeadline = QStringLiteral("Free for everyone, no account, no ads.");
    c.privacyText = QStringLiteral(
        "Your terminals run on this computer, and the layout of your workspaces is kept on this computer.");
    c.privacyLink = OVAboutLink{QUuid::createUuid(), std::nullopt, QStringLiteral("Privacy Policy"),
                                QStringLiteral("arrow.up.right"), {}};
    c.legal = {QStringLiteral("A legal notice line."), QStringLiteral("Made in one place on this planet.")};
    (void)dark;
    return new OVAboutPage(c);
}

} // namespace

int main(int argc, char** argv) {
    // Has to come before any widget or pixmap is made. It also removes the options Qt itself
    // handles, which is why the flags below are read from app.arguments() and not from argv.
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool dark = args.contains(QStringLiteral("--dark"));
    // Set before the shell and its pages are built. Without --dark the light look is asked for
    // explicitly.
    Appearances::apply(dark ? Appearance::dark : Appearance::light);
    VelmLook::installInKit();
    QString section = QStringLiteral("rows");
    // The value is taken only if an argument follows the flag. With "kit-gallery --section about",
    // at is 1 and 2 < 3, so args[2] is used; with a bare "--section" at the end, 2 < 2 fails and
    // "rows" stays. The text isn't compared with the section keys here.
    if (const int at = args.indexOf(QStringLiteral("--section")); at >= 0 && at + 1 < args.size())
        section = args[at + 1];

    // Declared before the window, so it's destroyed after the window and the shell inside it.
    OVSelection selection(section);
    OVFooter footer;
    footer.linkTitle = QStringLiteral("Buy Me a Coffee…");
    footer.linkURL = QUrl(QStringLiteral("https://example.org/coffee"));
    // The tint is worked out once, from the look chosen at start.
    footer.linkIcon = QIcon(symbolPixmap("sparkle", 16, OVColors::accent(dark)));
    footer.appName = QStringLiteral("Orvane Velm");
    footer.version = QStringLiteral("0.1.0");
    footer.appIcon = [](bool) { return QIcon(QStringLiteral(":/orvane-velm.svg")).pixmap(32, 32); };

    OVWindow window;
    window.setWindowTitle(QStringLiteral("Kit gallery"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The first field is the key the builder below compares. A new section needs an entry here and
    // a branch there, or it gets the rows page.
    std::vector<OVSection> sections = {
        {QStringLiteral("general"), QStringLiteral("General"), QStringLiteral("gearshape"), std::nullopt},
        {QStringLiteral("rows"), QStringLiteral("Rows"), QStringLiteral("square.stack.3d.up"),
         OVAttention{QStringLiteral("Something here wants a look"), std::nullopt}},
        {QStringLiteral("about"), QStringLiteral("About"), QStringLiteral("info.circle.fill"), std::nullopt},
    };
    // The close callback holds a reference to the window, which stays valid because the window
    // becomes the shell's parent and outlives it.
    auto* shell = new OVShell(
        sections, selection, OVChrome::window, QStringLiteral("Close"), QStringLiteral("Settings"), footer,
        [&window] { window.close(); },
        [dark](const OVSection& s) -> QWidget* {
            if (s.key == QStringLiteral("general")) return generalPage();
            if (s.key == QStringLiteral("about")) return aboutPage(dark);
            return rowsPage();
        });
    // The same flag also picks the window's width below, 480 instead of 900, so the shell's
    // setting and its real width change together.
    shell->setNarrow(args.contains(QStringLiteral("--narrow")));
    // Makes the shell a child of the window, which deletes it when main returns.
    layout->addWidget(shell);
    window.resize(args.contains(QStringLiteral("--narrow")) ? 480 : 900, 680);
    window.show();
    return app.exec();
}
