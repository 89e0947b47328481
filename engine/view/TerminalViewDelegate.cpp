/*
 * Gives a terminal view's host its default behaviour: the bell beeps, and a clicked link is
 * checked before it opens. The view checks the request and gets the delegate along with it, so the
 * approved link can come back through the string overload, which has the view open it. A request
 * can also run a policy itself, its own one winning over the default.
 */
#include "engine/view/TerminalViewDelegate.h"

#include <QApplication>

#include "engine/view/TerminalView.h"

namespace pallux {

void TerminalViewDelegate::bell(TerminalView&) {
    QApplication::beep();
}

void TerminalViewDelegate::requestOpenLink(TerminalView& source, const TerminalLinkRequest& request) {
    source.requestOpenLinkWithCheckedURL(request, this);
}

void TerminalViewDelegate::requestOpenLink(TerminalView& source, const std::string& link,
                                           const std::map<std::string, std::string>&) {
    source.openLinkFromDelegate(link);
}

TerminalLinkPolicy TerminalLinkRequest::effectivePolicy() const {
    if (policy) return *policy;
    TerminalLinkPolicy fallback;
    // Copied so that the lambda does not depend on the request still existing when it runs.
    const bool isExplicitLink = isExplicit;
    fallback.check = [isExplicitLink](const std::string& link, std::function<void(const QUrl&)> approved) {
        std::string resolved = link;
        // Only a link found in the text, with no unsafe characters and no scheme, is resolved;
        // otherwise, or if resolving yields nothing, the link goes on unchanged.
        if (!isExplicitLink && !UntrustedTerminalLink::containsUnsafeCharacters(link) &&
            !TerminalView::hasURLScheme(link))
            if (const auto url = TerminalView::defaultLinkURL(link, std::nullopt))
                resolved = url->toString(QUrl::FullyEncoded).toStdString();
        TerminalLinkOpening::request(UntrustedTerminalLink{resolved}, nullptr,
                                     TerminalLinkOpening::defaultPresenter, std::move(approved));
    };
    fallback.open = TerminalLinkOpening::openWithDesktop;
    return fallback;
}

void TerminalLinkRequest::openDefault(const std::optional<std::string>& replacement) const {
    const TerminalLinkPolicy effective = effectivePolicy();
    effective.check(replacement.value_or(link), effective.open);
}

} // namespace pallux
