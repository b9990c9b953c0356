#pragma once
// A saved SSH port forward, run in the background as one ssh process: a local forward (a port of
// this computer reaches a service behind the SSH server), a remote forward (a port of the SSH
// server reaches a service this computer can reach) or a dynamic forward (a SOCKS proxy here).

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <nlohmann/json.hpp>
#include <optional>

namespace kol {

class SSHLegacyStore;

enum class TunnelKind { local, remote, dynamic };

QString toString(TunnelKind kind);
std::optional<TunnelKind> tunnelKindFromString(const QString& text);
const QList<TunnelKind>& allTunnelKinds();
QString label(TunnelKind kind);       // "Redirection de port locale", …
QString shortLabel(TunnelKind kind);  // "Local", "Distant", "SOCKS"

struct TunnelStatus {
    enum class State { stopped, starting, running, failed };
    State state = State::stopped;
    QString message;  // failed only

    static TunnelStatus stopped() { return {}; }
    static TunnelStatus starting() { return {State::starting, {}}; }
    static TunnelStatus running() { return {State::running, {}}; }
    static TunnelStatus failed(const QString& message) { return {State::failed, message}; }
    friend bool operator==(const TunnelStatus&, const TunnelStatus&) = default;
};

struct Tunnel {
    QUuid id = QUuid::createUuid();
    QString name;
    TunnelKind kind = TunnelKind::local;
    QString listenHost = QStringLiteral("127.0.0.1");
    qint64 listenPort = 8080;
    QString destinationHost = QStringLiteral("localhost");
    qint64 destinationPort = 80;
    QString sshHost;
    qint64 sshPort = 22;
    QString sshUser;
    QString privateKeyPath;
    std::optional<QUuid> credentialID;

    friend bool operator==(const Tunnel&, const Tunnel&) = default;

    bool usesPassword() const { return credentialID.has_value(); }
    // "127.0.0.1:8080 → db:5432", "bastion:8080 → localhost:80", "SOCKS 127.0.0.1:1080".
    QString summary() const;
    // "[user@]host[:port]", the port only when it is not 22.
    QString sshTarget() const;
    bool isValid() const;

    // The ssh arguments after the agent option: -N -T, the options of the authentication, the
    // forward, the port, the key, the user, the remembered legacy options, "--" and the host.
    QStringList sshArguments(const std::optional<QString>& securityKeyModule, SSHLegacyStore* legacy,
                             const std::optional<QString>& credentialUser, const QString& home) const;
    // The argument after -L, -R or -D. A host written with ":" (an IPv6 address) is put in
    // brackets, as ssh needs it there; the stored value is not changed.
    QString forwardArgument() const;

    // Every key must be there with the right type ("credentialID" may be absent); throws
    // DecodeError otherwise.
    static Tunnel fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;

    // The tunnels.json array: one bad record makes the whole list unreadable (DecodeError).
    static QList<Tunnel> decodeList(const QByteArray& bytes);
    static QByteArray encodeList(const QList<Tunnel>& tunnels);
};

} // namespace kol
