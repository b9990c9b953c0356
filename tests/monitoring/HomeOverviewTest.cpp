// The home page's groups: sessions to resume, favourites, disk and memory alerts, ages, and the
// favourites toggle.
#include "model/Json.h"
#include "monitoring/HomeOverview.h"

#include <gtest/gtest.h>

using namespace kol;

namespace {

// Fixed, so that the dates and ages below do not depend on when the test runs.
const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-10T12:00:00Z"), Qt::ISODate);

// Without minutesAgo the session has no last use. With 90 it was last used at 10:30, as now is
// 12:00. The id is left as Session makes it; the tests use it as a key, so it has to differ from
// session to session.
Session session(const QString& name, std::optional<int> minutesAgo = std::nullopt)
{
    Session s;
    s.name = name;
    s.host = name + QStringLiteral(".example");
    if (minutesAgo)
        s.lastUsed = now.addSecs(-60 * *minutesAgo);
    return s;
}

// The mount is set only together with the disk percentage, so a measure made without a disk has
// neither.
LastMeasure measure(std::optional<double> disk, std::optional<double> memory, const QString& mount = QStringLiteral("/var"))
{
    LastMeasure m;
    m.date = now.addSecs(-3600);
    if (disk) {
        m.diskMount = mount;
        m.diskPercent = disk;
    }
    m.memoryPercent = memory;
    return m;
}

QStringList names(const QList<Session>& sessions)
{
    QStringList out;
    for (const Session& s : sessions)
        out.append(s.name);
    return out;
}

// One text per alert, such as "s disk 90", puts name, kind and percentage in one comparison. The
// percentage is printed as the alert holds it, so a rounded number here was rounded by alerts(). A
// missing one would read -1.
QStringList titles(const QList<HomeAlert>& alerts)
{
    QStringList out;
    for (const HomeAlert& a : alerts)
        out.append(a.sessionName + (a.kind == HomeAlert::Kind::disk ? QStringLiteral(" disk ") : QStringLiteral(" memory "))
                   + QString::number(a.percent.value_or(-1)));
    return out;
}

} // namespace

TEST(HomeOverview, ResumeKeepsTheThreeNewestAndTheStoreOrderOnTies)
{
    // Sessions that were never used are not offered, even when there is nothing else to show.
    EXPECT_TRUE(HomeOverview::resume({session(QStringLiteral("a")), session(QStringLiteral("b"))}).isEmpty());
    // In minutes: newest 1, tie1 and tie2 5, older 90, old 500. Three places leave older and old
    // out, and the two ties keep the order of this list.
    const QList<Session> sessions{session(QStringLiteral("old"), 500), session(QStringLiteral("never")),
                                  session(QStringLiteral("tie1"), 5),  session(QStringLiteral("newest"), 1),
                                  session(QStringLiteral("tie2"), 5),  session(QStringLiteral("older"), 90)};
    EXPECT_EQ(names(HomeOverview::resume(sessions)), (QStringList{QStringLiteral("newest"), QStringLiteral("tie1"), QStringLiteral("tie2")}));
}

TEST(HomeOverview, FavoritesByNameOnceEachIgnoringUnknownAndLowerCaseIds)
{
    // These names tell the sort orders apart. Plain character order gives B2, a, b10; ignoring
    // case alone gives a, b10, B2. The expected a, B2, b10 also needs 2 to sort before 10 as a
    // number.
    const Session b10 = session(QStringLiteral("b10"));
    const Session b2 = session(QStringLiteral("B2"));
    const Session a = session(QStringLiteral("a"));
    const Session other = session(QStringLiteral("autre"));
    // b10 is listed twice and counts once. The random id matches no session, and the lower-case id
    // of autre does not match either, because the comparison is with the exact text uuidText()
    // gives.
    const QStringList ids{json::uuidText(b10.id), json::uuidText(QUuid::createUuid()), json::uuidText(b2.id),
                          json::uuidText(a.id), json::uuidText(b10.id), json::uuidText(other.id).toLower()};
    EXPECT_EQ(names(HomeOverview::favorites({b10, other, b2, a}, ids)),
              (QStringList{QStringLiteral("a"), QStringLiteral("B2"), QStringLiteral("b10")}));
}

TEST(HomeOverview, ThresholdsApplyBeforeRounding)
{
    struct Case {
        std::optional<double> disk;
        std::optional<double> memory;
        QStringList expected;
    };
    // Disk alerts start at 90 and memory alerts at 95, on the unrounded value: 89.6 and 94.5 would
    // round up to the threshold but give nothing. The percentage is rounded afterwards, so 92.5
    // shows 93 and 99.5 shows 100.
    const Case cases[] = {
        {89.6, std::nullopt, {}},
        {89.999, std::nullopt, {}},
        {90.0, std::nullopt, {QStringLiteral("s disk 90")}},
        {90.4, std::nullopt, {QStringLiteral("s disk 90")}},
        {92.5, std::nullopt, {QStringLiteral("s disk 93")}}, // halves away from zero
        {std::nullopt, 94.9, {}},
        {std::nullopt, 94.5, {}},
        {std::nullopt, 95.0, {QStringLiteral("s memory 95")}},
        {std::nullopt, 99.5, {QStringLiteral("s memory 100")}},
        {97, 96, {QStringLiteral("s disk 97"), QStringLiteral("s memory 96")}}, // disk first
    };
    const Session s = session(QStringLiteral("s"));
    for (const Case& c : cases) {
        const auto alerts = HomeOverview::alerts({s}, {{s.id, measure(c.disk, c.memory)}});
        EXPECT_EQ(titles(alerts), c.expected) << c.disk.value_or(-1) << " " << c.memory.value_or(-1);
    }
}

