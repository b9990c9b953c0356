#include "platform/PlatformDirs.h"
#include "tunnels/Tunnel.h"

#include "launch/SSHLegacyStore.h"
#include "launch/SecurityKeyModule.h"
#include "launch/SessionLauncher.h"
#include "model/Errors.h"
#include "model/Json.h"
#include "model/SessionSafety.h"
#include "model/Text.h"
#include "platform/PlatformDirs.h"

#include <QCoreApplication>

namespace kol {

namespace {

struct KindInfo {
    TunnelKind kind;
    const char* raw;
    const char* label;
    const char* shortLabel;
};

constexpr KindInfo kKinds[] = {
    {TunnelKind::local, "local", QT_TRANSLATE_NOOP("TunnelKind", "Redirection de port locale"),
     QT_TRANSLATE_NOOP("TunnelKind", "Local")},
    {TunnelKind::remote, "remote", QT_TRANSLATE_NOOP("TunnelKind", "Redirection de port distante"),
     QT_TRANSLATE_NOOP("TunnelKind", "Distant")},
    {TunnelKind::dynamic, "dynamic", QT_TRANSLATE_NOOP("TunnelKind", "Redirection dynamique (proxy SOCKS)"),
     QT_TRANSLATE_NOOP("TunnelKind", "SOCKS")},
};

const KindInfo& info(TunnelKind kind) { return kKinds[static_cast<int>(kind)]; }

bool validPort(qint64 port) { return port >= 1 && port <= 65535; }

// ssh reads the forward argument at ":"; an address that holds one must be in brackets.
QString forwardHost(const QString& host)
{
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        return QLatin1Char('[') + host + QLatin1Char(']');
    return host;
}

DecodeError missingKey(const char* key)
{
    return DecodeError(QCoreApplication::translate("Tunnel", "Donnée illisible : la clé « %1 » manque.").arg(QString::fromLatin1(key)));
}

QString requiredString(const nlohmann::json& object, const char* key)
{
    const auto value = json::readString(object, key);
    if (!value)
        throw missingKey(key);
    return *value;
}

qint64 requiredInt(const nlohmann::json& object, const char* key)
{
    const nlohmann::json* value = json::member(object, key);
    if (!value)
        throw missingKey(key);
    if (!json::isInteger(*value))
        json::failMember(key);
    return value->get<qint64>();
}

} // namespace

QString toString(TunnelKind kind) { return QString::fromLatin1(info(kind).raw); }

std::optional<TunnelKind> tunnelKindFromString(const QString& text)
{
    for (const KindInfo& k : kKinds) {
        if (text == QLatin1String(k.raw))
            return k.kind;
    }
    return std::nullopt;
}

const QList<TunnelKind>& allTunnelKinds()
{
    static const QList<TunnelKind> kinds = {TunnelKind::local, TunnelKind::remote, TunnelKind::dynamic};
    return kinds;
}

QString label(TunnelKind kind) { return QCoreApplication::translate("TunnelKind", info(kind).label); }
QString shortLabel(TunnelKind kind) { return QCoreApplication::translate("TunnelKind", info(kind).shortLabel); }

QString Tunnel::summary() const
{
    const QString arrow = QStringLiteral(" \u2192 ");
    switch (kind) {
    case TunnelKind::local:
        return listenHost + QLatin1Char(':') + QString::number(listenPort) + arrow + destinationHost + QLatin1Char(':')
               + QString::number(destinationPort);
    case TunnelKind::remote:
        return sshHost + QLatin1Char(':') + QString::number(listenPort) + arrow + destinationHost + QLatin1Char(':')
               + QString::number(destinationPort);
    case TunnelKind::dynamic: return QStringLiteral("SOCKS ") + listenHost + QLatin1Char(':') + QString::number(listenPort);
    }
    return QString();
}

QString Tunnel::sshTarget() const
{
    QString text = sshUser.isEmpty() ? QString() : sshUser + QLatin1Char('@');
    text += sshHost;
    if (sshPort != 22)
        text += QLatin1Char(':') + QString::number(sshPort);
    return text;
}

bool Tunnel::isValid() const
{
    if (!SessionSafety::isSafeToken(Text::trimmedWhitespace(sshHost)))
        return false;
    if (!sshUser.isEmpty() && !SessionSafety::isSafeUser(sshUser))
        return false;
    if (!SessionSafety::isSafeToken(listenHost))
        return false;
    if (kind == TunnelKind::dynamic)
        return validPort(listenPort);
    return SessionSafety::isSafeToken(destinationHost) && validPort(listenPort)
           && !Text::trimmedWhitespace(destinationHost).isEmpty() && validPort(destinationPort);
}

QString Tunnel::forwardArgument() const
{
    const QString listen = QString::number(listenPort);
    const QString destination = forwardHost(destinationHost) + QLatin1Char(':') + QString::number(destinationPort);
    switch (kind) {
    case TunnelKind::local: return forwardHost(listenHost) + QLatin1Char(':') + listen + QLatin1Char(':') + destination;
    case TunnelKind::remote: return listen + QLatin1Char(':') + destination;
    case TunnelKind::dynamic: return forwardHost(listenHost) + QLatin1Char(':') + listen;
    }
    return QString();
}

QStringList Tunnel::sshArguments(const std::optional<QString>& securityKeyModule, SSHLegacyStore* legacy,
                                 const std::optional<QString>& credentialUser, const QString& home) const
{
    QStringList args = {QStringLiteral("-N"), QStringLiteral("-T"), QStringLiteral("-o"),
                        QStringLiteral("ExitOnForwardFailure=yes"), QStringLiteral("-o"),
                        QStringLiteral("ServerAliveInterval=30")};
    if (usesPassword())
        args << QStringLiteral("-o") << QStringLiteral("StrictHostKeyChecking=yes") << QStringLiteral("-o")
             << QStringLiteral("PreferredAuthentications=password,keyboard-interactive") << QStringLiteral("-o")
             << QStringLiteral("NumberOfPasswordPrompts=1");
    else
        args << QStringLiteral("-o") << QStringLiteral("BatchMode=yes");
    switch (kind) {
    case TunnelKind::local: args << QStringLiteral("-L"); break;
    case TunnelKind::remote: args << QStringLiteral("-R"); break;
    case TunnelKind::dynamic: args << QStringLiteral("-D"); break;
    }
    args << forwardArgument();
    if (sshPort != 22)
        args << QStringLiteral("-p") << QString::number(sshPort);
    if (!usesPassword() && !privateKeyPath.isEmpty()) {
        const QString key = PlatformDirs::expandHome(privateKeyPath, home);
        args << QStringLiteral("-i") << key;
        args += SecurityKeyModule::options(key, securityKeyModule);
    }
    if (!sshUser.isEmpty())
        args << QStringLiteral("-l") << sshUser;
    else if (usesPassword() && credentialUser && !credentialUser->isEmpty())
        args << QStringLiteral("-l") << *credentialUser;
    if (legacy)
        args += legacy->options(sshHost, static_cast<int>(sshPort));
    args << QStringLiteral("--") << sshHost;
    return args;
}

Tunnel Tunnel::fromJson(const nlohmann::json& object)
{
    json::requireObject(object, "tunnel");
    Tunnel t;
    const auto id = json::readUuid(object, "id");
    if (!id)
        throw missingKey("id");
    t.id = *id;
    t.name = requiredString(object, "name");
    const QString kind = requiredString(object, "kind");
    const auto parsed = tunnelKindFromString(kind);
    if (!parsed)
        throw DecodeError(QCoreApplication::translate("Tunnel", "Donnée illisible : type de tunnel inconnu « %1 ».").arg(kind));
    t.kind = *parsed;
    t.listenHost = requiredString(object, "listenHost");
    t.listenPort = requiredInt(object, "listenPort");
    t.destinationHost = requiredString(object, "destinationHost");
    t.destinationPort = requiredInt(object, "destinationPort");
    t.sshHost = requiredString(object, "sshHost");
    t.sshPort = requiredInt(object, "sshPort");
    t.sshUser = requiredString(object, "sshUser");
    t.privateKeyPath = requiredString(object, "privateKeyPath");
    t.credentialID = json::readUuid(object, "credentialID");
    return t;
}

nlohmann::json Tunnel::toJson() const
{
    nlohmann::json o = nlohmann::json::object();
    o["id"] = json::uuid(id);
    o["name"] = json::text(name);
    o["kind"] = toString(kind).toStdString();
    o["listenHost"] = json::text(listenHost);
    o["listenPort"] = listenPort;
    o["destinationHost"] = json::text(destinationHost);
    o["destinationPort"] = destinationPort;
    o["sshHost"] = json::text(sshHost);
    o["sshPort"] = sshPort;
    o["sshUser"] = json::text(sshUser);
    o["privateKeyPath"] = json::text(privateKeyPath);
    if (credentialID)
        o["credentialID"] = json::uuid(*credentialID);
    return o;
}

QList<Tunnel> Tunnel::decodeList(const QByteArray& bytes)
{
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const nlohmann::json::exception&) {
        throw DecodeError(QCoreApplication::translate("Tunnel", "Donnée illisible : ce n'est pas du JSON valide."));
    }
    if (!root.is_array())
        throw DecodeError(QCoreApplication::translate("Tunnel", "Donnée illisible : une liste de tunnels est attendue."));
    QList<Tunnel> tunnels;
    for (const nlohmann::json& item : root)
        tunnels.append(fromJson(item));
    return tunnels;
}

QByteArray Tunnel::encodeList(const QList<Tunnel>& tunnels)
{
    nlohmann::json root = nlohmann::json::array();
    for (const Tunnel& t : tunnels)
        root.push_back(t.toJson());
    return QByteArray::fromStdString(root.dump(2));
}

} // namespace kol
