/*
 * Lays out the main window and keeps it in step with the model. The constructor builds the
 * widgets, and makeToolbar() has to come before the first refresh(), which writes to the toolbar's
 * buttons; later changes of the model reach refresh() through watch_. Clicks and splitter drags
 * report to the model, and the rest of the display follows from there. sidebarShown_ and
 * noticeShown_ remember what has already been applied, so a refresh for another reason neither
 * resets the sidebar's width nor restarts the notice's time.
 */
#include "app/shell/MainView.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSplitter>
#include <QStackedLayout>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/model/AppVariant.h"
#include "app/shell/EmptyWindowView.h"
#include "app/shell/ProfileMenus.h"
#include "app/shell/SessionStrip.h"
#include "app/shell/StatusLineView.h"
#include "app/shell/SymbolIcons.h"
#include "app/shell/VelmChrome.h"
#include "app/shell/VelmContentView.h"
#include "app/shell/WorkspaceSidebar.h"

namespace velm {

namespace {

constexpr int kNoticePadding = 10;
constexpr int kNoticeMargin = 16;
constexpr int kToolbarIconSize = 16;

QString mainViewText(const char* text, const char* comment) {
    return QCoreApplication::translate("MainView", text, comment);
}

// A toolbar button that opens its menu on a click shows the menu's arrow after its label, centred
// on it, instead of in the corner over the icon.
void placeMenuArrow(QToolButton& button) {
    button.setPopupMode(QToolButton::InstantPopup);
    // The right padding reserves 16 px for the arrow, which sits 3 px in from the edge, so these
    // numbers belong together.
    button.setStyleSheet(QStringLiteral(
        "QToolButton { padding-left: 2px; padding-right: 16px; }"
        "QToolButton::menu-indicator { subcontrol-origin: padding; subcontrol-position: center right;"
        " right: 3px; }"));
}

// The text is set although only the icon is drawn, since it also names the button for
// accessibility. Callers that pass an empty text leave it to refresh() to fill in.
QToolButton* toolButton(QWidget* parent, const QString& text, const QString& help) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setToolTip(help);
    button->setAccessibleName(text);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return button;
}

} // namespace

NoticeView::NoticeView(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kNoticePadding, kNoticePadding, kNoticePadding, kNoticePadding);
    row->setSpacing(6);
    icon_ = new QLabel(this);
    label_ = new QLabel(this);
    // Without this, QLabel would guess the format, and a message that contains markup could be
    // drawn as rich text.
    label_->setTextFormat(Qt::PlainText);
    row->addWidget(icon_);
    row->addWidget(label_);
    setCursor(Qt::PointingHandCursor);
}

// The symbol is drawn anew with each text, in the colours and pixel ratio of that moment. The size
// changes with the text, so the parent has to place the notice again afterwards.
void NoticeView::setText(const QString& text) {
    const bool dark = VelmChrome::isDark(palette());
    icon_->setPixmap(
        symbolPixmap("info.circle.fill", 14, VelmChrome::secondaryLabel(dark), devicePixelRatioF()));
    label_->setText(text);
    adjustSize();
}

QString NoticeView::text() const {
    return label_->text();
}

void NoticeView::paintEvent(QPaintEvent*) {
    const bool dark = VelmChrome::isDark(palette());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The pen is 1 wide and centred on the path. Inset by half, the outline of a 100 wide notice
    // runs from 0.5 to 99.5 and its stroke fills 0 to 100; without the inset, the outer half would
    // be clipped.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.92f);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(VelmChrome::separator(dark), 1));
    painter.drawPath(shape);
}

void NoticeView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onClick) onClick();
}

