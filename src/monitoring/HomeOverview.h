#pragma once
// What the home page shows of the stores: the sessions to resume, the favourites, and alerts
// about servers whose disk or memory was nearly full at their last measure. Pure functions.

#include "model/FavoriteSessions.h"
#include "model/Session.h"
#include "monitoring/LastMeasure.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QUuid>

namespace kol {

struct HomeAlert {
    enum class Kind { disk, memory };
    Kind kind = Kind::disk;
    QUuid sessionID;
    QString sessionName;
    std::optional<QString> mount; // disk alerts: the mount point, "/" when the measure has none
    std::optional<int> percent;
    std::optional<QDateTime> measuredAt;

    // "<SESSION ID>|disk" or "<SESSION ID>|memory".
    QString identifier() const;
    friend bool operator==(const HomeAlert&, const HomeAlert&) = default;
};

namespace HomeOverview {

constexpr int resumeCount = 3;
constexpr int alertCount = 5;
constexpr double diskThreshold = 90;
constexpr double memoryThreshold = 95;

// The sessions used last, newest first, at most three; equal dates keep the input order.
QList<Session> resume(const QList<Session>& sessions);
// The sessions whose upper-case id is in the list, once each, ordered by display name.
QList<Session> favorites(const QList<Session>& sessions, const QStringList& ids);
// Disk alerts (≥ 90 %) then memory alerts (≥ 95 %), each by session name, at most five.
QList<HomeAlert> alerts(const QList<Session>& sessions, const QHash<QUuid, LastMeasure>& measures);

} // namespace HomeOverview

namespace HomeFormat {
// "à l'instant" under a minute (and for a date in the future); otherwise "il y a 5 min", "hier"…
QString age(const QDateTime& date, const QDateTime& now);
} // namespace HomeFormat

} // namespace kol
