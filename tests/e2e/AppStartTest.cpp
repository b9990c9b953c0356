// Starts the real kolvenmark binary offscreen, waits for its window, takes a screenshot, quits.
#include "platform/AppInfo.h"
#include "app/AppState.h"
#include "ui/main/MainWindow.h"
#include "platform/Process.h"
#include "support/Screenshot.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;

TEST(AppStart, BinaryOpensItsWindowAndQuitsCleanly)
{
    const std::string binary = (test::buildDir() + "/bin/kolvenmark").toStdString();
    ASSERT_TRUE(QFile::exists(QString::fromStdString(binary)));
    ProcessRequest r;
    r.program = binary;
    r.environment = currentEnvironment();
    r.environment->push_back("QT_QPA_PLATFORM=offscreen");
    r.environment->push_back("KOLVENMARK_QUIT_AFTER_MS=1500");
    const QString shot = test::buildDir() + "/screenshots/kolvenmark-start.png";
    QDir().mkpath(test::buildDir() + "/screenshots");
    QFile::remove(shot);
    r.environment->push_back("KOLVENMARK_SCREENSHOT=" + shot.toStdString());
    r.timeoutMs = 60000;
    ProcessResult p = runProcess(r);
    EXPECT_EQ(p.end, ProcessResult::End::Exited) << p.err;
    EXPECT_EQ(p.exitCode, 0) << p.err;
    // The picture exists only if the window was on screen when the timer fired.
    EXPECT_TRUE(QFile::exists(shot));
}

// What the program opens at first use is not among the libraries the loader maps before main: the
// web engine, FreeRDP, libcurl, libsecret, the QR code libraries, PAM, libarchive, libcrypto,
// libvterm, libsodium, Qt Print Support, QtKeychain, and Qt Network with Kerberos and the proxy
// library each cost every start; Qt Concurrent is not needed at all.
TEST(AppStart, LibrariesOpenedAtFirstUseAreNotLoadedAtStart)
{
    ProcessRequest r;
    r.program = "/usr/bin/ldd";
    r.arguments = {(test::buildDir() + "/bin/kolvenmark").toStdString()};
    r.timeoutMs = 30000;
    const ProcessResult p = runProcess(r);
    ASSERT_TRUE(p.succeeded()) << p.err;
    EXPECT_NE(p.out.find("libQt6Widgets.so"), std::string::npos) << p.out;
    for (const char* late : {"libQt6WebEngine", "libfreerdp", "libcurl.so", "libsecret-1.so", "libzbar.so",
                             "libqrencode.so", "libpam.so", "libarchive.so", "libcrypto.so", "libvterm.so",
                             "libsodium.so", "libQt6PrintSupport", "libQt6Concurrent", "libqt6keychain",
                             "libQt6Network", "libkrb5.so", "libgssapi_krb5.so", "libproxy.so"})
        EXPECT_EQ(p.out.find(late), std::string::npos) << late << " is loaded at start";
}

TEST(AppStart, MainWindowShowsItsTitle)
{
    AppState state;
    MainWindow window(state);
    window.show();
    // The name, then the version and the release stage (the title bar has no subtitle line).
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Kolvenmark — %1 bêta").arg(AppInfo::version()));
    EXPECT_FALSE(test::saveScreenshot(&window, "main-window").isEmpty());
}

namespace {

// Starts the program in the account of `home` and quits it after `quitAfterMs`; returns whether
// a sheet was up then, and saves the pictures under the screenshot names given.
bool startAndLookForSheet(const QString& home, int quitAfterMs, const QString& name)
{
    ProcessRequest r;
    r.program = (test::buildDir() + "/bin/kolvenmark").toStdString();
    r.environment = std::vector<std::string>{};
    for (const std::string& entry : currentEnvironment()) {
        const std::string key = entry.substr(0, entry.find('='));
        if (key != "HOME" && key.rfind("XDG_", 0) != 0 && key != "KOLVENMARK_INSTANCE_SOCKET")
            r.environment->push_back(entry);
    }
    for (const char* folder : {".config", ".local/share", ".cache", "run"})
        QDir().mkpath(home + "/" + folder);
    QFile::setPermissions(home + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    r.environment->push_back("HOME=" + home.toStdString());
    r.environment->push_back("XDG_CONFIG_HOME=" + home.toStdString() + "/.config");
    r.environment->push_back("XDG_DATA_HOME=" + home.toStdString() + "/.local/share");
    r.environment->push_back("XDG_CACHE_HOME=" + home.toStdString() + "/.cache");
    r.environment->push_back("XDG_RUNTIME_DIR=" + home.toStdString() + "/run");
    r.environment->push_back("KOLVENMARK_INSTANCE_SOCKET=" + home.toStdString() + "/run/instance");
    r.environment->push_back("QT_QPA_PLATFORM=offscreen");
    r.environment->push_back("KOLVENMARK_QUIT_AFTER_MS=" + std::to_string(quitAfterMs));
    QDir().mkpath(test::buildDir() + "/screenshots");
    const QString shot = test::buildDir() + "/screenshots/" + name + ".png";
    const QString sheet = test::buildDir() + "/screenshots/" + name + "-sheet.png";
    QFile::remove(shot);
    QFile::remove(sheet);
    r.environment->push_back("KOLVENMARK_SCREENSHOT=" + shot.toStdString());
    r.timeoutMs = 60000;
    const ProcessResult p = runProcess(r);
    EXPECT_EQ(p.end, ProcessResult::End::Exited) << p.err;
    EXPECT_EQ(p.exitCode, 0) << p.err;
    EXPECT_TRUE(QFile::exists(shot));
    return QFile::exists(sheet);
}

} // namespace

TEST(AppStart, FirstStartWelcomesAfterTheSplashAndTheNextDoesNot)
{
    QTemporaryDir home;
    // The splash lasts 3.3 s; the welcome is up well after it.
    EXPECT_TRUE(startAndLookForSheet(home.path(), 6000, "kolvenmark-first-start"));
    EXPECT_FALSE(startAndLookForSheet(home.path(), 6000, "kolvenmark-second-start"));
}
