// The sidebar rows of a shared folder of 10,000 sessions in 200 subfolders against the personal tree
// holding the same sessions in the same folders, in the same run: building every row into an empty
// list, then bringing the rows up to date after one session was renamed (the personal list is made
// again whole; the team part is updated row by row, and the counts printed show what it touched).
// The goal is at most 1.2 times the personal tree.
#include "Goal.h"
#include "model/SessionTree.h"
#include "team/TeamSharedTreeRows.h"
#include "ui/sessions/SessionsTreeModel.h"
#include "ui/team/TeamSidebarSections.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kol;

namespace {

struct Fixture {
    QList<Session> personal;
    QSet<QString> folders;
    TeamFolderState shared;
};

Fixture make(int sessions, int subfolders)
{
    Fixture f;
    f.shared.meta.id = QStringLiteral("0123456789abcdef0123456789abcdef");
    f.shared.meta.name = QStringLiteral("Sessions");
    f.shared.me.role = TeamRole::owner;
    f.shared.ownerConfirmed = true;
    for (int i = 0; i < subfolders; ++i)
        f.folders.insert(QStringLiteral("Site %1/Rack %2").arg(i / 10).arg(i % 10));
    const QStringList paths(f.folders.cbegin(), f.folders.cend());
    for (int i = 0; i < sessions; ++i) {
        Session s;
        s.id = QUuid::createUuid();
        s.name = QStringLiteral("Serveur %1").arg(i);
        s.host = QStringLiteral("srv-%1.exemple.fr").arg(i);
        s.folder = paths[i % paths.size()];
        f.personal.append(s);
        TeamSessionItem item;
        item.session = s;
        item.session.folder.clear();
        item.path = s.folder;
        f.shared.sessions.append(item);
    }
    return f;
}

template <typename Step, typename Setup>
double medianMs(int runs, Step step, Setup setup)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        setup();
        QElapsedTimer timer;
        timer.start();
        step();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

template <typename Step>
double medianMs(int runs, Step step)
{
    return medianMs(runs, step, [] {});
}

// What an update did to the model's rows.
struct Touched {
    int inserted = 0, removed = 0, moved = 0, changed = 0, resets = 0;

    explicit Touched(QAbstractItemModel& model)
    {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](auto, int a, int b) { inserted += b - a + 1; });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](auto, int a, int b) { removed += b - a + 1; });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, [this](auto, int a, int b) { moved += b - a + 1; });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, [this] { ++changed; });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
    }
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Fixture f = make(10'000, 200);
    SessionsTreeModel personalModel;
    SessionsTreeModel teamModel;
    teamModel.rebuild({}, {});  // the personal part the team rows follow, as in the sidebar
    const int runs = 9;
    auto teamRows = [&] {
        std::vector<SessionsTreeModel::TeamRow> rows;
        rows.push_back(TeamSidebarSections::folderRow(f.shared));
        return rows;
    };

    // Both from an empty list.
    const double personalBuild =
        medianMs(runs, [&] { personalModel.rebuild({}, SessionTree::tree(f.personal, f.folders, QString())); },
                 [&] { personalModel.rebuild({}, {}); });
    const double teamBuild = medianMs(runs, [&] { teamModel.setTeamRows(teamRows()); },
                                      [&] { teamModel.setTeamRows({}); });
    const double treeOnly = medianMs(runs, [&] { (void)SessionTree::tree(f.personal, f.folders, QString()); });
    const double nodesOnly = medianMs(runs, [&] { (void)TeamSharedTreeRows::nodes(f.shared); });
    const double rowsOnly = medianMs(runs, [&] { (void)TeamSidebarSections::folderRow(f.shared); });
    int n = 0;
    const double personalRefresh = medianMs(runs, [&] {
        f.personal[5000].name = QStringLiteral("Renommé %1").arg(++n);
        personalModel.rebuild({}, SessionTree::tree(f.personal, f.folders, QString()));
    });
    Touched touched(teamModel);
    const double teamRefresh = medianMs(runs, [&] {
        f.shared.sessions[5000].session.name = QStringLiteral("Renommé %1").arg(++n);
        teamModel.setTeamRows(teamRows());
    });
    std::printf("10000 sessions, 200 subfolders (median of %d)\n", runs);
    std::printf("build:   personal %.1f ms, shared %.1f ms, ratio %.2f\n", personalBuild, teamBuild, teamBuild / personalBuild);
    std::printf("of which: personal tree %.1f ms; shared nodes %.1f ms, shared rows %.1f ms\n", treeOnly, nodesOnly,
                rowsOnly);
    std::printf("refresh: personal %.1f ms, shared %.1f ms, ratio %.2f\n", personalRefresh, teamRefresh,
                teamRefresh / personalRefresh);
    std::printf("shared refresh touched, per refresh: %.1f rows inserted, %.1f removed, %.1f moved, %.1f changed; "
                "%d resets\n",
                touched.inserted / double(runs), touched.removed / double(runs), touched.moved / double(runs),
                touched.changed / double(runs), touched.resets);
    bench::reportGoal({"team_rows_build", teamBuild, personalBuild, "ms", teamBuild / personalBuild, "<=", 1.2});
    bench::reportGoal({"team_rows_refresh", teamRefresh, personalRefresh, "ms", teamRefresh / personalRefresh, "<=", 1.2});
    return 0;
}
