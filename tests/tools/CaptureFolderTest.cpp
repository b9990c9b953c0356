// The capture folder holds every packet seen, clear-text passwords included, under /var/tmp, which
// outlives a reboot: it goes however the capture ends, and a start removes what a dead run left.
#include "support/Wait.h"
#include "tools/capture/CaptureScript.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QDateTime>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace kol;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A process that ends when the test says: it stands for the application the script watches.
struct Owner {
    QProcess process;
    Owner() { process.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")}); }
    ~Owner()
    {
        process.kill();
        process.waitForFinished(5000);
    }
};

} // namespace

// The real script and tcpdump on loopback (run directly: the test is root, nobody to ask for a
// password), the application gone while capturing or between the stop and its own clean-up.
TEST(CaptureFolder, TheScriptRemovesTheFolderWhenTheApplicationEndsFirst)
{
    if (::getuid() != 0 || !QFileInfo::exists(CaptureScript::tcpdumpProgram))
        GTEST_SKIP() << "needs root and tcpdump";
    enum class End { killedWhileCapturing, endedAfterTheStop };
    for (const End end : {End::killedWhileCapturing, End::endedAfterTheStop}) {
        SCOPED_TRACE(end == End::killedWhileCapturing ? "killed while capturing" : "ended after the stop");
        QTemporaryDir run;
        Owner owner;
        ASSERT_TRUE(owner.process.waitForStarted(5000));
        const QString folder = CaptureScript::folderPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QString stop = run.filePath(QStringLiteral("stop"));
        const std::optional<QString> script =
            CaptureScript::rootScript(folder, QStringLiteral("lo"), CaptureScript::Filter::of(CaptureScript::Filter::Kind::all),
                                      ::getuid(), stop, owner.process.processId());
        ASSERT_TRUE(script);
        QProcess shell;
        shell.setProcessChannelMode(QProcess::MergedChannels);
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), *script});
        ASSERT_TRUE(test::waitUntil([&] { return modeOf(folder) == 0711 && QFileInfo::exists(folder + "/capture.pcap"); },
                                    20000))
            << "the capture did not start";
        if (end == End::killedWhileCapturing) {
            ::kill(pid_t(owner.process.processId()), SIGKILL);
        } else {
            QFile(stop).open(QIODevice::WriteOnly);
            ASSERT_TRUE(test::waitUntil([&] { return modeOf(folder) == 0700; }, 20000)) << "the folder was not handed back";
            ::kill(pid_t(owner.process.processId()), SIGTERM);
        }
        // Reaped, as whoever started the application would: a zombie still answers kill -0.
        EXPECT_TRUE(owner.process.waitForFinished(10000));
        const bool ended = shell.waitForFinished(30000);
        if (!ended) {
            shell.kill();
            shell.waitForFinished(5000);
        }
        EXPECT_TRUE(ended) << shell.readAll().toStdString();
        EXPECT_FALSE(QFileInfo::exists(folder)) << QDir(folder).entryList().join(u' ').toStdString();
        QDir(folder).removeRecursively();
    }
}

TEST(CaptureFolder, AStartRemovesOnlyOldFoldersHandedBackToThisUser)
{
    QTemporaryDir dir;
    const QString prefix = dir.filePath(QStringLiteral("kolvenmark-capture-"));
    const struct {
        const char* name;
        mode_t mode;
        bool otherOwner;
        bool removed;
    } cases[] = {
        {"kolvenmark-capture-AAAA", 0700, false, true},  // handed back, its run gone
        {"kolvenmark-capture-BBBB", 0711, false, false}, // held by the script: a capture runs
        {"kolvenmark-capture-CCCC", 0700, true, false},  // another account's
        {"other-capture-DDDD", 0700, false, false},      // not ours by name
    };
    for (const auto& c : cases) {
        if (c.otherOwner && ::geteuid() != 0)
            continue;
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(QDir().mkpath(path));
        QFile file(path + "/capture.pcap");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("packets");
        file.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }
    }
    // A link by the right name to a folder that looks handed back is not followed.
    const QString target = dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0700), 0);
    ASSERT_TRUE(QFile::link(target, prefix + QStringLiteral("EEEE")));

    // Made just now: none of them is left by a dead run yet.
    CaptureScript::removeLeftFolders(QDateTime::currentDateTimeUtc().addSecs(-60), prefix);
    for (const auto& c : cases) {
        if (c.otherOwner && ::geteuid() != 0)
            continue;
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(QString::fromLatin1(c.name)))) << c.name;
    }
    // Seen from a later start.
    CaptureScript::removeLeftFolders(QDateTime::currentDateTimeUtc().addSecs(60), prefix);
    for (const auto& c : cases) {
        if (c.otherOwner && ::geteuid() != 0)
            continue;
        EXPECT_EQ(QFileInfo::exists(dir.filePath(QString::fromLatin1(c.name))), !c.removed) << c.name;
    }
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("EEEE")).isSymLink());
}
