#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QNetworkRequest>
#include <QUrl>

class QNetworkAccessManager;

namespace velm {

// One HTTP answer: its status and body.
struct HttpAnswer {
    int status = 0;
    QByteArray body;
};

// Called once on the main thread with the answer, or none when no HTTP answer came back (no
// connection, a time-out, a refused certificate).
using HttpReply = std::function<void(std::optional<HttpAnswer>)>;

// Sends a prepared request: method "GET" or "POST" with the body. The services take one of these so
// that tests can answer themselves.
using HttpTransport = std::function<void(const QNetworkRequest&, const QByteArray& method, const QByteArray& body,
                                         HttpReply reply)>;

namespace ServiceRequest {

// Each request waits this long for its answer.
inline constexpr int timeoutMilliseconds = 20000;
// What goes out as Accept-Language: Qt would otherwise send the system locale, which says where the
// user lives. "*" asks for nothing in particular.
inline constexpr const char* acceptLanguage = "*";

// A request to `url` with the time-out, the fixed Accept-Language and, with `ignoreCache`, no
// answer from a local cache.
QNetworkRequest make(const QUrl& url, bool ignoreCache);

// Sends over `manager` and answers on its `finished`. Certificate errors are never ignored.
void send(QNetworkAccessManager& manager, const QNetworkRequest& request, const QByteArray& method,
          const QByteArray& body, HttpReply reply);

// The transport of the manifest: one long-lived manager for the process.
HttpTransport shared();
// The transport of the count and the review: a fresh manager per request, with no cookies, cache or
// credentials kept, released once the answer is in.
HttpTransport ephemeral();

} // namespace ServiceRequest

} // namespace velm
