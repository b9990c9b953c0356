/*
 * Derives the home page's lists from the sessions and last measures passed in, and words the age
 * of a date. Each list is built the same way: filter, stable sort, then a cut to the maximum where
 * there is one. Nothing is cached, so callers call again when their data changes.
 */
#include "monitoring/HomeOverview.h"

#include "model/Json.h"
#include "model/SessionTree.h"

#include <QCoreApplication>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace kol {

QString HomeAlert::identifier() const
{
    // The kind is part of the identifier because one session can raise a disk and a memory alert
    // at once.
    return json::uuidText(sessionID) + (kind == Kind::disk ? QStringLiteral("|disk") : QStringLiteral("|memory"));
}

namespace HomeOverview {

QList<Session> resume(const QList<Session>& sessions)
{
    QList<Session> used;
    for (const Session& s : sessions) {
        if (s.lastUsed)
            used.append(s);
    }
    // The filter above guarantees that both dates are set, so the comparison may dereference them.
    std::stable_sort(used.begin(), used.end(), [](const Session& a, const Session& b) { return *a.lastUsed > *b.lastUsed; });
    if (used.size() > resumeCount)
        used.resize(resumeCount);
    return used;
}

QList<Session> favorites(const QList<Session>& sessions, const QStringList& ids)
{
    const QSet<QString> wanted(ids.cbegin(), ids.cend());
    QList<Session> kept;
    QSet<QUuid> seen;
    for (const Session& s : sessions) {
        // A session repeated in the input is kept at its first occurrence. Favourite ids that
        // match no session simply yield nothing.
        if (wanted.contains(json::uuidText(s.id)) && !seen.contains(s.id)) {
            seen.insert(s.id);
            kept.append(s);
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Session& a, const Session& b) {
        return SessionTree::compareNames(a.displayName(), b.displayName()) < 0;
    });
    return kept;
}

static int roundedPercent(double value)
{
    // Halves away from zero; a hand-edited value too large for an int is held at the limits.
    const double rounded = std::round(value);
    // The negated comparison also catches NaN, which compares false with everything and so ends as
    // the maximum instead of reaching an undefined cast.
    if (!(rounded < 2147483647.0))
        return std::numeric_limits<int>::max();
    if (!(rounded > -2147483648.0))
        return std::numeric_limits<int>::min();
    return int(rounded);
}

QList<HomeAlert> alerts(const QList<Session>& sessions, const QHash<QUuid, LastMeasure>& measures)
{
    QList<HomeAlert> disks;
    QList<HomeAlert> memories;
    for (const Session& s : sessions) {
        const auto it = measures.constFind(s.id);
        if (it == measures.cend())
            continue;
        const LastMeasure& m = *it;
        // The threshold applies to the unrounded value: 89.6 raises no alert although it would
        // display as 90.
        if (m.diskPercent && *m.diskPercent >= diskThreshold) {
            disks.append({HomeAlert::Kind::disk, s.id, s.displayName(), m.diskMount.value_or(QStringLiteral("/")),
                          roundedPercent(*m.diskPercent), m.date});
        }
        if (m.memoryPercent && *m.memoryPercent >= memoryThreshold)
            memories.append({HomeAlert::Kind::memory, s.id, s.displayName(), std::nullopt, roundedPercent(*m.memoryPercent), m.date});
    }
    const auto byName = [](const HomeAlert& a, const HomeAlert& b) {
        return SessionTree::compareNames(a.sessionName, b.sessionName) < 0;
    };
    std::stable_sort(disks.begin(), disks.end(), byName);
    std::stable_sort(memories.begin(), memories.end(), byName);
    // The cut comes after joining, so disk alerts take precedence: four disk and three memory
    // alerts leave four and one.
    QList<HomeAlert> all = disks + memories;
    if (all.size() > alertCount)
        all.resize(alertCount);
    return all;
}

} // namespace HomeOverview

namespace HomeFormat {

static QString tr(const char* text) { return QCoreApplication::translate("HomeFormat", text); }

QString age(const QDateTime& date, const QDateTime& now)
{
    // Negative for a date in the future, which the first test below therefore also catches.
    const qint64 seconds = date.secsTo(now);
    if (seconds < 60)
        return tr("à l'instant");
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return tr("il y a %1 min").arg(minutes);
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return tr("il y a %1 h").arg(hours);
    // Days are full spans of 24 hours, not calendar days: 47 hours count as 1, 48 as 2.
    const qint64 days = hours / 24;
    if (days == 1)
        return tr("hier");
    if (days == 2)
        return tr("avant-hier");
    if (days < 7)
        return tr("il y a %1 j").arg(days);
    const qint64 weeks = days / 7;
    // The day count picks the unit, so the divisions below never give zero: 7 to 13 days are one
    // week, 29 days are 4 weeks, 30 to 59 days are one month and 364 days are 12 months.
    if (days < 30)
        return weeks == 1 ? tr("la semaine dernière") : tr("il y a %1 sem.").arg(weeks);
    const qint64 months = days / 30;
    if (days < 365)
        return months == 1 ? tr("le mois dernier") : tr("il y a %1 mois").arg(months);
    const qint64 years = days / 365;
    return years == 1 ? tr("l’année dernière") : tr("il y a %1 ans").arg(years);
}

} // namespace HomeFormat

} // namespace kol
