/*
 * Builds a row of find controls and turns what the user does with them into callbacks, without
 * searching anything itself. Button clicks and the keys caught by the event filter end in the same
 * callbacks. These are looked up when the event happens, so the owner may set or replace them
 * after construction.
 */
#include "engine/view/TerminalFindBarView.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QStyle>

namespace pallux {

namespace {

QString findBarText(const char* text, const char* comment) {
    return QCoreApplication::translate("TerminalFindBarView", text, comment);
}

// The button shows only an icon, so the tooltip text doubles as its accessible name. NoFocus keeps
// it out of the tab order.
QToolButton* symbolButton(QWidget* parent, QStyle::StandardPixmap icon, const QString& tooltip) {
    auto* button = new QToolButton(parent);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// With NoFocus, clicking an option leaves the keyboard in the search field, and the user can go on
// typing.
QCheckBox* optionToggle(QWidget* parent, const QString& title, const QString& tooltip) {
    auto* toggle = new QCheckBox(title, parent);
    toggle->setToolTip(tooltip);
    QFont font = toggle->font();
    font.setPixelSize(11);
    toggle->setFont(font);
    toggle->setFocusPolicy(Qt::NoFocus);
    return toggle;
}

} // namespace

TerminalFindBarView::TerminalFindBarView(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    searchField_ = new QLineEdit(this);
    searchField_->setPlaceholderText(findBarText("Find", "Placeholder of the terminal's find field"));
    searchField_->setClearButtonEnabled(true);
    searchField_->setMinimumWidth(200);
    // Lets eventFilter see Return and Escape before the field handles them.
    searchField_->installEventFilter(this);
    previousButton_ =
        symbolButton(this, QStyle::SP_ArrowUp, findBarText("Previous", "Find the previous match"));
    nextButton_ = symbolButton(this, QStyle::SP_ArrowDown, findBarText("Next", "Find the next match"));
    closeButton_ =
        symbolButton(this, QStyle::SP_TitleBarCloseButton, findBarText("Close", "Close the find bar"));
    caseSensitiveButton_ = optionToggle(this, "Aa", findBarText("Case Sensitive", "Find option"));
    regexButton_ = optionToggle(this, ".*", findBarText("Regex", "Find option"));
    wholeWordButton_ = optionToggle(this, findBarText("Word", "Find option: whole words"),
                                    findBarText("Whole Word", "Find option"));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(6);
    // The field alone has stretch 1, so it takes the spare width while the buttons keep their own
    // size.
    for (QWidget* w :
         std::initializer_list<QWidget*>{searchField_, previousButton_, nextButton_, caseSensitiveButton_,
                                         regexButton_, wholeWordButton_, closeButton_})
        layout->addWidget(w, w == searchField_ ? 1 : 0, Qt::AlignVCenter);

    // Only the user's edits search: the view fills the field itself and searches once for that.
    connect(searchField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (onSearchChanged) onSearchChanged(text.toStdString());
    });
    connect(previousButton_, &QToolButton::clicked, this, [this] { call(onFindPrevious); });
    connect(nextButton_, &QToolButton::clicked, this, [this] { call(onFindNext); });
    connect(closeButton_, &QToolButton::clicked, this, [this] { call(onClose); });
    for (QCheckBox* toggle : {caseSensitiveButton_, regexButton_, wholeWordButton_}) {
        // Unlike toggled, clicked is not emitted when code calls setChecked, so just the user's
        // changes are reported. The box has its new state by then, and options() includes it.
        connect(toggle, &QCheckBox::clicked, this, [this] {
            if (onOptionsChanged) onOptionsChanged(options());
        });
    }
}

// The values are positional: case, regex, whole word has to match the member order of
// SearchOptions.
SearchOptions TerminalFindBarView::options() const {
    return {caseSensitiveButton_->isChecked(), regexButton_->isChecked(), wholeWordButton_->isChecked()};
}

std::string TerminalFindBarView::term() const {
    return searchField_->text().toStdString();
}

// Tests the Shift bit alone, so Shift together with the keypad modifier still means the previous
// match.
void TerminalFindBarView::searchFieldAction(Qt::KeyboardModifiers modifiers) {
    call(modifiers & Qt::ShiftModifier ? onFindPrevious : onFindNext);
}

// Returning true consumes the key, so the line edit does not act on Escape, Return or the keypad's
// Enter as well. Everything else goes on to the field.
bool TerminalFindBarView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == searchField_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            call(onClose);
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            searchFieldAction(key->modifiers());
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace pallux
