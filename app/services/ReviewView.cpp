/*
 * Puts a review form, its done view and a settings row on screen, all drawn from a Review model.
 * Input travels one way: a widget signal calls a setter or send() on the model, and the model's
 * observers then call showState, which copies the model's state back into the widgets. The view
 * and the settings row each register an observer in the constructor and remove it in the
 * destructor, so the model must outlive both. Widgets have to be built before the first showState,
 * which uses them without null checks.
 */
#include "app/services/ReviewView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/kit/OVButton.h"
#include "app/kit/OVColors.h"
#include "app/kit/OVGroup.h"
#include "app/kit/OVRow.h"
#include "app/kit/OVText.h"
#include "app/services/AppWindows.h"

namespace velm {

namespace {

// The comment goes to Qt as the disambiguation, which takes part in finding the translation.
// Changing it, like changing the text, can therefore lose an existing translation.
QString reviewText(const char* text, const char* comment = nullptr) {
    return QCoreApplication::translate("Review", text, comment);
}

// These limits drive only the hint and the counter. Whether sending is possible comes from the
// model's problem(), and message() spells out 20 and 800 in its own sentence, so a new limit has
// to be changed in all of these places.
constexpr int kMinimumText = 20;
constexpr int kMaximumText = 800;

// The label is returned without a parent. The layout it is added to gives it one, and with that an
// owner.
QLabel* label(const QString& text, int pixels, QFont::Weight weight = QFont::Normal) {
    auto* l = new QLabel(text);
    QFont font = l->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    l->setFont(font);
    return l;
}

// The row of stars, which assistive technology meets as one adjustable element: "Rating", its value
// "n of 5 stars", increment and decrement by one within 1 to 5 (a decrement from none gives 1).
class StarRow final : public QWidget {
public:
    // The row keeps the model because the accessible interface is handed only the widget and has
    // to reach the rating through it.
    explicit StarRow(Review& review) : review_(review) {}
    Review& review() const { return review_; }

private:
    Review& review_;
};

// QAccessibleWidget already implements the action interface, so overriding actionNames and
// doAction is enough to make the row adjustable.
class StarRowAccessible final : public QAccessibleWidget {
public:
    explicit StarRowAccessible(StarRow* row) : QAccessibleWidget(row, QAccessible::Slider) {}

    // Name and value are computed at each query, so the value follows the model without being
    // stored here. Other kinds of text fall through to the base class.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return reviewText("Rating", "Review window: accessibility label of the stars");
        if (t == QAccessible::Value)
            return reviewText("%1 of 5 stars", "Review window: tooltip of a star").arg(review().rating());
        return QAccessibleWidget::text(t);
    }
    // One element: the stars are not offered one by one.
    int childCount() const override { return 0; }
    // The child functions have to agree with a childCount of 0. The base class would report the
    // five tool buttons, and a screen reader could then step into them.
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    // These are the two names doAction handles; it ignores any other.
    QStringList actionNames() const override {
        return {QAccessibleActionInterface::increaseAction(), QAccessibleActionInterface::decreaseAction()};
    }
    // The rating is clamped before it reaches the model: at 5 an increase gives min(6, 5) = 5, at
    // 1 a decrease gives max(0, 1) = 1. It uses the same setRating as a click on a star.
    void doAction(const QString& name) override {
        if (name == QAccessibleActionInterface::increaseAction())
            review().setRating(std::min(review().rating() + 1, 5));
        else if (name == QAccessibleActionInterface::decreaseAction())
            review().setRating(std::max(review().rating() - 1, 1));
    }

private:
    // The static cast holds because the constructor accepts nothing but a StarRow.
    Review& review() const { return static_cast<StarRow*>(widget())->review(); }
};

// Qt offers objects of many kinds to this factory, and null passes them on to the other factories.
// The class name is no help, since StarRow has no Q_OBJECT and reports itself as QWidget, so the
// dynamic cast decides.
QAccessibleInterface* starRowAccessible(const QString&, QObject* object) {
    if (auto* row = dynamic_cast<StarRow*>(object)) return new StarRowAccessible(row);
    return nullptr;
}

} // namespace

