#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QToolButton>

#include <functional>
#include <string>

#include "engine/text/SearchEngine.h"

namespace pallux {

// The find bar a terminal view lays over its top-right corner: the search field, previous and next,
// the three options and close. Each edit of the field reports its text once; Return finds the next
// match, Shift+Return the previous, Escape closes. A missing callback makes its event do nothing.
class TerminalFindBarView final : public QFrame {
public:
    explicit TerminalFindBarView(QWidget* parent = nullptr);

    std::function<void(const std::string&)> onSearchChanged;
    std::function<void()> onFindNext;
    std::function<void()> onFindPrevious;
    std::function<void()> onClose;
    std::function<void(const SearchOptions&)> onOptionsChanged;

    QLineEdit* searchField() const { return searchField_; }
    QToolButton* previousButton() const { return previousButton_; }
    QToolButton* nextButton() const { return nextButton_; }
    QToolButton* closeButton() const { return closeButton_; }
    QCheckBox* caseSensitiveButton() const { return caseSensitiveButton_; }
    QCheckBox* regexButton() const { return regexButton_; }
    QCheckBox* wholeWordButton() const { return wholeWordButton_; }

    // The options as the toggles show them.
    SearchOptions options() const;
    std::string term() const;
    // The field's action: the previous match with Shift held, else the next.
    void searchFieldAction(Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static void call(const std::function<void()>& callback) {
        if (callback) callback();
    }

    QLineEdit* searchField_;
    QToolButton* previousButton_;
    QToolButton* nextButton_;
    QToolButton* closeButton_;
    QCheckBox* caseSensitiveButton_;
    QCheckBox* regexButton_;
    QCheckBox* wholeWordButton_;
};

} // namespace pallux
