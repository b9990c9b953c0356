// Shared main of every test program: an offscreen QApplication, and HOME and the XDG folders
// pointed at a fresh temporary folder so no test reads or writes the real account.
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
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/kol-test-XXXXXX"));
    if (!home.isValid())
        return 2;
    if (qEnvironmentVariableIsSet("KOL_KEEP_TEST_HOME"))
        home.setAutoRemove(false);
    const QString root = home.path();
    auto point = [&](const char* name, const QString& sub) {
        const QString path = root + sub;
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), 0700);
        qputenv(name, QFile::encodeName(path));
    };
    point("HOME", QStringLiteral("/home"));
    point("XDG_DATA_HOME", QStringLiteral("/home/.local/share"));
    point("XDG_CONFIG_HOME", QStringLiteral("/home/.config"));
    point("XDG_CACHE_HOME", QStringLiteral("/home/.cache"));
    point("XDG_STATE_HOME", QStringLiteral("/home/.local/state"));
    point("XDG_RUNTIME_DIR", QStringLiteral("/run"));
    // The system search paths stay on the system folders: icons and fonts live there.
    qputenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    qputenv("XDG_CONFIG_DIRS", "/etc/xdg");
    qunsetenv("XDG_SESSION_TYPE");
    qunsetenv("XDG_CURRENT_DESKTOP");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TMPDIR", QFile::encodeName(root));

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kolvenmark"));
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
