/*
 * Checks a review, turns it into JSON, posts it and reads the site's answer. Review::send runs
 * problem() on the form, builds the payload with body() and hands it to the transport; the answer
 * goes through ReviewForm::outcome, and its result is stored, announced to observers and passed to
 * the callback. The free functions of ReviewForm hold the rules, and the same cleaning serves both
 * the checks and the payload. A flag in the defaults outlasts the process and stops a second
 * review.
 */
#include "app/services/Review.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>

#include "app/services/InstallCount.h"
#include "app/services/Website.h"
#include "platform/defaults/UserDefaults.h"

namespace velm {

namespace {

// The key under which the sent flag is stored. With another name an earlier review would be
// forgotten and the form could be sent again.
constexpr const char* kSent = "reviewSent";
// Must keep the order of ReviewForm::Field, since rawValue indexes it with the enum and field()
// casts the index back: entry 5 is "rating", as Field::rating is 5.
constexpr const char* kRawValues[] = {"install", "product", "platform", "version", "os",
                                      "rating",  "name",    "text",     "lang"};

bool isWhite(char32_t c) {
    return QChar::isSpace(c) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Works on whole code points, so a character outside the basic plane is one item and is not split.
// For text that is all white space `start` meets `end` and the result is empty.
QString trimmed(const QString& text) {
    const QList<uint> scalars = text.toUcs4();
    qsizetype start = 0;
    qsizetype end = scalars.size();
    while (start < end && isWhite(scalars[start])) ++start;
    while (end > start && isWhite(scalars[end - 1])) --end;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(scalars.constData()) + start, end - start);
}

// The first `count` characters as the user sees them (grapheme clusters).
QString firstCharacters(const QString& text, int count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    qsizetype position = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        // No further boundary means the text has fewer than `count` characters, so it is returned
        // whole.
        if (next < 0) return text;
        position = next;
        ++seen;
    }
    return text.left(position);
}

// Each step ends one cluster, so a letter with a combining accent counts once; empty text gives 0.
qsizetype characters(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0) ++count;
    return count;
}

} // namespace

const char* ReviewForm::rawValue(Field field) {
    return kRawValues[static_cast<size_t>(field)];
}

std::optional<ReviewForm::Field> ReviewForm::field(const QString& raw) {
    for (size_t i = 0; i < std::size(kRawValues); ++i)
        if (raw == QLatin1String(kRawValues[i])) return static_cast<Field>(i);
    return std::nullopt;
}

QString ReviewForm::cleanName(const QString& name) {
    QStringList pieces;
    QList<uint> current;
    // Skipping an empty run is what folds several white characters into one space and drops those
    // at the ends: "  Ada \t Lee " gives "Ada Lee".
    const auto flush = [&] {
        if (!current.isEmpty())
            pieces << QString::fromUcs4(reinterpret_cast<const char32_t*>(current.constData()), current.size());
        current.clear();
    };
    for (const uint c : name.toUcs4()) {
        if (isWhite(c))
            flush();
        else
            current.push_back(c);
    }
    // The last piece has no white space after it to end it.
    flush();
    return pieces.join(QLatin1Char(' '));
}

// Measures the cleaned name, so padding does not help: "A   " is one scalar and too short. A tab
// counts as white space and is gone before the category test, while a zero width joiner is a
// format character and makes the name invalid.
bool ReviewForm::isValidName(const QString& name) {
    const QList<uint> scalars = cleanName(name).toUcs4();
    if (scalars.size() < 2 || scalars.size() > 60) return false;
    for (const uint c : scalars) {
        const QChar::Category category = QChar::category(char32_t(c));
        if (category == QChar::Other_Control || category == QChar::Other_Format) return false;
    }
    return true;
}

qsizetype ReviewForm::trimmedScalars(const QString& text) {
    return trimmed(text).toUcs4().size();
}

// Counts the text as body() will send it, so spaces at the ends neither help to reach 20 nor count
// against 800.
bool ReviewForm::isValidText(const QString& text) {
    const qsizetype count = trimmedScalars(text);
    return count >= 20 && count <= 800;
}

// No status means that no answer came. Statuses not listed, such as 404 or 500, are reported the
// same way.
ReviewForm::Outcome ReviewForm::outcome(const std::optional<int>& status, const QByteArray& data) {
    if (!status) return {Outcome::Kind::unreachable, std::nullopt};
    switch (*status) {
    case 200:
    case 201:
        return {Outcome::Kind::sent, std::nullopt};
    case 400: {
        const QJsonDocument document = QJsonDocument::fromJson(data);
        // A body that is not a JSON object, or one whose "field" is no string, still gives
        // `invalid`, just without a field.
        const QJsonValue named = document.isObject() ? document.object().value(QLatin1String("field")) : QJsonValue();
        return Outcome::invalid(named.isString() ? field(named.toString()) : std::nullopt);
    }
    case 409:
        return {Outcome::Kind::alreadySent, std::nullopt};
    case 429:
        return {Outcome::Kind::tooMany, std::nullopt};
    default:
        return {Outcome::Kind::unreachable, std::nullopt};
    }
}

QUrl ReviewForm::howReviewsWork(const Site& site) {
    QUrl url = Website::url(site, Website::Page::support);
    url.setFragment(QStringLiteral("reviews"));
    return url.isValid() ? url : Website::url(site, Website::Page::support);
}

