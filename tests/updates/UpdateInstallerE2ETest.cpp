// The update download against nginx on loopback: a release archive fetched, checked against its
// digest and its listing, and moved into the Downloads folder with its origin; every refusal with
// its sentence, leaving nothing behind in the cache or in Downloads.
#include "updates/UpdateInstaller.h"

#include "UpdateArchiveHelpers.h"
#include "peers/FakeHttpServer.h"
#include "peers/NginxFixture.h"
#include "platform/Quarantine.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace kol;
using namespace kol::test;

namespace {

const QString identifier = "com.halberwick.kolvenmark";
// This test's program is no installed copy of Kolvenmark: what it downloads is left in Downloads.
const QString notInstalled = "elle ne tourne pas depuis le dossier bin d'une installation de Kolvenmark.";

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

class Site {
public:
    Site()
    {
        tls_ = makeSelfSignedCertificate(folder_.path(), "nginx");
        nginx.useCertificate(tls_.certificate, tls_.key);
    }
    bool start(const QString& directives = {})
    {
        nginx.setServerDirectives(directives);
        return nginx.start(true);
    }
    QString url(const QString& path) const { return nginx.baseURL() + path; }
    std::shared_ptr<ServiceSession> session() const
    {
        ServiceSession::Options options;
        options.extraCertificates = QSslCertificate::fromPath(tls_.certificate);
        return std::make_shared<ServiceSession>(options);
    }
    NginxFixture nginx;

private:
    QTemporaryDir folder_;
    TlsFiles tls_;
};

struct Outcome {
    UpdateInstaller::Phase phase;
    QStringList work;       // left in the cache's updates folder
    QStringList downloads;  // in the Downloads folder
};

Outcome install(const std::shared_ptr<ServiceSession>& session, const UpdateRelease& release, const QString& downloads,
            qint64 cap = UpdateInstaller::maximumArchiveSize, const QString& current = "1.1")
{
    QTemporaryDir work;
    UpdateInstaller::Config config;
    config.session = session;
    config.currentVersion = current;
    config.workFolder = work.path();
    config.destination = downloads;
    config.maximumSize = cap;
    UpdateInstaller installer(config);
    const QFuture<void> done = installer.install(release);
    EXPECT_TRUE(waitUntil([&] { return done.isFinished(); }, 60'000)) << "the install did not end";
    return {installer.phase(), entries(work.path()), entries(downloads)};
}

UpdateRelease release(const QString& version, const QString& archiveURL, const QString& digest)
{
    UpdateRelease r;
    r.version = version;
    r.url = "https://example.invalid/telecharger";
    r.archiveURL = archiveURL;
    r.archiveSHA256 = digest;
    return r;
}

} // namespace

TEST(UpdateInstallerE2ETest, AVerifiedArchiveEndsInDownloadsWithItsOriginAndNeverReplacesAFile)
{
    Site site;
    const QByteArray tar = makeArchive(releaseEntries("Kolvenmark-1.2.0", releaseFacts(identifier, "1.2.0", "bin/kolvenmark")),
                                       ArchiveKind::tarGz);
    QList<ArchiveEntry> zipEntries = releaseEntries("Kolvenmark-1.2.0", releaseFacts(identifier, "1.2.0", "bin/kolvenmark"));
    // What the macOS archiver leaves beside the folder does not count.
    zipEntries << ArchiveEntry{"__MACOSX/._Kolvenmark-1.2.0", "resource fork"};
    const QByteArray zip = makeArchive(zipEntries, ArchiveKind::zip);
    ASSERT_TRUE(site.nginx.writeFile("releases/kolvenmark-1.2.0.tar.gz", tar));
    ASSERT_TRUE(site.nginx.writeFile("releases/kolvenmark-1.2.0.zip", zip));
    ASSERT_TRUE(site.start()) << site.nginx.error().toStdString() << site.nginx.errorLog().toStdString();

    QTemporaryDir downloads;
    const QString tarURL = site.url("/releases/kolvenmark-1.2.0.tar.gz");
    // The digest as the feed may write it, in capitals.
    const Outcome first = install(site.session(), release("1.2.0", tarURL, sha256Hex(tar).toUpper()), downloads.path());
    ASSERT_EQ(first.phase.kind, UpdateInstaller::Phase::Kind::ready) << first.phase.text.toStdString();
    EXPECT_EQ(first.phase.text, downloads.filePath("kolvenmark-1.2.0.tar.gz"));
    EXPECT_EQ(first.work, QStringList());
    QFile placed(first.phase.text);
    ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
    EXPECT_EQ(placed.readAll(), tar);
    EXPECT_EQ(Quarantine::origin(first.phase.text), tarURL);

    const Outcome again = install(site.session(), release("1.2.0", tarURL, sha256Hex(tar)), downloads.path());
    // The second copy keeps its archive extension whole.
    EXPECT_EQ(again.phase, UpdateInstaller::Phase::ready(downloads.filePath("kolvenmark-1.2.0 (1).tar.gz"), notInstalled));
    EXPECT_EQ(again.downloads, QStringList({"kolvenmark-1.2.0 (1).tar.gz", "kolvenmark-1.2.0.tar.gz"}));

    const Outcome fromZip = install(site.session(), release("1.2.0", site.url("/releases/kolvenmark-1.2.0.zip"), sha256Hex(zip)),
                                downloads.path());
    EXPECT_EQ(fromZip.phase, UpdateInstaller::Phase::ready(downloads.filePath("kolvenmark-1.2.0.zip"), notInstalled));
    EXPECT_EQ(fromZip.work, QStringList());

    // The last move failing (a file where the Downloads folder should be): the verified archive
    // does not stay behind in the cache.
    const QString blocked = downloads.filePath("pas-un-dossier");
    QFile blocker(blocked);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const Outcome refused = install(site.session(), release("1.2.0", tarURL, sha256Hex(tar)), blocked + "/Téléchargements");
    EXPECT_EQ(refused.phase.kind, UpdateInstaller::Phase::Kind::failed);
    EXPECT_FALSE(refused.phase.text.isEmpty());
    EXPECT_EQ(refused.work, QStringList());
}

TEST(UpdateInstallerE2ETest, EveryRefusalIsToldAndRemovesWhatWasDownloaded)
{
    Site site;
    const QString wrongCount = "L'application téléchargée est refusée : l'archive doit contenir exactement une application.";
    struct Row {
        const char* name;
        QList<ArchiveEntry> entries;
        QString digest;  // empty: the archive's own
        QString failure;
    };
    const QByteArray facts = releaseFacts(identifier, "1.2.0", "bin/kolvenmark");
    QList<ArchiveEntry> twoFolders = releaseEntries("Kolvenmark-1.2.0", facts) + releaseEntries("Kolvenmark-copie", facts);
    QList<ArchiveEntry> hidden = releaseEntries("Kolvenmark-1.2.0", facts);
    hidden << ArchiveEntry{".DS_Store", "x"};
    QList<ArchiveEntry> notExecutable = releaseEntries("Kolvenmark-1.2.0", facts);
    notExecutable[2].mode = 0644;
    const QList<Row> rows = {
        {"digest", releaseEntries("Kolvenmark-1.2.0", facts), QString(64, 'a'),
         "Le fichier téléchargé ne correspond pas à l'empreinte annoncée : il a été écarté."},
        {"two", twoFolders, {}, wrongCount},
        {"hidden", hidden, {}, wrongCount},
        {"identifier", releaseEntries("K", releaseFacts("org.example.autre", "1.2.0", "bin/kolvenmark")), {},
         "L'application téléchargée est refusée : ce n'est pas Kolvenmark."},
        {"version", releaseEntries("K", releaseFacts(identifier, "1.2", "bin/kolvenmark")), {},
         "L'application téléchargée est refusée : la version de l'archive ne correspond pas à celle annoncée."},
        {"executable", notExecutable, {}, "L'application téléchargée est refusée : exécutable introuvable."},
        {"absent", releaseEntries("K", releaseFacts(identifier, "1.2.0", "bin/absent")), {},
         "L'application téléchargée est refusée : exécutable introuvable."},
        {"nofacts", {{"K/bin/kolvenmark", "x", 0755}}, {},
         "L'application téléchargée est refusée : kolvenmark-release.json illisible."},
    };
    for (const Row& row : rows)
        ASSERT_TRUE(site.nginx.writeFile(QString("r/%1.tar.gz").arg(row.name), makeArchive(row.entries, ArchiveKind::tarGz)));
    ASSERT_TRUE(site.nginx.writeFile("r/empty.tar.gz", {}));
    ASSERT_TRUE(site.nginx.writeFile("r/big.tar.gz", "x"));
    // Announced above the cap, without taking the disk: a sparse file.
    ASSERT_TRUE(QFile::resize(site.nginx.root() + "/r/big.tar.gz", UpdateInstaller::maximumArchiveSize + 1));
    ASSERT_TRUE(site.start(QStringLiteral("location = /moved.tar.gz { return 302 http://127.0.0.1:$server_port/r/two.tar.gz; }")))
        << site.nginx.errorLog().toStdString();

    QTemporaryDir downloads;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile file(site.nginx.root() + QString("/r/%1.tar.gz").arg(row.name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString digest = row.digest.isEmpty() ? sha256Hex(file.readAll()) : row.digest;
        const Outcome run = install(site.session(), release("1.2.0", site.url(QString("/r/%1.tar.gz").arg(row.name)), digest),
                                downloads.path());
        EXPECT_EQ(run.phase, UpdateInstaller::Phase::failed(row.failure));
        EXPECT_EQ(run.work, QStringList());
        EXPECT_EQ(run.downloads, QStringList());
    }

    const QString anyDigest(64, 'b');
    const struct {
        const char* path;
        QString failure;
    } transfers[] = {
        {"/moved.tar.gz", "Le téléchargement a échoué (réponse inattendue)."},
        {"/r/empty.tar.gz", "Le téléchargement a échoué (taille inattendue)."},
        {"/r/missing.tar.gz", "Le téléchargement a échoué (réponse inattendue)."},
        {"/r/big.tar.gz", "Le téléchargement a échoué (le fichier dépasse les 400 Mo permis)."},
    };
    for (const auto& transfer : transfers) {
        SCOPED_TRACE(transfer.path);
        const Outcome run = install(site.session(), release("1.2.0", site.url(transfer.path), anyDigest), downloads.path());
        EXPECT_EQ(run.phase, UpdateInstaller::Phase::failed(transfer.failure));
        EXPECT_EQ(run.work, QStringList());
        EXPECT_EQ(run.downloads, QStringList());
    }
}

TEST(UpdateInstallerE2ETest, ABodyGoingAboveTheCapUnannouncedIsCutOffAndRemoved)
{
    QTemporaryDir folder;
    FakeHttpServer server(
        [](const FakeHttpRequest&) {
            FakeHttpResponse response;
            response.body = QByteArray(200'001, 'z');
            response.announceLength = false;
            return response;
        },
        makeSelfSignedCertificate(folder.path(), "chunks"));
    ServiceSession::Options options;
    options.extraCertificates = QSslCertificate::fromPath(folder.filePath("chunks.crt"));
    QTemporaryDir downloads;
    const Outcome run = install(std::make_shared<ServiceSession>(options),
                            release("1.2.0", server.baseUrl() + "/k.tar.gz", QString(64, 'c')), downloads.path(), 200'000);
    EXPECT_EQ(run.phase, UpdateInstaller::Phase::failed("Le téléchargement a échoué (le fichier dépasse les 200 Ko permis)."));
    EXPECT_EQ(run.work, QStringList());
    EXPECT_EQ(run.downloads, QStringList());
}

TEST(UpdateInstallerE2ETest, NothingIsFetchedForAReleaseThatIsNotNewerOrHasNoArchive)
{
    QTemporaryDir downloads;
    auto session = std::make_shared<ServiceSession>();
    const QString notNewer = "Cette version n'est pas plus récente que celle qui est installée : elle a été écartée.";
    const QString valid = "https://127.0.0.1:9/k.tar.gz";
    EXPECT_EQ(install(session, release("1.1", valid, QString(64, 'a')), downloads.path()).phase.text, notNewer);
    EXPECT_EQ(install(session, release("1.2", valid, QString(64, 'a')), downloads.path(), 10, "version").phase.text, notNewer);
    EXPECT_EQ(install(session, release("nouvelle", valid, QString(64, 'a')), downloads.path()).phase.text, notNewer);
    UpdateRelease bare = release("1.2", valid, QString(64, 'a'));
    bare.archiveSHA256.reset();
    EXPECT_EQ(install(session, bare, downloads.path()).phase.text,
              "Cette installation ne peut pas se mettre à jour toute seule : cette version n'a pas d'archive de mise à jour.");
    EXPECT_EQ(install(session, release("1.2", "http://127.0.0.1:9/k.tar.gz", QString(64, 'a')), downloads.path()).phase.kind,
              UpdateInstaller::Phase::Kind::failed);
}

// A download that crawls can be stopped; a request for the same release while it runs joins it
// (one transfer), and one for another release takes its place. Nothing of a stopped download
// stays in the cache or reaches Downloads.
TEST(UpdateInstallerE2ETest, ADownloadUnderWayCanBeCancelledJoinedOrReplaced)
{
    QTemporaryDir folder;
    const QByteArray archive = makeArchive(releaseEntries("Kolvenmark-1.2.0", releaseFacts(identifier, "1.2.0", "bin/kolvenmark")),
                                           ArchiveKind::tarGz);
    FakeHttpServer server(
        [&archive](const FakeHttpRequest& request) {
            FakeHttpResponse response;
            if (request.path() == "/good.tar.gz") {
                response.body = archive;
                return response;
            }
            response.body = QByteArray(100'000, 's');
            response.dripMs = 50;
            return response;
        },
        makeSelfSignedCertificate(folder.path(), "slow"));
    ServiceSession::Options options;
    options.extraCertificates = QSslCertificate::fromPath(folder.filePath("slow.crt"));
    QTemporaryDir work;
    QTemporaryDir downloads;
    UpdateInstaller::Config config;
    config.session = std::make_shared<ServiceSession>(options);
    config.currentVersion = "1.1";
    config.workFolder = work.path();
    config.destination = downloads.path();
    UpdateInstaller installer(config);
    const UpdateRelease slow = release("1.2.0", server.baseUrl() + "/slow.tar.gz", QString(64, 'a'));
    const UpdateRelease good = release("1.2.0", server.baseUrl() + "/good.tar.gz", sha256Hex(archive));
    using Kind = UpdateInstaller::Phase::Kind;

    const QFuture<void> first = installer.install(slow);
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }, 30'000));
    const QFuture<void> joined = installer.install(slow);
    EXPECT_TRUE(installer.isInstalling(slow));
    EXPECT_FALSE(installer.isInstalling(good));
    EXPECT_EQ(installer.phase().kind, Kind::downloading);
    installer.cancel();
    EXPECT_EQ(installer.phase().kind, Kind::idle) << "cancelled at once";
    EXPECT_TRUE(waitUntil([&] { return first.isFinished() && joined.isFinished(); }, 30'000)) << "the stopped download did not end";
    EXPECT_TRUE(waitUntil([&] { return entries(work.path()).isEmpty(); }, 30'000)) << entries(work.path()).join(' ').toStdString();
    EXPECT_EQ(installer.phase().kind, Kind::idle);
    EXPECT_EQ(server.requests().size(), 1) << "the second request joined the first";

    const QFuture<void> replaced = installer.install(slow);
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 2; }, 30'000));
    const QFuture<void> latest = installer.install(good);
    EXPECT_TRUE(waitUntil([&] { return replaced.isFinished() && latest.isFinished(); }, 60'000));
    QCoreApplication::processEvents();
    EXPECT_EQ(installer.phase(), UpdateInstaller::Phase::ready(downloads.filePath("good.tar.gz"), notInstalled));
    EXPECT_TRUE(waitUntil([&] { return entries(work.path()).isEmpty(); }, 30'000)) << entries(work.path()).join(' ').toStdString();
    EXPECT_EQ(entries(downloads.path()), QStringList{"good.tar.gz"});
}

// An earlier download of the release found in Downloads is the file whose digest is announced,
// under its own name or as a numbered copy beside an unchecked file of that name.
TEST(UpdateInstallerE2ETest, AnEarlierDownloadIsFoundUnderItsNameOrAsANumberedCopy)
{
    const struct {
        const char* entry;
        bool copy;
    } names[] = {
        {"k-1.2.tar.gz", true},       {"k-1.2 (1).tar.gz", true},   {"k-1.2 (12).tar.gz", true},
        {"k-1.2 (x).tar.gz", false},  {"k-1.2 (1) (2).tar.gz", false}, {"kk-1.2.tar.gz", false},
        {"k-1.2.tar.gz (1)", true},   {"k-1.2(1).tar.gz", false},
    };
    for (const auto& row : names)
        EXPECT_EQ(UpdateInstaller::isCopyName(row.entry, "k-1.2.tar.gz"), row.copy) << row.entry;

    QTemporaryDir downloads;
    UpdateInstaller::Config config;
    config.currentVersion = "1.1";
    config.destination = downloads.path();
    UpdateInstaller installer(config);
    const QByteArray archive = "the verified archive";
    const UpdateRelease wanted = release("1.2.0", "https://127.0.0.1:9/r/kolvenmark-1.2.0.tar.gz", sha256Hex(archive));
    auto found = [&] {
        QFuture<std::optional<QString>> copy = installer.downloadedCopy(wanted);
        EXPECT_TRUE(waitUntil([&] { return copy.isFinished(); }, 30'000));
        return copy.result();
    };
    auto write = [&](const QString& name, const QByteArray& data) {
        QFile file(downloads.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    };
    EXPECT_EQ(found(), std::nullopt);
    write("kolvenmark-1.2.0.tar.gz", "cut short");
    write("kolvenmark-1.2.0 (2).tar.gz", "something else");
    EXPECT_EQ(found(), std::nullopt);
    write("kolvenmark-1.2.0 (3).tar.gz", archive);
    EXPECT_EQ(found(), downloads.filePath("kolvenmark-1.2.0 (3).tar.gz"));
    write("kolvenmark-1.2.0.tar.gz", archive);
    EXPECT_EQ(found(), downloads.filePath("kolvenmark-1.2.0.tar.gz")) << "the plain name first";
}

// Staging folders and downloaded files that a crash or a kill left in the cache go at the next
// launch; what this run made since it started stays, and so does anything else there.
TEST(UpdateInstallerE2ETest, WhatAnEarlierRunLeftInTheCacheGoesAtLaunch)
{
    QTemporaryDir cache;
    const QDateTime launched = QDateTime::currentDateTimeUtc();
    auto make = [&](const QString& name, bool folder, const QDateTime& changed) {
        const QString path = cache.filePath(name);
        if (folder) {
            ASSERT_TRUE(QDir().mkpath(path + "/new"));
            QFile inner(path + "/update.zip");
            ASSERT_TRUE(inner.open(QIODevice::WriteOnly));
            inner.close();
        } else {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        struct ::timespec times[2] = {{changed.toSecsSinceEpoch(), 0}, {changed.toSecsSinceEpoch(), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    };
    const QDateTime before = launched.addSecs(-3600);
    const QDateTime after = launched.addSecs(60);
    make("kolvenmark-update-0F5E2C1A-0000-4000-8000-000000000001", true, before);
    make("kolvenmark-dl-0F5E2C1A-0000-4000-8000-000000000002", false, before);
    make("kolvenmark-update-0F5E2C1A-0000-4000-8000-000000000003", true, after);
    make("kolvenmark-dl-0F5E2C1A-0000-4000-8000-000000000004", false, after);
    make("autre-fichier", false, before);
    QFuture<void> done = UpdateInstaller::removeStaleDownloads(launched, cache.path());
    ASSERT_TRUE(waitUntil([&] { return done.isFinished(); }, 30'000));
    EXPECT_EQ(entries(cache.path()), QStringList({"autre-fichier", "kolvenmark-dl-0F5E2C1A-0000-4000-8000-000000000004",
                                                  "kolvenmark-update-0F5E2C1A-0000-4000-8000-000000000003"}));
}
