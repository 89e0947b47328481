/*
 * Shows a pane in the window as a header bar above its terminal widget, with a border overlay
 * across both. WindowPaneTerminals::makeHost builds this view around the pane's terminal and hands
 * it to PaneWidgets to own. Clicks leave through the PaneHeaderActions callbacks, which
 * paneHeaderActions ties to the model; state changes come back through the pane's observer list
 * and refresh the header. The widgets hold the pane weakly and the terminal widget is only
 * borrowed, so the host has to give it back before it is destroyed.
 */
#include "app/shell/PaneHostView.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "app/shell/ChromeFont.h"
#include "app/shell/PaneWidgets.h"
#include "app/shell/SymbolIcons.h"
#include "app/shell/VelmChrome.h"

namespace velm {

namespace {

constexpr int kHeaderHeight = 26;

QString paneHeaderText(const char* text, const char* comment) {
    return QCoreApplication::translate("PaneHeader", text, comment);
}

} // namespace

QString paneStateText(const PaneState& state, ProfileID profile) {
    switch (state.kind) {
    case PaneState::Kind::exited:
        // The exit code is optional and must be tested before it is dereferenced; with 127 the
        // text reads "Exited with code 127".
        if (!state.exitCode) return paneHeaderText("Exited", "Pane state");
        return paneHeaderText("Exited with code %1", "Pane state").arg(*state.exitCode);
    case PaneState::Kind::failed:
        return paneHeaderText("Could not start", "Pane state");
    case PaneState::Kind::starting:
        return paneHeaderText("Starting", "Pane state");
    case PaneState::Kind::running:
        return {};
    case PaneState::Kind::paused:
        if (profile == ProfileID::scp)
            return paneHeaderText("Transfer ready to run", "Pane state of a restored SCP pane");
        return paneHeaderText("Choose a conversation", "Pane state of a Resume pane without one");
    }
    return {};
}

// No title is nullopt rather than an empty string, which refresh() uses to decide whether the
// button shows at all.
std::optional<QString> paneActionTitle(const PaneState& state, ProfileID profile) {
    switch (state.kind) {
    case PaneState::Kind::exited:
    case PaneState::Kind::failed:
        return paneHeaderText("Restart", "Pane header button");
    case PaneState::Kind::paused:
        if (profile == ProfileID::scp) return paneHeaderText("Run Transfer", "Pane header button");
        return paneHeaderText("Choose Conversation", "Pane header button");
    case PaneState::Kind::starting:
    case PaneState::Kind::running:
        return std::nullopt;
    }
    return std::nullopt;
}

PaneHeaderActions paneHeaderActions(const std::shared_ptr<VelmModel>& model) {
    // Every header keeps a copy of these closures, so a strong pointer in them would keep the
    // model alive as long as a header exists.
    const std::weak_ptr<VelmModel> weak = model;
    // `contextMenu` stays empty here. The caller has to set it before a host view is built, since
    // the view copies it in its constructor.
    PaneHeaderActions actions;
    actions.restart = [weak](const std::shared_ptr<Pane>& pane) {
        if (const auto m = weak.lock()) m->restart(pane);
    };
    actions.close = [weak](const std::shared_ptr<Pane>& pane) {
        if (const auto m = weak.lock()) m->requestClose(pane);
    };
    actions.activate = [weak](const std::shared_ptr<Pane>& pane) {
        const auto m = weak.lock();
        if (!m) return;
        m->setActive(pane);
        if (auto* terminal = paneTerminal(*pane); terminal && terminal->widget()->window())
            terminal->widget()->setFocus();
    };
    return actions;
}

PaneHeader::PaneHeader(const std::shared_ptr<Pane>& pane, const PaneHeaderActions& actions, QWidget* parent)
    : QWidget(parent), pane_(pane), actions_(actions) {
    setFont(ChromeFont::sized(font(), 11.5));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(6);
    icon_ = new QLabel(this);
    icon_->setFixedWidth(14);
    icon_->setAlignment(Qt::AlignCenter);
    // The symbol is looked up once, as a name; refresh() renders it again in the current colours.
    symbol_ = profileSymbol(pane->profile());
    // A narrow pane shortens the title and the state with an ellipsis; the buttons stay whole.
    title_ = new OneLineLabel(QString::fromStdString(pane->title()), this);
    state_ = new OneLineLabel(QString(), this);
    state_->setForegroundRole(QPalette::PlaceholderText);
    action_ = new QToolButton(this);
    action_->setAutoRaise(true);
    action_->setIcon(symbolIcon("arrow.clockwise"));
    action_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    close_ = new QToolButton(this);
    close_->setAutoRaise(true);
    close_->setIconSize(QSize(9, 9));
    close_->setToolTip(paneHeaderText("Close Pane", "Pane header button and menu item"));
    row->addWidget(icon_);
    row->addWidget(title_);
    row->addWidget(state_);
    // The stretch takes the spare width and so keeps the buttons at the right edge.
    row->addStretch(1);
    row->addSpacing(4);
    row->addWidget(action_);
    row->addWidget(close_);
    // `p` keeps the pane alive until the action returns, whatever the action does with it.
    QObject::connect(action_, &QToolButton::clicked, this, [this] {
        if (const auto p = pane_.lock(); p && actions_.restart) actions_.restart(p);
    });
    QObject::connect(close_, &QToolButton::clicked, this, [this] {
        if (const auto p = pane_.lock(); p && actions_.close) actions_.close(p);
    });
    // The callback captures a bare `this`, so the token has to be kept and removed in the
    // destructor.
    token_ = pane->observers().add([this](PaneField field) {
        if (field == PaneField::state) refresh();
    });
    // The observer hears only of later changes, so the state the pane already has is read here.
    refresh();
}

PaneHeader::~PaneHeader() {
    // Without the removal, the pane's next state change would call into a destroyed header. If the
    // pane went first there is nothing left to remove.
    if (const auto p = pane_.lock()) p->observers().remove(token_);
}

void PaneHeader::refresh() {
    const auto p = pane_.lock();
    if (!p) return;
    // The symbols in the chrome's colours of the header's appearance.
    const bool dark = VelmChrome::isDark(palette());
    // The size is in points and the pixel ratio goes along with it: on a screen with ratio 2, 14
    // points cover 28 pixels.
    icon_->setPixmap(symbolPixmap(symbol_, 14, VelmChrome::icon(dark), devicePixelRatioF()));
    close_->setIcon(QIcon(symbolPixmap("xmark", 9, VelmChrome::secondaryLabel(dark), devicePixelRatioF())));
    state_->setText(paneStateText(p->state(), p->profile()));
    const auto action = paneActionTitle(p->state(), p->profile());
    // A hidden button takes no room in the layout, which leaves more for the title and the state.
    action_->setVisible(action.has_value());
    if (action) {
        action_->setText(*action);
        action_->setToolTip(*action);
    }
}

void PaneHeader::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Light and dark: the icon takes the new palette's colour.
    if (event->type() == QEvent::PaletteChange) refresh();
}

