// Links in the view: the hover highlight, the URL preview while Ctrl is held over an OSC 8 link,
// the link a click opens, and its road through the host, the link gate and the alerts to the
// opener.

#include <QDir>
#include <QFontDatabase>
#include <QLabel>
#include <QRegularExpression>

#include <algorithm>
#include <set>

#include "engine/view/TerminalView.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Profiling.h"

namespace pallux {

namespace {

using RowRanges = std::optional<std::vector<TerminalLinkMatch::RowRange>>;

bool isContentLess(PackedCell cell, const BufferLine& line) {
    if (cell.kind() == PackedCell::scalar) return cell.content() == 0;
    if (cell.kind() == PackedCell::grapheme) {
        const auto* scalars = line.arena()->grapheme(cell.content());
        return !scalars || scalars->empty() || (*scalars)[0] == 0;
    }
    return true;
}

bool isWide(PackedCell cell) {
    return cell.width() == 2;
}

} // namespace

// ---- Options

void TerminalView::setLinkHighlightMode(LinkHighlightMode mode) {
    pointer_.linkHighlightMode = mode;
    pointer_.linkHighlightRange.reset();
    if (shouldTrackMouse())
        setMouseTracking(true);
    else
        deregisterTrackingInterest();
    platform::ProfilingLockCallers::record("linkHighlightMode");
    fullRedraw();
}

void TerminalView::setLinkColor(std::optional<FrameColor> color) {
    pointer_.linkColor = color;
    platform::ProfilingLockCallers::record("linkColor");
    fullRedraw();
}

void TerminalView::setLinkUnderlineColor(std::optional<FrameColor> color) {
    pointer_.linkUnderlineColor = color;
    platform::ProfilingLockCallers::record("linkUnderlineColor");
    fullRedraw();
}

bool TerminalView::shouldTrackMouse() {
    return currentMouseMode() == MouseMode::anyEvent || pointer_.commandActive ||
           pointer_.linkHighlightMode == LinkHighlightMode::hover;
}

void TerminalView::deregisterTrackingInterest() {
    if (shouldTrackMouse()) return;
    setMouseTracking(false);
}

// ---- Payloads

std::optional<std::string> TerminalView::payloadString(Position at) {
    platform::ProfilingLockCallers::record("payloadString(at:)");
    return terminal_->terminalLock().withLock([&] { return payloadStringLocked(at); });
}

std::optional<std::string> TerminalView::payloadStringLocked(Position at) {
    Terminal& terminal = *terminal_;
    terminal.terminalLock().preconditionLocked();
    Buffer& buffer = terminal.buffer();
    if (!terminal.enableOsc8Hyperlinks() || at.row < 0 || at.row >= buffer.lines().count())
        return std::nullopt;
    const BufferLine& line = *buffer.lines()[at.row];
    if (line.count() <= 0) return std::nullopt;
    const int64_t col =
        std::clamp<int64_t>(at.col, 0, std::max<int64_t>(std::min(line.count() - 1, terminal.cols() - 1), 0));
    const PackedCell cell = line.packedCell(col);
    if (cell.payloadCode() != 0)
        if (auto text = terminal.stringPayload(cell)) return text;
    // The right half of a wide character belongs to its link.
    if (isContentLess(cell, line) && col > 0 && isWide(line.packedCell(col - 1)))
        return terminal.stringPayload(line.packedCell(col - 1));
    return std::nullopt;
}

std::optional<std::string> TerminalView::getPayload(const PointerEvent& event) {
    const MouseHit hit = calculateMouseHit(event.location);
    platform::ProfilingLockCallers::record("getPayload(for:)");
    return terminal_->terminalLock().withLock([&]() -> std::optional<std::string> {
        Terminal& terminal = *terminal_;
        if (!terminal.enableOsc8Hyperlinks()) return std::nullopt;
        const BufferLine& line = *terminal.buffer().lines()[hit.grid.row];
        const int64_t col = std::clamp<int64_t>(hit.grid.col, 0, std::max<int64_t>(line.count() - 1, 0));
        return terminal.stringPayload(line.count() > 0 ? line.packedCell(col) : PackedCell{});
    });
}

std::optional<std::pair<std::string, std::map<std::string, std::string>>>
TerminalView::urlAndParamsFrom(std::string_view payload) {
    const size_t semicolon = payload.find(';');
    if (semicolon == std::string_view::npos) return std::nullopt;
    std::map<std::string, std::string> params;
    const std::string_view parameters = payload.substr(0, semicolon);
    size_t start = 0;
    while (start <= parameters.size()) {
        const size_t end = std::min(parameters.find(':', start), parameters.size());
        const std::string_view item = parameters.substr(start, end - start);
        std::vector<std::string_view> pieces;
        size_t from = 0;
        while (from <= item.size()) {
            const size_t to = std::min(item.find('=', from), item.size());
            if (to > from) pieces.push_back(item.substr(from, to - from));
            from = to + 1;
        }
        if (pieces.size() == 2) params[std::string(pieces[0])] = std::string(pieces[1]);
        start = end + 1;
    }
    return std::pair{std::string(payload.substr(semicolon + 1)), std::move(params)};
}

// ---- The click

std::optional<ClickedLink> TerminalView::linkForClick(Position at, bool hasCommandModifier) {
    return terminal_->terminalLock().withLock([&] { return linkForClickLocked(at, hasCommandModifier); });
}

std::optional<ClickedLink> TerminalView::linkForClickLocked(Position at, bool hasCommandModifier) {
    Terminal& terminal = *terminal_;
    terminal.terminalLock().preconditionLocked();
    const LinkHighlightMode mode = pointer_.linkHighlightMode;
    const bool hoverMode = mode == LinkHighlightMode::hover || mode == LinkHighlightMode::hoverWithModifier;
    const bool implicitAllowed = hoverMode && (mode == LinkHighlightMode::hover || hasCommandModifier) &&
                                 pointer_.linkHighlightRange.has_value();
    Buffer& buffer = terminal.buffer();
    const int64_t lineCount = buffer.lines().count();
    if (lineCount == 0) return std::nullopt;
    const Position clamped{std::clamp<int64_t>(at.col, 0, std::max<int64_t>(terminal.cols() - 1, 0)),
                           std::clamp<int64_t>(at.row, 0, lineCount - 1)};
    auto match = terminal.explicitLinkMatch(clamped, buffer);
    if (!match && implicitAllowed) match = terminal.implicitLinkMatch(clamped, buffer);
    if (!match) return std::nullopt;
    const bool highlighted = pointer_.linkHighlightRange && *pointer_.linkHighlightRange == match->rowRanges;
    bool accepted = false;
    switch (mode) {
    case LinkHighlightMode::hover:
        accepted = highlighted;
        break;
    case LinkHighlightMode::hoverWithModifier:
        accepted = hasCommandModifier && highlighted;
        break;
    case LinkHighlightMode::always:
        accepted = match->isExplicit;
        break;
    case LinkHighlightMode::alwaysWithModifier:
        accepted = match->isExplicit && hasCommandModifier;
        break;
    }
    if (!accepted) return std::nullopt;
    if (match->isExplicit)
        if (const auto payload = payloadStringLocked(at))
            if (auto parsed = urlAndParamsFrom(*payload))
                return ClickedLink{parsed->first, parsed->second, true};
    return ClickedLink{match->text, {}, match->isExplicit};
}

// ---- Highlight and preview

void TerminalView::invalidateLinkHighlight(const RowRanges& oldRange, const RowRanges& newRange) {
    std::set<int64_t> rows;
    for (const auto* ranges : {&oldRange, &newRange})
        if (*ranges)
            for (const auto& range : **ranges)
                rows.insert(range.row);
    for (const int64_t row : rows) {
        platform::ProfilingLockCallers::record("invalidateLinkHighlightRow(_:)");
        terminal_->terminalLock().withLock([&] { invalidateLinkHighlightRowLocked(row); });
    }
}

void TerminalView::invalidateLinkHighlightRowLocked(int64_t row) {
    Terminal& terminal = *terminal_;
    const int64_t screenRow = row - terminal.buffer().yDisp();
    if (screenRow < 0 || screenRow >= terminal.rows()) return;
    // Widening both update ranges to the row, which updateRange does for a screen row.
    terminal.updateRange(screenRow, false);
}

void TerminalView::updateHoverLink(Position at, std::optional<bool> commandOverride) {
    const LinkHighlightMode mode = pointer_.linkHighlightMode;
    const bool command = commandOverride.value_or(pointer_.commandActive);
    RowRanges found;
    if (mode == LinkHighlightMode::hover || (mode == LinkHighlightMode::hoverWithModifier && command)) {
        found = terminal_->terminalLock().withLock([&]() -> RowRanges {
            Terminal& terminal = *terminal_;
            Buffer& buffer = terminal.buffer();
            const int64_t lineCount = buffer.lines().count();
            if (lineCount == 0) return std::nullopt;
            const Position p{std::clamp<int64_t>(at.col, 0, std::max<int64_t>(terminal.cols() - 1, 0)),
                             std::clamp<int64_t>(at.row, 0, lineCount - 1)};
            auto match = terminal.explicitLinkMatch(p, buffer);
            if (!match) match = terminal.implicitLinkMatch(p, buffer);
            if (!match) return std::nullopt;
            return match->rowRanges;
        });
    }
    if (found == pointer_.linkHighlightRange) return;
    const RowRanges old = std::exchange(pointer_.linkHighlightRange, found);
    invalidateLinkHighlight(old, found);
    frameSignal_->publish(FrameDriverEvents::redraw);
}

QFont TerminalView::tryUrlFont() {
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

void TerminalView::previewUrl(std::string_view payload) {
    if (!enableOsc8Hyperlinks()) {
        if (pointer_.urlPreview) pointer_.urlPreview->deleteLater();
        pointer_.urlPreview = nullptr;
        return;
    }
    const auto parsed = urlAndParamsFrom(payload);
    if (!parsed) return;
    const QString text = QString::fromStdString(UntrustedTerminalLink{parsed->first}.displayString());
    if (!pointer_.urlPreview) {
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
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        pointer_.urlPreview = label;
    }
    pointer_.urlPreview->setText(text);
    pointer_.urlPreview->adjustSize();
    pointer_.urlPreview->move(0, 0);
    pointer_.urlPreview->show();
    pointer_.urlPreview->raise();
}

namespace {

void removePreview(QPointer<QLabel>& preview) {
    if (preview) preview->deleteLater();
    preview = nullptr;
}

} // namespace

void TerminalView::mouseMoved(const PointerEvent& event) {
    const MouseHit hit = calculateMouseHit(event.location);
    if (pointer_.commandActive) {
        if (const auto payload = getPayload(event))
            previewUrl(*payload);
        else
            removePreview(pointer_.urlPreview);
    }
    updateHoverLink(hit.grid, std::nullopt);
    updatePointerShape(hit.grid);
    terminal_->terminalLock().withLock([&] {
        Terminal& terminal = *terminal_;
        if (terminal.mouseMode() != MouseMode::anyEvent) return;
        // Plain motion is reported whatever the host's reporting switch says.
        const int64_t word = encodeMouseEventLocked(event, true) + 32;
        const int64_t row = std::clamp<int64_t>(hit.grid.row - terminal.buffer().yDisp(), 0,
                                                std::max<int64_t>(terminal.rows() - 1, 0));
        send(terminal, terminal.mousePacketBytes(word & 0xFF, false, 0, hit.grid.col, row, hit.pixels.col,
                                                 hit.pixels.row));
    });
}

void TerminalView::mouseExited() {
    turnOffUrlPreview();
    const LinkHighlightMode mode = pointer_.linkHighlightMode;
    if ((mode == LinkHighlightMode::hover || mode == LinkHighlightMode::hoverWithModifier) &&
        pointer_.linkHighlightRange) {
        const RowRanges old = std::exchange(pointer_.linkHighlightRange, std::nullopt);
        invalidateLinkHighlight(old, std::nullopt);
        frameSignal_->publish(FrameDriverEvents::redraw);
    }
}

void TerminalView::linkModifierChanged(bool held) {
    if (!held) {
        turnOffUrlPreview();
        return;
    }
    if (pointer_.commandActive) return;
    pointer_.commandActive = true;
    setMouseTracking(true);
    const QPointF location = pointer_.lastPointerLocation.value_or(mapFromGlobal(QCursor::pos()));
    if (!rect().contains(location.toPoint())) return;
    const MouseHit hit = calculateMouseHit(location);
    if (const auto payload = payloadString(hit.grid))
        previewUrl(*payload);
    else
        removePreview(pointer_.urlPreview);
    updateHoverLink(hit.grid, std::nullopt);
    updatePointerShape(hit.grid);
    if (pointer_.linkHighlightMode == LinkHighlightMode::alwaysWithModifier) fullRedraw();
}

void TerminalView::turnOffUrlPreview() {
    if (!pointer_.commandActive) return;
    pointer_.commandActive = false;
    deregisterTrackingInterest();
    removePreview(pointer_.urlPreview);
    updatePointerShape(std::nullopt);
    platform::ProfilingLockCallers::record("turnOffUrlPreview()");
    if (pointer_.linkHighlightMode == LinkHighlightMode::hoverWithModifier && pointer_.linkHighlightRange) {
        const RowRanges old = std::exchange(pointer_.linkHighlightRange, std::nullopt);
        invalidateLinkHighlight(old, std::nullopt);
        frameSignal_->publish(FrameDriverEvents::redraw);
    }
    if (pointer_.linkHighlightMode == LinkHighlightMode::alwaysWithModifier) fullRedraw();
}

void TerminalView::resetCursorRects() {
    // Over the text the pointer is an I-beam; the children that are no text set their own.
    if (cursor().shape() != Qt::IBeamCursor) setCursor(Qt::IBeamCursor);
}

void TerminalView::updatePointerShape(std::optional<Position> at) {
    // The hand shows only where a click with the link modifier held would open a link, and only
    // while that modifier is held.
    if (pointer_.commandActive && at && linkForClick(*at, true)) {
        if (cursor().shape() != Qt::PointingHandCursor) setCursor(Qt::PointingHandCursor);
        return;
    }
    resetCursorRects();
}

// ---- Activation

void TerminalView::activateLink(const std::string& link, const std::map<std::string, std::string>& params,
                                bool isExplicit) {
    if (isExplicit && !enableOsc8Hyperlinks()) return;
    if (!terminalDelegate_) return;
    TerminalLinkRequest request{link, params, isExplicit, std::nullopt};
    QPointer<TerminalView> self(this);
    TerminalLinkPolicy policy;
    policy.check = [self, isExplicit](const std::string& text, std::function<void(const QUrl&)> approved) {
        if (self) self->checkLink(text, isExplicit, std::move(approved));
    };
    policy.open = pointer_.linkOpener;
    request.policy = std::move(policy);
    terminalDelegate_->requestOpenLink(*this, request);
}

void TerminalView::checkLink(const std::string& text, bool isExplicit,
                             std::function<void(const QUrl&)> approved) {
    QPointer<TerminalView> self(this);
    if (terminal_->terminalLock().isOwnedByCurrentThread()) {
        platform::MainQueue::shared().async([self, text, isExplicit, approved] {
            if (self) self->checkLink(text, isExplicit, approved);
        });
        return;
    }
    if (isExplicit && !enableOsc8Hyperlinks()) return;
    const auto directory =
        terminal_->terminalLock().withLock([&] { return terminal_->hostCurrentDirectory(); });
    auto base = linkPathBase(directory);
    if (!pointer_.resolvesLinksAgainstShellDirectory && base && !base->remote()) base.reset();
    std::string link = text;
    if (!isExplicit && !UntrustedTerminalLink::containsUnsafeCharacters(link) && !hasURLScheme(link))
        if (const auto url = defaultLinkURL(link, base))
            link = url->toString(QUrl::FullyEncoded).toStdString();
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
    TerminalLinkOpening::request(untrusted, window(), pointer_.alertPresenter, whenApproved);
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
        auto saved = std::exchange(self->pointer_.approvedLinkForDelegate,
                                   TerminalViewPointerState::ApprovedLink{url, policy.open});
        delegate->requestOpenLink(*self, url.toString(QUrl::FullyEncoded).toStdString(), params);
        if (self) self->pointer_.approvedLinkForDelegate = std::move(saved);
    });
}

void TerminalView::openLinkFromDelegate(const std::string& link) {
    const auto& approved = pointer_.approvedLinkForDelegate;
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
    if (!hostCurrentDirectory || hostCurrentDirectory->empty()) return std::nullopt;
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
    if (suffix.hasMatch()) return existing(path.left(suffix.capturedStart()));
    return std::nullopt;
}

} // namespace pallux
