#include "team/TeamJoinLink.h"

#include "team/TeamError.h"
#include "team/TeamInviteCode.h"

#include <QStringList>

namespace kol::TeamJoinLink {

std::optional<QString> code(const QUrl& url)
{
    if (url.scheme().toLower() != QLatin1String("kolvenmark"))
        return std::nullopt;
    if (url.host(QUrl::FullyDecoded).toLower() != QLatin1String("rejoindre"))
        return std::nullopt;
    // Any user part, even an empty one before "@", and any port make it something else.
    if (!url.userInfo().isEmpty() || url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@'))
        || url.port() != -1)
        return std::nullopt;
    const QStringList pieces = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.size() != 1)
        return std::nullopt;
    try {
        return grouped(TeamInviteCode::parse(pieces.first()).text);
    } catch (const TeamInviteCodeError&) {
        return std::nullopt;
    }
}

QString grouped(const QString& code) { return code.left(4) + QLatin1Char('-') + code.mid(4); }

} // namespace kol::TeamJoinLink
