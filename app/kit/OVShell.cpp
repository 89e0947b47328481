/*
 * Builds three forms, wide, narrow list and narrow page, around a single stack of pages. A new key
 * in the shared selection comes back through the observer to `showSelected`, which updates both
 * page headers and finds or makes the page. `showForm` reads `narrow_` and `showsList_` to choose
 * the visible form and the column that holds the stack. The two are independent: a selection made
 * from outside changes the page without leaving the list, and a change of form keeps the
 * selection.
 */
#include "app/kit/OVShell.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/kit/OVBox.h"
#include "app/kit/OVFill.h"
#include "app/kit/OVLayout.h"
#include "app/kit/OVNavRow.h"
#include "app/kit/OVProbe.h"
#include "app/kit/OVSidebar.h"

namespace velm {

OVShell::OVShell(std::vector<OVSection> sections, OVSelection& selection, OVChrome chrome, QString closeTitle,
                 QString sidebarLabel, OVFooter footer, std::function<void()> onClose, PageFactory page,
                 AccessoryFactory accessory, QWidget* parent)
    : QWidget(parent), sections_(std::move(sections)), selection_(selection), chrome_(chrome),
      closeTitle_(std::move(closeTitle)), sidebarLabel_(std::move(sidebarLabel)), footer_(std::move(footer)),
      onClose_(std::move(onClose)), page_(std::move(page)), accessory_(std::move(accessory)) {
    forms_ = new QStackedLayout(this);
    // One close action shared by all three headers; without a callback it does nothing.
    const auto close = [this] {
        if (onClose_) onClose_();
    };

    // Made without a parent: the first `showForm`, at the end of the constructor, puts it into the
    // wide column, which then owns it.
    pages_ = new QStackedWidget;
    ovProbe(pages_, QStringLiteral("page"));

    // Wide: sidebar, divider, page column.
    wide_ = new QWidget;
    auto* wideRow = new QHBoxLayout(wide_);
    wideRow->setContentsMargins(0, 0, 0, 0);
    wideRow->setSpacing(0);
    std::vector<QString> titles, attentionTitles;
    for (const OVSection& section : sections_) {
        titles.push_back(section.title);
        if (section.attention) attentionTitles.push_back(section.title);
    }
    sidebarWidth_ = int(OVLayout::sidebarWidth(titles, footer_, attentionTitles));
    sidebar_ = new OVSidebar(sections_, selection_, chrome_, sidebarLabel_, footer_, wide_);
    // `sidebarWidth_` includes the divider's one pixel, so a total of 200 leaves 199 for the
    // sidebar.
    sidebar_->setFixedWidth(sidebarWidth_ - 1);
    ovProbe(sidebar_, QStringLiteral("sidebar"));
    wideRow->addWidget(sidebar_);
    auto* divider = new OVFill(OVColors::border, wide_);
    divider->setFixedWidth(1);
    wideRow->addWidget(divider);
    auto* column = new OVFill(OVColors::background, wide_);
    wideColumn_ = new QVBoxLayout(column);
    wideColumn_->setContentsMargins(0, 0, 0, 0);
    wideColumn_->setSpacing(0);
    wideHeader_ = new OVHeader(QString(), chrome_, closeTitle_, close, std::nullopt, nullptr, column);
    wideColumn_->addWidget(wideHeader_);
    wideRow->addWidget(column, 1);
    forms_->addWidget(wide_);

    // Narrow, the list: its header, the rows in a box, the footer.
    list_ = new OVFill(OVColors::background);
    auto* listColumn = new QVBoxLayout(list_);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    listHeader_ = new OVHeader(sidebarLabel_, OVChrome::panel, closeTitle_, close, std::nullopt, nullptr, list_);
    listColumn->addWidget(listHeader_);
    auto* scroll = new QScrollArea(list_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* listContent = new QWidget;
    auto* listStack = new QVBoxLayout(listContent);
    listStack->setContentsMargins(0, 0, 0, 0);
    listStack->setSpacing(0);
    auto* box = new OVBox(listContent);
    for (const OVSection& section : sections_) {
        auto* row = new OVListRow(section.title, section.symbol, section.attention);
        const QString key = section.key;
        connect(row, &QAbstractButton::clicked, this, [this, key] {
            // The selection comes first, so the page and title are ready before the form changes.
            // Tapping the section already selected notifies nobody, yet the two lines below still
            // open its page.
            selection_.set(key);
            showsList_ = false;
            showForm();
        });
        box->addRow(row);
        listRows_.push_back(row);
    }
    auto* boxHolder = new QWidget(listContent);
    auto* boxInset = new QVBoxLayout(boxHolder);
    boxInset->setContentsMargins(16, 6, 16, 14);
    boxInset->addWidget(box);
    listStack->addWidget(boxHolder);
    listStack->addWidget(new OVCoffeeLink(footer_, 14, listContent));
    listStack->addWidget(new OVAppLine(footer_, 12, listContent));
    listStack->addStretch(1);
    scroll->setWidget(listContent);
    // This has to follow `setWidget`, which turns the fill on; otherwise the content would cover
    // the list's own background.
    listContent->setAutoFillBackground(false);
    listColumn->addWidget(scroll, 1);
    forms_->addWidget(list_);

    // Narrow, a page: its header with the way back, and the page.
    narrowPage_ = new OVFill(OVColors::background);
    narrowColumn_ = new QVBoxLayout(narrowPage_);
    narrowColumn_->setContentsMargins(0, 0, 0, 0);
    narrowColumn_->setSpacing(0);
    narrowHeader_ = new OVHeader(QString(), OVChrome::panel, closeTitle_, close,
                                 OVBack{sidebarLabel_,
                                        [this] {
                                            // Going back leaves the selection alone, so the page
                                            // stays current in the stack behind the list.
                                            showsList_ = true;
                                            showForm();
                                        }},
                                 nullptr, narrowPage_);
    narrowColumn_->addWidget(narrowHeader_);
    forms_->addWidget(narrowPage_);

    // The selection outlives the shell and has no way to drop an observer, so the callback stays
    // behind. The guarded pointer turns it into a no-op once the shell is gone.
    selection_.observe([self = QPointer<OVShell>(this)](const QString&) {
        if (self) self->showSelected();
    });
    showSelected();
    showForm();
}

// `showsList_` is left as it is, so a shell that goes wide and then narrow again returns to the
// list or the page it showed before.
void OVShell::setNarrow(bool narrow) {
    if (narrow_ == narrow) return;
    narrow_ = narrow;
    showForm();
}

// These cases must match the choice of form in `showForm`, or callers would get the header of a
// hidden form.
OVHeader* OVShell::header() const {
    if (!narrow_) return wideHeader_;
    if (showsList_) return listHeader_;
    return narrowHeader_;
}

QWidget* OVShell::pageFor(const QString& key) const {
    const auto it = made_.find(key);
    return it == made_.end() ? nullptr : it->second;
}

const OVSection* OVShell::selected() const {
    // The pointer refers into `sections_`, which does not change after construction, so it stays
    // valid as long as the shell.
    const auto at = sectionIndex(sections_, selection_.value());
    return at ? &sections_[*at] : nullptr;
}

QWidget* OVShell::accessoryFor(const OVSection* section) const {
    return section && accessory_ ? accessory_(*section) : nullptr;
}

void OVShell::showSelected() {
    const OVSection* section = selected();
    const QString title = section ? section->title : QString();
    wideHeader_->setTitle(title);
    // The factory is called once for each of the two headers, because a widget can have only one
    // parent. It must return a new widget each time.
    wideHeader_->setAccessory(accessoryFor(section));
    narrowHeader_->setTitle(title);
    narrowHeader_->setAccessory(accessoryFor(section));
    if (!section) {
        // A selection outside the sections shows no page.
        pages_->setCurrentIndex(-1);
        if (QWidget* current = pages_->currentWidget()) current->hide();
        return;
    }
    auto it = made_.find(section->key);
    if (it == made_.end()) {
        QWidget* made = page_ ? page_(*section) : nullptr;
        // A blank page stands in when the factory is empty or returns null. It is kept under the
        // key like any other, so the factory is not asked again for that section.
        if (!made) made = new QWidget;
        it = made_.emplace(section->key, made).first;
        pages_->addWidget(made);
    }
    pages_->setCurrentWidget(it->second);
}

void OVShell::showForm() {
    // The one page stack moves into the column that shows it.
    QVBoxLayout* column = narrow_ ? narrowColumn_ : wideColumn_;
    // Adding the stack to the other column also takes it out of the old one. Switching between
    // list and page skips this, because both use the narrow column: with the list showing, the
    // stack already waits in the hidden page form.
    if (pages_->parentWidget() != column->parentWidget()) column->addWidget(pages_, 1);
    if (!narrow_)
        forms_->setCurrentWidget(wide_);
    else
        forms_->setCurrentWidget(showsList_ ? list_ : narrowPage_);
}

} // namespace velm
