/*
 * Builds HTTP requests and sends them asynchronously, handing the outcome to a callback. Callers
 * prepare a request with `make` and pass it to a transport from `shared` or `ephemeral`; both go
 * through `send` and differ in which network manager carries the request and how long it lives.
 */
#include "app/services/ServiceRequest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace velm {

QNetworkRequest ServiceRequest::make(const QUrl& url, bool ignoreCache) {
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMilliseconds);
    request.setRawHeader("Accept-Language", acceptLanguage);
    if (ignoreCache) request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Redirects stay on https (or go nowhere less safe than where they came from).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

void ServiceRequest::send(QNetworkAccessManager& manager, const QNetworkRequest& request, const QByteArray& method,
                          const QByteArray& body, HttpReply reply) {
    QNetworkReply* pending = method == "POST" ? manager.post(request, body)
                                              : manager.sendCustomRequest(request, method, body);
    // Any HTTP status counts as an answer, so a 404 arrives as status 404 with its body.
    // `deleteLater` waits for the event loop, which keeps `pending` readable for the rest of this
    // handler.
    QObject::connect(pending, &QNetworkReply::finished, pending, [pending, reply = std::move(reply)] {
        pending->deleteLater();
        const QVariant status = pending->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) return reply(std::nullopt);
        reply(HttpAnswer{status.toInt(), pending->readAll()});
    });
}

HttpTransport ServiceRequest::shared() {
    return [](const QNetworkRequest& request, const QByteArray& method, const QByteArray& body, HttpReply reply) {
        // Created on the first send, then used by every transport that `shared` returns.
        static QNetworkAccessManager* manager = new QNetworkAccessManager();
        send(*manager, request, method, body, std::move(reply));
    };
}

HttpTransport ServiceRequest::ephemeral() {
    return [](const QNetworkRequest& request, const QByteArray& method, const QByteArray& body, HttpReply reply) {
        // A new manager has an empty cookie jar, no cache and no stored credentials.
        auto* manager = new QNetworkAccessManager();
        send(*manager, request, method, body, [manager, reply = std::move(reply)](std::optional<HttpAnswer> answer) {
            // This runs inside a signal of a reply the manager owns, so deleting the manager at
            // once would destroy the sender mid-signal.
            manager->deleteLater();
            reply(std::move(answer));
        });
    };
}

} // namespace velm
