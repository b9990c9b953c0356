// Shared main of every test program: an offscreen QApplication, HOME and the XDG folders pointed
// at a fresh temporary folder so no test reads or writes the real account, and a stack written
// out when the program dies of a signal.
#include "CrashReport.h"
#include "TestHome.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    kol::test::installCrashReport();
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/kol-test-XXXXXX"));
    if (!home.isValid())
        return 2;
    if (qEnvironmentVariableIsSet("KOL_KEEP_TEST_HOME"))
        home.setAutoRemove(false);
    kol::test::pointUserFoldersAt(home.path());
    qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kolvenmark"));
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
