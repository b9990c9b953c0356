/*
 * Posts JSON to the service and turns the outcome into either a reply body or a ServiceClientError
 * of a given kind. post() does all its configuration checks before it builds the request, then
 * maps transport failures to offline and refusals by status to server. reportInstall() is built on
 * it and ignores the body, since a normal return already means acceptance.
 */
#include "updates/ServiceClient.h"

#include "model/Json.h"
#include "platform/AppInfo.h"
#include "platform/ServiceConfig.h"

#include <nlohmann/json.hpp>

namespace kol {

ServiceClientError::ServiceClientError(Kind kind, const QString& detail)
    // Never shown: the text only names the failure for a log or a test.
    : Error(detail.isEmpty() ? QStringLiteral("service: %1").arg(int(kind)) : detail), kind_(kind), detail_(detail)
{
}

std::shared_ptr<ServiceSession> ServiceClient::makeSession()
{
    return makeSession(ServiceSession::Options());
}

std::shared_ptr<ServiceSession> ServiceClient::makeSession(ServiceSession::Options options)
{
    return std::make_shared<ServiceSession>(std::move(options));
}

QString ServiceClient::errorCode(int status, const QByteArray& body)
{
    // An "error" string in the body wins over the status; a 502 with an HTML page gives
    // "http_502".
    return json::stringMemberOf(body, "error").value_or(QStringLiteral("http_%1").arg(status));
}

QByteArray ServiceClient::post(const QString& path, const std::map<QString, QString>& fields, std::stop_token stop) const
{
    if (!baseURL)
        throw ServiceClientError(ServiceClientError::Kind::notConfigured);
    const QUrl url = ServiceConfig::appending(*baseURL, path);
    // Checked on the joined URL, the one the request really goes to. A null session is reported
    // the same way, before it could be dereferenced below.
    if (url.scheme() != QLatin1String("https") || !session)
        throw ServiceClientError(ServiceClientError::Kind::notConfigured);

    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : fields)
        object[key.toStdString()] = value.toStdString();
    ServiceRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = QByteArray::fromStdString(object.dump());

    ServiceReply reply;
    try {
        reply = session->send(request, replyLimit, stop);
    } catch (const ServiceNetworkError& failure) {
        throw ServiceClientError::offline(failure.message());
    }
    // Zero is the initial value of ServiceReply::status, so it means that no HTTP status was
    // received.
    if (reply.status == 0)
        throw ServiceClientError(ServiceClientError::Kind::invalidResponse);
    // Exactly 200 counts as success: an empty 204 ends below as the server error "http_204".
    if (reply.status == 200) {
        // A success whose body was cut is not the server's whole answer.
        if (reply.exceeded)
            throw ServiceClientError(ServiceClientError::Kind::invalidResponse);
        return reply.body;
    }
    throw ServiceClientError::server(errorCode(reply.status, reply.body));
}

void ServiceClient::reportInstall(std::stop_token stop) const
{
    post(QStringLiteral("api/v1/install"), {{QStringLiteral("version"), AppInfo::version()}}, stop);
}

} // namespace kol
