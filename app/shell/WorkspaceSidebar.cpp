/*
 * Shows the model's workspaces and tabs as a two-level tree and turns clicks and menu requests on
 * it into model calls. Data flows one way: refresh() rebuilds the whole tree from the model, and
 * the delegate paints from the data roles stored there. Items carry ids rather than pointers, so
 * selection and menu handling look the id up in the model when it is needed. A click calls the
 * model's select(), and the model watch later brings the result back through refresh(). The
 * refreshing_ flag keeps a rebuild from being mistaken for a click.
 */
#include "app/shell/WorkspaceSidebar.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/shell/AppearanceLook.h"
#include "app/shell/ProfileMenus.h"
#include "app/shell/SymbolIcons.h"
#include "app/shell/VelmChrome.h"

namespace velm {

namespace {

constexpr int kRowHeight = 26;
constexpr int kIconSize = 14;
// What an item holds: a heading knows its workspace, a row its tab.
constexpr int kWorkspaceRole = Qt::UserRole + 1;
// Set on rows only, so contextMenu() tries this id first and falls back to the workspace id.
constexpr int kTabRole = Qt::UserRole + 2;

QString sidebarText(const char* text, const char* comment) {
    return QCoreApplication::translate("Sidebar", text, comment);
}

// Draws a heading as its text alone, and a row as its icon and name inset from the edges, the
// selected row on a rounded accent background.
class SidebarRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Top-level items have no valid parent index, which is what marks a heading here.
        const bool heading = !index.parent().isValid();
        const bool selected = option.state & QStyle::State_Selected;
        const QRect r = option.rect;
        if (selected) {
            QPainterPath shape;
            // In a row 240 wide and 26 high the background is 228 by 24, leaving a 2 pixel gap
            // between neighbouring rows.
            shape.addRoundedRect(QRectF(r.adjusted(6, 1, -6, -1)), 6, 6);
            painter->fillPath(shape, option.palette.color(QPalette::Highlight));
        }
        int x = r.left() + kInset;
        if (!heading) {
            const QIcon icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
            // Centred vertically: (26 - 14) / 2 puts the icon 6 pixels below the row's top. The
            // name then starts at 14 + 14 + 6 = 34.
            icon.paint(painter, QRect(x, r.top() + (r.height() - kIconSize) / 2, kIconSize, kIconSize));
            x += kIconSize + 6;
        }
        QFont font = option.font;
        if (const QVariant f = index.data(Qt::FontRole); f.isValid()) font = qvariant_cast<QFont>(f);
        painter->setFont(font);
        QColor ink = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        // An item's own colour gives way to the highlighted text colour on a selected row, so the
        // name stays in the palette's pair with its background.
        if (const QVariant c = index.data(Qt::ForegroundRole); c.isValid() && !selected)
            ink = qvariant_cast<QBrush>(c).color();
        painter->setPen(ink);
        // The clamp keeps the width from going negative when the row is narrower than its insets.
        const QRect text(x, r.top(), std::max(0, r.right() - kInset - x), r.height());
        // Measured with the font set above, since a heading's differs from the option's. Rows are
        // cut in the middle so both ends of a long name stay readable.
        const QString name = QFontMetrics(font).elidedText(
            index.data(Qt::DisplayRole).toString(), heading ? Qt::ElideRight : Qt::ElideMiddle, text.width());
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, name);
        painter->restore();
    }

private:
    static constexpr int kInset = 14;
};

} // namespace

// Members initialize in declaration order, so model_ is ready when watch_ takes it. The callback
// needs list_ and newWorkspace_, which are set only in the body, so it must not run before then.
WorkspaceSidebar::WorkspaceSidebar(std::shared_ptr<VelmModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), watch_(model_, this, [this] { refresh(); }) {
    setMinimumWidth(kMinimumWidth);
    setMaximumWidth(kMaximumWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    list_ = new QTreeWidget(this);
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    // Stops the user from collapsing a section; expandAll() in refresh() still works.
    list_->setItemsExpandable(false);
    list_->setIndentation(0);
    list_->setItemDelegate(new SidebarRowDelegate(list_));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setTextElideMode(Qt::ElideMiddle);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setIconSize(QSize(kIconSize, kIconSize));
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Clicking a row leaves keyboard focus where it was.
    list_->setFocusPolicy(Qt::NoFocus);
    list_->header()->setStretchLastSection(true);
    column->addWidget(list_, 1);
    newWorkspace_ = new QPushButton(this);
    newWorkspace_->setText(sidebarText("New Workspace", "Menu item and button"));
    newWorkspace_->setToolTip(sidebarText("New Workspace (Ctrl+Alt+Shift+T)", "Button help"));
    newWorkspace_->setFlat(true);
    newWorkspace_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    newWorkspace_->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; padding: 8px 12px; border: none; }"));
    column->addWidget(newWorkspace_);
    QObject::connect(newWorkspace_, &QPushButton::clicked, this, [this] { model_->addWorkspace(true); });
    QObject::connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { selectionChanged(); });
    // The position is in viewport coordinates, as itemAt() expects. exec() blocks until the menu
    // closes, and the menu is destroyed right after.
    QObject::connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (auto menu = contextMenu(list_->itemAt(at))) menu->exec(list_->viewport()->mapToGlobal(at));
    });
    refresh();
}

