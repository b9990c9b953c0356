// A sessions panel in a real X window, for the drag test: started under Xvfb by
// SessionsDragXvfbTest with the data folder as its argument. It prints, one per line,
// "row <tag> <x> <y>" (global centre of each row) then "ready"; then "moved <folder of each
// session, in store order, joined by |>" whenever the store changes. It ends when its input closes.
#include "model/AppSettings.h"
#include "model/Json.h"
#include "model/SessionStore.h"
#include "ui/sessions/SessionsHost.h"
#include "ui/sessions/SessionsPanel.h"
#include "ui/sessions/SessionsTreeModel.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <unistd.h>

using namespace kol;

namespace {

class NoHost : public SessionsHost {
public:
    void open(const Session&) override {}
    void edit(const Session&) override {}
    void newSession(SessionType, const QString&) override {}
    void exportSessions(const QList<Session>&, const QString&) override {}
    QList<Session> sessionsInFolder(const QString&) const override { return {}; }
    void importMobaXterm() override {}
    void importTermius() override {}
    void importRDPFiles() override {}
    void importArchive() override {}
};

void say(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    SessionStore store(folder);
    AppSettings settings(folder + QStringLiteral("/Kolvenmark.conf"));
    NoHost host;
    SessionsPanel panel(host, store, settings);
    panel.setWindowFlag(Qt::FramelessWindowHint);
    panel.setGeometry(0, 0, 320, 480);
    panel.show();

    QObject::connect(&store, &SessionStore::changed, &app, [&] {
        QStringList folders;
        for (const Session& s : store.sessions())
            folders.append(s.folder);
        say(QStringLiteral("moved ") + folders.join(QLatin1Char('|')));
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char c;
        if (::read(STDIN_FILENO, &c, 1) <= 0)
            app.quit();
    });
    QTimer::singleShot(500, &app, [&] {
        QTreeView* view = panel.view();
        const auto report = [&](const QString& tag) {
            const QModelIndex index = panel.model()->indexOfTag(tag);
            const QPoint at = view->viewport()->mapToGlobal(view->visualRect(index).center());
            say(QStringLiteral("row %1 %2 %3").arg(tag).arg(at.x()).arg(at.y()));
        };
        for (const Session& s : store.sessions())
            report(json::uuidText(s.id));
        for (const QString& f : store.folders())
            report(QStringLiteral("folder:") + f);
        say(QStringLiteral("ready"));
    });
    return app.exec();
}