// watch_ is the last member declared, so it is destroyed first, before the other members that its
// callback reads through refresh().
MainView::MainView(std::shared_ptr<VelmModel> model, std::shared_ptr<ModelClock> clock, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), clock_(std::move(clock)),
      watch_(model_, this, [this] { refresh(); }) {
    auto* whole = new QVBoxLayout(this);
    whole->setContentsMargins(0, 0, 0, 0);
    columns_ = new QSplitter(Qt::Horizontal, this);
    columns_->setChildrenCollapsible(true);
    columns_->setHandleWidth(1);
    whole->addWidget(columns_);
    sidebar_ = new WorkspaceSidebar(model_, columns_);
    detail_ = new QWidget(columns_);
    columns_->addWidget(sidebar_);
    columns_->addWidget(detail_);
    columns_->setCollapsible(0, true);
    columns_->setCollapsible(1, false);
    // Extra width goes to the detail side, so the sidebar keeps its width when the window grows.
    columns_->setStretchFactor(0, 0);
    columns_->setStretchFactor(1, 1);
    QObject::connect(columns_, &QSplitter::splitterMoved, this, [this] { sidebarMoved(); });

    auto* stack = new QVBoxLayout(detail_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    strip_ = new SessionStrip(model_, detail_);
    stack->addWidget(strip_);
    paneArea_ = new QWidget(detail_);
    auto* layers = new QStackedLayout(paneArea_);
    // StackAll keeps both layers visible at once, which leaves it to refresh() to hide or raise
    // the empty window.
    layers->setStackingMode(QStackedLayout::StackAll);
    content_ = new VelmContentView(paneArea_);
    empty_ = new EmptyWindowView(model_, paneArea_);
    layers->addWidget(empty_);
    layers->addWidget(content_);
    stack->addWidget(paneArea_, 1);
    status_ = new StatusLineView(model_, detail_);
    stack->addWidget(status_);

    // The notice is in no layout, so it can float over the other widgets; placeNotice() gives it
    // its geometry.
    notice_ = new NoticeView(this);
    notice_->hide();
    // Only the model is changed here; the refresh that follows hides the widget in showNotice().
    notice_->onClick = [this] { model_->setNotice(std::nullopt); };

    makeToolbar();
    refresh();
}

MainView::~MainView() = default;

void MainView::makeToolbar() {
    toolbar_ = new QToolBar(mainViewText("Toolbar", "Toolbar name"), this);
    toolbar_->setObjectName(QStringLiteral("mainToolbar"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setIconSize(QSize(kToolbarIconSize, kToolbarIconSize));
    toolbar_->toggleViewAction()->setVisible(false);

    workspaceButton_ =
        toolButton(toolbar_, {}, mainViewText("Workspaces", "Toolbar: help of the workspace menu"));
    workspaceButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    placeMenuArrow(*workspaceButton_);
    auto* workspaces = new QMenu(workspaceButton_);
    // Filled at each opening because the workspaces change, while the profile menus below are
    // filled once.
    QObject::connect(workspaces, &QMenu::aboutToShow, workspaces,
                     [this, workspaces] { fillWorkspaceMenu(*workspaces, model_); });
    workspaceButton_->setMenu(workspaces);
    toolbar_->addWidget(workspaceButton_);

    auto* spacer = new QWidget(toolbar_);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar_->addWidget(spacer);

    // The placement also picks the translator's comment, which is part of the key that translate()
    // looks up, so a changed comment loses the translation.
    const auto splitButton = [this](const char* text, const char* help, Placement placement) {
        auto* button =
            toolButton(toolbar_,
                       mainViewText(text, placement == Placement::right ? "Menu item: a new pane to the right"
                                                                      : "Menu item: a new pane below"),
                       mainViewText(help, "Button help"));
        placeMenuArrow(*button);
        auto* menu = new QMenu(button);
        addProfileMenuItems(*menu, model_, placement);
        button->setMenu(menu);
        toolbar_->addWidget(button);
        return button;
    };
    splitRight_ =
        splitButton("Split Right", "Split the active pane to the right (Ctrl+Shift+D)", Placement::right);
    splitDown_ = splitButton("Split Down", "Split the active pane below (Ctrl+Alt+Shift+D)", Placement::down);
    newTab_ = toolButton(toolbar_, mainViewText("New Tab", "Button: a new tab with the default console"),
                         mainViewText("New Tab (Ctrl+Shift+T)", "Button help"));
    // Here a click on the button itself launches the default profile and only the arrow opens the
    // menu, unlike the split buttons, where any click opens it.
    newTab_->setPopupMode(QToolButton::MenuButtonPopup);
    auto* tabMenu = new QMenu(newTab_);
    addProfileMenuItems(*tabMenu, model_, Placement::tab);
    newTab_->setMenu(tabMenu);
    QObject::connect(newTab_, &QToolButton::clicked, this, [this] {
        model_->launch(model_->settings().defaultProfile, {}, Placement::tab, nullptr);
    });
    toolbar_->addWidget(newTab_);
    toolbar_->addSeparator();
    tabPosition_ = toolButton(toolbar_, {}, {});
    QObject::connect(tabPosition_, &QToolButton::clicked, this, [this] { TabPosition::toggle(*model_); });
    toolbar_->addWidget(tabPosition_);
}

// The symbols are finished pixmaps that do not follow the palette, so they have to be made again
// after a change of palette or tab position.
void MainView::tintIcons() {
    const bool dark = VelmChrome::isDark(palette());
    const QColor ink = VelmChrome::label(dark);
    const qreal ratio = devicePixelRatioF();
    const auto icon = [&](const char* symbol) {
        return QIcon(symbolPixmap(symbol, kToolbarIconSize, ink, ratio));
    };
    workspaceButton_->setIcon(icon("square.stack.3d.up"));
    splitRight_->setIcon(icon("rectangle.split.2x1"));
    splitDown_->setIcon(icon("rectangle.split.1x2"));
    newTab_->setIcon(icon("plus"));
    tabPosition_->setIcon(icon(TabPosition::symbol(model_->verticalTabs())));
}

void MainView::refresh() {
    const bool vertical = model_->verticalTabs();
    const auto& current = model_->current();
    // sidebarShown_ starts empty, which differs from both true and false, so the first refresh
    // always sets the sizes. After that only a switch of the tab position does.
    if (sidebarShown_ != vertical) {
        // Tabs on top collapse the sidebar rather than hide it, so its edge can be dragged open.
        sidebarShown_ = vertical;
        // A splitter not yet laid out can be narrower than the sidebar. The floor of twice the
        // ideal width then leaves the detail one ideal width instead of a negative size.
        // setSizes() emits no splitterMoved, so this does not come back through sidebarMoved().
        const int total = std::max(columns_->width(), WorkspaceSidebar::kIdealWidth * 2);
        const int sidebar = vertical ? WorkspaceSidebar::kIdealWidth : 0;
        columns_->setSizes({sidebar, total - sidebar});
    }
    // A current workspace is enough for the strip, even without tabs, so it can show together with
    // the empty window.
    strip_->setVisible(!vertical && current);
    // Until the model has loaded, the pane area stays blank rather than flashing the empty window.
    empty_->setVisible(EmptyWindowView::wanted(*model_));
    if (empty_->isVisible()) empty_->raise();

    workspaceButton_->setText(workspaceMenuTitle(*model_));
    const bool canSplit = model_->activePane() != nullptr;
    splitRight_->setEnabled(canSplit);
    splitDown_->setEnabled(canSplit);
    const QString position = TabPosition::title(vertical);
    tabPosition_->setText(position);
    tabPosition_->setToolTip(position);
    tabPosition_->setAccessibleName(position);
    tintIcons();
    showNotice();
}

void MainView::sidebarMoved() {
    // Dragging the sidebar shut moves the tabs to the top; dragging it open again, to the left.
    const bool open = columns_->sizes().value(0) > 0;
    // The signal comes throughout a drag; only a step to or from zero width gets past this.
    if (open == model_->verticalTabs()) return;
    // The width the drag left stays.
    sidebarShown_ = open;
    // With sidebarShown_ already set, the refresh this causes finds nothing to resize: a sidebar
    // dragged open to 300 stays at 300 instead of jumping to the ideal width.
    model_->setVerticalTabs(open);
}

void MainView::showNotice() {
    const auto& notice = model_->notice();
    if (!notice) {
        // Forgetting the text lets the same message be shown again later.
        noticeShown_.reset();
        noticeTimer_.reset();
        notice_->hide();
        return;
    }
    // An equal text returns here, so unrelated refreshes do not prolong the notice.
    if (noticeShown_ == notice) return;
    // Each new text stays up for the full time; the timer of an older one is dropped.
    noticeShown_ = notice;
    notice_->setText(QString::fromStdString(*notice));
    const std::weak_ptr<VelmModel> weak = model_;
    // A text replaced after 4 s loses its timer, and the new one lasts until 10 s. The comparison
    // covers a newer notice that refresh() has not yet shown when the timer fires; the weak
    // pointer keeps a pending timer from holding the model alive.
    noticeTimer_ = clock_->after(kNoticeDuration, [weak, text = *notice] {
        if (const auto m = weak.lock(); m && m->notice() == text) m->setNotice(std::nullopt);
    });
    notice_->show();
    notice_->raise();
    placeNotice();
}

void MainView::placeNotice() {
    const QSize size = notice_->sizeHint();
    // In a 900 by 500 window, a hint of 200 by 36 gives x 350 and y 448. A notice wider than the
    // window gets a negative x and is cut equally at both sides.
    notice_->setGeometry((width() - size.width()) / 2, height() - kNoticeMargin - size.height(), size.width(),
                         size.height());
}

void MainView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Set before start(), so the model knows the appearance by the time it starts.
    model_->setDark(VelmChrome::isDark(palette()));
    if (!AppVariant::isTesting()) model_->start();
}

void MainView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        model_->setDark(VelmChrome::isDark(palette()));
        tintIcons();
    }
}

void MainView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Both coordinates depend on the window's size, so the notice has to be placed again.
    placeNotice();
}

} // namespace velm
