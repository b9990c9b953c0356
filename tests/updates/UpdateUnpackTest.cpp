// What a signed release archive may hold before it is unpacked in place of the program: each
// hostile member refused with its sentence, by the check of the listing alone (the archive left in
// Downloads) and by the unpacking, with nothing written outside the staging folder; a sound release
// unpacks with its inner links, its modes and without a set-id bit.
#include "peers/SmallDisk.h"
#include "updates/UpdateInstaller.h"

#include "UpdateArchiveHelpers.h"
#include "platform/Process.h"
#include "updates/UpdateInstallError.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kol;
using namespace kol::test;

namespace {

// Builds release archives in a temporary folder, adds members to a well-formed release and hands
// the result to UpdateInstaller. Hostile archives go first to checkArchive and then to unpack, and
// both must throw the same sentence; a folder beside the staging one is listed before and after to
// show it was left alone. The two other tests call unpack directly, once for a sound release whose
// files and modes are then read back, and once on a disk too small for it. Staging must be created
// before unpack is called.
const QString identifier = "com.halberwick.kolvenmark";

// Every path under `folder` with its size, for "nothing changed there".
QStringList tree(const QString& folder)
{
    // Sorted before returning, because the iterator promises no order and two listings are
    // compared with ==. Hidden and System bring in dot files, dangling links and FIFOs; links to
    // folders are listed but not followed.
    QStringList paths;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        paths << it.fileInfo().filePath() + " " + QString::number(it.fileInfo().size());
    }
    paths.sort();
    return paths;
}

bool writeFile(const QString& path, const QByteArray& data)
{
    // A short write counts as failure, and so does an error, for which write() returns -1. The
    // file is closed when the function returns, so callers can read it at once.
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// The refusal of `archive` by `step`, or "" when it passed.
template <typename Step>
QString refusal(Step step)
{
    // Another exception type is not caught here: it reaches gtest and fails the test instead of
    // passing for a refusal.
    try {
        step();
    } catch (const UpdateInstallError& error) {
        return error.message();
    }
    return {};
}

} // namespace