// A left press on one of the buttons is taken by that button and does not arrive here, so closing
// or restarting does not activate the pane first.
void PaneHeader::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        if (const auto p = pane_.lock(); p && actions_.activate) actions_.activate(p);
    QWidget::mousePressEvent(event);
}

void PaneHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    // The divider line along the bottom edge.
    painter.fillRect(QRect(0, height() - 1, width(), 1), palette().color(QPalette::Mid));
}

PassThroughView::PassThroughView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // Without a border there is nothing to draw. Shown, the see-through overlay lies over the
    // terminal; where it covers a repaint beneath it (a step of the caret's blink too), that repaint
    // has to go through the window's widgets from the top and paint the overlay again. So it is
    // hidden without a border and, with one, covers only the ring the border is drawn in.
    hide();
}

void PassThroughView::setBorder(double width, QColor color) {
    // Setting the same border again costs nothing; otherwise each call would rebuild the mask and
    // repaint.
    if (width == width_ && color == color_) return;
    width_ = width;
    color_ = color;
    // The mask comes before showing, so the overlay does not appear over the whole terminal with
    // an outdated mask.
    updateMask();
    setVisible(width_ > 0);
    update();
}

void PassThroughView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateMask();
}

void PassThroughView::updateMask() {
    if (width_ <= 0) {
        clearMask();
        return;
    }
    // The stroke's anti-aliased edge reaches a pixel past its width.
    const int ring = static_cast<int>(std::ceil(width_)) + 1;
    // With a border of 2 the ring is 3, so in a view of 400 by 300 the inside is 394 by 294,
    // starting at (3, 3).
    const QRect inside = rect().adjusted(ring, ring, -ring, -ring);
    // A view too small for two rings has no inside, such as 5 by 5 with a ring of 3; the mask is
    // then the whole view.
    setMask(inside.isValid() ? QRegion(rect()).subtracted(QRegion(inside)) : QRegion(rect()));
}

