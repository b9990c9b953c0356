#pragma once
// The user's favourite sessions: an ordered list of session id texts kept in the settings.

#include "model/Session.h"

#include <QList>
#include <QStringList>

namespace kol::FavoriteSessions {

// The sessions whose upper-case id text is in `ids`, sorted by display name in the localized
// name order (stable).
QList<Session> favorites(const QList<Session>& sessions, const QStringList& ids);
// Without every occurrence of the id's text when it is in the list; otherwise with it appended.
QStringList toggled(const QUuid& id, const QStringList& list);

} // namespace kol::FavoriteSessions
