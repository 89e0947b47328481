#pragma once

#include <functional>
#include <optional>

#include <QWidget>

#include "app/services/Review.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QToolButton;

namespace velm {

// The review window's content: the form (stars, name, text, what is sent, the outcome's message)
// while no review went out, the done view after. It follows the shared model.
class ReviewView final : public QWidget {
public:
    struct Environment {
        QString siteName;
        QUrl howReviewsWork;
        std::function<void(const QUrl&)> openUrl;
        std::string version;
        SystemVersion system;
        std::optional<std::string> language;
    };

    ReviewView(Review& review, Environment environment, std::function<void()> onClose, QWidget* parent = nullptr);
    ~ReviewView() override;

    // The line under the form for an outcome; none for no outcome, `sent` and `alreadySent`.
    static std::optional<QString> message(const std::optional<ReviewForm::Outcome>& outcome, const QString& siteName);

    QToolButton* star(int n) const { return stars_[n - 1]; }
    // The stars' row: one element for assistive technology.
    QWidget* starRow() const { return starRow_; }
    QLineEdit* nameField() const { return name_; }
    QPlainTextEdit* textEditor() const { return text_; }
    QLabel* hint() const { return hint_; }
    QLabel* counter() const { return counter_; }
    QLabel* messageText() const { return message_; }
    QPushButton* sendButton() const { return send_; }
    QPushButton* cancelButton() const { return cancel_; }
    QProgressBar* spinner() const { return spinner_; }
    bool showsDone() const;
    QLabel* doneTitle() const { return doneTitle_; }
    QPushButton* doneButton() const { return done_; }

private:
    QWidget* makeForm();
    QWidget* makeDone();
    void showState();

    Review& review_;
    Environment environment_;
    std::function<void()> onClose_;
    QStackedLayout* pages_ = nullptr;
    QWidget* form_ = nullptr;
    QWidget* donePage_ = nullptr;
    QWidget* starRow_ = nullptr;
    QToolButton* stars_[5] = {};
    QLineEdit* name_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* counter_ = nullptr;
    QLabel* message_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* send_ = nullptr;
    QLabel* doneTitle_ = nullptr;
    QLabel* doneText_ = nullptr;
    QPushButton* done_ = nullptr;
    uint64_t token_ = 0;
};

// The General page's review group: "Write a Review…" until a review went out, "Review Sent" after.
class ReviewSettingsSection final : public QWidget {
public:
    ReviewSettingsSection(Review& review, const QString& siteName, std::function<void()> showReview,
                          QWidget* parent = nullptr);
    ~ReviewSettingsSection() override;
    QAbstractButton* writeButton() const { return write_; }
    QLabel* sentLabel() const { return sent_; }

private:
    void showState();
    Review& review_;
    QAbstractButton* write_;
    QLabel* sent_;
    uint64_t token_ = 0;
};

// The review window, made on first use and kept; closing it only hides it.
namespace AppWindows {
QWidget* showReview(const ReviewView::Environment& environment);
}

} // namespace velm