void WorkspaceSidebar::refresh() {
    // Clearing the list and selecting a row both emit itemSelectionChanged; without the flag,
    // those signals would reach the model as user choices.
    refreshing_ = true;
    // Read before clear(), which would lose the position, and put back once the rows exist.
    const int scrolled = list_->verticalScrollBar()->value();
    list_->clear();
    const bool dark = Appearances::isDark(palette());
    const QIcon plus(
        symbolPixmap("plus", kIconSize, palette().color(QPalette::ButtonText), devicePixelRatioF()));
    newWorkspace_->setIcon(plus);
    QFont headingFont = font();
    headingFont.setPixelSize(11);
    headingFont.setBold(true);
    // There may be no current workspace; then no row ends up selected.
    const auto& current = model_->current();
    const auto selected = current ? current->selected() : nullptr;
    QTreeWidgetItem* selectedRow = nullptr;
    for (const auto& workspace : model_->workspaces()) {
        auto* heading = new QTreeWidgetItem(list_, {QString::fromStdString(workspace->name())});
        // Leaving out the selectable flag means a click on a heading cannot replace the selected
        // tab.
        heading->setFlags(Qt::ItemIsEnabled);
        heading->setFont(0, headingFont);
        heading->setForeground(0, VelmChrome::secondaryLabel(dark));
        heading->setData(0, kWorkspaceRole, QString::fromStdString(workspace->id()));
        heading->setSizeHint(0, QSize(0, kRowHeight));
        for (const auto& tab : workspace->tabs()) {
            auto* row = new QTreeWidgetItem(heading, {QString::fromStdString(tab->name())});
            row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            row->setIcon(0, QIcon(symbolPixmap(profileSymbol(tab->profile()), kIconSize,
                                               VelmChrome::icon(dark), devicePixelRatioF())));
            row->setToolTip(0, tabHelp(*tab));
            row->setData(0, kTabRole, QString::fromStdString(tab->id()));
            row->setSizeHint(0, QSize(0, kRowHeight));
            if (tab == selected) selectedRow = row;
        }
    }
    list_->expandAll();
    if (selectedRow) selectedRow->setSelected(true);
    list_->verticalScrollBar()->setValue(scrolled);
    refreshing_ = false;
}

// Null when the index is out of range. The item lives only until the next refresh(), so don't keep
// the pointer.
QTreeWidgetItem* WorkspaceSidebar::heading(int index) const {
    return list_->topLevelItem(index);
}

QTreeWidgetItem* WorkspaceSidebar::row(int index, int tab) const {
    auto* h = heading(index);
    return h ? h->child(tab) : nullptr;
}

// Null when no tab has the id, for instance one closed since the list was last built.
std::shared_ptr<SessionTab> WorkspaceSidebar::tabWithID(const QString& id) const {
    const std::string key = id.toStdString();
    for (const auto& workspace : model_->workspaces())
        for (const auto& tab : workspace->tabs())
            if (tab->id() == key) return tab;
    return nullptr;
}

void WorkspaceSidebar::selectionChanged() {
    if (refreshing_) return;
    const auto items = list_->selectedItems();
    // An emptied selection changes nothing: the next refresh shows the model's selection again.
    if (items.isEmpty()) {
        // Deferred to the event loop so the tree isn't rebuilt inside its own selection signal.
        // Passing this as context drops the call if the sidebar is destroyed first.
        QTimer::singleShot(0, this, [this] { refresh(); });
        return;
    }
    if (const auto tab = tabWithID(items.front()->data(0, kTabRole).toString())) model_->select(tab);
}

// The menu is also a child of the sidebar, so the caller must release it before the sidebar is
// destroyed, or it would be deleted twice.
std::unique_ptr<QMenu> WorkspaceSidebar::contextMenu(QTreeWidgetItem* item) {
    if (!item) return nullptr;
    auto menu = std::make_unique<QMenu>(this);
    if (const auto tab = tabWithID(item->data(0, kTabRole).toString())) {
        addTabActions(*menu, model_, tab);
        return menu;
    }
    const std::string id = item->data(0, kWorkspaceRole).toString().toStdString();
    for (const auto& workspace : model_->workspaces())
        if (workspace->id() == id) {
            addWorkspaceActions(*menu, model_, workspace);
            return menu;
        }
    return nullptr;
}

void WorkspaceSidebar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Icons and heading colours are baked into the items from the palette, so a theme change needs
    // a rebuild.
    if (event->type() == QEvent::PaletteChange) refresh();
}

} // namespace velm
