/*
 * Splits a row tag at its first three colons and turns it into a typed folder, subfolder or shared
 * session, or into nothing when the kind or the session id does not parse.
 */
#include "team/TeamTag.h"

#include "model/Json.h"

namespace kol::TeamTag {

std::optional<Kind> parse(const QString& tag)
{
    if (!tag.startsWith(QLatin1String("team:")))
        return std::nullopt;
    // At most four parts; the fourth keeps any further colons.
    QStringList parts;
    // "team:d:ab:x:y" gives the parts "team", "d", "ab" and "x:y".
    qsizetype from = 0;
    while (parts.size() < 3) {
        const qsizetype colon = tag.indexOf(QLatin1Char(':'), from);
        if (colon < 0)
            break;
        parts.append(tag.mid(from, colon - from));
        from = colon + 1;
    }
    parts.append(tag.mid(from));
    if (parts.size() < 3)
        return std::nullopt;
    if (parts[1] == QLatin1String("f"))
        return Folder{parts[2]};
    if (parts.size() != 4)
        return std::nullopt;
    if (parts[1] == QLatin1String("d"))
        return Subfolder{parts[2], parts[3]};
    if (parts[1] == QLatin1String("s")) {
        if (const auto id = json::parseUuid(parts[3]))
            return SharedSession{parts[2], *id};
    }
    return std::nullopt;
}

} // namespace kol::TeamTag
