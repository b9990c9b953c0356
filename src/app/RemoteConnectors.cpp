/*
 * Turns a stored session into the logins, keys and settings that the FTP and S3 clients and the
 * file panes use, and opens the side browser's SFTP connection. The session functions only read
 * their arguments and clean up host and port on the way. SideConnection::real binds session,
 * socket and environment into four functions. connectSide calls the wait once, then builds a
 * transport and starts a client on each attempt, and remembers refused algorithms in between so
 * that the next transport can include them.
 */
#include "app/RemoteConnectors.h"

#include "files/SFTPClient.h"
#include "files/SFTPError.h"
#include "files/SSHControl.h"
#include "launch/SSHLegacyStore.h"
#include "model/Text.h"

namespace kol::RemoteConnectors {

namespace {

std::optional<SecretText> secretOf(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    return SecretText(*text);
}

// Clamps instead of casting, since a cast would wrap: 4294967318 would turn into port 22, while
// here it becomes 2147483647. Values outside the valid port range are not rejected.
int portNumber(qint64 port)
{
    return int(std::clamp<qint64>(port, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

QString trimmedHost(const Session& session)
{
    return Text::trimmedSpacesAndTabs(session.host);
}

QString serverKey(const Session& session)
{
    // The side browser of an SSH tab and an SFTP tab reach the same files.
    const QString scheme = session.type == SessionType::ftp ? QStringLiteral("ftp")
                           : session.type == SessionType::s3 ? QStringLiteral("s3")
                                                              : QStringLiteral("sftp");
    return scheme + QStringLiteral("://") + session.username + QLatin1Char('@') + trimmedHost(session).toLower()
        + QLatin1Char(':') + QString::number(session.port < 1 && scheme == QLatin1String("sftp") ? 22 : session.port);
}

FTPLogin ftpLogin(const Session& session, const std::optional<QString>& password, SecretAsker ask)
{
    return FTPLogin(trimmedHost(session), session.port <= 0 ? 21 : portNumber(session.port), session.username,
                    secretOf(password), session.ftpSecure, std::move(ask));
}

S3Login s3Login(const Session& session, const std::optional<QString>& secret, SecretAsker ask)
{
    return S3Login(trimmedHost(session), session.username, secretOf(secret), std::move(ask));
}

QString s3StartPath(const QString& bucket)
{
    // Both ends move inwards and stop when they meet, so an empty bucket or "//" leaves nothing
    // and yields "/". Inner slashes stay: "/ photos/2024/ " becomes "/photos/2024".
    qsizetype begin = 0, end = bucket.size();
    auto strip = [](QChar c) { return c == QLatin1Char('/') || c == QLatin1Char(' '); };
    while (begin < end && strip(bucket[begin]))
        ++begin;
    while (end > begin && strip(bucket[end - 1]))
        --end;
    return QLatin1Char('/') + bucket.mid(begin, end - begin);
}

S3Client::Configuration s3Configuration(const Session& session)
{
    S3Client::Configuration configuration;
    configuration.endpoint.host = trimmedHost(session);
    configuration.endpoint.port = portNumber(session.port);
    configuration.endpoint.secure = session.s3.secure;
    configuration.endpoint.addressing = session.s3.addressing;
    configuration.region = session.s3.region.isEmpty() ? QStringLiteral("us-east-1") : session.s3.region;
    configuration.startPath = s3StartPath(session.s3.bucket);
    return configuration;
}

SideConnection SideConnection::real(const Session& session, const QString& socket, const Environment& environment)
{
    SideConnection c;
    c.session = session;
    c.socket = socket;
    c.environment = environment;
    // The functions capture copies, so they stay usable on another thread after the caller's
    // session is gone.
    c.waitForMaster = [session, socket, environment](std::stop_token stop) {
        SSHControl::waitForMaster(session, socket, environment, 300, stop);
    };
    c.transport = [session, socket, environment] { return SSHControl::transport(session, socket, environment); };
    c.start = [](const SFTPTransportSpec& transport, std::stop_token stop) -> std::shared_ptr<RemoteFileClient> {
        return SFTPClient::connect(transport, 10, stop);
    };
    // Under the host as stored and the port ssh uses: where the transport looks the options up.
    const QString host = session.host;
    const int port = session.port < 1 ? 22 : portNumber(session.port);
    c.remember = [host, port](const SSHLegacyRefusal& refusal) {
        return SSHLegacyStore::shared().remember(refusal, host, port);
    };
    return c;
}

std::shared_ptr<RemoteFileClient> connectSide(const SideConnection& connection, std::stop_token stop)
{
    connection.waitForMaster(stop);
    for (int retries = 0;; ++retries) {
        try {
            return connection.start(connection.transport(), stop);
        } catch (const SFTPError& error) {
            // Only a closed connection is examined for a refusal. The count starts at 0, so the
            // fifth failed start (retries 4) is thrown on without being remembered.
            if (error.kind() != SFTPError::Kind::closed || retries >= legacyRetries)
                throw;
            const std::optional<SSHLegacyRefusal> refusal = SSHLegacyAlgorithms::parse(error.detail());
            if (!refusal)
                throw;
            const SSHLegacyAlgorithms::Outcome outcome = connection.remember(*refusal);
            switch (outcome.type) {
            case SSHLegacyAlgorithms::Outcome::Type::added:
                // Continues the for loop, not the switch: the next pass calls transport() again
                // and picks up the added options.
                continue;
            case SSHLegacyAlgorithms::Outcome::Type::unsupported:
                throw SFTPError::closed(SSHLegacyAlgorithms::unsupportedMessage(outcome.kind, outcome.names));
            case SSHLegacyAlgorithms::Outcome::Type::nothingNew:
                // Another start would use the same options and fail alike, so the original error
                // goes to the caller.
                throw;
            }
        }
    }
}

} // namespace kol::RemoteConnectors
