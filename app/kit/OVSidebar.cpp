/*
 * Builds a column with a scrolling list of section rows above a footer link and an application
 * line, and keeps the rows' highlight in step with a shared selection. Neither a click nor a key
 * touches the highlight directly: both set the selection's key, and the observer registered in the
 * constructor then calls showSelection().
 */
#include "app/kit/OVSidebar.h"

#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/kit/OVNavRow.h"

namespace velm {

namespace {

// The list of rows: it takes the keyboard (without a focus ring) and moves the selection.
class NavList final : public QScrollArea {
public:
    // Keeps references to both arguments, so the caller's sections and selection have to outlive
    // the use of the list.
    NavList(const std::vector<OVSection>& sections, OVSelection& selection)
        : sections_(sections), selection_(selection) {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidgetResizable(true);
        setFocusPolicy(Qt::StrongFocus);
        viewport()->setAutoFillBackground(false);
    }

protected:
    // Keys handled here are accepted even when nothing moves, so they neither scroll the area nor
    // travel on to a parent. Other keys return before accept(), which leaves the base class's
    // answer standing.
    void keyPressEvent(QKeyEvent* event) override {
        const auto at = sectionIndex(sections_, selection_.value());
        switch (event->key()) {
        case Qt::Key_Up:
            // The check keeps the index from running below the first section.
            if (at && *at >= 1) selection_.set(sections_[*at - 1].key);
            break;
        case Qt::Key_Down:
            // With three sections and the last selected, 2 + 1 < 3 is false and the selection
            // stays.
            if (at && *at + 1 < sections_.size()) selection_.set(sections_[*at + 1].key);
            break;
        case Qt::Key_Home:
            if (!sections_.empty()) selection_.set(sections_.front().key);
            break;
        case Qt::Key_End:
            if (!sections_.empty()) selection_.set(sections_.back().key);
            break;
        case Qt::Key_Left:
        case Qt::Key_Right:
            break;
        default:
            QScrollArea::keyPressEvent(event);
            return;
        }
        event->accept();
    }

private:
    const std::vector<OVSection>& sections_;
    OVSelection& selection_;
};

} // namespace

OVSidebar::OVSidebar(std::vector<OVSection> sections, OVSelection& selection, OVChrome chrome, const QString& label,
                     const OVFooter& footer, QWidget* parent)
    : OVFill(OVColors::sidebar, parent), sections_(std::move(sections)), selection_(selection) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Passes the member, not the parameter, which has been moved from and ends with the
    // constructor.
    auto* list = new NavList(sections_, selection_);
    list->setAccessibleName(label);
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setSpacing(2);
    rows->setContentsMargins(8, chrome == OVChrome::window ? 54 : 14, 8, 8);
    for (const OVSection& section : sections_) {
        auto* row = new OVNavRow(section.title, section.symbol, section.attention, content);
        const QString key = section.key;
        connect(row, &QAbstractButton::clicked, row, [this, key] { selection_.set(key); });
        rows->addWidget(row);
        // Added in the order of sections_, because showSelection() pairs rows and sections by
        // index.
        rows_.push_back(row);
    }
    rows->addStretch(1);
    list->setWidget(content);
    content->setAutoFillBackground(false);
    layout->addWidget(list, 1);
    list_ = list;

    layout->addWidget(new OVCoffeeLink(footer, 12, this));
    layout->addWidget(new OVAppLine(footer, 11, this));

    // Highlights the starting section; the observer below takes care of later changes.
    showSelection();
    // The selection belongs to someone else and may outlive the sidebar, so the guarded pointer
    // turns a late call into nothing.
    selection_.observe([self = QPointer<OVSidebar>(this)](const QString&) {
        if (self) self->showSelection();
    });
}

QWidget* OVSidebar::list() const {
    return list_;
}

// A key that matches no section leaves every row unselected.
void OVSidebar::showSelection() {
    for (size_t i = 0; i < rows_.size(); ++i)
        rows_[i]->setSelected(sections_[i].key == selection_.value());
}

} // namespace velm