// The pages are built after environment_ is set, because makeForm reads the site name from it. The
// closing showState call draws state the model already holds, such as a review sent earlier.
ReviewView::ReviewView(Review& review, Environment environment, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), review_(review), environment_(std::move(environment)), onClose_(std::move(onClose)) {
    setFixedWidth(460);
    pages_ = new QStackedLayout(this);
    form_ = makeForm();
    donePage_ = makeDone();
    pages_->addWidget(form_);
    pages_->addWidget(donePage_);
    // Whichever field changed, the whole view is redrawn. The token is kept for the destructor.
    token_ = review_.observers().add([this](Review::Field) { showState(); });
    showState();
}

// Without this the model would go on calling a lambda whose captured view is gone.
ReviewView::~ReviewView() {
    review_.observers().remove(token_);
}

// Builds the form page and connects its inputs to the model. Whatever depends on the model, such
// as star glyphs, counter, message and button state, is left for showState to fill in.
QWidget* ReviewView::makeForm() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    auto* icon = new QLabel;
    icon->setPixmap(QApplication::windowIcon().pixmap(56, 56));
    header->addWidget(icon, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->addWidget(label(reviewText("Review Velm", "Review window: title"), 20, QFont::Bold));
    titles->addWidget(ovSecondary(reviewText("Tell others what you think of Orvane Velm.", "Review window: under the title"), 13));
    header->addLayout(titles, 1);
    column->addLayout(header);
    column->addSpacing(18);

    // The static's initializer runs once per process, however many views are made. It comes before
    // the first StarRow, so no row can be given Qt's generic interface first.
    static const bool factory = [] {
        QAccessible::installFactory(starRowAccessible);
        return true;
    }();
    (void)factory;
    starRow_ = new StarRow(review_);
    auto* starRow = new QHBoxLayout(starRow_);
    starRow->setContentsMargins(0, 0, 0, 0);
    starRow->setSpacing(6);
    // Stars count from 1 and the array from 0: star 3 sits in stars_[2] and sets a rating of 3.
    // The lambda copies n, since the loop variable is gone by the time of a click.
    for (int n = 1; n <= 5; ++n) {
        auto* star = new QToolButton;
        star->setAutoRaise(true);
        // A star shows its state by its glyph alone: no frame or shade lifts under the pointer.
        star->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
        QFont font = star->font();
        font.setPixelSize(26);
        star->setFont(font);
        star->setToolTip(reviewText("%1 of 5 stars", "Review window: tooltip of a star").arg(n));
        connect(star, &QToolButton::clicked, this, [this, n] { review_.setRating(n); });
        stars_[n - 1] = star;
        starRow->addWidget(star);
    }
    starRow->addStretch(1);
    column->addWidget(starRow_);
    column->addSpacing(16);

    column->addWidget(label(reviewText("Name to show", "Review window: label of the name field"), 12, QFont::Medium));
    column->addSpacing(5);
    name_ = new QLineEdit;
    name_->setAccessibleName(reviewText("Name to show", "Review window: label of the name field"));
    // The sample name is joined on outside the translated text, so it is the same in every
    // language.
    name_->setPlaceholderText(reviewText("For example, ", "Review window: placeholder of the name field") +
                              QStringLiteral("Maria K."));
    // textEdited fires for the user's typing but not for setText, so the name showState writes
    // into the field is not sent back to the model.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { review_.setName(text); });
    column->addWidget(name_);
    column->addSpacing(14);
    // Typing starts in the name, not on a star.
    setFocusProxy(name_);

    column->addWidget(label(reviewText("Your review", "Review window: label of the text field"), 12, QFont::Medium));
    column->addSpacing(5);
    text_ = new QPlainTextEdit;
    text_->setFixedHeight(140);
    text_->setPlaceholderText(
        reviewText("What do you like, and what could be better?", "Review window: placeholder of the text"));
    // textChanged also fires when showState calls setPlainText. Comparing with the model first
    // keeps that write from coming back as a new edit and starting another round of notifications.
    connect(text_, &QPlainTextEdit::textChanged, this, [this] {
        if (text_->toPlainText() != review_.text()) review_.setText(text_->toPlainText());
    });
    column->addWidget(text_);
    column->addSpacing(5);
    auto* counterRow = new QHBoxLayout;
    hint_ = label(reviewText("At least %1 characters", "Review window: under the text, while it is too short").arg(kMinimumText), 11);
    counter_ = label(QString(), 11);
    counterRow->addWidget(hint_);
    counterRow->addStretch(1);
    counterRow->addWidget(counter_);
    column->addLayout(counterRow);
    column->addSpacing(14);

    auto* about = ovSecondary(
        reviewText("Your name, rating and text will appear publicly on ", "Review window: what is sent and what happens to it") +
            environment_.siteName +
            reviewText(" once checked. The review is sent with this installation's anonymous number, the app version "
                       "and the Linux kernel version. Each installation can send one review, and it can't be changed "
                       "afterwards.",
                       "Review window: what is sent and what happens to it"),
        11);
    column->addWidget(about);
    column->addSpacing(4);
    auto* how = new QPushButton(
        reviewText("How reviews work", "Review window: link to the support page about reviews"));
    how->setFlat(true);
    how->setCursor(Qt::PointingHandCursor);
    how->setStyleSheet(QStringLiteral("text-align: left; padding: 0; border: none; color: %1;")
                           .arg(OVColors::accent(OVColors::isDark(*this)).name()));
    // Calling an empty std::function would throw, so without a handler or a valid address the
    // click does nothing.
    connect(how, &QPushButton::clicked, this, [this] {
        if (environment_.openUrl && environment_.howReviewsWork.isValid()) environment_.openUrl(environment_.howReviewsWork);
    });
    column->addWidget(how, 0, Qt::AlignLeft);
    // Wrapping is needed because the view's width is fixed and the messages run to whole
    // sentences.
    message_ = label(QString(), 12);
    message_->setWordWrap(true);
    column->addSpacing(12);
    column->addWidget(message_);
    column->addSpacing(18);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    spinner_ = new QProgressBar;
    // An empty range makes the bar show a busy animation instead of a percentage, as the progress
    // of a send is not known.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(40, 8);
    cancel_ = new QPushButton(reviewText("Cancel"));
    send_ = new QPushButton(reviewText("Send Review", "Review window: sends the review"));
    send_->setDefault(true);
    buttons->addWidget(spinner_);
    buttons->addWidget(cancel_);
    buttons->addWidget(send_);
    column->addLayout(buttons);
    // Cancel only tells the owner to close. It neither clears the model nor stops a send that is
    // under way.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (onClose_) onClose_();
    });
    // Nothing is returned here: progress and outcome arrive through the observer, and showState
    // displays them.
    connect(send_, &QPushButton::clicked, this,
            [this] { review_.send(environment_.version, environment_.system, environment_.language); });
    return page;
}

