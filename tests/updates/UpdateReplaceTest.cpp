// The replace step on an installation laid out as the README's ~/.local, in folders whose names
// hold spaces: it waits for the running program to end, puts every file of the new release in
// place, relaunches the new program and removes the staging folder; when a file cannot be written
// half-way, every old file is back, nothing set aside is left, and the old program is relaunched
// with the failure to tell. The programs are small scripts that write down which version started.
#include "updates/UpdateInstaller.h"

#include "platform/Process.h"
#include "support/Wait.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

using namespace kol;
using kol::test::waitUntil;

namespace {

bool writeFile(const QString& path, const QByteArray& data, mode_t mode = 0644)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

// Every file under `folder` with its content and mode bits.
std::map<QString, QString> snapshot(const QString& folder)
{
    std::map<QString, QString> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        struct ::stat st {};
        ::lstat(QFile::encodeName(info.filePath()).constData(), &st);
        files[QDir(folder).relativeFilePath(info.filePath())] =
            info.isDir() ? QString("dir") : QString::number(st.st_mode & 0777, 8) + " " + QString::fromUtf8(readFile(info.filePath()));
    }
    return files;
}

// One version's files, as its archive unpacks or as the README's tar leaves them.
void layRelease(const QString& root, const QString& version, const QString& log)
{
    const QByteArray program = "#!/bin/sh\nprintf '%s %s\\n' '" + version.toUtf8()
                               + "' \"${KOLVENMARK_UPDATE_FAILED-}\" >> '" + QFile::encodeName(log) + "'\n";
    ASSERT_TRUE(writeFile(root + "/bin/kolvenmark", program, 0755));
    ASSERT_TRUE(writeFile(root + "/bin/kolvenmark-askpass", "askpass " + version.toUtf8(), 0755));
    ASSERT_TRUE(writeFile(root + "/lib/kolvenmark/kolvenmark-web.so", "web " + version.toUtf8()));
    ASSERT_TRUE(writeFile(root + "/share/applications/kolvenmark.desktop", "desktop " + version.toUtf8()));
    ASSERT_TRUE(writeFile(root + "/share/icons/hicolor/scalable/apps/kolvenmark.svg", "icon " + version.toUtf8()));
    ASSERT_TRUE(writeFile(root + "/share/kolvenmark/Licenses/THIRD-PARTY-NOTICES.txt", "notices " + version.toUtf8()));
}

} // namespace

TEST(UpdateReplaceTest, TheNewReleaseTakesThePlaceOfTheOldOrEveryOldFileComesBack)
{
    const struct Row {
        const char* name;
        // Something in the installation the replace step cannot write (a file where the release
        // has a folder), made after the old copy was installed.
        bool blocked;
    } rows[] = {{"replaced", false}, {"blocked half-way", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir scratch;
        const QString home = scratch.filePath("mon dossier");
        const QString root = home + "/.local";
        const QString log = scratch.filePath("starts.log");
        layRelease(root, "1.0", log);
        // Earlier modules the README says may stay, and the user's own files beside ours.
        ASSERT_TRUE(writeFile(root + "/bin/other-tool", "not ours", 0755));
        const QString staging = UpdateInstaller::makeStagingDirectory(scratch.path());
        const QString fresh = staging + "/new/kolvenmark-2.0";
        layRelease(fresh, "2.0", log);
        ASSERT_TRUE(writeFile(fresh + "/share/kolvenmark/docs/nouveau.md", "docs 2.0"));
        ASSERT_TRUE(writeFile(fresh + "/kolvenmark-release.json", "{}"));
        if (row.blocked) {
            // A file of the old copy where the new release puts a folder of docs: the first files
            // (bin/, lib/, share/applications) are already replaced when it fails.
            ASSERT_TRUE(writeFile(root + "/share/kolvenmark/docs", "a file, not a folder"));
        }
        const auto before = snapshot(root);
        const QString script = staging + "/replace.sh";
        ASSERT_TRUE(writeFile(script, UpdateInstaller::replacementScript(), 0700));

        // The running program: the step waits for it to end.
        SpawnOptions running;
        running.program = "/bin/sleep";
        running.arguments = {"120"};
        const SpawnedProcess app = spawnProcess(running);
        SpawnOptions step;
        step.program = "/bin/sh";
        step.arguments = {QFile::encodeName(script).toStdString(), std::to_string(app.pid), QFile::encodeName(fresh).toStdString(),
                          QFile::encodeName(root).toStdString(), QFile::encodeName(staging).toStdString(), "bin/kolvenmark",
                          "https://example.org/telecharger"};
        const SpawnedProcess replacing = spawnProcess(step);
        // Still running: nothing is touched yet.
        EXPECT_FALSE(waitProcess(replacing.pid, 1500).has_value()) << "the step did not wait for the program";
        EXPECT_EQ(snapshot(root), before);
        terminateProcess(app.pid, 2000);
        const std::optional<int> status = waitProcess(replacing.pid, 60'000);
        ASSERT_TRUE(status.has_value()) << "the replace step did not end";
        ASSERT_TRUE(waitUntil([&] { return readFile(log).contains('\n'); }, 30'000)) << "no program was relaunched";

        EXPECT_FALSE(QFileInfo::exists(staging)) << "the staging folder stays";
        const auto after = snapshot(root);
        for (const auto& [path, state] : after)
            EXPECT_FALSE(path.contains(".kolvenmark-ancienne")) << path.toStdString();
        if (row.blocked) {
            EXPECT_EQ(after, before) << "every old file back as it was";
            EXPECT_EQ(readFile(log), "1.0 https://example.org/telecharger\n") << "the old version, told of the failure";
        } else {
            EXPECT_EQ(readFile(log), "2.0 \n");
            EXPECT_EQ(readFile(root + "/bin/kolvenmark-askpass"), "askpass 2.0");
            EXPECT_EQ(readFile(root + "/lib/kolvenmark/kolvenmark-web.so"), "web 2.0");
            EXPECT_EQ(readFile(root + "/share/kolvenmark/docs/nouveau.md"), "docs 2.0");
            EXPECT_EQ(after.at("bin/kolvenmark").left(4), "755 ");
            EXPECT_EQ(readFile(root + "/bin/other-tool"), "not ours");
            EXPECT_FALSE(QFileInfo::exists(root + "/kolvenmark-release.json"));
        }
    }
}
