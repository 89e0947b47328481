#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "app/model/ObserverList.h"
#include "app/services/ServiceRequest.h"
#include "app/services/ServiceSettings.h"
#include "app/services/SystemVersion.h"

namespace platform {
class UserDefaults;
}

namespace velm {

// The review protocol with the site: the fields, the rules a review meets before it is sent, and
// what the site's answers mean.
namespace ReviewForm {

enum class Field { install, product, platform, version, os, rating, name, text, lang };

const char* rawValue(Field field);
std::optional<Field> field(const QString& raw);

struct Outcome {
    enum class Kind { invalid, sent, alreadySent, tooMany, unreachable };
    Kind kind = Kind::unreachable;
    // Only for `invalid`: the field the site refused, none when it named none or an unknown one.
    std::optional<Field> field;

    static Outcome invalid(std::optional<Field> field) { return {Kind::invalid, field}; }
    bool operator==(const Outcome&) const = default;
};

// The name split at white space, empty pieces dropped, joined by single spaces.
QString cleanName(const QString& name);
// 2 to 60 scalars once cleaned, none of them a control or format character.
bool isValidName(const QString& name);
// 20 to 800 scalars once trimmed.
bool isValidText(const QString& text);
// The scalars of the text without white space at its ends.
qsizetype trimmedScalars(const QString& text);
Outcome outcome(const std::optional<int>& status, const QByteArray& data);
// The support page's part about reviews.
QUrl howReviewsWork(const Site& site);

} // namespace ReviewForm

struct ReviewServices {
    platform::UserDefaults* defaults = nullptr;
    // Where reviews go; none when the site is not configured, and then nothing is sent.
    std::optional<QUrl> endpoint;
    bool endpointGiven = false;
    HttpTransport transport;
    // This installation's id.
    std::function<std::string()> install;

    ReviewServices resolved() const;
};

// The one review this installation may publish: the form as the user fills it, its submission and
// its outcome, and for good whether a review went out. Main thread only.
class Review {
public:
    enum class Field { rating, name, text, isSending, outcome, reviewSent };

    explicit Review(ReviewServices services);
    static Review& shared();

    int rating() const { return rating_; }
    void setRating(int rating) { observers_.assign(rating_, rating, Field::rating); }
    const QString& name() const { return name_; }
    void setName(const QString& name) { observers_.assign(name_, name, Field::name); }
    const QString& text() const { return text_; }
    void setText(const QString& text) { observers_.assign(text_, text, Field::text); }
    bool isSending() const { return isSending_; }
    const std::optional<ReviewForm::Outcome>& outcome() const { return outcome_; }
    bool reviewSent() const;

    // The first field that a submission would refuse, none when the form may go.
    std::optional<ReviewForm::Field> problem() const;

    // Sends the form; `done` gets the outcome, or none when nothing was sent (a review went out
    // already, one is under way, or the form breaks a rule).
    void send(const std::string& version, const SystemVersion& os, const std::optional<std::string>& language,
              std::function<void(std::optional<ReviewForm::Outcome>)> done = {});

    // The request's body for the form as it is.
    QByteArray body(const std::string& install, const std::string& version, const SystemVersion& os,
                    const std::optional<std::string>& language) const;

    ObserverList<Field>& observers() { return observers_; }

private:
    ReviewServices services_;
    int rating_ = 0;
    QString name_;
    QString text_;
    bool isSending_ = false;
    std::optional<ReviewForm::Outcome> outcome_;
    ObserverList<Field> observers_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace velm