void PassThroughView::paintEvent(QPaintEvent*) {
    if (width_ <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color_, width_);
    painter.setPen(pen);
    // A pen is centred on its outline. Moved in by half its width, a stroke of 2 covers 0 to 2
    // from the edge; on the edge itself it would cover -1 to 1 and lose its outer half.
    const double inset = width_ / 2;
    painter.drawRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
}

PaneHostView::PaneHostView(const std::shared_ptr<Pane>& pane, QWidget& terminal, const PaneHeaderActions& actions)
    : pane_(pane), terminal_(terminal) {
    setAutoFillBackground(true);
    // setParent() hides the widget it moves, so the show() after it is needed.
    terminal_.setParent(this);
    terminal_.show();
    header_ = new PaneHeader(pane, actions, this);
    border_ = new PassThroughView(this);
    // The border has to be the topmost child, or the header and the terminal would cover its ring.
    border_->raise();
    // The terminal leaves a right click it does not report to the program to this view.
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The point arrives in this view's coordinates, while the callback expects one on the screen.
    // An empty callback makes the right click do nothing.
    QObject::connect(this, &QWidget::customContextMenuRequested, this,
                     [this, menu = actions.contextMenu](QPoint at) {
                         if (const auto p = pane_.lock(); p && menu) menu(p, mapToGlobal(at));
                     });
    arrange();
}

// The QWidget destructor deletes all children, so the terminal has to leave before that runs. The
// terminal widget must therefore still exist when its host is destroyed.
PaneHostView::~PaneHostView() {
    // The terminal belongs to the pane, not to this view.
    terminal_.setParent(nullptr);
}

void PaneHostView::setBackground(QColor color) {
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    setPalette(p);
    // The header keeps the window's own colours.
    header_->setPalette(QPalette());
}

void PaneHostView::removeFromSuperview() {
    // Taking the parent away also hides the view but does not delete it; a view made by makeHost
    // stays owned by PaneWidgets.
    setParent(nullptr);
}

void PaneHostView::arrange() {
    // Checked before terminal_ is touched, which is a plain reference and keeps nothing alive.
    if (pane_.expired()) return;
    const int w = width();
    const int h = height();
    header_->setGeometry(0, 0, w, kHeaderHeight);
    // In a view of 400 by 300 the terminal is 392 by 272 at (4, 26). The minimum of 10 keeps the
    // size positive in a tiny view: a width of 12 would leave 4 and gives 10.
    terminal_.setGeometry(4, kHeaderHeight, std::max(w - 8, 10), std::max(h - kHeaderHeight - 2, 10));
    border_->setGeometry(0, 0, w, h);
}

void PaneHostView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

PaneHost* WindowPaneTerminals::makeHost(Pane& pane) {
    auto* terminal = paneTerminal(pane);
    if (!terminal) return nullptr;
    // shared_from_this() needs a pane already held by a shared_ptr and throws otherwise. `actions`
    // is copied now, so it must be filled in before the first host is made; later changes do not
    // reach existing views.
    auto host = std::make_unique<PaneHostView>(pane.shared_from_this(), *terminal->widget(), actions);
    // Taken before the move, which leaves `host` empty.
    PaneHostView* made = host.get();
    PaneWidgets::shared().adoptHost(pane, std::move(host));
    return made;
}

PaneHostView* paneHostView(Pane& pane) {
    // Called for its effect, making the host if there is none yet; the concrete view is then
    // fetched from PaneWidgets, where makeHost put it.
    pane.host();
    return PaneWidgets::shared().host(pane);
}

} // namespace velm
