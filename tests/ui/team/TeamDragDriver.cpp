// A sessions panel with a team in a real X window, for the team drag test: started under Xvfb by
// TeamDragXvfbTest. Its team (on a relay in memory) has two shared folders: "Sessions" with the
// session "web" and the subfolder "Recette", and "Autre" with the session "db", both open. It
// prints "row <name> <x> <y>" (global centre of the rows web, db and Recette) then "ready"; each
// line it reads is answered with "state <path of web in Sessions> <sessions in Sessions>
// <sessions in Autre>". It ends when its input closes.
#include "TeamSidebarHelpers.h"

#include "team/TeamSidebarRouting.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

using namespace kol;
using namespace kol::test;

namespace {

void say(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    MemoryRelay relay;
    ManualClock clock;
    Profile a(relay, clock);
    const TeamSelection sessions = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Sessions"));
    std::optional<TeamSelection> autre;
    a.run([&](auto done) {
        a.team().createSharedFolder(sessions.team, QStringLiteral("Autre"),
                                    [&, done](std::optional<TeamSelection> s, std::exception_ptr e) {
                                        autre = s;
                                        done(e);
                                    });
    });
    if (!autre)
        return 3;
    const Session web = sshSession(QStringLiteral("web"));
    const Session db = sshSession(QStringLiteral("db"));
    a.run([&](auto done) { a.team().saveSession(web, sessions, QString(), done); });
    a.run([&](auto done) { a.team().saveSession(db, *autre, QString(), done); });
    a.run([&](auto done) { a.team().createSubfolder(QStringLiteral("Recette"), sessions, done); });
    a.sections->setExpanded(TeamSidebarRouting::folderTag(sessions.folder), true);
    a.sections->setExpanded(TeamSidebarRouting::folderTag(autre->folder), true);
    a.sections->refresh();

    a.panel->setWindowFlag(Qt::FramelessWindowHint);
    a.panel->setGeometry(0, 0, 320, 560);
    a.panel->show();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char c;
        if (::read(STDIN_FILENO, &c, 1) <= 0) {
            app.quit();
            return;
        }
        if (c != '\n')
            return;
        a.settle();
        const TeamFolderState s = a.folder(sessions);
        QString path = QStringLiteral("?");
        for (const TeamSessionItem& item : s.sessions)
            if (item.session.id == web.id)
                path = item.path.isEmpty() ? QStringLiteral("/") : item.path;
        say(QStringLiteral("state %1 %2 %3").arg(path).arg(s.sessions.size()).arg(a.folder(*autre).sessions.size()));
    });
    QTimer::singleShot(500, &app, [&] {
        QTreeView* view = a.panel->view();
        const auto report = [&](const QString& name, const QString& tag) {
            const QModelIndex index = a.panel->model()->indexOfTag(tag);
            const QPoint at = view->viewport()->mapToGlobal(view->visualRect(index).center());
            say(QStringLiteral("row %1 %2 %3").arg(name).arg(at.x()).arg(at.y()));
        };
        report(QStringLiteral("web"), TeamSidebarRouting::sessionTag(sessions.folder, web.id));
        report(QStringLiteral("db"), TeamSidebarRouting::sessionTag(autre->folder, db.id));
        report(QStringLiteral("Recette"), TeamSidebarRouting::subfolderTag(sessions.folder, QStringLiteral("Recette")));
        say(QStringLiteral("ready"));
    });
    return app.exec();
}
