/*
 * Carries a link's decision through to its end: an allowed URL opens inside the call, one to
 * confirm opens only if its dialog is accepted, and a denied one just gets a dialog with the
 * reason. request is the way in and takes presenter and opener as functions, so both can be
 * replaced. Both dialogs come from warningAlert and number their buttons through addButton;
 * defaultPresenter reads that number back and passes it to the completion. The confirmation names
 * the application by reading the desktop's MIME lists and entry files.
 */
#include "engine/view/TerminalLinkOpening.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFontDatabase>
#include <QGridLayout>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextStream>

#include "platform/dispatch/MainQueue.h"

namespace pallux::TerminalLinkOpening {

namespace {

using Reason = UntrustedTerminalLink::DenialReason;

// The comment is Qt's disambiguation and belongs to the key a translation is looked up by, so
// rewording it can lose a translation.
QString tr(const char* text, const char* comment) {
    return QCoreApplication::translate("TerminalLinkOpening", text, comment);
}

// The value of `key` in `group` of a desktop-entry style file.
std::optional<QString> iniValue(const QString& path, const QString& group, const QString& key) {
    // Reads line by line and stops at the first match. A key with nothing after its "=" gives an
    // empty string, not nullopt, so callers that need a text must test for both.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    QTextStream stream(&file);
    bool inGroup = false;
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // The whole trimmed line must equal the bracketed name; every other header ends the
            // group.
            inGroup = line == QLatin1Char('[') + group + QLatin1Char(']');
            continue;
        }
        if (!inGroup) continue;
        // The first "=" splits the line, so a value may contain more of them. The key is compared
        // whole: "Name[de]=x" does not answer a search for "Name".
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0 && line.left(equals).trimmed() == key) return line.mid(equals + 1).trimmed();
    }
    return std::nullopt;
}

// The desktop entry the user's or the system's mimeapps.list names for a MIME type.
std::optional<QString> defaultDesktopEntry(const QString& mimeType) {
    // The order is the precedence: lists in the configuration directories come before those beside
    // the applications, and the first entry that is found on disk wins.
    QStringList lists =
        QStandardPaths::locateAll(QStandardPaths::GenericConfigLocation, QStringLiteral("mimeapps.list"));
    lists += QStandardPaths::locateAll(QStandardPaths::ApplicationsLocation, QStringLiteral("mimeapps.list"));
    for (const QString& list : lists) {
        const auto entries = iniValue(list, QStringLiteral("Default Applications"), mimeType);
        if (!entries) continue;
        // A value may name several entries and end in a semicolon: "a.desktop;b.desktop;" gives
        // two parts, and the empty third is dropped.
        for (const QString& entry : entries->split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            // locate gives an empty path for an entry that is not installed; the next one is tried
            // then.
            const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, entry);
            if (!path.isEmpty()) return path;
        }
    }
    return std::nullopt;
}

// Gives the key to look for in mimeapps.list: a local file has its own MIME type, while an https
// URL becomes x-scheme-handler/https.
QString mimeTypeOf(const QUrl& url) {
    if (url.isLocalFile()) return QMimeDatabase().mimeTypeForFile(url.toLocalFile()).name();
    return QStringLiteral("x-scheme-handler/") + url.scheme().toLower();
}

// The target gets a plain-text view of its own and stays out of the message texts, which
// QMessageBox may read as rich text. Adding that view to the box's grid also hands its ownership
// to the box.
std::shared_ptr<QMessageBox> warningAlert(const QString& message, const QString& information,
                                          const std::string& displayString) {
    auto alert = std::make_shared<QMessageBox>();
    alert->setIcon(QMessageBox::Warning);
    alert->setText(message);
    alert->setInformativeText(information);
    // The target goes below the texts, across the whole width of the message box's grid.
    if (auto* grid = qobject_cast<QGridLayout*>(alert->layout()))
        grid->addWidget(targetView(displayString), grid->rowCount(), 0, 1, grid->columnCount());
    return alert;
}

} // namespace

QPushButton* addButton(QMessageBox& alert, const QString& text, QMessageBox::ButtonRole role) {
    // Counted before the button is added, so the first gets 1000 and the second 1001.
    const int response = firstButton + int(alert.buttons().size());
    QPushButton* button = alert.addButton(text, role);
    button->setProperty(responseProperty, response);
    return button;
}

void defaultPresenter(std::shared_ptr<QMessageBox> alert, QWidget* window,
                      std::function<void(int)> completion) {
    // A null button answers 0, which is neither firstButton nor secondButton, so a dialog closed
    // without a choice opens nothing.
    const auto answer = [alert, completion](QAbstractButton* clicked) {
        if (completion) completion(clicked ? clicked->property(responseProperty).toInt() : 0);
    };
    if (window) {
        // The window flag has to be given here: setParent without one would turn the box into a
        // plain child inside the window.
        alert->setParent(window, Qt::Sheet);
        alert->setWindowModality(Qt::WindowModal);
        QObject::connect(alert.get(), &QMessageBox::buttonClicked, alert.get(), answer);
        // The box keeps itself alive until it is answered.
        QObject::connect(alert.get(), &QMessageBox::finished, alert.get(),
                         [alert] { alert->setParent(nullptr); });
        alert->open();
        return;
    }
    // exec returns only once the box is closed, so here the completion runs before this function
    // returns; on a window it runs later, from the click.
    alert->exec();
    answer(alert->clickedButton());
}

