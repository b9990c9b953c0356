// An update from one version to the next as a user meets it: this build packed by scripts/release
// and published with the maker's tool on the real relay server is the new version; the older copy
// is the same archive installed into ~/.local with the README's command, its program made to call
// itself the version before. That older program runs; the update windows (the offer, the progress
// window and its "Installer et redémarrer") download, check and unpack the release, then the
// replace step waits for the old program to quit, puts the new version in a folder of its own,
// runs it once, switches the installation to it and starts it, and it says its version. With a
// release whose program does not start (a library missing: it exits 127), every old file stays
// and the old version starts again and says the update failed.
#include "ui/updates/UpdateCoordinator.h"

#include "UpdateWindowHelpers.h"
#include "peers/RelayServerPeer.h"
#include "platform/AppInfo.h"
#include "platform/Process.h"
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "updates/ReleaseToolHelpers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sys/stat.h>

using namespace kol;
using namespace kol::test;

namespace {

// The version just below `version` with as many characters ("0.1.0" → "0.0.0"), so that it can
// stand in the program in its place.
QString versionBelow(const QString& version)
{
    QString lower = version;
    for (qsizetype i = lower.size() - 1; i >= 0; --i)
        if (lower[i].isDigit() && lower[i] != '0') {
            lower[i] = QChar(lower[i].unicode() - 1);
            return lower;
        }
    return {};
}

// Makes the installed program call itself `to` instead of `from`: its one version text (UTF-16,
// as the program keeps it) replaced in place. False when it is not there exactly once.
bool relabel(const QString& program, const QString& from, const QString& to)
{
    QByteArray bytes = readAll(program);
    auto utf16 = [](const QString& text) {
        return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2) + QByteArray(2, '\0');
    };
    const QByteArray old = QByteArray(2, '\0') + utf16(from);
    const qsizetype at = bytes.indexOf(old);
    if (at < 0 || bytes.indexOf(old, at + 1) >= 0 || from.size() != to.size())
        return false;
    bytes.replace(at, old.size(), QByteArray(2, '\0') + utf16(to));
    QFile file(program);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The release's files (names relative to its folder) with their bytes, kolvenmark-release.json aside.
std::map<QString, QByteArray> releaseFiles(const QString& archive)
{
    std::map<QString, QByteArray> files;
    QTemporaryDir unpacked;
    if (!run("/usr/bin/tar", {"-xzf", archive, "-C", unpacked.path(), "--strip-components=1"}).succeeded())
        return files;
    QDirIterator it(unpacked.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(unpacked.path()).relativeFilePath(path);
        if (name != "kolvenmark-release.json")
            files[name] = readAll(path);
    }
    return files;
}

// What `root` holds under the release's names.
std::map<QString, QByteArray> installed(const QString& root, const std::map<QString, QByteArray>& names)
{
    std::map<QString, QByteArray> files;
    for (const auto& [name, bytes] : names)
        files[name] = QFileInfo::exists(root + "/" + name) ? readAll(root + "/" + name) : QByteArray("<absent>");
    return files;
}

QStringList leftAside(const QString& root)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (const QString path = it.next(); path.contains(".kolvenmark-ancienne") || path.contains(".mise-a-jour")
                                            || path.contains(".nouveau") || path.contains(".current-new")
                                            || path.contains(".kolvenmark-new"))
            found << path;
    return found;
}

