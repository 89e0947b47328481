#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QStringList>
#include <QUrl>

#include "app/services/ServiceSettings.h"

namespace velm {

// Every address of the maker's site, built from the site's base: its pages in the user's language
// where the site has one, the coffee section, and the service endpoints.
namespace Website {

enum class Page { home, whatsNew, privacy, support, terms, help };

// The path components of a page below the base (or below its language folder).
std::vector<QString> path(Page page);
// The languages the site has pages in, as folder names.
const std::vector<std::string>& languages();

// A language as the site spells it: "_" becomes "-", then lowercase; none is the empty text.
std::string clean(const std::optional<std::string>& language);
// The folder of a language: the cleaned language when the site has it, else none.
std::optional<std::string> folder(const std::optional<std::string>& language);
// The page's address in a language.
QUrl url(const Site& site, Page page, const std::optional<std::string>& language);
// The page's address in the language the application runs in.
QUrl url(const Site& site, Page page);

// The language the application runs in: the first of the user's languages (`uiLanguages`, as
// QLocale gives them) that the application has a translation for, matched on the language alone or
// with its script or region; "en" when none matches.
std::string preferredLocalization(const QStringList& uiLanguages, const std::vector<std::string>& shipped);
// The same for this process's locale and the translations shipped with the application.
std::string preferredLocalization();

} // namespace Website

namespace InstallPing {

// The cleaned language followed by "/" when the site has it, else the empty text.
std::string sitePrefix(const std::optional<std::string>& language);
// The site's page for writing a review from this installation.
QUrl reviewPageURL(const Site& site, const std::string& install, const std::optional<std::string>& language);
// The site's page for suggesting a feature from this installation.
QUrl ideasURL(const Site& site, const std::string& install, const std::optional<std::string>& language);
// Where the daily count goes.
QUrl endpoint(const Site& site);

} // namespace InstallPing

namespace ReviewForm {
// Where reviews go.
QUrl endpoint(const Site& site);
} // namespace ReviewForm

namespace CoffeeLink {
// The coffee section of the start page; the language is only lowercased, not cleaned.
QUrl url(const Site& site, const std::string& language);
// The same in the language the application runs in.
QUrl url(const Site& site);
} // namespace CoffeeLink

} // namespace velm
