// The replace step on an installation laid out as the README's ~/.local, in folders whose names
// hold spaces: it waits for the running program to end, puts the new release in a folder of its
// own, runs it once, switches the installation to it with one rename, relaunches the new program
// and removes the staging folder; an installation still laid out flat by the README's tar command
// moves to that layout. A new program that does not start leaves every old file as it was, and the
// old program is relaunched with the reason to tell. Killed at any of its points, the step leaves
// an installation whose program starts as one of the two versions, and the next start finishes or
// undoes it, says so and leaves nothing aside. The programs are small scripts that write down which
// version started and what they were told.
#include "updates/UpdateInstaller.h"

#include "platform/Process.h"
#include "support/Wait.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sys/stat.h>

using namespace kol;
using kol::test::waitUntil;

namespace {

const std::string page = "https://example.org/telecharger";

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

// Every entry under `folder`: a file with its mode bits and content, a link with its target.
std::map<QString, QString> snapshot(const QString& folder)
{
    std::map<QString, QString> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        struct ::stat st {};
        ::lstat(QFile::encodeName(info.filePath()).constData(), &st);
        const QString name = QDir(folder).relativeFilePath(info.filePath());
        if (S_ISLNK(st.st_mode))
            files[name] = "-> " + info.symLinkTarget();
        else
            files[name] = info.isDir() ? QString("dir") : QString::number(st.st_mode & 0777, 8) + " " + QString::fromUtf8(readFile(info.filePath()));
    }
    return files;
}

// What a step or an interrupted one may leave beside the installation.
QStringList leftAside(const QString& root)
{
    QStringList found;
    for (const auto& [path, state] : snapshot(root))
        if (path.contains(".mise-a-jour") || path.contains(".nouveau") || path.contains(".current-new")
            || path.contains(".kolvenmark-new") || path.contains(".kolvenmark-ancienne"))
            found << path;
    return found;
}

enum class Start { normal, exits127 };

// One version's files, as its archive unpacks or as the README's tar leaves them. Its program
// writes down "<version>|<download page>|<reason>|<kept entry>" as it starts; asked for its
// self-check, it says its version, or fails as a program whose library is missing.
void layRelease(const QString& root, const QString& version, const QString& log, Start start = Start::normal)
{
    const QByteArray check = start == Start::normal
                                 ? "  echo 'Kolvenmark " + version.toUtf8() + "'; exit 0\n"
                                 : QByteArray("  echo 'kolvenmark: error while loading shared libraries: libabsente.so.3: cannot open "
                                              "shared object file' >&2; exit 127\n");
    const QByteArray program = "#!/bin/sh\nif [ \"${1-}\" = --self-check ]; then\n" + check + "fi\nprintf '%s|%s|%s|%s\\n' '"
                               + version.toUtf8()
                               + "' \"${KOLVENMARK_UPDATE_FAILED-}\" \"${KOLVENMARK_UPDATE_REASON-}\" \"${KOLVENMARK_UPDATE_KEPT-}\" >> '"
                               + QFile::encodeName(log) + "'\n";
    ASSERT_TRUE(writeFile(root + "/bin/kolvenmark", program, 0755));
    ASSERT_TRUE(writeFile(root + "/bin/kolvenmark-askpass", "askpass " + version.toUtf8(), 0755));
    ASSERT_TRUE(writeFile(root + "/lib/kolvenmark/kolvenmark-web.so", "web " + version.toUtf8()));
    ASSERT_TRUE(writeFile(root + "/share/applications/kolvenmark.desktop", "[Desktop Entry]\nExec=kolvenmark %U\n"));
    ASSERT_TRUE(writeFile(root + "/share/icons/hicolor/scalable/apps/kolvenmark.svg", "icon " + version.toUtf8()));
    ASSERT_TRUE(writeFile(root + "/share/kolvenmark/Licenses/THIRD-PARTY-NOTICES.txt", "notices " + version.toUtf8()));
}

// The lines the programs wrote as they started, in order.
QStringList starts(const QString& log)
{
    return QFileInfo::exists(log) ? QString::fromUtf8(readFile(log)).split('\n', Qt::SkipEmptyParts) : QStringList();
}