TEST(HomeOverview, AlertFieldsAndIdentifiers)
{
    const Session s = session(QStringLiteral("web"));
    LastMeasure m = measure(92.5, 97);
    m.diskMount.reset(); // readable although never written that way
    // The second measure has an id that belongs to no session, so its two values of 99 give no
    // alert and the count stays at two.
    const auto alerts = HomeOverview::alerts({s}, {{s.id, m}, {QUuid::createUuid(), measure(99, 99)}});
    ASSERT_EQ(alerts.size(), 2);
    // A disk alert without a stored mount falls back to the root.
    EXPECT_EQ(alerts[0].mount, QStringLiteral("/"));
    EXPECT_EQ(alerts[0].measuredAt, m.date);
    // The kind is part of the identifier, which keeps the disk and memory alerts of one session
    // apart.
    EXPECT_EQ(alerts[0].identifier(), json::uuidText(s.id) + QStringLiteral("|disk"));
    EXPECT_EQ(alerts[1].identifier(), json::uuidText(s.id) + QStringLiteral("|memory"));
    EXPECT_FALSE(alerts[1].mount);
}

TEST(HomeOverview, AtMostFiveAlertsDiskFirstByName)
{
    QList<Session> sessions;
    QHash<QUuid, LastMeasure> measures;
    // Seven disk alerts and, below, two memory alerts compete for five places. The names are added
    // out of order, so the sorted result cannot come from the list itself.
    for (const char* name : {"g", "c", "a", "f", "b", "e", "d"}) {
        sessions.append(session(QString::fromLatin1(name)));
        measures.insert(sessions.last().id, measure(95, std::nullopt));
    }
    for (const char* name : {"m1", "m2"}) {
        sessions.append(session(QString::fromLatin1(name)));
        // A disk at 10 is under its threshold, so these sessions give a memory alert only.
        measures.insert(sessions.last().id, measure(10, 99));
    }
    EXPECT_EQ(titles(HomeOverview::alerts(sessions, measures)),
              (QStringList{QStringLiteral("a disk 95"), QStringLiteral("b disk 95"), QStringLiteral("c disk 95"),
                           QStringLiteral("d disk 95"), QStringLiteral("e disk 95")}));
    // With fewer disk alerts the memory ones fill the rest.
    sessions.remove(0, 4); // g c a f
    // b, e and d are left, while the measures of the removed sessions are still in the hash and
    // must be ignored. Three disk alerts leave two places for m1 and m2.
    EXPECT_EQ(titles(HomeOverview::alerts(sessions, measures)),
              (QStringList{QStringLiteral("b disk 95"), QStringLiteral("d disk 95"), QStringLiteral("e disk 95"),
                           QStringLiteral("m1 memory 99"), QStringLiteral("m2 memory 99")}));
}

TEST(HomeFormat, Ages)
{
    struct Case {
        // Negative for a date that lies ahead of now, as when two clocks differ.
        qint64 secondsAgo;
        const char* text;
    };
    // Under 60 seconds, or in the future, counts as just now. Minutes run up to 59, hours up to
    // 23, and 86400 seconds is already yesterday. Later ages are given in days, weeks (14 days is
    // 2 weeks) and years.
    const Case cases[] = {{-30, "à l'instant"},      {0, "à l'instant"},       {30, "à l'instant"},
                          {59, "à l'instant"},       {60, "il y a 1 min"},     {59 * 60, "il y a 59 min"},
                          {3600, "il y a 1 h"},      {23 * 3600, "il y a 23 h"}, {86400, "hier"},
                          {3 * 86400, "il y a 3 j"}, {14 * 86400, "il y a 2 sem."}, {400 * 86400, "l’année dernière"}};
    for (const Case& c : cases)
        EXPECT_EQ(HomeFormat::age(now.addSecs(-c.secondsAgo), now), QString::fromUtf8(c.text)) << c.secondsAgo;
}

TEST(FavoriteSessions, ToggleRemovesEveryCopyOrAppends)
{
    const QUuid ping = QUuid::createUuid();
    const QUuid dns = QUuid::createUuid();
    const QString p = json::uuidText(ping);
    const QString d = json::uuidText(dns);
    // The id is in the list twice and both copies go, so one toggle is enough to remove a
    // favourite.
    EXPECT_EQ(FavoriteSessions::toggled(ping, {p, d, p}), QStringList{d});
    EXPECT_EQ(FavoriteSessions::toggled(ping, {d}), (QStringList{d, p}));
    EXPECT_EQ(FavoriteSessions::toggled(ping, {}), QStringList{p});
    // Ids are compared as exact text. The lower-case copy is not recognised, so it stays and the
    // usual form is added after it.
    EXPECT_EQ(FavoriteSessions::toggled(ping, {p.toLower()}), (QStringList{p.toLower(), p}));
}