// Builds the page shown once a review is out. Title and text start empty, because showState
// chooses between two wordings.
QWidget* ReviewView::makeDone() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(32, 28, 32, 28);
    column->setSpacing(10);
    auto* mark = label(QStringLiteral("\u2714"), 44);
    mark->setAlignment(Qt::AlignCenter);
    column->addWidget(mark);
    doneTitle_ = label(QString(), 20, QFont::Bold);
    doneTitle_->setAlignment(Qt::AlignCenter);
    column->addWidget(doneTitle_);
    doneText_ = ovSecondary(QString(), 13);
    doneText_->setAlignment(Qt::AlignCenter);
    column->addWidget(doneText_);
    column->addSpacing(10);
    done_ = new QPushButton(reviewText("Done"));
    done_->setDefault(true);
    connect(done_, &QPushButton::clicked, this, [this] {
        if (onClose_) onClose_();
    });
    column->addWidget(done_, 0, Qt::AlignCenter);
    return page;
}

// Answers from the page on display rather than from the model, so it is true only after showState
// has switched pages.
bool ReviewView::showsDone() const {
    return pages_->currentWidget() == donePage_;
}

// Depends on its arguments alone, so it needs no view. Only an invalid outcome leaves the switch
// and goes on to the field checks; every other kind returns inside it.
std::optional<QString> ReviewView::message(const std::optional<ReviewForm::Outcome>& outcome, const QString& siteName) {
    using Kind = ReviewForm::Outcome::Kind;
    using Field = ReviewForm::Field;
    if (!outcome) return std::nullopt;
    switch (outcome->kind) {
    case Kind::sent:
    case Kind::alreadySent:
        return std::nullopt;
    case Kind::tooMany:
        return reviewText("Too many reviews were sent from this network. Please try again later; what you wrote stays "
                          "here.",
                          "Review window: the server's rate limit");
    case Kind::unreachable:
        return siteName + reviewText(" could not be reached. Please try again later; what you wrote stays here.",
                                     "Review window: no connection or a server error");
    case Kind::invalid:
        break;
    }
    // Rating, name and text are fields the user can correct, so each gets its own advice.
    if (outcome->field == Field::rating)
        return reviewText("Choose 1 to 5 stars.", "Review window: the server refused the rating");
    if (outcome->field == Field::name)
        return reviewText("The name to show must be 2 to 60 characters, on one line.",
                          "Review window: the server refused the name");
    if (outcome->field == Field::text)
        return reviewText("The review must be 20 to 800 characters.", "Review window: the server refused the text");
    // For other fields the raw name goes in parentheses: a refused install field reads "did not
    // accept the review (install)". An outcome without a field shows "?".
    const QString named = outcome->field ? QLatin1String(ReviewForm::rawValue(*outcome->field)) : QStringLiteral("?");
    return siteName +
           reviewText(" did not accept the review (",
                      "Review window: the server refused a field the user cannot change, named in parentheses") +
           named +
           reviewText("). Please try again later.",
                      "Review window: the server refused a field the user cannot change, named in parentheses");
}

