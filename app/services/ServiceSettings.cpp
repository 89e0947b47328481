/*
 * Reads the services' configuration from a defaults store and checks it before use. Macros supply
 * the built-in values, `registerDefaults` puts them in the store, and the getters read them back
 * trimmed, treating blank text as unset. `registerDefaults` therefore has to run before a getter
 * can see the build's values; `Site::shared` does this itself before it builds the site. Addresses
 * that fail their check come back as none, just like unset ones.
 */
#include "app/services/ServiceSettings.h"

#include <QHostAddress>

#include "platform/defaults/UserDefaults.h"

// The build passes these in; a build that does not still compiles with nothing configured.
#ifndef VELM_SITE_BASE
#define VELM_SITE_BASE ""
#endif
#ifndef VELM_SITE_NAME
#define VELM_SITE_NAME ""
#endif
#ifndef VELM_UPDATE_FEED
#define VELM_UPDATE_FEED ""
#endif
#ifndef VELM_UPDATE_PUBLIC_KEY
#define VELM_UPDATE_PUBLIC_KEY ""
#endif
#ifndef VELM_COPYRIGHT
#define VELM_COPYRIGHT ""
#endif
#ifndef VELM_COUNTRY_LINE
#define VELM_COUNTRY_LINE ""
#endif
#ifndef VELM_PROJECT_LICENSE
#define VELM_PROJECT_LICENSE ""
#endif
#ifndef VELM_PROJECT_REPOSITORY
#define VELM_PROJECT_REPOSITORY ""
#endif
#ifndef VELM_BUILD_YEAR
#define VELM_BUILD_YEAR "2026"
#endif

namespace velm {

namespace {

// A missing key and a value of nothing but spaces both give an empty string, so callers need a
// single `isEmpty` test for "not configured".
QString text(const platform::UserDefaults& defaults, const char* key) {
    return QString::fromStdString(defaults.string(key).value_or(std::string())).trimmed();
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

void ServiceSettings::registerDefaults(platform::UserDefaults& defaults) {
    defaults.registerDefaults({{siteBaseKey, std::string(VELM_SITE_BASE)},
                               {siteNameKey, std::string(VELM_SITE_NAME)},
                               {feedKey, std::string(VELM_UPDATE_FEED)},
                               {publicKeyKey, std::string(VELM_UPDATE_PUBLIC_KEY)},
                               {copyrightKey, std::string(VELM_COPYRIGHT)},
                               {countryKey, std::string(VELM_COUNTRY_LINE)},
                               {projectLicenseKey, std::string(VELM_PROJECT_LICENSE)},
                               {projectRepositoryKey, std::string(VELM_PROJECT_REPOSITORY)}});
}

bool ServiceSettings::isAllowedAddress(const QUrl& url) {
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return false;
    if (!url.userInfo().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

// Stricter than `isAllowedAddress` on the scheme: plain http is refused even for a loopback host.
bool ServiceSettings::isWebPage(const QUrl& url) {
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !url.host().isEmpty();
}

std::optional<QUrl> ServiceSettings::feedURL(const platform::UserDefaults& defaults) {
    const QString value = text(defaults, feedKey);
    if (value.isEmpty()) return std::nullopt;
    // Strict mode makes a malformed address invalid instead of repairing it, so the check below
    // refuses it.
    const QUrl url(value, QUrl::StrictMode);
    if (!isAllowedAddress(url)) return std::nullopt;
    return url;
}

std::optional<QByteArray> ServiceSettings::publicKey(const platform::UserDefaults& defaults) {
    const QString value = text(defaults, publicKeyKey);
    if (value.isEmpty()) return std::nullopt;
    // Decoding aborts at the first bad character instead of skipping it, so a damaged key can't
    // pass as a different one. 32 bytes take 44 base64 characters with padding.
    const auto decoded =
        QByteArray::fromBase64Encoding(value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 32) return std::nullopt;
    return decoded.decoded;
}

QString ServiceSettings::copyright(const platform::UserDefaults& defaults) {
    const QString value = text(defaults, copyrightKey);
    if (!value.isEmpty()) return value;
    return QStringLiteral("\u00A9 %1 Orvane").arg(QLatin1String(VELM_BUILD_YEAR));
}

QString ServiceSettings::countryLine(const platform::UserDefaults& defaults) {
    return text(defaults, countryKey);
}

QString ServiceSettings::projectLicense(const platform::UserDefaults& defaults) {
    return text(defaults, projectLicenseKey);
}

std::optional<QUrl> ServiceSettings::projectRepository(const platform::UserDefaults& defaults) {
    // An unset value makes an empty URL, which `isWebPage` refuses, so no separate test is needed.
    const QUrl url(text(defaults, projectRepositoryKey), QUrl::StrictMode);
    if (!isWebPage(url)) return std::nullopt;
    return url;
}

std::optional<Site> Site::from(const platform::UserDefaults& defaults) {
    const QString value = text(defaults, ServiceSettings::siteBaseKey);
    if (value.isEmpty()) return std::nullopt;
    QUrl base(value, QUrl::StrictMode);
    // `join` appends text to the base, so after a query or fragment the relative part would land
    // in there instead of in the path.
    if (!ServiceSettings::isAllowedAddress(base) || base.hasQuery() || base.hasFragment()) return std::nullopt;
    // With a base path of "/app", joining "news" would give "/appnews"; the added slash makes it
    // "/app/news". An empty path becomes "/".
    if (!base.path().endsWith(QLatin1Char('/'))) base.setPath(base.path() + QLatin1Char('/'));
    QString name = text(defaults, ServiceSettings::siteNameKey);
    if (name.isEmpty()) name = base.host();
    return Site{base, name};
}

const std::optional<Site>& Site::shared() {
    // Evaluated on the first call and kept for the process, so later changes to the store don't
    // show here.
    static const std::optional<Site> site = [] {
        auto& defaults = platform::UserDefaults::standard();
        ServiceSettings::registerDefaults(defaults);
        return from(defaults);
    }();
    return site;
}

// Unlike `QUrl::resolved`, this keeps the whole base path even when `relative` starts with "/".
// `relative` must already be percent-encoded, since strict mode turns a bad character such as a
// space into an invalid URL.
QUrl Site::join(const QString& relative) const {
    return QUrl(base.toString(QUrl::FullyEncoded) + relative, QUrl::StrictMode);
}

} // namespace velm
