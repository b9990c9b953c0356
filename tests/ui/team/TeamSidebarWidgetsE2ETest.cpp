// The widgets laid over the team rows of the sidebar (team headers, join rows with their ×, notices)
// on two computers that meet through the fake relay: after every insert, move and removal of rows
// each widget sits on the row it belongs to and none is left over another row.
#include "TeamSidebarHelpers.h"

#include "TeamRelayConnection.h"
#include "peers/FakeRelay.h"
#include "relay/RelayTeamStorage.h"
#include "model/Json.h"
#include "support/Screenshot.h"

#include <QAbstractItemModel>
#include <QEventLoop>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

void collect(const QAbstractItemModel& model, const QModelIndex& parent, QList<QModelIndex>& out)
{
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex index = model.index(r, 0, parent);
        out.append(index);
        collect(model, index, out);
    }
}

// What a row is, by its tag, and what a widget laid over a row is made for, by its name.
QString kindOfTag(const QString& tag)
{
    if (tag.startsWith(QLatin1String("team:h:")))
        return QStringLiteral("header");
    if (tag.startsWith(QLatin1String("team:j:")))
        return QStringLiteral("join");
    if (tag.startsWith(QLatin1String("team:n:")))
        return QStringLiteral("notice");
    if (tag == QLatin1String("team:x:create") || tag == QLatin1String("team:x:join"))
        return QStringLiteral("action");
    return tag;
}
QString kindOfWidget(const QString& name)
{
    if (name == QLatin1String("teamHeader"))
        return QStringLiteral("header");
    if (name.startsWith(QLatin1String("teamJoin")))
        return QStringLiteral("join");
    if (name == QLatin1String("teamNotice"))
        return QStringLiteral("notice");
    return QStringLiteral("action");
}

// Every widget the team part lays over rows is the one made for the row's tag, sits on that row,
// and no such widget is shown without a row under it.
void expectWidgetsOnTheirRows(Profile& p, const char* step)
{
    SCOPED_TRACE(step);
    QCoreApplication::processEvents();
    QTreeView* view = p.panel->view();
    QList<QModelIndex> indexes;
    collect(*p.panel->model(), {}, indexes);
    QSet<QWidget*> placed;
    for (const QModelIndex& index : indexes) {
        QWidget* widget = view->indexWidget(index);
        if (!widget)
            continue;
        placed.insert(widget);
        const QString tag = index.data(SessionsTreeModel::TagRole).toString();
        EXPECT_EQ(kindOfWidget(widget->objectName()), kindOfTag(tag))
            << widget->objectName().toStdString() << " over the row " << tag.toStdString();
        if (widget->isVisible())
            EXPECT_EQ(widget->geometry().top(), view->visualRect(index).top()) << tag.toStdString();
    }
    for (const char* name : {"teamHeader", "teamJoinFailed", "teamJoinWaiting", "teamNotice"})
        for (QWidget* widget : view->viewport()->findChildren<QWidget*>(QString::fromLatin1(name)))
            if (widget->isVisible())
                EXPECT_TRUE(placed.contains(widget)) << name << " shown over no row of its own";
}