// Redraws everything from the model and may run any number of times. Once a review is out it
// returns early and leaves the form's widgets as they were.
void ReviewView::showState() {
    const bool dark = OVColors::isDark(*this);
    if (review_.reviewSent()) {
        pages_->setCurrentWidget(donePage_);
        // Only a send that succeeded in this model gets the thanks. With any other outcome, or
        // none because the review went out in an earlier launch, the general wording appears.
        const bool justSent = review_.outcome() && review_.outcome()->kind == ReviewForm::Outcome::Kind::sent;
        doneTitle_->setText(justSent ? reviewText("Thank you for your review", "Review window: after sending")
                                     : reviewText("Review Sent", "Review window, menu command and Settings once this "
                                                                 "installation has reviewed the app"));
        doneText_->setText(justSent ? reviewText("It appears on ", "Review window: after sending") + environment_.siteName +
                                          reviewText(" once it is checked.", "Review window: after sending")
                                    : reviewText("You've already reviewed Orvane Velm from this installation. Each "
                                                 "installation can send one review.",
                                                 "Review window: this installation reviewed the app before"));
        return;
    }
    pages_->setCurrentWidget(form_);
    const QString orange = QStringLiteral("color: #F5A623;");
    const QString grey = QStringLiteral("color: %1;").arg(OVColors::secondaryText(dark).name());
    // Stars up to the rating are filled and the rest outlined: a rating of 3 fills stars 1 to 3.
    for (int n = 1; n <= 5; ++n) {
        stars_[n - 1]->setText(n <= review_.rating() ? QStringLiteral("\u2605") : QStringLiteral("\u2606"));
        stars_[n - 1]->setStyleSheet(n <= review_.rating() ? orange : grey);
    }
    // Setting text moves the cursor, and setPlainText also drops the undo history. As this can run
    // in the middle of typing, each field is written only when it differs from the model.
    if (name_->text() != review_.name()) name_->setText(review_.name());
    if (text_->toPlainText() != review_.text()) text_->setPlainText(review_.text());
    // Surrounding white space is not counted: two spaces, 19 letters and a line break give 19, so
    // the hint stays. At 20 it goes; the counter is still grey at 800 and turns red at 801.
    const qsizetype count = ReviewForm::trimmedScalars(review_.text());
    hint_->setVisible(count < kMinimumText);
    counter_->setText(QStringLiteral("%1 / %2").arg(count).arg(kMaximumText));
    counter_->setStyleSheet(count > kMaximumText ? QStringLiteral("color: red;") : grey);
    hint_->setStyleSheet(grey);
    // Without a message the label is both hidden and emptied, so an earlier failure does not
    // linger.
    const auto line = message(review_.outcome(), environment_.siteName);
    message_->setVisible(line.has_value());
    message_->setText(line ? QStringLiteral("\u26A0 ") + *line : QString());
    spinner_->setVisible(review_.isSending());
    // The button stays off during a send, so a second click cannot start another one.
    send_->setEnabled(!review_.reviewSent() && !review_.isSending() && !review_.problem());
}