// The release archive `archive` with a program that cannot start, as one built against a library
// the user lacks: the loader's message and status 127.
bool packNotStarting(const QString& archive, const QString& broken)
{
    QTemporaryDir unpacked;
    if (!run("/usr/bin/tar", {"-xzf", archive, "-C", unpacked.path()}).succeeded())
        return false;
    const QStringList tops = QDir(unpacked.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (tops.size() != 1)
        return false;
    const QString program = unpacked.path() + "/" + tops.first() + "/bin/kolvenmark";
    if (!writeAll(program, "#!/bin/sh\necho 'kolvenmark: error while loading shared libraries: libabsente.so.3: cannot open "
                           "shared object file: No such file or directory' >&2\nexit 127\n")
        || ::chmod(QFile::encodeName(program).constData(), 0755) != 0)
        return false;
    return run("/usr/bin/tar", {"-czf", broken, "-C", unpacked.path(), tops.first()}).succeeded();
}

// The lines "<pid> <version>[ update-failed]" of the programs started so far.
QStringList starts(const QString& log)
{
    return QString::fromUtf8(readAll(log)).split('\n', Qt::SkipEmptyParts);
}

// Running, not yet ended (a zombie has ended).
bool alive(int pid)
{
    const QByteArray stat = readAll("/proc/" + QString::number(pid) + "/stat");
    const qsizetype close = stat.lastIndexOf(')');
    return ::kill(pid, 0) == 0 && !(close > 0 && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// The replace step of `staging`, once it has stopped at the point it was asked to; -1 before.
int stoppedStep(const QString& staging)
{
    const QByteArray folder = QFile::encodeName(staging);
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray command = readAll("/proc/" + entry + "/cmdline");
        if (!command.contains("replace.sh") || !command.contains(folder))
            continue;
        const QByteArray stat = readAll("/proc/" + entry + "/stat");
        const qsizetype close = stat.lastIndexOf(')');
        if (close > 0 && close + 2 < stat.size() && stat[close + 2] == 'T')
            return entry.toInt();
    }
    return -1;
}

} // namespace

TEST(UpdateSelfInstallE2ETest, AnInstalledCopyReplacesItselfByTheNextVersionOrPutsEveryOldFileBack)
{
    ASSERT_TRUE(release().failure.empty()) << release().failure;
    const QString version = AppInfo::version();
    const QString older = versionBelow(version);
    ASSERT_FALSE(older.isEmpty()) << "no version below " << version.toStdString();

    // The maker: the archive among the relay's releases, the signed feed beside it.
    RelayServerPeer relay;
    const QString published = QFileInfo(relay.databaseFile()).path() + "/updates";
    ASSERT_TRUE(QDir().mkpath(published + "/releases"));
    const QString name = QFileInfo(release().archive).fileName();
    ASSERT_TRUE(QFile::copy(release().archive, published + "/releases/" + name));
    Maker maker;
    ASSERT_TRUE(tool({"keys", "new", "--key", maker.key()}).succeeded());
    // The same release with a program that does not start, under a name of its own.
    const QString brokenName = "sans-bibliotheque-" + name;
    ASSERT_TRUE(packNotStarting(release().archive, published + "/releases/" + brokenName));
    const std::map<QString, QByteArray> files = releaseFiles(release().archive);
    ASSERT_TRUE(files.count("bin/kolvenmark"));

    // What every start of the program gets: the test's home, and a log of which version started.
    const QString home = QDir::homePath();
    const QString root = home + "/.local";
    const QString log = home + "/starts.log";
    const QString shots = buildDir() + "/screenshots";
    ASSERT_TRUE(QDir().mkpath(shots));
    qputenv("KOLVENMARK_START_LOG", QFile::encodeName(log));
    qputenv("KOLVENMARK_INSTANCE_SOCKET", QFile::encodeName(home + "/instance"));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    const struct Round {
        const char* name;
        bool blocked;  // the release's program does not start
        int cut;       // the point at which the replace step is killed, or 0
    } rounds[] = {{"updated", false, 0}, {"blocked", true, 0}, {"cut-before-switch", false, 3}, {"cut-after-switch", false, 6}};
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.name);
        // The feed announces the release of this round.
        for (const QString& file : QDir(published).entryList({"updates.json*"}, QDir::Files))
            QFile::remove(published + "/" + file);
        const QString offered = round.blocked ? published + "/releases/" + brokenName : release().archive;
        const ProcessResult added = tool(feedAdd(maker, published + "/updates.json", offered,
                                                 relay.baseURL().toString() + "/releases/" + QFileInfo(offered).fileName()));
        ASSERT_TRUE(added.succeeded()) << describe(added);
        // The older copy, installed as the README says.
        const QStringList command = readmeInstallCommand(home);
        ASSERT_GE(command.size(), 3) << "no install command in the README";
        ASSERT_TRUE(QDir().mkpath(QFileInfo(command[2]).path()));
        QFile::remove(command[2]);
        ASSERT_TRUE(QFile::copy(release().archive, command[2]));
        const ProcessResult unpacked = run("/usr/bin/tar", command.mid(1));
        ASSERT_TRUE(unpacked.succeeded()) << describe(unpacked);
        ASSERT_TRUE(relabel(root + "/bin/kolvenmark", version, older)) << "the program's version text was not found once";
        const auto before = installed(root, files);
        QFile::remove(log);

        // The older program runs (the relaunched ones save a picture and quit after a while).
        qputenv("KOLVENMARK_SCREENSHOT", QFile::encodeName(shots + "/self-install-" + round.name + "-relaunched.png"));
        qputenv("KOLVENMARK_QUIT_AFTER_MS", "8000");
        SpawnOptions old;
        old.program = (root + "/bin/kolvenmark").toStdString();
        old.environment = std::vector<std::string>{};
        for (const std::string& entry : currentEnvironment())
            if (entry.rfind("KOLVENMARK_QUIT_AFTER_MS=", 0) != 0)
                old.environment->push_back(entry);
        old.environment->push_back("KOLVENMARK_QUIT_AFTER_MS=300000");
        const SpawnedProcess running = spawnProcess(old);
        ASSERT_TRUE(waitUntil([&] { return starts(log).size() == 1; }, 120'000)) << "the older program did not start";
        EXPECT_EQ(starts(log).value(0), QString::number(running.pid) + " " + older);

        // Its update check and download, aimed at the relay, for its own program and process.
        QTemporaryDir folder;
        SettingsStore defaults(folder.filePath("updates.conf"));
        ManualClock clock;
        UpdateChecker::Config config;
        config.baseURL = QUrl(relay.baseURL().toString() + "/");
        config.feedKey = maker.publicKey();
        config.version = older;
        config.session.extraCertificates = relay.certificates();
        UpdateChecker checker(defaults, clock, config);
        UpdateInstaller::Config setup;
        setup.session = std::make_shared<ServiceSession>(config.session);
        setup.currentVersion = older;
        setup.executable = root + "/bin/kolvenmark";
        setup.pid = running.pid;
        UpdateInstaller installer(setup);
        UpdateCoordinator::Hooks hooks;
        // The application's ordinary quit, for the older program.
        hooks.quit = [&] { ::kill(running.pid, SIGTERM); };
        UpdateCoordinator updates(checker, installer, hooks);
        // The progress window as the download starts, once it has drawn that phase.
        bool downloadShot = round.blocked;
        QObject::connect(
            &installer, &UpdateInstaller::changed, &installer,
            [&] {
                if (!downloadShot && installer.phase().kind == UpdateInstaller::Phase::Kind::downloading && updates.progressWindow()) {
                    downloadShot = true;
                    EXPECT_FALSE(saveScreenshot(updates.progressWindow(), "self-install-downloading").isEmpty());
                }
            },
            Qt::QueuedConnection);

        updates.checkManually();
        QMessageBox* offer = waitForAlert("Kolvenmark " + version + " est disponible");
        ASSERT_TRUE(offer);
        if (!round.blocked) {
            EXPECT_FALSE(saveScreenshot(offer, "self-install-offer").isEmpty());
        }
        dismiss(offer, "offerFirst");
        ASSERT_TRUE(waitUntil([&] { return installer.phase().kind == UpdateInstaller::Phase::Kind::staged
                                           || installer.phase().kind == UpdateInstaller::Phase::Kind::failed; },
                              120'000));
        ASSERT_EQ(installer.phase().kind, UpdateInstaller::Phase::Kind::staged) << installer.phase();
        ASSERT_TRUE(updates.progressWindow());
        QPushButton* restart = button(updates.progressWindow(), "restartButton");
        ASSERT_TRUE(restart && restart->isVisible());
        EXPECT_EQ(restart->text(), "Installer et redémarrer");
        if (!round.blocked) {
            EXPECT_FALSE(saveScreenshot(updates.progressWindow(), "self-install-ready").isEmpty());
        }
        // Nothing of the installation is touched before the user says so.
        EXPECT_EQ(installed(root, files), before);
        const QString staging = QFileInfo(QFileInfo(installer.phase().text).path()).path();
        ASSERT_TRUE(QFileInfo(staging).isDir());
        // The replace step stops at the round's point, to be killed there as a power cut would.
        if (round.cut)
            qputenv("KOLVENMARK_REPLACE_PAUSE", QByteArray::number(round.cut));
        restart->click();
        qunsetenv("KOLVENMARK_REPLACE_PAUSE");
        EXPECT_EQ(installer.phase().kind, UpdateInstaller::Phase::Kind::installing);

        // The old program quits; a program starts from the installation and says its version.
        ASSERT_TRUE(waitProcess(running.pid, 60'000).has_value()) << "the older program did not quit";
        int started = -1;
        if (round.cut) {
            // The step and all it runs killed at its point; then the user starts Kolvenmark.
            int step = -1;
            ASSERT_TRUE(waitUntil([&] { return (step = stoppedStep(staging)) > 0; }, 180'000)) << "the step never reached its point";
            ASSERT_EQ(::kill(-step, SIGKILL), 0);
            ASSERT_TRUE(waitUntil([&] { return !alive(step); }, 30'000));
            waitProcess(step, 1000);
            SpawnOptions next;
            next.program = (root + "/bin/kolvenmark").toStdString();
            started = spawnProcess(next).pid;
        }
        ASSERT_TRUE(waitUntil([&] { return starts(log).size() == 2; }, 180'000)) << "no program was started again";
        const QStringList relaunched = starts(log).value(1).split(' ');
        ASSERT_GE(relaunched.size(), 2);
        const int pid = relaunched[0].toInt();
        EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(staging); }, 60'000)) << "the staging folder stays";
        EXPECT_EQ(leftAside(root), QStringList());
        if (round.cut == 3) {
            EXPECT_EQ(relaunched.mid(1), QStringList({older, "update-interrupted"})) << "the old version, told the update was undone";
            EXPECT_TRUE(installed(root, files) == before) << "every old file is as it was";
            EXPECT_FALSE(QFileInfo::exists(root + "/lib/kolvenmark/versions")) << "the new version's folder stays";
        } else if (round.cut == 6) {
            EXPECT_EQ(relaunched.mid(1), QStringList({version, "update-interrupted"})) << "the new version, told the update was finished";
            EXPECT_TRUE(installed(root + "/lib/kolvenmark/current", files) == files) << "the new release's files are in place";
            EXPECT_EQ(QDir(root + "/lib/kolvenmark/versions").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList{version});
            EXPECT_FALSE(QFileInfo::exists(root + "/lib/kolvenmark/kolvenmark-network.so")) << "a module of the flat layout stays";
        } else if (round.blocked) {
            EXPECT_EQ(relaunched.mid(1), QStringList({older, "update-failed"}));
            EXPECT_TRUE(installed(root, files) == before) << "every old file is as it was";
            EXPECT_FALSE(QFileInfo::exists(root + "/lib/kolvenmark/versions")) << "the new version's folder stays";
        } else {
            EXPECT_EQ(relaunched.mid(1), QStringList({version}));
            // The new version whole in its own folder, which the installation's program leads to.
            EXPECT_TRUE(installed(root + "/lib/kolvenmark/current", files) == files) << "the new release's files are in place";
            EXPECT_EQ(QDir(root + "/lib/kolvenmark/versions").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList{version});
            EXPECT_EQ(readAll(root + "/bin/kolvenmark"), files.at("bin/kolvenmark"));
            EXPECT_EQ(readAll(root + "/bin/kolvenmark-askpass"), files.at("bin/kolvenmark-askpass"));
            EXPECT_FALSE(QFileInfo::exists(root + "/lib/kolvenmark/kolvenmark-network.so")) << "a module of the flat layout stays";
        }
        // It saves its window (with the failure's alert, when there is one) and quits by itself.
        EXPECT_TRUE(waitUntil([&] { return !alive(pid); }, 120'000)) << "the relaunched program did not quit";
        if (started > 0)
            waitProcess(started, 30'000);
        EXPECT_TRUE(QFileInfo::exists(shots + "/self-install-" + round.name + "-relaunched.png"));
        if (alive(running.pid))
            terminateProcess(running.pid, 2000);
    }
}