// The steps of a user who joins, fails, joins again, dismisses and leaves.
void widgetsFollowTheirRows()
{
    FakeRelay& relay = FakeRelay::fresh();
    ManualClock clock;
    std::vector<std::unique_ptr<Connection>> connections;
    const auto connection = [&] {
        connections.push_back(std::make_unique<Connection>(relay, clock));
        return connections.back()->boxes();
    };
    Profile a(clock, connection());
    auto b = std::make_unique<Profile>(clock, connection());
    b->panel->show();
    const TeamSelection ops = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));

    // A join nobody answers fails with time.
    askToJoin(a, ops, *b, QStringLiteral("Bob"));
    expectWidgetsOnTheirRows(*b, "join waiting");
    clock.advance((TeamController::joinWindowS + 60) * 1000);
    b->team().refreshInvitationsNow({});
    b->settle();
    expectWidgetsOnTheirRows(*b, "join failed");

    // B's own team comes above the failed join, then A's team after a real join.
    b->createTeam(QStringLiteral("Perso"), QStringLiteral("Notes"));
    expectWidgetsOnTheirRows(*b, "own team");
    askToJoin(a, ops, *b, QStringLiteral("Bob"));
    a.poll();
    b->poll();
    b->run([&](auto done) { b->team().refreshNow(true, done); });
    ASSERT_EQ(b->team().teams().size(), 2);
    expectWidgetsOnTheirRows(*b, "two teams");
    saveScreenshot(b->panel.get(), QStringLiteral("team-sidebar-two-teams-failed-join"));

    // The failed join's × removes its row; leaving the first team moves the other header up.
    QToolButton* close = nullptr;
    for (QWidget* row : b->panel->view()->viewport()->findChildren<QWidget*>(QStringLiteral("teamJoinFailed")))
        if (row->isVisible())
            close = row->findChild<QToolButton*>(QStringLiteral("teamJoinDismiss"));
    ASSERT_TRUE(close);
    const qsizetype joins = b->team().pendingJoins().size();
    close->click();
    b->settle();
    expectWidgetsOnTheirRows(*b, "failed join dismissed");
    EXPECT_EQ(b->team().pendingJoins().size(), joins - 1) << "the × did nothing";
    b->run([&](auto done) { b->team().leaveTeam(b->team().teams().first().id, done); });
    expectWidgetsOnTheirRows(*b, "first team left");
    ASSERT_EQ(b->team().teams().size(), 1);

    int headers = 0;
    for (QWidget* widget : b->panel->view()->viewport()->findChildren<QWidget*>(QStringLiteral("teamHeader")))
        headers += widget->isVisible() ? 1 : 0;
    EXPECT_EQ(headers, 1) << "one team, one header";
}

// Runs `body` from inside an event loop, as everything runs in the application: a widget Qt lets go
// of there is deleted only once control returns to that loop, not by the body's own waits.
void insideEventLoop(const std::function<void()>& body)
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        body();
        loop.quit();
    });
    loop.exec();
}

} // namespace

TEST(TeamSidebarWidgetsE2ETest, WidgetsFollowTheirRowsThroughJoinsAndLeaves)
{
    insideEventLoop([] { widgetsFollowTheirRows(); });
}

// The application builds its sidebar, team part included, before its event loop runs: a team that
// already exists then has its header made at start, and widgets Qt lets go of before the loop are
// not deleted before it runs. Sessions that come in afterwards (added here, or brought by sync) must
// leave one header, on the team's row, and no widget of ours over a session row.
TEST(TeamSidebarWidgetsE2ETest, ATeamThereAtStartKeepsOneHeaderWhileSessionsComeIn)
{
    MemoryRelay relay;
    ManualClock clock;
    Profile a(relay, clock);
    a.createTeam(QStringLiteral("Ops"), QStringLiteral("Production"));
    a.state->store().upsert(sshSession(QStringLiteral("web")));
    a.makeSidebar();
    a.panel->show();
    // At start team sharing asks the relay for the team's news, which lays the header anew.
    a.run([&](auto done) { a.team().refreshNow(true, done); });
    QTreeView* view = a.panel->view();
    const auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        expectWidgetsOnTheirRows(a, step);
        const QList<QWidget*> headers = view->viewport()->findChildren<QWidget*>(QStringLiteral("teamHeader"));
        ASSERT_EQ(headers.size(), 1) << "a header widget is left besides the team's own";
        const QModelIndex row = a.row(QStringLiteral("team:h:") + json::uuidText(a.team().teams().first().id));
        ASSERT_TRUE(row.isValid());
        EXPECT_EQ(view->indexWidget(row), headers.first());
        EXPECT_TRUE(headers.first()->isVisible());
        EXPECT_EQ(headers.first()->geometry().top(), view->visualRect(row).top());
    };
    check("at start");
    for (int n = 1; n <= 3; ++n) {
        a.state->store().upsert(sshSession(QStringLiteral("Serveur %1").arg(n)));
        check("a session added");
    }
    Session synced = sshSession(QStringLiteral("Serveur synchronisé"));
    a.state->store().applySynced({synced}, {}, {}, {});
    check("a session brought by sync");
    a.panel->resize(360, 700);
    check("resized");
    a.state->store().deleteSessions({synced.id});
    check("a session removed");
}
