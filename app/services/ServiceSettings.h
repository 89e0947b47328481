#pragma once

#include <optional>
#include <string>

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace platform {
class UserDefaults;
}

namespace velm {

// The maker's site, the self-updater's feed and the maker's own lines (copyright, country, the
// project's licence and repository) are settings, so a build for another maker, or a test with a
// server of its own, moves them in one place. Their built-in values come from the build and are
// empty unless the builder named them; empty means "not configured".
namespace ServiceSettings {

inline constexpr const char* siteBaseKey = "site.baseURL";
inline constexpr const char* siteNameKey = "site.name";
inline constexpr const char* feedKey = "update.feedURL";
inline constexpr const char* publicKeyKey = "update.publicKey";
inline constexpr const char* copyrightKey = "about.copyright";
inline constexpr const char* countryKey = "about.country";
inline constexpr const char* projectLicenseKey = "project.license";
inline constexpr const char* projectRepositoryKey = "project.repository";

// Registers the built-in values as the defaults of the keys above.
void registerDefaults(platform::UserDefaults& defaults);

// Whether the services may talk to an address: https, or plain http to a loopback host only (a
// server on this computer, as the tests start). No user name or password in it.
bool isAllowedAddress(const QUrl& url);
// Whether an address from a manifest may go to the browser: https only.
bool isWebPage(const QUrl& url);

// The feed's address when it is set and allowed.
std::optional<QUrl> feedURL(const platform::UserDefaults& defaults);
// The update key: the 32 bytes of the base64 text; none when it is unset, not base64 or another
// length.
std::optional<QByteArray> publicKey(const platform::UserDefaults& defaults);

// The copyright line as set; unset, "© <year the build was configured> Orvane".
QString copyright(const platform::UserDefaults& defaults);
// The line that says where the application is made; empty when the maker named none.
QString countryLine(const platform::UserDefaults& defaults);
// The licence the project's source is published under; empty when unset.
QString projectLicense(const platform::UserDefaults& defaults);
// The project's source repository when set and https; none otherwise.
std::optional<QUrl> projectRepository(const platform::UserDefaults& defaults);

} // namespace ServiceSettings

// The maker's site as configured: its base address, which ends in "/", and its name as texts show it.
struct Site {
    QUrl base;
    QString name;

    // The site of a store; none when the base is unset, not an allowed address, or carries a query
    // or fragment. A missing "/" at the end of the path is added. An unset name is the base's host.
    static std::optional<Site> from(const platform::UserDefaults& defaults);
    // The application's site, read once from the standard store.
    static const std::optional<Site>& shared();

    // The base followed by a relative address, joined as text.
    QUrl join(const QString& relative) const;
};

} // namespace velm
