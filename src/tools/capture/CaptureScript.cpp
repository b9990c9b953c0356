#include "tools/capture/CaptureScript.h"

#include <QRegularExpression>
#include <cstring>

namespace kol::CaptureScript {

QStringList Filter::tokens() const
{
    switch (kind) {
    case Kind::all: return {};
    case Kind::web:
        return {"tcp", "port", "80", "or", "tcp", "port", "443", "or", "udp", "port", "443"};
    case Kind::dns: return {"port", "53", "or", "port", "5353"};
    case Kind::ssh: return {"port", "22"};
    case Kind::ping: return {"icmp", "or", "icmp6"};
    case Kind::rdp: return {"port", "3389"};
    case Kind::machine: return {"host", machineName};
    case Kind::port: return {"port", QString::number(portNumber)};
    }
    return {};
}

bool Filter::isValid() const
{
    switch (kind) {
    case Kind::port: return portNumber >= 1 && portNumber <= 65535;
    case Kind::machine:
        return !machineName.isEmpty() && machineName.toUtf8().size() <= 253 && !machineName.startsWith(u'-') &&
               isSafeHost(machineName);
    default: return true;
    }
}

bool Filter::operator==(const Filter& other) const
{
    if (kind != other.kind)
        return false;
    if (kind == Kind::machine)
        return machineName == other.machineName;
    if (kind == Kind::port)
        return portNumber == other.portNumber;
    return true;
}

namespace {

bool isAsciiAlnum(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool allScalars(const QString& text, const char* extra)
{
    for (char32_t c : text.toUcs4()) {
        if (isAsciiAlnum(c))
            continue;
        if (c >= 128 || !std::strchr(extra, int(c)) || c == 0)
            return false;
    }
    return true;
}

} // namespace

bool isSafeHost(const QString& text)
{
    return allScalars(text, ".:_-");
}

bool isValidInterface(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z][a-z0-9._-]{0,14}$"));
    return name != QLatin1String("any") && pattern.match(name).hasMatch();
}

QString shellQuote(const QString& value)
{
    QString quoted = value;
    quoted.replace(u'\'', QLatin1String("'\\''"));
    return u'\'' + quoted + u'\'';
}

std::optional<QString> rootScript(const QString& directory, const QString& interface, const Filter& filter,
                                  uint32_t userID, const QString& stopFile, int64_t ownerPID)
{
    if (!isValidInterface(interface) || !filter.isValid())
        return std::nullopt;
    if (!directory.startsWith(folderPrefix) || !allScalars(directory, "/-_"))
        return std::nullopt;
    if (stopFile.contains(u'\'') || !stopFile.startsWith(u'/'))
        return std::nullopt;
    if (ownerPID <= 1)
        return std::nullopt;

    const QString folder = shellQuote(directory);
    const QString capture = shellQuote(directory + u'/' + captureFileName);
    const QString log = shellQuote(directory + u'/' + logFileName);
    const QString stop = shellQuote(stopFile);
    const QString uid = QString::number(userID);
    QStringList words;
    for (const QString& token : filter.tokens())
        words.append(shellQuote(token));

    const QStringList commands = {
        QStringLiteral("umask 077"),
        QStringLiteral("mkdir %1 || exit 1").arg(folder),
        tcpdumpProgram + QStringLiteral(" -Z root -p -n -U -s %1 -c %2 -i ").arg(snapshotLength).arg(packetLimit) +
            interface + QStringLiteral(" -w ") + capture + u' ' + words.join(u' ') + QStringLiteral(" 2>") + log +
            QStringLiteral(" & P=$!"),
        QStringLiteral("i=0; while [ ! -e ") + capture +
            QStringLiteral(" ] && [ $i -lt 50 ] && kill -0 $P 2>/dev/null; do sleep 0.1; i=$((i+1)); done"),
        QStringLiteral("chown ") + uid + u' ' + capture + u' ' + log + QStringLiteral(" 2>/dev/null"),
        QStringLiteral("chmod 711 ") + folder,
        QStringLiteral("E=$(( $(date +%s) + %1 ))").arg(timeLimitSeconds),
        QStringLiteral("while kill -0 $P 2>/dev/null && kill -0 %1 2>/dev/null && [ ! -e ").arg(ownerPID) + stop +
            QStringLiteral(" ] && [ $(date +%s) -lt $E ]; do sleep 0.3; done"),
        QStringLiteral("kill $P 2>/dev/null; wait $P 2>/dev/null"),
        QStringLiteral("chown ") + uid + u' ' + log + QStringLiteral(" 2>/dev/null"),
        QStringLiteral("chown ") + uid + u' ' + folder + QStringLiteral("; chmod 700 ") + folder,
    };
    return commands.join(QStringLiteral("; "));
}

QStringList pkexecArguments(const QString& script)
{
    return {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            QStringLiteral("( ") + script + QStringLiteral(" ) </dev/null >/dev/null 2>&1 &")};
}

} // namespace kol::CaptureScript