// A process that has ended: the step finds at once that the program it waits for is gone.
int endedProcess()
{
    SpawnOptions done;
    done.program = "/bin/true";
    const int pid = spawnProcess(done).pid;
    waitProcess(pid, 30'000);
    return pid;
}

struct Step {
    QString staging;
    QString fresh;
    SpawnOptions options;
};

// The new release unpacked in a staging folder, and the replace step that installs it.
Step prepare(const QString& scratch, const QString& root, const QString& version, const QString& log, int waitFor,
             Start start = Start::normal)
{
    Step step;
    step.staging = UpdateInstaller::makeStagingDirectory(scratch);
    step.fresh = step.staging + "/new/kolvenmark-" + version;
    layRelease(step.fresh, version, log, start);
    writeFile(step.fresh + "/share/kolvenmark/docs/nouveau.md", "docs " + version.toUtf8());
    writeFile(step.fresh + "/kolvenmark-release.json", "{}");
    // A file at the top of the release: it stays in the version's folder.
    writeFile(step.fresh + "/README", "Kolvenmark " + version.toUtf8());
    const QString script = step.staging + "/replace.sh";
    writeFile(script, UpdateInstaller::replacementScript(), 0700);
    step.options.program = "/bin/sh";
    step.options.arguments = {QFile::encodeName(script).toStdString(), std::to_string(waitFor),
                              QFile::encodeName(step.fresh).toStdString(), QFile::encodeName(root).toStdString(),
                              QFile::encodeName(step.staging).toStdString(), "bin/kolvenmark", page, version.toStdString()};
    step.options.newSession = true;
    return step;
}

// Runs a step to its end.
bool replace(const QString& scratch, const QString& root, const QString& version, const QString& log)
{
    const qsizetype started = starts(log).size();
    const Step step = prepare(scratch, root, version, log, endedProcess());
    const SpawnedProcess replacing = spawnProcess(step.options);
    // The step ends once it has started the program, which writes down its start a moment later.
    return waitProcess(replacing.pid, 120'000) == 0 && waitUntil([&] { return starts(log).size() > started; }, 30'000);
}

char processState(int pid)
{
    const QByteArray stat = readFile(QString("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// What a finished update to `version` leaves: the installation leads to that version's folder,
// the names the flat layout kept outside it are gone, the user's own files stay.
void expectInstalled(const QString& root, const QString& version)
{
    const QString folder = root + "/lib/kolvenmark/versions/" + version;
    EXPECT_EQ(QFileInfo(root + "/lib/kolvenmark/current").symLinkTarget(), folder);
    EXPECT_TRUE(QFileInfo(root + "/bin/kolvenmark").isSymLink());
    EXPECT_EQ(QFileInfo(root + "/bin/kolvenmark").canonicalFilePath(), folder + "/bin/kolvenmark");
    EXPECT_EQ(readFile(root + "/bin/kolvenmark-askpass"), "askpass " + version.toUtf8());
    EXPECT_EQ(readFile(root + "/share/icons/hicolor/scalable/apps/kolvenmark.svg"), "icon " + version.toUtf8());
    EXPECT_EQ(readFile(folder + "/lib/kolvenmark/kolvenmark-web.so"), "web " + version.toUtf8());
    EXPECT_EQ(readFile(folder + "/share/kolvenmark/docs/nouveau.md"), "docs " + version.toUtf8());
    EXPECT_EQ(QDir(root + "/lib/kolvenmark/versions").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{version});
    EXPECT_FALSE(QFileInfo::exists(root + "/lib/kolvenmark/kolvenmark-web.so")) << "a module of the flat layout stays";
    EXPECT_FALSE(QFileInfo::exists(root + "/share/kolvenmark")) << "the licences of the flat layout stay";
    EXPECT_TRUE(QFileInfo(root + "/share/applications/kolvenmark.desktop").isFile());
    EXPECT_FALSE(QFileInfo(root + "/share/applications/kolvenmark.desktop").isSymLink());
    EXPECT_EQ(readFile(root + "/bin/other-tool"), "not ours");
    EXPECT_FALSE(QFileInfo(root + "/README").exists() || QFileInfo(root + "/README").isSymLink()) << "a top-level file in the installation";
    EXPECT_EQ(readFile(folder + "/README"), "Kolvenmark " + version.toUtf8());
    EXPECT_EQ(leftAside(root), QStringList());
}

} // namespace

TEST(UpdateReplaceTest, TheNewReleaseTakesThePlaceOfTheOldOrTheOldStaysAndSaysWhy)
{
    const struct Row {
        const char* name;
        bool versioned;  // the installation updated itself once already
        Start start;
    } rows[] = {{"flat installation", false, Start::normal},
                {"versioned installation", true, Start::normal},
                {"new program does not start", false, Start::exits127},
                {"new program does not start, versioned", true, Start::exits127}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir scratch;
        const QString home = scratch.filePath("mon dossier");
        const QString root = home + "/.local";
        const QString log = scratch.filePath("starts.log");
        layRelease(root, "1.0", log);
        // The user's own files beside ours.
        ASSERT_TRUE(writeFile(root + "/bin/other-tool", "not ours", 0755));
        QString old = "1.0";
        if (row.versioned) {
            ASSERT_TRUE(replace(scratch.path(), root, "1.5", log));
            ASSERT_EQ(starts(log), QStringList{"1.5|||"});
            QFile::remove(log);
            old = "1.5";
        }
        const auto before = snapshot(root);

        // The running program: the step waits for it to end.
        SpawnOptions running;
        running.program = "/bin/sleep";
        running.arguments = {"120"};
        const SpawnedProcess app = spawnProcess(running);
        const Step step = prepare(scratch.path(), root, "2.0", log, app.pid, row.start);
        const SpawnedProcess replacing = spawnProcess(step.options);
        EXPECT_FALSE(waitProcess(replacing.pid, 1500).has_value()) << "the step did not wait for the program";
        EXPECT_EQ(snapshot(root), before);
        terminateProcess(app.pid, 2000);
        ASSERT_TRUE(waitProcess(replacing.pid, 120'000).has_value()) << "the replace step did not end";
        ASSERT_TRUE(waitUntil([&] { return readFile(log).contains('\n'); }, 30'000)) << "no program was relaunched";

        EXPECT_FALSE(QFileInfo::exists(step.staging)) << "the staging folder stays";
        EXPECT_EQ(leftAside(root), QStringList());
        if (row.start == Start::exits127) {
            EXPECT_EQ(snapshot(root), before) << "every old file as it was";
            const QString reason = "start:127:kolvenmark: error while loading shared libraries: libabsente.so.3: cannot open shared "
                                   "object file ";
            EXPECT_EQ(starts(log), QStringList{old + "|" + QString::fromStdString(page) + "|" + reason + "|"})
                << "the old version, told of the failure and why";
            const QString told = UpdateInstaller::failureMessage(QString::fromStdString(page), reason);
            EXPECT_TRUE(told.contains("n'a pas démarré quand elle a été essayée (code 127 : kolvenmark: error while loading shared "
                                      "libraries: libabsente.so.3"))
                << told.toStdString();
        } else {
            EXPECT_EQ(starts(log), QStringList{"2.0|||"});
            expectInstalled(root, "2.0");
            EXPECT_EQ(snapshot(root).at("lib/kolvenmark/versions/2.0/bin/kolvenmark").left(4), "755 ");
        }
        EXPECT_EQ(UpdateInstaller::recoverInterrupted(root + "/bin/kolvenmark"), std::nullopt) << "nothing was cut short";
    }
}

TEST(UpdateReplaceTest, KilledAtAnyPointOneVersionStartsAndTheNextStartFinishesOrUndoesIt)
{
    // The step's points: 1 journal written, 2 new folder in place, 3 new program tried, 4 links
    // made, 5 switched, 6 other names moved, 7 old version removed.
    constexpr int points = 7;
    constexpr int switchPoint = 5;
    for (const bool versioned : {false, true}) {
        for (int point = 1; point <= points; ++point) {
            SCOPED_TRACE((versioned ? "versioned, point " : "flat, point ") + std::to_string(point));
            QTemporaryDir scratch;
            const QString root = scratch.filePath("mon dossier/.local");
            const QString log = scratch.filePath("starts.log");
            layRelease(root, "1.0", log);
            ASSERT_TRUE(writeFile(root + "/bin/other-tool", "not ours", 0755));
            QString old = "1.0";
            if (versioned) {
                ASSERT_TRUE(replace(scratch.path(), root, "1.5", log));
                old = "1.5";
            }
            QFile::remove(log);
            const auto before = snapshot(root);

            Step step = prepare(scratch.path(), root, "2.0", log, endedProcess());
            step.options.environment = currentEnvironment();
            step.options.environment->push_back("KOLVENMARK_REPLACE_PAUSE=" + std::to_string(point));
            const SpawnedProcess replacing = spawnProcess(step.options);
            ASSERT_TRUE(waitUntil([&] { return processState(replacing.pid) == 'T'; }, 120'000)) << "the step never reached its point";
            // A start while the step is still at work leaves it alone.
            const auto atWork = snapshot(root);
            EXPECT_EQ(UpdateInstaller::recoverInterrupted(root + "/bin/kolvenmark"), std::nullopt);
            EXPECT_EQ(snapshot(root), atWork);
            // A kill of the step and all it runs, as a power cut would leave it.
            ASSERT_EQ(::kill(-replacing.pid, SIGKILL), 0);
            ASSERT_TRUE(waitProcess(replacing.pid, 30'000).has_value());
            const QString expected = point < switchPoint ? old : "2.0";

            // What the user starts next is one whole version.
            auto startOnce = [&] {
                ProcessRequest start;
                start.program = QFile::encodeName(root + "/bin/kolvenmark").toStdString();
                start.timeoutMs = 60'000;
                return runProcess(start).succeeded();
            };
            ASSERT_TRUE(startOnce()) << "the installed program does not start";
            EXPECT_EQ(starts(log), QStringList{expected + "|||"});

            // That start finishes or undoes the step, and says so.
            const std::optional<QString> told = UpdateInstaller::recoverInterrupted(root + "/bin/kolvenmark");
            ASSERT_TRUE(told.has_value()) << "the next start says nothing";
            EXPECT_TRUE(told->startsWith("La mise à jour précédente a été interrompue")) << told->toStdString();
            if (point < switchPoint) {
                EXPECT_TRUE(told->contains("elle a été annulée")) << told->toStdString();
                EXPECT_EQ(snapshot(root), before) << "the old version as it was";
            } else {
                EXPECT_TRUE(told->contains("elle a été terminée, Kolvenmark est maintenant en version 2.0")) << told->toStdString();
                expectInstalled(root, "2.0");
            }
            EXPECT_EQ(leftAside(root), QStringList());
            EXPECT_FALSE(QFileInfo::exists(step.staging)) << "the staging folder stays";
            EXPECT_EQ(UpdateInstaller::recoverInterrupted(root + "/bin/kolvenmark"), std::nullopt) << "told twice";
            ASSERT_TRUE(startOnce());
            EXPECT_EQ(starts(log), QStringList({expected + "|||", expected + "|||"}));
        }
    }
}

TEST(UpdateReplaceTest, ADesktopEntryTheUserChangedIsKeptAndTheNewVersionSaysSo)
{
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "edited" : "as installed");
        QTemporaryDir scratch;
        const QString root = scratch.filePath("mon dossier/.local");
        const QString log = scratch.filePath("starts.log");
        layRelease(root, "1.0", log);
        ASSERT_TRUE(replace(scratch.path(), root, "1.5", log));
        QFile::remove(log);
        const QString entry = root + "/share/applications/kolvenmark.desktop";
        // The user's own launcher: another Exec line.
        const QByteArray own = "[Desktop Entry]\nExec=env GDK_SCALE=2 kolvenmark %U\n";
        if (edited) {
            ASSERT_TRUE(writeFile(entry, own));
        }
        // The new release changes its entry.
        const Step step = prepare(scratch.path(), root, "2.0", log, endedProcess());
        const QByteArray fresh = "[Desktop Entry]\nExec=kolvenmark %U\nKeywords=ssh;\n";
        ASSERT_TRUE(writeFile(step.fresh + "/share/applications/kolvenmark.desktop", fresh));
        ASSERT_EQ(waitProcess(spawnProcess(step.options).pid, 120'000), 0);
        ASSERT_TRUE(waitUntil([&] { return readFile(log).contains('\n'); }, 30'000)) << "no program was relaunched";
        if (edited) {
            EXPECT_EQ(readFile(entry), own);
            EXPECT_EQ(starts(log), QStringList{"2.0|||" + entry});
            EXPECT_TRUE(UpdateInstaller::keptEntryMessage(entry).contains("que vous aviez modifié, a été gardé tel quel"));
        } else {
            EXPECT_EQ(readFile(entry), fresh);
            EXPECT_EQ(starts(log), QStringList{"2.0|||"});
        }
        EXPECT_EQ(leftAside(root), QStringList());
    }
}