// The site name is used only to compose the footer and is not kept, so a later change of site
// would need a new section.
ReviewSettingsSection::ReviewSettingsSection(Review& review, const QString& siteName, std::function<void()> showReview,
                                             QWidget* parent)
    : QWidget(parent), review_(review) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const QString footer =
        siteName.isEmpty()
            ? reviewText("This build names no site to send reviews to.",
                         "Settings › General › Review: the build is configured without a site")
            : reviewText("Reviews appear on ", "Settings › General › Review") + siteName +
                  reviewText(" after they are checked. Each installation can send one review.",
                             "Settings › General › Review");
    auto* group = new OVGroup(std::nullopt, footer, nullptr, this);
    layout->addWidget(group);
    auto* control = new QWidget;
    auto* line = new QHBoxLayout(control);
    line->setContentsMargins(0, 0, 0, 0);
    // The button and the label share one row, and showState makes exactly one of them visible.
    write_ = new OVButton(reviewText("Write a Review…", "App menu, Settings and About: opens the review window"));
    sent_ = new OVText(QStringLiteral("\u2714 ") + reviewText("Review Sent", "Review window, menu command and Settings "
                                                                               "once this installation has reviewed the app"),
                       13, QFont::Normal, OVColors::secondaryText);
    line->addWidget(write_);
    line->addWidget(sent_);
    group->addRow(new OVRow(reviewText("Review Velm", "Review window: title"), std::nullopt, control));
    connect(write_, &QAbstractButton::clicked, this, [showReview = std::move(showReview)] {
        if (showReview) showReview();
    });
    // Registered on the same kind of observer list as the view, so a review sent from the window
    // changes this row while Settings is open.
    token_ = review_.observers().add([this](Review::Field) { showState(); });
    showState();
}

ReviewSettingsSection::~ReviewSettingsSection() {
    review_.observers().remove(token_);
}

// Runs only after both widgets are in a layout with a parent. Showing a parentless widget would
// open it as a window of its own.
void ReviewSettingsSection::showState() {
    write_->setVisible(!review_.reviewSent());
    sent_->setVisible(review_.reviewSent());
}

// The pointer is static so that later calls find the same window. The builder holds the
// environment by reference, which is valid only during this call; the view takes its own copy.
QWidget* AppWindows::showReview(const ReviewView::Environment& environment) {
    static QWidget* window = nullptr;
    return showKept(window, [&environment] {
        auto* made = new QWidget(nullptr, Qt::Window);
        made->setWindowTitle(reviewText("Write a Review"));
        auto* layout = new QVBoxLayout(made);
        layout->setContentsMargins(0, 0, 0, 0);
        // The window takes its size from the layout, so it grows and shrinks as the hint or
        // message comes and goes, and the user cannot resize it.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        layout->addWidget(new ReviewView(Review::shared(), environment, [made] { made->close(); }));
        return made;
    });
}

} // namespace velm
