/*
 * Builds the addresses of the site's pages, forms and service endpoints, and picks the language
 * folder that goes in front of page paths. A language tag is first brought to lower case with
 * hyphens, then looked up in the fixed list of site languages; a tag not found there leads to the
 * address without a folder. The overloads without a language use the best match between the
 * system's languages and the shipped translations.
 */
#include "app/services/Website.h"

#include <algorithm>

#include <QLocale>

namespace velm {

namespace {

// Changes ASCII letters only and does not depend on the C locale; bytes of UTF-8 text pass through
// as they are.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

bool isSiteLanguage(const std::string& cleaned) {
    const auto& all = Website::languages();
    return std::find(all.begin(), all.end(), cleaned) != all.end();
}

} // namespace

std::vector<QString> Website::path(Page page) {
    switch (page) {
    case Page::home:
        return {QStringLiteral("velm")};
    case Page::whatsNew:
        return {QStringLiteral("velm"), QStringLiteral("whats-new")};
    case Page::privacy:
        return {QStringLiteral("velm"), QStringLiteral("privacy")};
    case Page::support:
        return {QStringLiteral("support")};
    case Page::terms:
        return {QStringLiteral("terms")};
    case Page::help:
        return {QStringLiteral("velm"), QStringLiteral("help")};
    }
    return {};
}

const std::vector<std::string>& Website::languages() {
    // Entries have to be in the form clean produces, or they would never match. English is not
    // listed, so it gets the address without a folder.
    static const std::vector<std::string> all = {"de", "el", "fr", "es", "it", "ja", "ko", "pt-br", "zh-hans", "zh-hant"};
    return all;
}

// "pt_BR" becomes "pt-br"; no language becomes an empty string, which matches no folder.
std::string Website::clean(const std::optional<std::string>& language) {
    std::string text = language.value_or(std::string());
    std::replace(text.begin(), text.end(), '_', '-');
    return lower(std::move(text));
}

// Looks for the whole tag without falling back to its first part: "de" gives a folder, "de-DE"
// gives none.
std::optional<std::string> Website::folder(const std::optional<std::string>& language) {
    std::string cleaned = clean(language);
    if (!isSiteLanguage(cleaned)) return std::nullopt;
    return cleaned;
}

QUrl Website::url(const Site& site, Page page, const std::optional<std::string>& language) {
    QStringList parts;
    if (const auto dir = folder(language)) parts << QString::fromStdString(*dir);
    for (const QString& component : path(page))
        parts << component;
    QString relative = parts.join(QLatin1Char('/'));
    // Home in German becomes "de/velm/", while privacy in English stays "velm/privacy" without a
    // closing slash.
    if (page == Page::home) relative += QLatin1Char('/');
    return site.join(relative);
}

QUrl Website::url(const Site& site, Page page) {
    return url(site, page, preferredLocalization());
}

// The user's order decides before the shipped order: "fr-FR", "de-DE" against shipped "en", "de"
// gives "de". The hyphen in the prefix test keeps "fi" from matching "fil". The result keeps the
// shipped spelling.
std::string Website::preferredLocalization(const QStringList& uiLanguages, const std::vector<std::string>& shipped) {
    for (const QString& entry : uiLanguages) {
        const std::string wanted = clean(entry.toStdString());
        for (const std::string& have : shipped) {
            const std::string candidate = clean(have);
            // "de-DE" is served by a "de" translation, "zh-Hans-CN" by "zh-Hans".
            if (wanted == candidate || wanted.starts_with(candidate + "-")) return have;
        }
    }
    return "en";
}

std::string Website::preferredLocalization() {
    // The application ships its English texts only; a translation added under resources/translations
    // joins this list.
    static const std::vector<std::string> shipped = {"en"};
    return preferredLocalization(QLocale::system().uiLanguages(), shipped);
}

std::string InstallPing::sitePrefix(const std::optional<std::string>& language) {
    const auto dir = Website::folder(language);
    return dir ? *dir + "/" : std::string();
}

QUrl InstallPing::reviewPageURL(const Site& site, const std::string& install,
                                const std::optional<std::string>& language) {
    return site.join(QString::fromStdString(sitePrefix(language) + "velm/review#install=" + install));
}

QUrl InstallPing::ideasURL(const Site& site, const std::string& install, const std::optional<std::string>& language) {
    // The query has to come before the #, or it would become part of the fragment. Browsers do not
    // send the fragment with the page request.
    return site.join(QString::fromStdString(sitePrefix(language) + "ideas/new?app=velm#install=" + install));
}

QUrl InstallPing::endpoint(const Site& site) {
    return site.join(QStringLiteral("api/v1/installs"));
}

QUrl ReviewForm::endpoint(const Site& site) {
    return site.join(QStringLiteral("api/v1/reviews"));
}

QUrl CoffeeLink::url(const Site& site, const std::string& language) {
    // Only the case is changed here, so "pt-BR" finds its folder but "pt_BR" gets the plain
    // "#coffee" address.
    const std::string lowered = lower(language);
    if (isSiteLanguage(lowered)) return site.join(QString::fromStdString(lowered + "/#coffee"));
    return site.join(QStringLiteral("#coffee"));
}

QUrl CoffeeLink::url(const Site& site) {
    return url(site, Website::preferredLocalization());
}

} // namespace velm
