// The road of a clicked link through the host, the link gate and the alerts to the opener, and
// the URL preview the pointer shows while Ctrl is held over an OSC 8 link. Which link is under the
// pointer and which one a click opens is the pointer's (TerminalViewPointer).

#include <QDir>
#include <QFontDatabase>
#include <QLabel>
#include <QRegularExpression>

#include <set>

#include "engine/view/TerminalView.h"
#include "platform/dispatch/MainQueue.h"

namespace pallux {

// ---- The preview

QFont TerminalView::tryUrlFont() {
    // The families are tried in this order and the first installed one wins; with none installed
    // the system's general font is used. Each way the size is 12 pixels, so the preview's height
    // does not depend on which font was found.
    for (const char* family : {"Optima", "Helvetica", "Helvetica Neue"}) {
        if (QFontDatabase::hasFamily(QString::fromLatin1(family))) {
            QFont font(QString::fromLatin1(family));
            font.setPixelSize(12);
            return font;
        }
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(12);
    return font;
}

// The label is made on the first call and reused until removeLinkPreview drops it. Font and colors
// are read only when it is made, so a change of the view's colors shows in the next label, not in
// the current one.
void TerminalView::showLinkPreview(const std::string& text) {
    if (!urlPreview_) {
        auto* label = new QLabel(this);
        label->setFont(tryUrlFont());
        label->setAutoFillBackground(true);
        QPalette colors = label->palette();
        // Inverted: the view's foreground behind its background.
        const FrameColor fg = nativeForegroundColor();
        const FrameColor bg = nativeBackgroundColor();
        colors.setColor(QPalette::Window, QColor::fromRgbF(float(fg.red), float(fg.green), float(fg.blue)));
        colors.setColor(QPalette::WindowText, QColor::fromRgbF(float(bg.red), float(bg.green), float(bg.blue)));
        label->setPalette(colors);
        // The label covers the view's top left corner, and mouse events there must still reach the
        // terminal beneath it.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        urlPreview_ = label;
    }
    urlPreview_->setText(QString::fromStdString(text));
    // The size follows the new text, so this comes after setText; a reused label would otherwise
    // keep the size of the previous link.
    urlPreview_->adjustSize();
    urlPreview_->move(0, 0);
    urlPreview_->show();
    urlPreview_->raise();
}

void TerminalView::removeLinkPreview() {
    // Deletion waits for the event loop, but the pointer is cleared at once, so a preview asked
    // for right afterwards gets a label of its own.
    if (urlPreview_) urlPreview_->deleteLater();
    urlPreview_ = nullptr;
}

// ---- Activation

void TerminalView::activateLink(const ClickedLink& link) {
    const bool isExplicit = link.isExplicit;
    // checkLink reads this setting again, because the host may run the check long after the click.
    if (isExplicit && !enableOsc8Hyperlinks()) return;
    if (!terminalDelegate_) return;
    TerminalLinkRequest request{link.link, link.params, isExplicit, std::nullopt};
    QPointer<TerminalView> self(this);
    TerminalLinkPolicy policy;
    // The host may keep the request beyond the view's life; the check then does nothing and never
    // calls approved.
    policy.check = [self, isExplicit](const std::string& text, std::function<void(const QUrl&)> approved) {
        if (self) self->checkLink(text, isExplicit, std::move(approved));
    };
    policy.open = linkOpener_;
    request.policy = std::move(policy);
    terminalDelegate_->requestOpenLink(*this, request);
}

void TerminalView::checkLink(const std::string& text, bool isExplicit,
                             std::function<void(const QUrl&)> approved) {
    QPointer<TerminalView> self(this);
    // The check takes the terminal lock itself and may call out to the host or an alert, so it
    // must not run inside a section that already holds the lock. It is queued on the main queue
    // and starts again from the top there.
    if (terminal_->terminalLock().isOwnedByCurrentThread()) {
        platform::MainQueue::shared().async([self, text, isExplicit, approved] {
            if (self) self->checkLink(text, isExplicit, approved);
        });
        return;
    }
    if (isExplicit && !enableOsc8Hyperlinks()) return;
    // Only reading the directory happens under the lock; the file lookups and the alert below run
    // without it.
    const auto directory =
        terminal_->terminalLock().withLock([&] { return terminal_->hostCurrentDirectory(); });
    auto base = linkPathBase(directory);
    // With the setting off a local directory is dropped, and a relative path then resolves against
    // the process's working directory. A remote base is kept, because it is what makes
    // defaultLinkURL refuse the path.
    if (!resolvesLinksAgainstShellDirectory_ && base && !base->remote()) base.reset();
    std::string link = text;
    if (!isExplicit && !UntrustedTerminalLink::containsUnsafeCharacters(link) && !hasURLScheme(link))
        if (const auto url = defaultLinkURL(link, base))
            link = url->toString(QUrl::FullyEncoded).toStdString();
    // Asked right before each approval, since the view can close or the setting can change while
    // an alert is open.
    const auto stillAllowed = [self, isExplicit] {
        return self && (!isExplicit || self->enableOsc8Hyperlinks());
    };
    const UntrustedTerminalLink untrusted{link};
    const auto decision = untrusted.decision();
    if (const auto* allow = std::get_if<UntrustedTerminalLink::Allow>(&decision)) {
        if (stillAllowed()) approved(allow->url);
        return;
    }
    const TerminalLinkOpening::Opener whenApproved = [stillAllowed, approved](const QUrl& url) {
        if (stillAllowed()) approved(url);
    };
    TerminalLinkOpening::request(untrusted, window(), alertPresenter_, whenApproved);
}

void TerminalView::requestOpenLinkWithCheckedURL(const TerminalLinkRequest& request,
                                                 TerminalViewDelegate* delegate) {
    const TerminalLinkPolicy policy = request.effectivePolicy();
    const bool delegateIsOwn = delegate == terminalDelegate_;
    QPointer<TerminalView> self(this);
    const auto params = request.params;
    policy.check(request.link, [self, delegate, delegateIsOwn, policy, params](const QUrl& url) {
        // The host is held without ownership: it counts as gone once the view no longer names it.
        if (!self || !delegate || (delegateIsOwn && self->terminalDelegate_ != delegate)) return;
        // The approved URL is kept only for the length of the host's call, so that
        // openLinkFromDelegate can recognize it. The previous value is put back afterwards, which
        // keeps nested requests apart.
        auto saved = std::exchange(self->approvedLinkForDelegate_, TerminalView::ApprovedLink{url, policy.open});
        delegate->requestOpenLink(*self, url.toString(QUrl::FullyEncoded).toStdString(), params);
        // The host may have destroyed the view during the call.
        if (self) self->approvedLinkForDelegate_ = std::move(saved);
    });
}

void TerminalView::openLinkFromDelegate(const std::string& link) {
    const auto& approved = approvedLinkForDelegate_;
    // The comparison uses the same full encoding that was handed to the host. An exact match opens
    // without a second check; a link the host changed takes the default road with its own check.
    if (approved && approved->url.toString(QUrl::FullyEncoded).toStdString() == link) {
        approved->open(approved->url);
        return;
    }
    openDefaultLink(link);
}

void TerminalView::openDefaultLink(const std::string& text) {
    // A request with no policy of its own resolves, checks and opens the link the default way.
    TerminalLinkRequest{text, {}, false, std::nullopt}.openDefault();
}

// ---- Resolution

bool TerminalView::hasURLScheme(std::string_view link) {
    const QString text = QString::fromUtf8(link.data(), qsizetype(link.size()));
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.scheme().isEmpty()) return false;
    // These schemes are followed by bare digits, so tel:123 would otherwise be taken for a file
    // name with a line number.
    static const std::set<QString> numericSchemes = {
        QStringLiteral("tel"),      QStringLiteral("sms"),
        QStringLiteral("facetime"), QStringLiteral("facetime-audio"),
        QStringLiteral("callto"),   QStringLiteral("fax")};
    if (numericSchemes.count(url.scheme().toLower())) return true;
    static const QRegularExpression nameAndNumbers(QStringLiteral("^[^:/]+:[0-9]+(?::[0-9]+)?$"));
    return !nameAndNumbers.match(text).hasMatch();
}

std::optional<TerminalView::LinkPathBase>
TerminalView::linkPathBase(const std::optional<std::string>& hostCurrentDirectory) {
    // There are three outcomes: nothing when no directory is known, a base with a path for this
    // machine, and a base without a path for another host.
    if (!hostCurrentDirectory || hostCurrentDirectory->empty()) return std::nullopt;
    // A plain path is taken before any URL parsing, so a percent sign in a directory name stays as
    // it is.
    if (hostCurrentDirectory->front() == '/') return LinkPathBase{*hostCurrentDirectory};
    const QUrl url(QString::fromStdString(*hostCurrentDirectory));
    if (!url.isValid() || url.scheme().isEmpty() || url.path().isEmpty()) return std::nullopt;
    if (!url.host().isEmpty() && !isLocalHost(url.host().toStdString())) return LinkPathBase{std::nullopt};
    return LinkPathBase{url.path(QUrl::FullyDecoded).toStdString()};
}

std::optional<QUrl> TerminalView::defaultLinkURL(std::string_view link,
                                                 const std::optional<LinkPathBase>& pathBase) {
    const QString text = QString::fromUtf8(link.data(), qsizetype(link.size()));
    if (hasURLScheme(link)) {
        const QUrl url(text, QUrl::StrictMode);
        if (url.isValid()) return url;
    }
    QString path = text;
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    if (pathBase) {
        // On a remote host even an absolute path names a file of that machine, so it is not looked
        // up here.
        if (pathBase->remote()) return std::nullopt;
        if (!path.startsWith(QLatin1Char('/')))
            path = QString::fromStdString(*pathBase->directory) + QLatin1Char('/') + path;
    }
    const auto existing = [](const QString& candidate) -> std::optional<QUrl> {
        if (QFileInfo::exists(candidate)) return QUrl::fromLocalFile(QFileInfo(candidate).absoluteFilePath());
        return std::nullopt;
    };
    if (auto url = existing(path)) return url;
    static const QRegularExpression lineSuffix(QStringLiteral(":[0-9]+(?::[0-9]+)?$"));
    const QRegularExpressionMatch suffix = lineSuffix.match(path);
    // For /x/main.cpp:12:5 the match starts at the first of the two numbers, leaving /x/main.cpp;
    // the line and column do not reach the URL.
    if (suffix.hasMatch()) return existing(path.left(suffix.capturedStart()));
    return std::nullopt;
}

} // namespace pallux