TEST(UpdateUnpackTest, EveryHostileMemberIsRefusedWithItsReasonAndNothingIsWrittenOutsideStaging)
{
    QTemporaryDir scratch;
    const QString outside = scratch.filePath("outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(writeFile(outside + "/passwd", "root:x:0:0"));
    const QString refused = "L'application téléchargée est refusée : ";
    const QByteArray facts = releaseFacts(identifier, "2.0", "bin/kolvenmark");
    // The extra members come after the sound ones, so each row differs from a sound release by its
    // additions alone.
    auto release = [&](QList<ArchiveEntry> extra) {
        QList<ArchiveEntry> entries = releaseEntries("K", facts);
        entries += extra;
        return entries;
    };
    const QString escaping = "l'archive contient un lien qui sort de son dossier (« ";
    // Links are judged from the folder that holds them: `../../outside` in K/lib climbs to K, then
    // out of it. Text alone is not enough: K/s/l → `d/../../x` reads as K/x, but d is a link to
    // K/s itself, so the two steps up lead to K and then outside.
    const struct Row {
        const char* name;
        // The size rows separate two limits: 2,147,483,648 bytes is too much for one member, while
        // 390,000,000 passes as a member and three of them, 1,170,000,000, break the total.
        QList<ArchiveEntry> entries;
        QString reason;
    } rows[] = {
        {"dot-dot path", release({{"K/../outside/evil", "x"}}),
         "l'archive contient un chemin qui sort de son dossier (« K/../outside/evil »)."},
        {"absolute path", release({{outside + "/absolute", "x"}}),
         "l'archive contient un chemin absolu (« " + outside + "/absolute »)."},
        {"link out of the folder, then a file through it",
         release({{"K/lib/out", {}, 0777, false, "../../outside"}, {"K/lib/out/evil", "x"}}),
         escaping + "K/lib/out » → « ../../outside »)."},
        {"link to /etc/passwd", release({{"K/passwd", {}, 0777, false, "/etc/passwd"}}),
         escaping + "K/passwd » → « /etc/passwd »)."},
        {"link to the release's folder itself", release({{"K/bin/up", {}, 0777, false, ".."}}),
         escaping + "K/bin/up » → « .. »)."},
        {"link resolved through another link",
         release({{"K/s/", {}, 0755, true}, {"K/s/d", {}, 0777, false, "."}, {"K/s/l", {}, 0777, false, "d/../../x"}}),
         escaping + "K/s/l » → « d/../../x »)."},
        {"hard link to /etc/shadow", release({{"K/shadow", {}, 0644, false, {}, "/etc/shadow"}}),
         "l'archive contient un lien physique (« K/shadow »)."},
        {"hard link inside", release({{"K/bin/copy", {}, 0755, false, {}, "K/bin/kolvenmark"}}),
         "l'archive contient un lien physique (« K/bin/copy »)."},
        {"file through an inner link", release({{"K/d", {}, 0777, false, "bin"}, {"K/d/kolvenmark2", "x"}}),
         "l'archive écrit à travers un lien symbolique (« K/d/kolvenmark2 »)."},
        {"FIFO", release({{"K/fifo", {}, 0644, false, {}, {}, AE_IFIFO}}), "l'archive contient un fichier spécial (« K/fifo »)."},
        {"device", release({{"K/null", {}, 0644, false, {}, {}, AE_IFCHR}}), "l'archive contient un fichier spécial (« K/null »)."},
        {"2 GB member", release({{"K/big", {}, 0644, false, {}, {}, 0, 2'147'483'648}}),
         "un fichier de l'archive dépasse la taille permise (« K/big »)."},
        {"members over the total",
         release({{"K/a", {}, 0644, false, {}, {}, 0, 390'000'000}, {"K/b", {}, 0644, false, {}, {}, 0, 390'000'000},
                  {"K/c", {}, 0644, false, {}, {}, 0, 390'000'000}}),
         "l'archive dépasse la taille permise une fois décompressée."},
        {"same file twice", release({{"K/README", "again"}}), "l'archive contient deux fois « K/README »."},
        {"control character", release({{"K/a\nb", "x"}}), "un nom de l'archive contient un caractère de contrôle."},
    };
    // Read before the first archive is tried, for comparison at the end; the links and the file
    // written through one must leave it as it was.
    const QByteArray passwd = [] {
        QFile file("/etc/passwd");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    // Taken once, after the decoy passwd file exists, so a leak from one row would also show in
    // the rows after it.
    const QStringList before = tree(outside);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString archive = scratch.filePath("release.tar.gz");
        ASSERT_TRUE(writeFile(archive, makeArchive(row.entries, ArchiveKind::tarGz)));
        const QString expected = refused + row.reason;
        // Left in Downloads for the user's tar, it is refused all the same.
        EXPECT_EQ(refusal([&] { UpdateInstaller::checkArchive(archive, "2.0", identifier); }).toStdString(), expected.toStdString());
        // A new staging folder for each row, made after the check, so that nothing left by an
        // earlier row can influence the unpacking.
        const QString staging = UpdateInstaller::makeStagingDirectory(scratch.path());
        EXPECT_EQ(refusal([&] { UpdateInstaller::unpack(archive, staging, "2.0", identifier); }).toStdString(), expected.toStdString());
        EXPECT_EQ(tree(outside), before);
        EXPECT_EQ(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3)
            << "only the archive, the staging folder and the outside folder";
        // Staging and archive go before the next row, otherwise the count of three entries in the
        // scratch folder would no longer hold.
        QDir(staging).removeRecursively();
        QFile::remove(archive);
    }
    QFile now("/etc/passwd");
    ASSERT_TRUE(now.open(QIODevice::ReadOnly));
    EXPECT_EQ(now.readAll(), passwd);
}

TEST(UpdateUnpackTest, ASoundReleaseUnpacksInStagingWithItsInnerLinksAndNoSetIdBit)
{
    QTemporaryDir scratch;
    QList<ArchiveEntry> entries = releaseEntries("kolvenmark-2.0", releaseFacts(identifier, "2.0", "bin/kolvenmark"));
    // These additions cover a relative link to a neighbouring file, a set-user-id program (04755)
    // and names with spaces, whose folder `share/a b` gets no entry of its own here.
    entries << ArchiveEntry{"kolvenmark-2.0/lib/kolvenmark/", {}, 0755, true}
            << ArchiveEntry{"kolvenmark-2.0/lib/kolvenmark/libthing.so.1", "module", 0644}
            << ArchiveEntry{"kolvenmark-2.0/lib/kolvenmark/libthing.so", {}, 0777, false, "libthing.so.1"}
            << ArchiveEntry{"kolvenmark-2.0/bin/kolvenmark-askpass", "askpass", 04755}
            << ArchiveEntry{"kolvenmark-2.0/share/a b/c d.txt", "spaces"};
    const QString archive = scratch.filePath("release.tar.gz");
    ASSERT_TRUE(writeFile(archive, makeArchive(entries, ArchiveKind::tarGz)));
    const QString staging = UpdateInstaller::makeStagingDirectory(scratch.path());
    const QString folder = UpdateInstaller::unpack(archive, staging, "2.0", identifier);
    EXPECT_EQ(folder, staging + "/new/kolvenmark-2.0");
    // symLinkTarget() gives an absolute path, so the stored `libthing.so.1` is expected back
    // joined to the link's own folder.
    EXPECT_EQ(QFileInfo(folder + "/lib/kolvenmark/libthing.so").symLinkTarget(), folder + "/lib/kolvenmark/libthing.so.1");
    struct ::stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder + "/bin/kolvenmark-askpass").constData(), &info), 0);
    // The mask 07777 keeps the set-id and sticky bits in the comparison: a surviving 04755 would
    // fail here, whereas 0777 would hide it.
    EXPECT_EQ(info.st_mode & 07777, 0755u) << "no set-id bit from an archive";
    ASSERT_EQ(::stat(QFile::encodeName(folder + "/bin/kolvenmark").constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    QFile spaced(folder + "/share/a b/c d.txt");
    ASSERT_TRUE(spaced.open(QIODevice::ReadOnly));
    EXPECT_EQ(spaced.readAll(), "spaces");
    // Staging itself must still be closed to other users once the release is inside.
    ASSERT_EQ(::stat(QFile::encodeName(staging).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(UpdateUnpackTest, AFullDiskIsToldAsSuchWithTheRoomNeededBeforeAnythingIsWritten)
{
    QTemporaryDir scratch;
    // A small home of its own: an 8 MB tmpfs.
    const QString home = scratch.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    // Declared after `scratch`, hence destroyed before it: the disk object goes first, then the
    // folder that holds its mount point.
    test::SmallDisk disk;
    if (!disk.mount(home, 8192))
        GTEST_SKIP() << "no tmpfs can be mounted here (the test needs root): " << disk.error().toStdString();

    // A release of 20 MB once unpacked, in an archive of a few kilobytes.
    QList<ArchiveEntry> entries = releaseEntries("kolvenmark-2.0", releaseFacts(identifier, "2.0", "bin/kolvenmark"));
    // Twenty million zero bytes compress to very little, so the size of the archive file says
    // nothing about the room needed.
    entries << ArchiveEntry{"kolvenmark-2.0/lib/kolvenmark/kolvenmark-web.so", QByteArray(20'000'000, '\0')};
    // Kept outside `home`, so the archive takes none of the small disk's space.
    const QString archive = scratch.filePath("release.tar.gz");
    ASSERT_TRUE(writeFile(archive, makeArchive(entries, ArchiveKind::tarGz)));
    const QString staging = UpdateInstaller::makeStagingDirectory(home);
    const QString told = refusal([&] { UpdateInstaller::unpack(archive, staging, "2.0", identifier); });
    // Only the whole part of the need is fixed: 22 and a fraction, more than the 20 MB member by
    // itself. The room left is not compared either, since it depends on the mounted disk.
    EXPECT_TRUE(told.startsWith("Il n'y a pas assez de place sur le disque pour la mise à jour : il faut 22,")) << told.toStdString();
    EXPECT_TRUE(told.contains("\u00a0Mo libres dans « " + home + " », il en reste ")) << told.toStdString();
    EXPECT_TRUE(told.endsWith("\u00a0Mo. Libérez de la place, puis réessayez.")) << told.toStdString();
    // Staging was made before the call, so an empty listing means unpack stopped before creating
    // even its `new` folder.
    EXPECT_EQ(QDir(staging).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList()) << "something was written";
}
