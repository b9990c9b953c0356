#include "launch/SecurityKeyModule.h"

#include <QByteArray>
#include <QFile>

namespace kol::SecurityKeyModule {

namespace {

constexpr qint64 readLimit = 16384;

bool isBase64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

std::optional<QByteArray> decodeBody(const QByteArray& joined)
{
    QByteArray clean;
    for (char c : joined) {
        if (isBase64Character(c))
            clean.append(c);
    }
    auto decoded = QByteArray::fromBase64Encoding(clean, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded)
        return *decoded;
    // Retry strictly on the longest prefix whose length is a multiple of 4.
    const QByteArray prefix = joined.left(joined.size() - joined.size() % 4);
    decoded = QByteArray::fromBase64Encoding(prefix, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded)
        return *decoded;
    return std::nullopt;
}

} // namespace

std::optional<QString> path()
{
    return QStringLiteral("internal");
}

bool isSecurityKey(const QString& privateKeyPath)
{
    QFile file(privateKeyPath);
    if (privateKeyPath.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    const QString text = QString::fromUtf8(file.read(readLimit));
    if (!text.startsWith(QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----")))
        return false;
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QString body;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(QStringLiteral("-----END")))
            break;
        body += lines.at(i);
    }
    const std::optional<QByteArray> decoded = decodeBody(body.toLatin1());
    if (!decoded)
        return false;
    return decoded->contains("sk-ssh-ed25519@openssh.com") || decoded->contains("sk-ecdsa-sha2-nistp256@openssh.com");
}

QString quotedForSSHConfig(const QString& text)
{
    if (!text.contains(QLatin1Char(' ')) && !text.contains(QLatin1Char('\t')))
        return text;
    QString stripped = text;
    stripped.remove(QLatin1Char('"'));
    return QLatin1Char('"') + stripped + QLatin1Char('"');
}

QStringList options(const QString& privateKeyPath, const std::optional<QString>& module)
{
    if (privateKeyPath.isEmpty() || !module || !isSecurityKey(privateKeyPath))
        return {};
    return {QStringLiteral("-o"), QStringLiteral("SecurityKeyProvider=") + quotedForSSHConfig(*module)};
}

} // namespace kol::SecurityKeyModule
