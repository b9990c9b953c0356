#pragma once
// What the file browsers of the tabs connect with: the logins and settings of FTP and S3 tabs,
// read from the session once when the tab opens, and the side browser's connection over the
// terminal's shared ssh connection. The blocking parts run on the browser's worker thread.

#include "files/RemoteFileClient.h"
#include "files/SFTPTransportSpec.h"
#include "launch/LaunchSpec.h"
#include "launch/LoginPrompts.h"
#include "launch/SSHLegacyAlgorithms.h"
#include "model/Session.h"
#include "s3/S3Client.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace kol::RemoteConnectors {

// The session's host without surrounding spaces and tabs.
QString trimmedHost(const Session& session);
// Which server a session's file pane reaches, as "protocol://user@host:port": the key its
// leftover temporary files are kept under.
QString serverKey(const Session& session);

// The FTP login of an FTP or FTPS session: trimmed host, port 21 for 0 or less, the user name and
// password found when the session was opened.
FTPLogin ftpLogin(const Session& session, const std::optional<QString>& password, SecretAsker ask);
// The S3 login: trimmed host, the user name as access key, the secret found when opening.
S3Login s3Login(const Session& session, const std::optional<QString>& secret, SecretAsker ask);

// Where an S3 browser starts: "/" and the bucket without leading or trailing "/" and spaces, or "/".
QString s3StartPath(const QString& bucket);
// The S3 connection settings of a session, keys and certificate question left empty: trimmed
// host, port as stored, the session's scheme and addressing, its region or "us-east-1".
S3Client::Configuration s3Configuration(const Session& session);

// The side browser's connection over the terminal's shared ssh connection.
struct SideConnection {
    Session session;
    QString socket;
    Environment environment;
    // Waits for the terminal's master connection (300 s at most).
    std::function<void(std::stop_token)> waitForMaster;
    // The ssh process of the SFTP subsystem, rebuilt for every start (it carries what the legacy
    // store knows at that moment).
    std::function<SFTPTransportSpec()> transport;
    // Starts the SFTP client over that process.
    std::function<std::shared_ptr<RemoteFileClient>(const SFTPTransportSpec&, std::stop_token)> start;
    // Remembers refused algorithms for the session's host and port.
    std::function<SSHLegacyAlgorithms::Outcome(const SSHLegacyRefusal&)> remember;

    // With the real master wait, transport, client and the shared legacy store.
    static SideConnection real(const Session& session, const QString& socket, const Environment& environment);
};

// Relaunches after refused legacy algorithms, on top of the first start.
inline constexpr int legacyRetries = 4;

// Waits for the master, then starts the SFTP client; a refusal of legacy algorithms that the store
// learns from is tried again with the new options, the client being started 5 times at most.
std::shared_ptr<RemoteFileClient> connectSide(const SideConnection& connection, std::stop_token stop);

} // namespace kol::RemoteConnectors
