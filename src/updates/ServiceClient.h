#pragma once
// The small client of the maker service: its base URL (normally the build's) and a session made
// by makeSession(). It sends the one-time install report as a JSON POST; it shows nothing to the
// user, so its errors carry no sentence of their own.

#include "platform/Error.h"
#include "updates/ServiceSession.h"

#include <QString>
#include <QUrl>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

namespace kol {

class ServiceClientError : public Error {
public:
    enum class Kind {
        offline,          // the transport failed; detail: the description of the failure
        server,           // a reply other than 200; detail: the server's error code
        notConfigured,    // no base URL, or the URL formed from it is not https
        invalidResponse,  // not an HTTP reply
    };
    ServiceClientError(Kind kind, const QString& detail = {});
    static ServiceClientError offline(const QString& description) { return {Kind::offline, description}; }
    static ServiceClientError server(const QString& code) { return {Kind::server, code}; }

    Kind kind() const { return kind_; }
    const QString& detail() const { return detail_; }
    bool operator==(const ServiceClientError& other) const { return kind_ == other.kind_ && detail_ == other.detail_; }

private:
    Kind kind_;
    QString detail_;
};

struct ServiceClient {
    std::optional<QUrl> baseURL;
    std::shared_ptr<ServiceSession> session;

    // A new session with the maker-service rules (see ServiceSession).
    static std::shared_ptr<ServiceSession> makeSession();
    static std::shared_ptr<ServiceSession> makeSession(ServiceSession::Options options);

    // POSTs `fields` as one compact JSON object to the base URL + `path` and returns the body of
    // a 200 reply. Throws ServiceClientError (and Cancelled); nothing is sent when the URL is not
    // https.
    QByteArray post(const QString& path, const std::map<QString, QString>& fields, std::stop_token stop = {}) const;

    // The install report: {"version": <the application's version>} to "api/v1/install".
    void reportInstall(std::stop_token stop = {}) const;

    // The code of a reply other than 200: the string member "error" of a JSON object body, else
    // "http_" and the status.
    static QString errorCode(int status, const QByteArray& body);

    static constexpr qint64 replyLimit = 1024 * 1024;
};

} // namespace kol
