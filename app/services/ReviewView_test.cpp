/*
 * Drives the review window and the settings row through their widgets, with a real Review model
 * that posts to a fake HTTP server. A click thus travels through model, request and observer
 * before the result is read from the widgets. Replies arrive asynchronously, so tests that send
 * wait with eventually before they check the outcome. The message table at the end calls the
 * static function directly and needs no window.
 */
#include "app/services/ReviewView.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include "app/services/ServicesTestSupport.h"
#include "platform/defaults/UserDefaults.h"

namespace velm {
namespace {

using test_support::eventually;
using Outcome = ReviewForm::Outcome;
using Kind = Outcome::Kind;

// Member order matters, because destruction runs in reverse: the view goes first and removes its
// observer from a live model, then the model goes before the server and the defaults it uses, and
// the directory goes last.
struct Window {
    QTemporaryDir dir;
    // Defaults live in a temporary directory, so one test's sent review is not seen by the next
    // and the user's own settings stay untouched.
    platform::UserDefaults defaults{dir.filePath(QStringLiteral("u.ini")), QStringList()};
    test_support::FakeHttpServer server;
    std::unique_ptr<Review> review;
    std::unique_ptr<ReviewView> view;
    // Counts calls of the view's close callback.
    int closed = 0;

    Window() {
        ReviewServices services;
        services.defaults = &defaults;
        services.endpoint = QUrl(server.base() + QStringLiteral("api/v1/reviews"));
        services.endpointGiven = true;
        services.install = [] { return std::string("0f8e4c2a-1b3d-4e5f-9a7b-112233445566"); };
        review = std::make_unique<Review>(services);
        open();
    }
    // The view has to be shown, since isVisible is false for the children of a hidden window. The
    // help address and its opener stay empty, which the view accepts.
    void open() {
        ReviewView::Environment environment;
        environment.siteName = QStringLiteral("site.example");
        environment.version = "1.2";
        environment.system = {6, 1, 0};
        view = std::make_unique<ReviewView>(*review, environment, [this] { ++closed; });
        view->show();
    }
    // Imitates typing. setText does not emit textEdited, so the signal is emitted by hand to get
    // the name into the model; setPlainText emits textChanged by itself.
    void type(const QString& name, const QString& text) {
        view->nameField()->setText(name);
        Q_EMIT view->nameField()->textEdited(name);
        view->textEditor()->setPlainText(text);
    }
};

TEST(ReviewView, TheCounterAndTheSendButtonFollowTheText) {
    Window w;
    ReviewView& v = *w.view;
    EXPECT_FALSE(v.showsDone());
    EXPECT_TRUE(v.hint()->isVisible());
    EXPECT_EQ(v.hint()->text(), QStringLiteral("At least 20 characters"));
    EXPECT_EQ(v.counter()->text(), QStringLiteral("0 / 800"));
    EXPECT_FALSE(v.sendButton()->isEnabled());

    struct Case {
        int length;
        bool hint;
        bool red;
    };
    // Each limit is tried on both sides: 19 and 20 for the hint, 800 and 801 for the red counter.
    const Case cases[] = {{19, true, false}, {20, false, false}, {800, false, false}, {801, false, true}};
    // A rating is set first, so that in the loop only the text's length decides whether the button
    // is enabled.
    v.star(3)->click();
    for (const Case& c : cases) {
        // The padding checks the trimming: 19 letters make a string of 22 characters, yet the
        // counter must say 19.
        w.type(QStringLiteral("Ann B."), QStringLiteral("  ") + QString(c.length, QLatin1Char('x')) + QStringLiteral("\n"));
        EXPECT_EQ(v.hint()->isVisible(), c.hint) << c.length;
        EXPECT_EQ(v.counter()->text(), QStringLiteral("%1 / 800").arg(c.length));
        EXPECT_EQ(v.counter()->styleSheet().contains(QStringLiteral("red")), c.red) << c.length;
        EXPECT_EQ(v.sendButton()->isEnabled(), c.length >= 20 && c.length <= 800) << c.length;
    }
}

TEST(ReviewView, StarsFillUpToTheChosenOneAndAreNeeded) {
    Window w;
    ReviewView& v = *w.view;
    // Name and text are acceptable here, so the missing rating is the only thing that keeps the
    // button off.
    w.type(QStringLiteral("Ann B."), QString(30, QLatin1Char('x')));
    EXPECT_FALSE(v.sendButton()->isEnabled());
    v.star(3)->click();
    EXPECT_EQ(w.review->rating(), 3);
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(v.star(n)->text(), n <= 3 ? QStringLiteral("\u2605") : QStringLiteral("\u2606")) << n;
    EXPECT_EQ(v.star(4)->toolTip(), QStringLiteral("4 of 5 stars"));
    EXPECT_TRUE(v.sendButton()->isEnabled());
}

TEST(ReviewView, TheStarsAreOneAdjustableElementForAssistiveTechnology) {
    Window w;
    // The query goes through the factory that building the form installed, so it also proves that
    // the row gets its own interface.
    QAccessibleInterface* stars = QAccessible::queryAccessibleInterface(w.view->starRow());
    ASSERT_NE(stars, nullptr);
    EXPECT_EQ(stars->text(QAccessible::Name), QStringLiteral("Rating"));
    EXPECT_EQ(stars->childCount(), 0);
    QAccessibleActionInterface* actions = stars->actionInterface();
    ASSERT_NE(actions, nullptr);
    // From no rating a decrement gives 1; increments stop at 5, decrements at 1.
    const auto decrease = QAccessibleActionInterface::decreaseAction();
    const auto increase = QAccessibleActionInterface::increaseAction();
    const std::pair<QString, int> steps[] = {{decrease, 1}, {decrease, 1}, {increase, 2}, {increase, 3},
                                             {increase, 4}, {increase, 5}, {increase, 5}, {decrease, 4}};
    // Each step starts from the rating the one before it left, so the order of the table matters.
    for (const auto& [action, rating] : steps) {
        actions->doAction(action);
        EXPECT_EQ(w.review->rating(), rating);
    }
    // The same interface object is read after the steps, which shows that the value follows the
    // model. The two glyphs below show that the actions also reach the stars.
    EXPECT_EQ(stars->text(QAccessible::Value), QStringLiteral("4 of 5 stars"));
    EXPECT_EQ(w.view->star(4)->text(), QStringLiteral("\u2605"));
    EXPECT_EQ(w.view->star(5)->text(), QStringLiteral("\u2606"));
}

TEST(ReviewView, AFailedSendKeepsTheFormAndSaysWhy) {
    Window w;
    ReviewView& v = *w.view;
    // The server refuses a field the user cannot edit, so the message has to name that field
    // instead of giving advice.
    w.server.answer = [](const test_support::ReceivedRequest&) {
        return test_support::FakeHttpServer::Answer{400, R"({"field":"version"})"};
    };
    v.star(5)->click();
    w.type(QStringLiteral("Ann B."), QString(30, QLatin1Char('x')));
    v.sendButton()->click();
    // Checked right after the click, before the reply is waited for: the model must count as
    // sending as soon as send() returns.
    EXPECT_TRUE(v.spinner()->isVisible());
    EXPECT_FALSE(v.sendButton()->isEnabled());
    ASSERT_TRUE(eventually([&] { return !w.review->isSending(); }));
    EXPECT_FALSE(v.spinner()->isVisible());
    EXPECT_TRUE(v.messageText()->isVisible());
    // The label puts a warning sign in front of the message, so only the end is compared.
    EXPECT_TRUE(v.messageText()->text().endsWith(
        QStringLiteral("site.example did not accept the review (version). Please try again later.")));
    // What was entered must survive the failure, so that the user can try again.
    EXPECT_EQ(v.nameField()->text(), QStringLiteral("Ann B."));
    EXPECT_EQ(w.review->rating(), 5);
    v.cancelButton()->click();
    EXPECT_EQ(w.closed, 1);
}

TEST(ReviewView, ASentReviewTurnsTheWindowAndTheSettingsRow) {
    Window w;
    w.server.answer = [](const test_support::ReceivedRequest&) { return test_support::FakeHttpServer::Answer{201, {}}; };
    // The section shares the window's model and exists before the send, so it has to change
    // through its observer and not through its constructor.
    ReviewSettingsSection section(*w.review, QStringLiteral("site.example"), [] {});
    section.show();
    EXPECT_TRUE(section.writeButton()->isVisible());
    w.view->star(4)->click();
    w.type(QStringLiteral("Ann B."), QString(30, QLatin1Char('x')));
    w.view->sendButton()->click();
    ASSERT_TRUE(eventually([&] { return w.view->showsDone(); }));
    EXPECT_EQ(w.view->doneTitle()->text(), QStringLiteral("Thank you for your review"));
    EXPECT_FALSE(section.writeButton()->isVisible());
    EXPECT_TRUE(section.sentLabel()->isVisible());
    // Opened again in a later launch, the window says a review went out before.
    auto again = std::make_unique<Review>(ReviewServices{.defaults = &w.defaults,
                                                         .endpoint = std::nullopt,
                                                         .endpointGiven = true,
                                                         .transport = {},
                                                         .install = [] { return std::string("x"); }});
    // The second model reads the same defaults, so the sent state comes from storage. It has no
    // outcome of its own, which is why the title is the general one and not the thanks.
    ReviewView later(*again, {}, [] {});
    EXPECT_TRUE(later.showsDone());
    EXPECT_EQ(later.doneTitle()->text(), QStringLiteral("Review Sent"));
}

// The footer names the site, or says there is none, and never leaves a gap where the name goes.
TEST(ReviewView, SettingsFooterWithAndWithoutASite) {
    Window w;
    for (const auto& [site, expected] :
         {std::pair{QStringLiteral("site.example"),
                    QStringLiteral("Reviews appear on site.example after they are checked. Each installation can send "
                                   "one review.")},
          std::pair{QString(), QStringLiteral("This build names no site to send reviews to.")}}) {
        ReviewSettingsSection section(*w.review, site, [] {});
        QStringList texts;
        // The section gives no access to its footer, so the text is looked for among all its
        // labels.
        for (const QLabel* label : section.findChildren<QLabel*>()) texts << label->text();
        EXPECT_TRUE(texts.contains(expected)) << texts.join(QLatin1Char('|')).toStdString();
    }
}

TEST(ReviewView, MessagesForEachOutcome) {
    const QString site = QStringLiteral("site.example");
    struct Case {
        std::optional<Outcome> outcome;
        std::optional<QString> message;
    };
    // The last invalid cases cover a field the user cannot change, shown by its raw name, and a
    // refusal that names no field, shown as "?".
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {Outcome{Kind::sent, std::nullopt}, std::nullopt},
        {Outcome{Kind::alreadySent, std::nullopt}, std::nullopt},
        {Outcome::invalid(ReviewForm::Field::rating), QStringLiteral("Choose 1 to 5 stars.")},
        {Outcome::invalid(ReviewForm::Field::name),
         QStringLiteral("The name to show must be 2 to 60 characters, on one line.")},
        {Outcome::invalid(ReviewForm::Field::install),
         QStringLiteral("site.example did not accept the review (install). Please try again later.")},
        {Outcome::invalid(std::nullopt), QStringLiteral("site.example did not accept the review (?). Please try again later.")},
        {Outcome{Kind::unreachable, std::nullopt},
         QStringLiteral("site.example could not be reached. Please try again later; what you wrote stays here.")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReviewView::message(c.outcome, site), c.message);
}

} // namespace
} // namespace velm
