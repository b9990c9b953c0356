// Dragging sessions with a real pointer: the panel runs in an X server of its own (Xvfb) and
// xdotool presses, moves and releases the mouse as a user would. Selecting two sessions and
// dragging one of them onto a folder moves both.
#include "model/Json.h"
#include "model/SessionStore.h"

#include "support/Screenshot.h"
#include "support/Xvfb.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPoint>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::Xvfb;
using kol::test::readLine;
using kol::test::xdotool;

TEST(SessionsDrag, APointerDragMovesTheSelectionOntoAFolder)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "Xvfb and xdotool are needed";
    QTemporaryDir data;
    QList<Session> sessions;
    for (const char* name : {"alpha", "bravo", "charlie"}) {
        Session s;
        s.name = QString::fromLatin1(name);
        s.host = s.name + QStringLiteral(".exemple.fr");
        sessions.append(s);
    }
    {
        // The inner scope ends this store before the driver process opens its own on the same
        // folder. The sessions start outside any folder, and "Prod" is created empty beside them.
        SessionStore store(data.path());
        store.add(sessions, {QStringLiteral("Prod")});
    }

    // Declared before the driver, so it is destroyed after it: the display is still there for the
    // driver when an ASSERT leaves the test early.
    Xvfb x;
    ASSERT_TRUE(x.start());
    QProcess driver;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display);
    // Forces Qt onto X11. Without this and the removal of WAYLAND_DISPLAY, the panel could open on
    // the desktop running the tests, out of xdotool's reach.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    driver.setProcessEnvironment(env);
    // Warnings go to the test's own stderr, so stdout carries only the lines parsed below.
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(kol::test::builtProgram(KOL_DRAG_DRIVER), {data.path()});
    ASSERT_TRUE(driver.waitForStarted(5000));

    QHash<QString, QPoint> rows;
    for (QString line = readLine(driver); line != QLatin1String("ready"); line = readLine(driver)) {
        ASSERT_FALSE(line.isEmpty()) << "the panel did not come up";
        const QStringList parts = line.split(QLatin1Char(' '));
        // "row", tag, x and y. A folder name containing a space would give more parts and fail
        // here, which "folder:Prod" avoids.
        ASSERT_EQ(parts.size(), 4);
        rows.insert(parts[1], QPoint(parts[2].toInt(), parts[3].toInt()));
    }
    // The tags are built from the ids in the local list, so the lookup relies on the store keeping
    // them. value() gives (0, 0) for a tag that was not reported.
    const QPoint a = rows.value(json::uuidText(sessions[0].id));
    const QPoint c = rows.value(json::uuidText(sessions[2].id));
    const QPoint prod = rows.value(QStringLiteral("folder:Prod"));
    const auto at = [](const QPoint& p) { return QStringList{QString::number(p.x()), QString::number(p.y())}; };

    // Click alpha, Ctrl+click charlie, then drag charlie onto Prod in small steps.
    ASSERT_TRUE(xdotool(x.display, QStringList{QStringLiteral("mousemove")} + at(a) + QStringList{QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(xdotool(x.display, QStringList{QStringLiteral("mousemove")} + at(c)
                                       + QStringList{QStringLiteral("keydown"), QStringLiteral("ctrl"), QStringLiteral("click"),
                                                     QStringLiteral("1"), QStringLiteral("keyup"), QStringLiteral("ctrl")}));
    // Pressed without ctrl on a row that is already selected. The button stays down until the
    // mouseup after the loop, which makes the moves between them a drag.
    ASSERT_TRUE(xdotool(x.display, QStringList{QStringLiteral("mousemove")} + at(c) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")}));
    for (int step = 1; step <= 10; ++step) {
        // Multiplies before dividing, so the last step lands exactly on Prod: with Prod 50 pixels
        // above charlie, step 3 is 15 pixels up and step 10 is 50. The pause after each move gives
        // the panel time to handle it.
        const QPoint p = c + (prod - c) * step / 10;
        ASSERT_TRUE(xdotool(x.display, QStringList{QStringLiteral("mousemove")} + at(p)));
        QThread::msleep(60);
    }
    ASSERT_TRUE(xdotool(x.display, {QStringLiteral("mouseup"), QStringLiteral("1")}));

    // The store reports each moved session; the last report holds both.
    QString moved;
    // The fields follow store order: alpha, bravo, charlie. If alpha moves first, "moved Prod||"
    // arrives and the loop reads on; bravo's field stays empty throughout. An empty read ends the
    // wait, and the last report is kept for the comparison below.
    while (moved != QLatin1String("moved Prod||Prod")) {
        const QString line = readLine(driver, 5000);
        if (line.isEmpty())
            break;
        moved = line;
    }
    EXPECT_EQ(moved, QStringLiteral("moved Prod||Prod"));
    // End of input makes the driver's read return 0 and quit its event loop; kill() is for one
    // that hasn't ended within five seconds.
    driver.closeWriteChannel();
    if (!driver.waitForFinished(5000))
        driver.kill();
    driver.waitForFinished();

    // Opened once the driver has ended, so these checks see what reached the disk and not just
    // what the panel reported.
    SessionStore reread(data.path());
    ASSERT_EQ(reread.sessions().size(), 3);
    EXPECT_EQ(reread.sessions()[0].folder, QStringLiteral("Prod"));
    EXPECT_EQ(reread.sessions()[1].folder, QString());
    EXPECT_EQ(reread.sessions()[2].folder, QStringLiteral("Prod"));
}
