/*
 * Holds what a service session does outside the network module: the redirect rule, the header
 * lookup and the handing of requests to the backend. Both constructors pass the options through
 * trustingTheService(), so the backend and whoever reads options() see the same set of
 * authorities.
 */
#include "updates/ServiceSession.h"

#include "platform/NetworkError.h"
#include "platform/ServiceConfig.h"

#include <QRegularExpression>

namespace kol {

std::optional<QUrl> RedirectGuard::follow(const QUrl& current, const QByteArray& location)
{
    const QString text = QString::fromUtf8(location).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    QUrl target;
    if (scheme.match(text).hasMatch()) {
        // The scheme as written: "HTTPS:" or "http:" is not followed.
        if (!text.startsWith(QLatin1String("https:")))
            return std::nullopt;
        target = QUrl(text, QUrl::StrictMode);
    } else {
        target = current.resolved(QUrl(text, QUrl::StrictMode));
    }
    // Applies to both branches: it refuses "https:" without a host, and a relative text resolved
    // against an address that is not https.
    if (!target.isValid() || target.scheme() != QLatin1String("https") || target.host().isEmpty())
        return std::nullopt;
    return target;
}

std::optional<QByteArray> ServiceReply::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

ServiceNetworkError::ServiceNetworkError(int code) : Error(NetworkError::description(code)), code_(code) {}

ServiceSession::ServiceSession() : ServiceSession(Options()) {}

namespace {

// The session's connections (the feed, the install report, the downloads made from it) trust the
// service's own authority too, when one is given.
ServiceSession::Options trustingTheService(ServiceSession::Options options)
{
    // Appended, so that certificates given by the caller stay trusted as well.
    options.extraCertificates.pem += ServiceConfig::serviceAuthority().pem;
    return options;
}

} // namespace

ServiceSession::ServiceSession(Options options) : backend_(moduleEntry, trustingTheService(std::move(options))) {}

ServiceSession::~ServiceSession() = default;

ServiceReply ServiceSession::send(const ServiceRequest& request, qint64 limit, std::stop_token stop)
{
    return backend_.get().send(request, limit, stop);
}

} // namespace kol
