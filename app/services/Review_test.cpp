/*
 * Tests the review form in two layers. The form's rules for names, texts and server answers are
 * checked as plain functions on tables of values. The model is then driven through a Reviewer,
 * which points it at a fake HTTP server and a defaults file in a temporary folder. The tests fill
 * the form, send it, wait for the callback and compare the outcome, the recorded requests and what
 * is left in the form. The defaults file carries the "already sent" flag from one model to the
 * next.
 */
#include "app/services/Review.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "app/services/ServicesTestSupport.h"
#include "platform/defaults/UserDefaults.h"

namespace velm {
namespace {

using test_support::eventually;
using Kind = ReviewForm::Outcome::Kind;

// Builds text of an exact length from one-unit letters, so the limits can be hit to the character,
// such as 60 against 61.
QString scalars(int count) {
    return QString(count, QLatin1Char('a'));
}

TEST(ReviewForm, NamesAndTextsFollowTheirRules) {
    // Outer whitespace goes, and an inner run of spaces and tabs shrinks to one space. A line
    // break counts as whitespace too.
    EXPECT_EQ(ReviewForm::cleanName(QStringLiteral("  Ann \t  B.  ")), QStringLiteral("Ann B."));
    EXPECT_EQ(ReviewForm::cleanName(QStringLiteral("Ann\nB")), QStringLiteral("Ann B"));
    struct Case {
        QString name;
        bool valid;
    };
    // A valid name has 2 to 60 scalars. The length counts after cleaning: " A " has three
    // characters but only one is left, so it fails. Control and format characters make a name
    // invalid whatever its length.
    const Case names[] = {
        {QStringLiteral(" A "), false},
        {QStringLiteral("Ab"), true},
        {scalars(60), true},
        {scalars(61), false},
        {QStringLiteral("An\u00ADn"), false},            // soft hyphen, a format character
        {QStringLiteral("e\u0301"), true},                // a letter and a combining accent: two scalars
        {QStringLiteral("\U0001F469\u200D\U0001F4BB"), false}, // joined by a zero-width joiner
        {QStringLiteral("A\u0007b"), false},
    };
    for (const Case& c : names)
        EXPECT_EQ(ReviewForm::isValidName(c.name), c.valid) << c.name.toStdString();
    // The same struct holds review texts here, in the field called name. A text needs 20 to 800
    // characters without its outer whitespace: the second row has 3 + 19 + 2 = 24 raw characters
    // and still fails, since 19 count.
    const Case texts[] = {
        {scalars(19), false},
        {QStringLiteral("   ") + scalars(19) + QStringLiteral("\n\n"), false},
        {scalars(20), true},
        {scalars(800), true},
        {scalars(801), false},
        {QString(20, QChar(0x4E2D)), true},
    };
    for (const Case& c : texts)
        EXPECT_EQ(ReviewForm::isValidText(c.name), c.valid) << c.name.size();
}

TEST(ReviewForm, AnswersMapToOutcomes) {
    struct Case {
        std::optional<int> status;
        QByteArray body;
        ReviewForm::Outcome outcome;
    };
    // An absent status stands for a request that got no HTTP answer. The 400 rows show that a body
    // naming a known field yields that field, while an unknown name, a value that is not a string
    // or a body that is not JSON still gives an invalid outcome, just without a field. A redirect
    // counts as unreachable, like a server error.
    const Case cases[] = {
        {std::nullopt, {}, {Kind::unreachable, std::nullopt}},
        {200, {}, {Kind::sent, std::nullopt}},
        {201, {}, {Kind::sent, std::nullopt}},
        {400, R"({"field":"install"})", ReviewForm::Outcome::invalid(ReviewForm::Field::install)},
        {400, R"({"field":"name"})", ReviewForm::Outcome::invalid(ReviewForm::Field::name)},
        {400, R"({"field":"colour"})", ReviewForm::Outcome::invalid(std::nullopt)},
        {400, R"({"field":3})", ReviewForm::Outcome::invalid(std::nullopt)},
        {400, "<html>bad</html>", ReviewForm::Outcome::invalid(std::nullopt)},
        {409, {}, {Kind::alreadySent, std::nullopt}},
        {429, {}, {Kind::tooMany, std::nullopt}},
        {500, {}, {Kind::unreachable, std::nullopt}},
        {302, {}, {Kind::unreachable, std::nullopt}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReviewForm::outcome(c.status, c.body), c.outcome) << c.status.value_or(0);
}

// The model gets a raw pointer to defaults, so a Reviewer must outlive the models it makes. The
// tests declare it first for that reason.
struct Reviewer {
    QTemporaryDir dir;
    platform::UserDefaults defaults{dir.filePath(QStringLiteral("u.ini")), QStringList()};
    test_support::FakeHttpServer server;

    // Each call builds a new model over the same defaults file and server, which lets a test ask
    // what a later model still knows.
    std::unique_ptr<Review> make() {
        ReviewServices services;
        services.defaults = &defaults;
        services.endpoint = QUrl(server.base() + QStringLiteral("api/v1/reviews"));
        services.endpointGiven = true;
        // A fixed id keeps the posted body the same on each run, so it can be compared byte for
        // byte.
        services.install = [] { return std::string("0f8e4c2a-1b3d-4e5f-9a7b-112233445566"); };
        return std::make_unique<Review>(services);
    }
    // Fills in values that pass only through cleaning: the name becomes "Ann B." and the text
    // comes down to exactly 20 characters, the shortest allowed.
    static void fill(Review& review) {
        review.setRating(4);
        review.setName(QStringLiteral("  Ann \t  B.  "));
        review.setText(QStringLiteral("  ") + scalars(20) + QStringLiteral("\n"));
    }
    // Sends the form and waits for the callback. The callback also runs when the form is refused,
    // then without an outcome, so the done flag marks the end and an empty result means nothing
    // was sent.
    std::optional<ReviewForm::Outcome> send(Review& review, const std::optional<std::string>& language) {
        bool done = false;
        std::optional<ReviewForm::Outcome> result;
        review.send("1.2.3", {6, 1, 0}, language, [&](std::optional<ReviewForm::Outcome> outcome) {
            result = outcome;
            done = true;
        });
        EXPECT_TRUE(eventually([&] { return done; }));
        return result;
    }
};

TEST(Review, PostsExactlyTheFormsFields) {
    Reviewer r;
    r.server.answer = [](const test_support::ReceivedRequest&) { return test_support::FakeHttpServer::Answer{201, {}}; };
    auto review = r.make();
    Reviewer::fill(*review);
    EXPECT_EQ(r.send(*review, "zh-Hans"), (ReviewForm::Outcome{Kind::sent, std::nullopt}));
    ASSERT_EQ(r.server.received.size(), 1u);
    const auto& request = r.server.received[0];
    EXPECT_EQ(request.path, "/api/v1/reviews");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("accept"), "application/json");
    // QJsonObject writes its keys in sorted order, so the expected text lists them alphabetically.
    // The system version {6, 1, 0} appears as "6.1" because a zero last part is dropped.
    EXPECT_EQ(request.body, QByteArray(R"({"install":"0f8e4c2a-1b3d-4e5f-9a7b-112233445566","lang":"zh-Hans",)"
                                       R"("name":"Ann B.","os":"6.1","platform":"linux","product":"velm","rating":4,)"
                                       R"("text":"aaaaaaaaaaaaaaaaaaaa","version":"1.2.3"})"));
    // Sent: the form is emptied and the flag is kept.
    EXPECT_TRUE(review->reviewSent());
    EXPECT_EQ(review->rating(), 0);
    EXPECT_TRUE(review->name().isEmpty());
    EXPECT_TRUE(review->text().isEmpty());
    // The form is valid again here, so only the kept flag can stop the second send. The request
    // count stays at 1.
    Reviewer::fill(*review);
    EXPECT_EQ(r.send(*review, std::nullopt), std::nullopt);
    EXPECT_EQ(r.server.received.size(), 1u);
}

TEST(Review, LanguageAndVersionAreCut) {
    Reviewer r;
    auto review = r.make();
    Reviewer::fill(*review);
    // Despite its name, the lambda returns the whole JSON body. It calls body() directly, so this
    // test sends nothing.
    const auto lang = [&](const std::optional<std::string>& language) {
        return QJsonDocument::fromJson(review->body("id", std::string(25, '9'), {6, 1, 2}, language)).object();
    };
    // A missing, empty or overlong language leaves the key out instead of sending a shortened tag:
    // "abcdefghijk" has 11 characters and is dropped.
    EXPECT_FALSE(lang(std::nullopt).contains(QStringLiteral("lang")));
    EXPECT_FALSE(lang("").contains(QStringLiteral("lang")));
    EXPECT_FALSE(lang("abcdefghijk").contains(QStringLiteral("lang")));
    EXPECT_EQ(lang("pt-BR").value(QStringLiteral("lang")).toString(), QStringLiteral("pt-BR"));
    // The version, unlike the language, is cut: 25 nines go in and 20 come out.
    EXPECT_EQ(lang(std::nullopt).value(QStringLiteral("version")).toString(), QString(20, QLatin1Char('9')));
    EXPECT_EQ(lang(std::nullopt).value(QStringLiteral("os")).toString(), QStringLiteral("6.1.2"));
}

TEST(Review, OutcomesKeepOrEmptyTheForm) {
    struct Case {
        int status;
        QByteArray body;
        ReviewForm::Outcome outcome;
        bool sent;
    };
    const Case cases[] = {
        {409, {}, {Kind::alreadySent, std::nullopt}, true},
        {400, R"({"field":"install"})", ReviewForm::Outcome::invalid(ReviewForm::Field::install), false},
        {400, "not json", ReviewForm::Outcome::invalid(std::nullopt), false},
        {429, {}, {Kind::tooMany, std::nullopt}, false},
        {500, {}, {Kind::unreachable, std::nullopt}, false},
    };
    // Every case gets its own Reviewer, and so its own defaults file. Otherwise the flag stored by
    // the 409 case would block the sends after it.
    for (const Case& c : cases) {
        Reviewer r;
        r.server.answer = [&c](const test_support::ReceivedRequest&) { return test_support::FakeHttpServer::Answer{c.status, c.body}; };
        auto review = r.make();
        Reviewer::fill(*review);
        EXPECT_EQ(r.send(*review, std::nullopt), c.outcome) << c.status;
        EXPECT_EQ(review->outcome(), c.outcome) << c.status;
        EXPECT_EQ(review->reviewSent(), c.sent) << c.status;
        // The rating stands for the whole form: 0 once it was emptied, or the 4 that fill() set
        // when the user may try again. A 409 empties it like a success, because the review is
        // already there.
        EXPECT_EQ(review->rating(), c.sent ? 0 : 4) << c.status;
        EXPECT_FALSE(review->isSending());
        // The flag outlives the model.
        EXPECT_EQ(r.make()->reviewSent(), c.sent) << c.status;
    }
}

TEST(Review, NothingIsSentWhileTheFormBreaksARule) {
    Reviewer r;
    auto review = r.make();
    Reviewer::fill(*review);
    // From here on one field at a time breaks its rule while the others hold, so problem() has a
    // single field to name.
    review->setRating(0);
    EXPECT_EQ(review->problem(), ReviewForm::Field::rating);
    EXPECT_EQ(r.send(*review, std::nullopt), std::nullopt);
    review->setRating(5);
    review->setName(QStringLiteral("A"));
    EXPECT_EQ(review->problem(), ReviewForm::Field::name);
    review->setName(QStringLiteral("Ann"));
    review->setText(scalars(801));
    EXPECT_EQ(review->problem(), ReviewForm::Field::text);
    EXPECT_EQ(r.send(*review, std::nullopt), std::nullopt);
    EXPECT_TRUE(r.server.received.empty());
    // A refused send is not an outcome: the model still has none, as before the first try.
    EXPECT_FALSE(review->outcome());
}

} // namespace
} // namespace velm
