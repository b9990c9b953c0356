/*
 * Both functions match sessions through json::uuidText, so the stored texts must have exactly that
 * form.
 */
#include "model/FavoriteSessions.h"

#include "model/Json.h"
#include "model/SessionTree.h"

#include <QSet>

namespace kol::FavoriteSessions {

QList<Session> favorites(const QList<Session>& sessions, const QStringList& ids)
{
    const QSet<QString> wanted(ids.cbegin(), ids.cend());
    QList<Session> result;
    // Walking the sessions rather than the ids drops ids without a session, and an id listed twice
    // adds nothing.
    for (const Session& s : sessions) {
        if (wanted.contains(json::uuidText(s.id)))
            result.append(s);
    }
    SessionTree::sortSessions(result);
    return result;
}

QStringList toggled(const QUuid& id, const QStringList& list)
{
    const QString text = json::uuidText(id);
    QStringList result = list;
    if (result.removeAll(text) == 0)
        result.append(text);
    return result;
}

} // namespace kol::FavoriteSessions