void openWithDesktop(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

// presentAlert may be empty, but open must be callable, since it is called without a test.
void request(const UntrustedTerminalLink& link, QWidget* window, const AlertPresenter& presentAlert,
             const Opener& open) {
    const auto decision = link.decision();
    if (const auto* allow = std::get_if<UntrustedTerminalLink::Allow>(&decision)) {
        open(allow->url);
        return;
    }
    const AlertPresenter presenter = presentAlert ? presentAlert : AlertPresenter(defaultPresenter);
    // Copied now because the queued closures run after this call, when the link may be gone.
    const std::string shown = link.displayString();
    if (const auto* confirm = std::get_if<UntrustedTerminalLink::Confirm>(&decision)) {
        platform::MainQueue::shared().async([presenter, window, open, url = confirm->url, shown] {
            presenter(confirmationAlert(url, shown), window, [open, url](int response) {
                // Only 1001, the second button added in confirmationAlert, opens the URL; 1000 and
                // 0 leave it closed.
                if (response == secondButton) open(url);
            });
        });
        return;
    }
    // Allow and Confirm have returned above, so the decision must hold Deny; std::get would throw
    // otherwise.
    const Reason reason = std::get<UntrustedTerminalLink::Deny>(decision).reason;
    platform::MainQueue::shared().async(
        [presenter, window, reason, shown] { presenter(blockedAlert(reason, shown), window, [](int) {}); });
}

// Goes from URL to MIME type, from there to a desktop entry, and then to its Name. A miss at any
// step, or an empty Name, falls through to the general text.
std::string applicationName(const QUrl& url) {
    if (const auto entry = defaultDesktopEntry(mimeTypeOf(url)))
        if (const auto name = iniValue(*entry, QStringLiteral("Desktop Entry"), QStringLiteral("Name")))
            if (!name->isEmpty()) return name->toStdString();
    return tr("the default application", "Name used when no application is registered for a link")
        .toStdString();
}

std::shared_ptr<QMessageBox> confirmationAlert(const QUrl& url, const std::string& displayString) {
    const QString name = QString::fromStdString(applicationName(url));
    auto alert = warningAlert(
        tr("Open link from terminal output?", "Title of the alert before a link from terminal output opens"),
        tr("This link will open in %1. Open it only if you trust the destination.",
           "Text of the link confirmation; %1 is the application's name")
            .arg(name),
        displayString);
    // Cancel must be added first: the answers follow the order of adding, and swapping the two
    // would make Cancel the button that opens the link.
    QPushButton* cancel =
        addButton(*alert, tr("Cancel", "Button that keeps a link closed"), QMessageBox::RejectRole);
    QPushButton* openLink =
        addButton(*alert, tr("Open Link", "Button that opens a link"), QMessageBox::AcceptRole);
    // Return cancels: opening takes a deliberate click.
    alert->setDefaultButton(cancel);
    // An auto-default button becomes the default when it gets the focus, and Return would then
    // open the link.
    openLink->setAutoDefault(false);
    return alert;
}

std::string denialText(Reason reason) {
    switch (reason) {
    case Reason::malformedURL:
        return tr("The target is not an absolute URL with a scheme.", "Why a link was blocked").toStdString();
    case Reason::unsafeCharacters:
        return tr("The target contains invisible characters or line breaks.", "Why a link was blocked")
            .toStdString();
    case Reason::invalidWebURL:
        return tr("The web target does not have a valid host.", "Why a link was blocked").toStdString();
    case Reason::inaccessibleFile:
        return tr("The local target does not exist or is not a regular file or directory.",
                  "Why a link was blocked")
            .toStdString();
    case Reason::unsafeFile:
        return tr("This local target can run code.", "Why a link was blocked").toStdString();
    }
    // Reached only by a value outside the listed reasons. The switch has no default, so a compiler
    // can warn when a new reason lacks a text.
    return {};
}

std::shared_ptr<QMessageBox> blockedAlert(Reason reason, const std::string& displayString) {
    auto alert = warningAlert(tr("Link blocked", "Title of the alert when a link was refused"),
                              QString::fromStdString(denialText(reason)), displayString);
    addButton(*alert, tr("OK", "Button that closes the link blocked alert"), QMessageBox::AcceptRole);
    return alert;
}

// Comes back without a parent; warningAlert's grid takes it over.
QWidget* targetView(const std::string& displayString) {
    auto* text = new QPlainTextEdit(QString::fromStdString(displayString));
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->document()->setDocumentMargin(6);
    // The fixed size keeps a long target from stretching the dialog: the text wraps at this width
    // and scrolls vertically beyond this height.
    text->setFixedSize(480, 96);
    return text;
}

} // namespace pallux::TerminalLinkOpening
