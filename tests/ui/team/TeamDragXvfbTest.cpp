// Dragging shared sessions with a real pointer: the sidebar with a team runs in an X server of its
// own (Xvfb) and xdotool presses, moves and releases the mouse as a user would. A session dragged
// onto a subfolder of its own shared folder moves there; one dragged from another shared folder is
// refused and stays where it was.
#include "support/Xvfb.h"
#include "peers/CheckoutPaths.h"

#include <QHash>
#include <QPoint>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace kol::test;

namespace {

struct Driver {
    QProcess process;
    QHash<QString, QPoint> rows;

    bool start(const QString& display)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(kol::test::builtProgram(KOL_TEAM_DRAG_DRIVER), {});
        if (!process.waitForStarted(5000))
            return false;
        for (QString line = readLine(process, 60000); line != QLatin1String("ready"); line = readLine(process, 60000)) {
            const QStringList parts = line.split(QLatin1Char(' '));
            if (line.isEmpty() || parts.size() != 4)
                return false;
            rows.insert(parts[1], QPoint(parts[2].toInt(), parts[3].toInt()));
        }
        return true;
    }
    // "state <path of web> <sessions in Sessions> <sessions in Autre>" once the drop was handled.
    QString state()
    {
        process.write("\n");
        process.waitForBytesWritten(5000);
        return readLine(process, 30000);
    }
    ~Driver()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished();
    }
};

bool drag(const QString& display, const QPoint& from, const QPoint& to)
{
    const auto at = [](const QPoint& p) { return QStringList{QString::number(p.x()), QString::number(p.y())}; };
    if (!xdotool(display, QStringList{QStringLiteral("mousemove")} + at(from) + QStringList{QStringLiteral("click"), QStringLiteral("1")}))
        return false;
    if (!xdotool(display, QStringList{QStringLiteral("mousemove")} + at(from) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")}))
        return false;
    for (int step = 1; step <= 10; ++step) {
        if (!xdotool(display, QStringList{QStringLiteral("mousemove")} + at(from + (to - from) * step / 10)))
            return false;
        QThread::msleep(60);
    }
    return xdotool(display, {QStringLiteral("mouseup"), QStringLiteral("1")});
}

} // namespace

TEST(TeamDrag, OntoASubfolderMovesFromAnotherFolderIsRefused)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "Xvfb and xdotool are needed";
    Xvfb x;
    ASSERT_TRUE(x.start());
    Driver driver;
    ASSERT_TRUE(driver.start(x.display)) << "the sidebar did not come up";
    EXPECT_EQ(driver.state(), QStringLiteral("state / 1 1"));

    // From another shared folder: nothing moves, nothing is shared.
    ASSERT_TRUE(drag(x.display, driver.rows.value(QStringLiteral("db")), driver.rows.value(QStringLiteral("Recette"))));
    QThread::msleep(300);
    EXPECT_EQ(driver.state(), QStringLiteral("state / 1 1"));

    // Within its own folder, onto the subfolder: moved.
    ASSERT_TRUE(drag(x.display, driver.rows.value(QStringLiteral("web")), driver.rows.value(QStringLiteral("Recette"))));
    QString state;
    for (int attempt = 0; attempt < 20 && state != QLatin1String("state Recette 1 1"); ++attempt) {
        state = driver.state();
        QThread::msleep(200);
    }
    EXPECT_EQ(state, QStringLiteral("state Recette 1 1"));
}