// Fills in what the caller left open and returns a copy. endpointGiven tells an endpoint left
// empty on purpose from one not set: when it is true, an empty endpoint stays empty.
ReviewServices ReviewServices::resolved() const {
    ReviewServices out = *this;
    if (!out.defaults) out.defaults = &platform::UserDefaults::standard();
    if (!out.endpointGiven) {
        if (const auto& site = Site::shared()) out.endpoint = ReviewForm::endpoint(*site);
        out.endpointGiven = true;
    }
    if (!out.transport) out.transport = ServiceRequest::ephemeral();
    if (!out.install) {
        // A count over the review's own store: the id goes out whether or not counting is on.
        platform::UserDefaults* defaults = out.defaults;
        // Captures the pointer by value, since `out` is a local that is gone when the function is
        // called later.
        out.install = [defaults] {
            InstallCountServices services;
            services.defaults = defaults;
            services.endpointGiven = true;
            return InstallCount(services).install();
        };
    }
    return out;
}

Review::Review(ReviewServices services) : services_(services.resolved()) {}

// Created on first use and not deleted, so no destructor runs at exit while other objects may
// still refer to it.
Review& Review::shared() {
    static Review* review = new Review(ReviewServices{});
    return *review;
}

// An absent value, or one that is not a bool, reads as not sent.
bool Review::reviewSent() const {
    const auto value = services_.defaults->object(kSent);
    if (value)
        if (const bool* sent = std::get_if<bool>(&*value)) return *sent;
    return false;
}

// The order decides what the user hears first: a fresh form has rating 0, so the rating is named
// before the name and the text.
std::optional<ReviewForm::Field> Review::problem() const {
    if (rating_ < 1 || rating_ > 5) return ReviewForm::Field::rating;
    if (!ReviewForm::isValidName(name_)) return ReviewForm::Field::name;
    if (!ReviewForm::isValidText(text_)) return ReviewForm::Field::text;
    return std::nullopt;
}

// Does not check the form; send() calls problem() first. Version and system are cut to 20 and 40
// characters, but a language over 10 characters is left out, not shortened.
QByteArray Review::body(const std::string& install, const std::string& version, const SystemVersion& os,
                        const std::optional<std::string>& language) const {
    QJsonObject object;
    object.insert(QStringLiteral("install"), QString::fromStdString(install));
    object.insert(QStringLiteral("product"), QStringLiteral("velm"));
    object.insert(QStringLiteral("platform"), QStringLiteral("linux"));
    object.insert(QStringLiteral("version"), firstCharacters(QString::fromStdString(version), 20));
    object.insert(QStringLiteral("os"), firstCharacters(QString::fromStdString(InstallPing::systemVersion(os)), 40));
    object.insert(QStringLiteral("rating"), rating_);
    object.insert(QStringLiteral("name"), ReviewForm::cleanName(name_));
    object.insert(QStringLiteral("text"), trimmed(text_));
    if (language && !language->empty()) {
        const QString lang = QString::fromStdString(*language);
        if (characters(lang) <= 10) object.insert(QStringLiteral("lang"), lang);
    }
    // QJsonObject keeps its keys sorted.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void Review::send(const std::string& version, const SystemVersion& os, const std::optional<std::string>& language,
                  std::function<void(std::optional<ReviewForm::Outcome>)> done) {
    const auto nothing = [&done] {
        if (done) done(std::nullopt);
    };
    if (reviewSent() || isSending_ || problem()) return nothing();
    // Set before the request starts, so a second send() during it stops at the check above.
    observers_.assign(isSending_, true, Field::isSending);
    const QByteArray payload = body(services_.install(), version, os, language);
    const auto finish = [this](std::optional<int> status, const QByteArray& data) {
        const ReviewForm::Outcome result = ReviewForm::outcome(status, data);
        observers_.assignAlways(outcome_, std::optional<ReviewForm::Outcome>(result), Field::outcome);
        // alreadySent is treated like success, as the site has a review from this installation in
        // both cases. After other outcomes the form keeps its content for another try.
        if (result.kind == ReviewForm::Outcome::Kind::sent || result.kind == ReviewForm::Outcome::Kind::alreadySent) {
            services_.defaults->set(kSent, true);
            observers_.notify(Field::reviewSent);
            setRating(0);
            setName(QString());
            setText(QString());
        }
        // Comes last: an observer that sees sending end finds the sent flag stored and the form
        // emptied already.
        observers_.assign(isSending_, false, Field::isSending);
        return result;
    };
    if (!services_.endpoint) {
        // No site to send to: the user hears that it could not be reached.
        const auto result = finish(std::nullopt, QByteArray());
        if (done) done(result);
        return;
    }
    QNetworkRequest request = ServiceRequest::make(*services_.endpoint, true);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    // life_ holds the one strong reference and dies with the Review. The callback tests it before
    // it touches `this`; if the Review is gone, `done` is not called.
    std::weak_ptr<int> life = life_;
    services_.transport(request, "POST", payload,
                        [this, life, finish, done = std::move(done)](std::optional<HttpAnswer> answer) {
                            if (life.expired()) return;
                            const auto result = answer ? finish(answer->status, answer->body)
                                                       : finish(std::nullopt, QByteArray());
                            if (done) done(result);
                        });
}

} // namespace velm
