// The FTP client with the real curl against a real vsftpd, in plain FTP and in FTPS: home,
// listings, changes, large transfers, and every failure that must leave the user's files alone.
#include "TransferCount.h"

#include "files/FTPClient.h"
#include "files/RemoteFileClient.h"
#include "files/TransferQueue.h"
#include "files/TreeRun.h"
#include "files/UploadPlan.h"
#include "peers/FtpDataDetour.h"
#include "peers/SmallDisk.h"
#include "peers/TestData.h"
#include "peers/VsftpdFixture.h"
#include "platform/Cancelled.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kol;
using kol::test::VsftpdFixture;

namespace {

QByteArray sha256(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result().toHex();
}

FTPClient::Login loginTo(VsftpdFixture& server, bool secure = false, const QString& password = QString())
{
    FTPClient::Login login;
    login.host = server.host();
    login.port = server.port();
    login.username = server.user();
    login.password = SecretText(password.isEmpty() ? server.password() : password);
    login.secure = secure;
    return login;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

QStringList partFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".kol-*")}, QDir::Files | QDir::Hidden);
}

class FTPClientE2ETest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        VsftpdFixture& server = VsftpdFixture::shared();
        if (!server.running())
            GTEST_SKIP() << server.error().toStdString();
        qputenv("CURL_CA_BUNDLE", QFile::encodeName(server.certificate()));
        ftp = FTPClient::connect(login(), {});
        // A folder of this test in the account's home, made through the server.
        remote = server.home() + QStringLiteral("/ftp-") + QUuid::createUuid().toString(QUuid::Id128).left(10);
        ftp->makeDirectory(remote, {});
    }

    void TearDown() override
    {
        if (!remote.isEmpty())
            QDir(remote).removeRecursively();
        qunsetenv("CURL_CA_BUNDLE");
    }

    FTPClient::Login login(const QString& password = QString())
    {
        return loginTo(VsftpdFixture::shared(), GetParam(), password);
    }

    // A folder "lot" of three small files a, b and c; returns its path.
    QString makeLot()
    {
        const QString lot = remote + QStringLiteral("/lot");
        writeAll(local.path() + QStringLiteral("/f"), "contenu");
        ftp->makeDirectory(lot, {});
        for (const char* name : {"a", "b", "c"})
            ftp->upload(local.path() + QStringLiteral("/f"), lot + QLatin1Char('/') + QLatin1String(name), {});
        return lot;
    }

    // Downloads `top` with `client` into `into`, which must end on "lot/b" (`checkError` looks at
    // the error): "a" is kept, nothing of "b" or "c" nor any temporary file is left.
    void expectBatchEndsOnB(FTPClient& client, const std::vector<SFTPEntry>& top, const QString& lot,
                            const QString& into, const std::function<void(const SFTPError&)>& checkError)
    {
        test::TransferCount down;
        std::atomic<uint64_t> bytes{0};
        try {
            client.downloadItems(top, remote, into, [&](uint64_t step) { bytes += step; }, &down, {});
            FAIL() << "the download must fail on b";
        } catch (const SFTPError& e) {
            checkError(e);
            EXPECT_EQ(e.path(), std::optional<QString>(lot + QStringLiteral("/b")));
        }
        EXPECT_EQ(readAll(into + QStringLiteral("/lot/a")), "contenu");
        EXPECT_FALSE(QFileInfo::exists(into + QStringLiteral("/lot/b")));
        EXPECT_FALSE(QFileInfo::exists(into + QStringLiteral("/lot/c")));
        EXPECT_TRUE(partFiles(into + QStringLiteral("/lot")).isEmpty());
        EXPECT_EQ(down.finished, 1);
        EXPECT_EQ(bytes, 7u);
    }

    std::unique_ptr<FTPClient> ftp;
    QString remote; // the same path on the server and on this machine
    QTemporaryDir local;
};

} // namespace

TEST_P(FTPClientE2ETest, HomeListingAndChanges)
{
    EXPECT_EQ(ftp->home(), VsftpdFixture::shared().home());

    const QString name = QStringLiteral("été ✓.txt");
    writeAll(local.path() + QStringLiteral("/a"), "bonjour\n");
    ftp->upload(local.path() + QStringLiteral("/a"), remote + QLatin1Char('/') + name, {});
    ftp->makeDirectory(remote + QStringLiteral("/dossier"), {});
    ASSERT_TRUE(QFile::link(name, remote + QStringLiteral("/lien")));

    std::map<QString, SFTPAttributes> seen;
    for (const SFTPEntry& e : ftp->list(remote, {}))
        seen[e.name] = e.attributes;
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[name].isRegularFile());
    EXPECT_EQ(seen[name].size, 8u);
    EXPECT_TRUE(seen[QStringLiteral("dossier")].isDirectory());
    EXPECT_TRUE(seen[QStringLiteral("lien")].isSymlink());
    EXPECT_EQ(ftp->stat(remote + QLatin1Char('/') + name, {}).size, 8u);

    ftp->rename(remote + QLatin1Char('/') + name, remote + QStringLiteral("/renommé"), {});
    EXPECT_EQ(readAll(remote + QStringLiteral("/renommé")), "bonjour\n");
    ftp->setPermissions(remote + QStringLiteral("/renommé"), 0600, {});
    EXPECT_EQ(QFileInfo(remote + QStringLiteral("/renommé")).permissions() & 0x7777,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    ftp->removeFile(remote + QStringLiteral("/renommé"), {});
    ftp->removeDirectory(remote + QStringLiteral("/dossier"), {});
    EXPECT_EQ(QDir(remote).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              QStringList{QStringLiteral("lien")});
    try {
        ftp->removeDirectory(remote + QStringLiteral("/absent"), {});
        FAIL();
    } catch (const SFTPError& e) {
        EXPECT_EQ(e.serverMessage(), QStringLiteral("refusé par le serveur"));
    }
}

TEST_P(FTPClientE2ETest, LargeFileUpAndDownKeepsEveryByte)
{
    const QString source = local.path() + QStringLiteral("/big");
    test::writeRandomFile(source, 64 << 20, 29);
    std::atomic<uint64_t> lastUp{0};
    ftp->upload(source, remote + QStringLiteral("/big.bin"),
                [&](uint64_t done, std::optional<uint64_t> total) {
                    EXPECT_EQ(total, uint64_t(64 << 20));
                    lastUp = done;
                },
                {});
    EXPECT_EQ(lastUp, uint64_t(64 << 20));
    EXPECT_EQ(sha256(remote + QStringLiteral("/big.bin")), sha256(source));

    const QString copy = local.path() + QStringLiteral("/copy");
    std::atomic<uint64_t> lastDown{0};
    ftp->download(remote + QStringLiteral("/big.bin"), copy,
                  [&](uint64_t done, std::optional<uint64_t>) { lastDown = done; }, {});
    EXPECT_EQ(lastDown, uint64_t(64 << 20));
    EXPECT_EQ(sha256(copy), sha256(source));
    EXPECT_TRUE(partFiles(local.path()).isEmpty());
    EXPECT_TRUE(partFiles(remote).isEmpty());
}

TEST_P(FTPClientE2ETest, UploadsOverAFileAndCancelledOnesLeaveNoTemporaryFile)
{
    const QString target = remote + QStringLiteral("/cible");
    writeAll(local.path() + QStringLiteral("/v1"), "ancienne version\n");
    writeAll(local.path() + QStringLiteral("/v2"), "nouvelle version\n");
    ftp->upload(local.path() + QStringLiteral("/v1"), target, {});
    ftp->upload(local.path() + QStringLiteral("/v2"), target, {});
    EXPECT_EQ(readAll(target), "nouvelle version\n");
    EXPECT_TRUE(partFiles(remote).isEmpty());

    const QString big = local.path() + QStringLiteral("/big");
    test::writeRandomFile(big, 256 << 20, 7);
    std::stop_source stop;
    std::atomic<bool> started{false};
    // Cancelled as soon as the server holds the temporary file: curl's progress meter can be too
    // late on a fast loopback, where the whole file may arrive before its first report.
    std::thread watcher([&] {
        for (int i = 0; i < 60000 && !stop.stop_requested(); ++i) {
            if (!partFiles(remote).isEmpty()) {
                started = true;
                stop.request_stop();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_THROW(ftp->upload(big, target, {}, stop.get_token()), Cancelled);
    stop.request_stop();
    watcher.join();
    EXPECT_TRUE(started);
    EXPECT_EQ(readAll(target), "nouvelle version\n");
    // The temporary file is deleted in the background.
    for (int i = 0; i < 200 && !partFiles(remote).isEmpty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(partFiles(remote).isEmpty());
}

// A cancel that comes once every byte of an upload has gone is too late: the server's file is the
// new one (its rename under the real name completes), and the upload says so instead of "Annulé".
TEST_P(FTPClientE2ETest, ACancelAfterTheLastByteSaysTheFileIsAlreadyThere)
{
    struct Case {
        bool existing;
        const char* said;
    };
    const Case cases[] = {
        {true, "Déjà envoyé : le fichier a été remplacé"},
        {false, "Déjà envoyé : le fichier est sur le serveur"},
    };
    const QString source = local.path() + QStringLiteral("/nouveau");
    test::writeRandomFile(source, 3 << 20, 11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const QString target = remote + (c.existing ? QStringLiteral("/remplace") : QStringLiteral("/neuf"));
        if (c.existing) {
            writeAll(local.path() + QStringLiteral("/ancien"), "ancienne version\n");
            ftp->upload(local.path() + QStringLiteral("/ancien"), target, {});
        }
        std::stop_source stop;
        // Cancelled the moment the progress reports the whole file sent.
        const ProgressHandler cancelAtEnd = [&](uint64_t done, std::optional<uint64_t> total) {
            if (total && *total > 0 && done >= *total)
                stop.request_stop();
        };
        try {
            ftp->upload(source, target, cancelAtEnd, stop.get_token());
            ADD_FAILURE() << "the late cancel must be told";
        } catch (const SentBeforeCancel& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.said));
        } catch (const Cancelled&) {
            ADD_FAILURE() << "reported as cancelled, the server having the file";
        }
        EXPECT_TRUE(stop.stop_requested());
        EXPECT_EQ(sha256(target), sha256(source));
        for (int i = 0; i < 200 && !partFiles(remote).isEmpty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(partFiles(remote).isEmpty());
    }
}

// A folder holding a name FTP cannot carry (a line break in it) goes up all the same: that file
// alone is left out, named with the reason, and every other file arrives.
TEST_P(FTPClientE2ETest, AFolderUploadLeavesOutOnlyTheNameFtpCannotCarry)
{
    const QString lot = local.path() + QStringLiteral("/lot");
    QDir().mkpath(lot + QStringLiteral("/sous"));
    const QStringList carried{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("sous/c.txt"),
                              QStringLiteral("z.txt")};
    for (const QString& name : carried)
        writeAll(lot + QLatin1Char('/') + name, name.toUtf8());
    writeAll(lot + QStringLiteral("/m\nn.txt"), "saut de ligne");
    writeAll(lot + QStringLiteral("/sous/r\rs.txt"), "retour chariot");
    test::TransferCount count;
    try {
        ftp->uploadItems({lot}, remote, {}, {}, &count, {});
        ADD_FAILURE() << "the names that cannot go are told";
    } catch (const TreeLeftOut& e) {
        EXPECT_EQ(e.message().count(QStringLiteral("nom que FTP ne peut pas transmettre")), 2) << e.message().toStdString();
    }
    for (const QString& name : carried)
        EXPECT_EQ(readAll(remote + QStringLiteral("/lot/") + name), name.toUtf8()) << name.toStdString();
    EXPECT_EQ(count.finished, 4);
    EXPECT_EQ(QDir(remote + QStringLiteral("/lot")).entryList(QDir::Files).size(), 3);
}

TEST_P(FTPClientE2ETest, FailuresLeaveTheUsersFilesAlone)
{
    // A failed download keeps the local file as it was.
    const QString mine = local.path() + QStringLiteral("/mien.txt");
    writeAll(mine, "à garder\n");
    try {
        ftp->download(remote + QStringLiteral("/absent"), mine, [](uint64_t, std::optional<uint64_t>) {}, {});
        FAIL();
    } catch (const SFTPError& e) {
        EXPECT_TRUE(e.isStatus(2)) << e.message().toStdString();
    }
    EXPECT_EQ(readAll(mine), "à garder\n");
    EXPECT_TRUE(partFiles(local.path()).isEmpty());

    // createFile never empties a file.
    writeAll(local.path() + QStringLiteral("/c"), "contenu\n");
    ftp->upload(local.path() + QStringLiteral("/c"), remote + QStringLiteral("/existant"), {});
    try {
        ftp->createFile(remote + QStringLiteral("/existant"), {});
        FAIL();
    } catch (const SFTPError& e) {
        EXPECT_EQ(e.serverMessage(), QStringLiteral("existe déjà"));
    }
    EXPECT_EQ(readAll(remote + QStringLiteral("/existant")), "contenu\n");
    ftp->createFile(remote + QStringLiteral("/nouveau"), {});
    EXPECT_TRUE(QFileInfo::exists(remote + QStringLiteral("/nouveau")));
    EXPECT_EQ(QFileInfo(remote + QStringLiteral("/nouveau")).size(), 0);
}

TEST_P(FTPClientE2ETest, WrongPasswordIsRefusedOnceAndNeverShown)
{
    const QString wrong = QStringLiteral("pas-le-bon-%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    const auto failedLogins = [] { return VsftpdFixture::shared().log().count(QStringLiteral("FAIL LOGIN")); };
    const int before = failedLogins();
    try {
        FTPClient::connect(login(wrong), {});
        FAIL();
    } catch (const SFTPError& e) {
        EXPECT_EQ(e.serverMessage(), FTPClient::loginRefused());
        EXPECT_FALSE(e.message().contains(wrong));
    }
    for (int i = 0; i < 40 && failedLogins() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(failedLogins(), before + 1) << "tried once";
}

TEST_P(FTPClientE2ETest, UntrustedCertificate)
{
    if (!GetParam())
        GTEST_SKIP() << "FTPS only";
    qunsetenv("CURL_CA_BUNDLE"); // the system's authorities do not know the test certificate
    try {
        FTPClient::connect(login(), {});
        FAIL();
    } catch (const SFTPError& e) {
        // Said of the certificate, not of the server refusing anything.
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Connexion FTP fermée : le serveur utilise un certificat inconnu ou "
                                                          "auto-signé, qu'aucune autorité connue de cet ordinateur n'a signé.")))
            << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("\nDétails : curl: (60) "))) << e.message().toStdString();
        EXPECT_FALSE(e.message().contains(QStringLiteral("non accepté par le serveur"))) << e.message().toStdString();
    }
}

// The tree walks over FTP as over SFTP: non-ASCII names, an empty folder, a 3 MiB file, links left
// out on the way up, links on the server removed with the tree.
TEST_P(FTPClientE2ETest, WholeTreeUpDownAndDeleted)
{
    QTemporaryDir back;
    const QString tree = local.path() + QStringLiteral("/arbre été");
    QDir().mkpath(tree + QStringLiteral("/vide"));
    QDir().mkpath(tree + QStringLiteral("/données/niveau 2"));
    QByteArray big(3 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 7919) >> 5);
    writeAll(tree + QStringLiteral("/données/gros fichier.bin"), big);
    writeAll(tree + QStringLiteral("/données/niveau 2/ß.txt"), "petit");
    ASSERT_TRUE(QFile::link(tree + QStringLiteral("/données"), tree + QStringLiteral("/lien vers dossier")));
    ASSERT_TRUE(QFile::link(tree + QStringLiteral("/nulle part"), tree + QStringLiteral("/lien cassé")));

    test::TransferCount up, down;
    ftp->uploadItems({tree}, remote, [](const UploadConflict&, std::stop_token) { return UploadConflictChoice::cancel; },
                     {}, &up, {});
    const QString there = remote + QStringLiteral("/arbre été");
    EXPECT_EQ(sha256(there + QStringLiteral("/données/gros fichier.bin")), sha256(tree + QStringLiteral("/données/gros fichier.bin")));
    EXPECT_EQ(readAll(there + QStringLiteral("/données/niveau 2/ß.txt")), QByteArray("petit"));
    EXPECT_TRUE(QFileInfo(there + QStringLiteral("/vide")).isDir());
    EXPECT_FALSE(QFileInfo::exists(there + QStringLiteral("/lien vers dossier")));
    EXPECT_EQ(up.finished, 2);
    EXPECT_TRUE(partFiles(there + QStringLiteral("/données")).isEmpty());

    const std::vector<SFTPEntry> top = ftp->list(remote, {});
    ASSERT_EQ(top.size(), 1u);
    ftp->downloadItems(top, remote, back.path(), {}, &down, {});
    const QString fetched = back.path() + QStringLiteral("/arbre été");
    EXPECT_EQ(sha256(fetched + QStringLiteral("/données/gros fichier.bin")), sha256(tree + QStringLiteral("/données/gros fichier.bin")));
    EXPECT_EQ(readAll(fetched + QStringLiteral("/données/niveau 2/ß.txt")), QByteArray("petit"));
    EXPECT_TRUE(QFileInfo(fetched + QStringLiteral("/vide")).isDir());
    EXPECT_EQ(down.finished, 2);

    ASSERT_TRUE(QFile::link(there + QStringLiteral("/vide"), there + QStringLiteral("/lien")));
    ASSERT_TRUE(QFile::link(there + QStringLiteral("/rien"), there + QStringLiteral("/cassé")));
    ftp->deleteItems(ftp->list(remote, {}), remote, {});
    EXPECT_TRUE(QDir(remote).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

// Replacing a file keeps its mode, however the server's umask would set a new file's.
TEST_P(FTPClientE2ETest, ReplacedFilesKeepTheirMode)
{
    writeAll(local.path() + QStringLiteral("/v1"), "un");
    writeAll(local.path() + QStringLiteral("/v2"), "deux");
    for (const uint32_t mode : {0600u, 0640u, 0755u}) {
        const QString target = remote + QStringLiteral("/mode-") + QString::number(mode, 8);
        ftp->upload(local.path() + QStringLiteral("/v1"), target, {});
        ftp->setPermissions(target, mode, {});
        ftp->upload(local.path() + QStringLiteral("/v2"), target, {});
        EXPECT_EQ(readAll(target), "deux");
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << QString::number(mode, 8).toStdString();
    }
    EXPECT_TRUE(partFiles(remote).isEmpty());
}

// A tree download takes the sizes from the folder listings: one listing per folder, not one
// per file.
TEST_P(FTPClientE2ETest, TreeDownloadListsEachFolderOnce)
{
    // curl behind a wrapper that notes each run's arguments.
    const QString runs = local.path() + QStringLiteral("/runs.log");
    const QString wrapper = local.path() + QStringLiteral("/curl");
    writeAll(wrapper, QByteArray("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '") + QFile::encodeName(runs)
                          + "'\nexec /usr/bin/curl \"$@\"\n");
    ASSERT_EQ(::chmod(QFile::encodeName(wrapper).constData(), 0755), 0);
    FTPClient::Options options;
    options.curl = wrapper;
    auto counted = FTPClient::connect(login(), {}, options);

    writeAll(local.path() + QStringLiteral("/f"), "contenu");
    counted->makeDirectory(remote + QStringLiteral("/lot"), {});
    for (int i = 0; i < 6; ++i)
        counted->upload(local.path() + QStringLiteral("/f"), remote + QStringLiteral("/lot/f%1").arg(i), {});
    const std::vector<SFTPEntry> top = counted->list(remote, {});
    QFile::remove(runs);
    QTemporaryDir back;
    std::atomic<uint64_t> bytes{0};
    counted->downloadItems(top, remote, back.path(), [&](uint64_t step) { bytes += step; }, nullptr, {});
    EXPECT_EQ(readAll(back.path() + QStringLiteral("/lot/f5")), "contenu");
    EXPECT_EQ(bytes, 6u * 7u);
    const QList<QByteArray> lines = readAll(runs).split('\n');
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const QByteArray& l) { return l.contains("LIST"); }), 1);
}

// The small files of a folder come in one run; one of them failing mid-way ends the download with
// that file's error, keeps those before it and leaves no temporary file.
TEST_P(FTPClientE2ETest, TreeDownloadFailingMidBatchKeepsTheFilesBefore)
{
    const QString lot = remote + QStringLiteral("/lot");
    // curl behind a wrapper that notes each run and takes "b" away once the folder has been listed.
    const QString runs = local.path() + QStringLiteral("/runs.log");
    const QString wrapper = local.path() + QStringLiteral("/curl");
    writeAll(wrapper, QByteArray("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '") + QFile::encodeName(runs)
                          + "'\ncase \"$*\" in *\" -o \"*) rm -f '" + QFile::encodeName(lot) + "/b' ;; esac\n"
                          + "exec /usr/bin/curl \"$@\"\n");
    ASSERT_EQ(::chmod(QFile::encodeName(wrapper).constData(), 0755), 0);
    ASSERT_EQ(makeLot(), lot);
    FTPClient::Options options;
    options.curl = wrapper;
    auto wrapped = FTPClient::connect(login(), {}, options);
    const std::vector<SFTPEntry> top = wrapped->list(remote, {});
    QFile::remove(runs);

    QTemporaryDir back;
    expectBatchEndsOnB(*wrapped, top, lot, back.path(),
                       [](const SFTPError& e) { EXPECT_TRUE(e.isStatus(2)) << e.message().toStdString(); });
    const QList<QByteArray> lines = readAll(runs).split('\n');
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const QByteArray& l) { return l.contains(" -o "); }), 1);
}

// The same on the client's own kept connection: a file the server cannot read ends the batch on
// its path, those before it stay, and the connection then serves the next listing and download.
TEST_P(FTPClientE2ETest, UnreadableFileMidBatchOnAKeptConnection)
{
    const QString lot = makeLot();
    ASSERT_EQ(::chmod(QFile::encodeName(lot + QStringLiteral("/b")).constData(), 0), 0);
    const std::vector<SFTPEntry> top = ftp->list(remote, {});

    QTemporaryDir back;
    expectBatchEndsOnB(*ftp, top, lot, back.path(), [](const SFTPError& e) {
        EXPECT_EQ(e.kind(), SFTPError::Kind::status) << e.message().toStdString();
    });

    ASSERT_EQ(::chmod(QFile::encodeName(lot + QStringLiteral("/b")).constData(), 0644), 0);
    EXPECT_EQ(ftp->list(lot, {}).size(), 3u);
    QTemporaryDir again;
    ftp->downloadItems(top, remote, again.path(), {}, nullptr, {});
    for (const char* name : {"a", "b", "c"})
        EXPECT_EQ(readAll(again.path() + QStringLiteral("/lot/") + QLatin1String(name)), "contenu");
}

// close() ends a transfer under way on a kept connection at once; the client starts nothing more.
TEST_P(FTPClientE2ETest, CloseEndsATransferUnderWay)
{
    const QString big = remote + QStringLiteral("/big.bin");
    test::writeRandomFile(local.path() + QStringLiteral("/big"), 256 << 20, 3);
    ftp->upload(local.path() + QStringLiteral("/big"), big, {});
    const QString into = local.path() + QStringLiteral("/down");
    QDir().mkpath(into);
    std::atomic<bool> started{false};
    std::thread closer([&] {
        for (int i = 0; i < 60000 && !started; ++i) {
            if (!partFiles(into).isEmpty()) {
                started = true;
                ftp->close();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    try {
        ftp->download(big, into + QStringLiteral("/copy"), {}, {});
        ADD_FAILURE() << "the download must end with the client";
    } catch (const SFTPError& e) {
        EXPECT_EQ(e.kind(), SFTPError::Kind::closed) << e.message().toStdString();
    }
    started = true;
    closer.join();
    EXPECT_TRUE(partFiles(into).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(into + QStringLiteral("/copy")));
    EXPECT_THROW(ftp->list(remote, {}), SFTPError);
}

// Dot-files are part of the tree: listed, asked about before an upload replaces one, downloaded
// with their folder, and deleted with it.
TEST_P(FTPClientE2ETest, HiddenFilesAreListedDownloadedAndDeleted)
{
    // Made through the server, so that its account owns them.
    const QString tree = remote + QStringLiteral("/site");
    ftp->makeDirectory(tree, {});
    ftp->makeDirectory(tree + QStringLiteral("/.git"), {});
    const QString staged = local.path() + QStringLiteral("/staged");
    for (const auto& [name, text] : {std::pair{".env", "SECRET=1\n"}, {".git/HEAD", "ref\n"}, {"index.html", "<p>\n"}}) {
        writeAll(staged, text);
        ftp->upload(staged, tree + QLatin1Char('/') + QLatin1String(name), {});
    }

    QStringList names;
    for (const SFTPEntry& e : ftp->list(tree, {}))
        names << e.name;
    names.sort();
    EXPECT_EQ(names, (QStringList{".env", ".git", "index.html"}));
    EXPECT_EQ(ftp->stat(tree + QStringLiteral("/.env"), {}).size, 9u);

    // An upload over the hidden file asks first.
    writeAll(local.path() + QStringLiteral("/.env"), "SECRET=2\n");
    std::vector<UploadConflict> asked;
    ftp->uploadItems({local.path() + QStringLiteral("/.env")}, tree,
                     [&](const UploadConflict& c, std::stop_token) {
                         asked.push_back(c);
                         return UploadConflictChoice::keepBoth;
                     },
                     {}, nullptr, {});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].name, QStringLiteral(".env"));
    EXPECT_EQ(readAll(tree + QStringLiteral("/.env")), "SECRET=1\n");
    EXPECT_EQ(readAll(tree + QStringLiteral("/.env (1)")), "SECRET=2\n");

    test::TransferCount down;
    QTemporaryDir back;
    const std::vector<SFTPEntry> top = ftp->list(remote, {});
    ftp->downloadItems(top, remote, back.path(), {}, &down, {});
    EXPECT_EQ(readAll(back.path() + QStringLiteral("/site/.env")), "SECRET=1\n");
    EXPECT_EQ(readAll(back.path() + QStringLiteral("/site/.git/HEAD")), "ref\n");
    EXPECT_EQ(down.finished, 4);
    EXPECT_EQ(down.planned, 4);

    ftp->deleteItems(top, remote, {});
    EXPECT_FALSE(QFileInfo::exists(tree));
}

INSTANTIATE_TEST_SUITE_P(PlainAndTLS, FTPClientE2ETest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FTPS" : "FTP"; });

// A server that refuses SITE CHMOD (chmod_enable=NO, as anonymous and many hosted servers run):
// a replace goes on by itself when the new content's listed mode already is the old file's, and
// otherwise only on the user's yes, asked once; without it the old file stays as it was.
TEST(FTPClientNoChmodE2E, ReplaceAsksOnlyWhenTheModeWouldChange)
{
    VsftpdFixture server;
    server.chmodEnabled = false;
    if (!server.start())
        GTEST_SKIP() << server.error().toStdString();
    FTPClient::Login login = loginTo(server);
    auto ftp = FTPClient::connect(login.copy(), {});
    const QString remote = server.home() + QStringLiteral("/nochmod-") + QUuid::createUuid().toString(QUuid::Id128).left(10);
    ftp->makeDirectory(remote, {});
    QTemporaryDir local;
    writeAll(local.path() + QStringLiteral("/new"), "nouveau");

    struct Case {
        const char* name;
        mode_t oldMode;
        std::optional<bool> answer; // none: nobody to ask
        bool replaced;
        bool asked;
    };
    const Case cases[] = {
        {"même mode que le nouveau contenu (644) : remplacé sans question", 0644, false, true, false},
        {"600 deviendrait 644, l'utilisateur accepte", 0600, true, true, true},
        {"600 deviendrait 644, l'utilisateur refuse", 0600, false, false, true},
        {"600 deviendrait 644, personne à qui le demander", 0600, std::nullopt, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = remote + QStringLiteral("/fichier-%1.conf").arg(++n);
        writeAll(path, "ancien");
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.oldMode), 0);
        QList<ModeChange> asked;
        if (c.answer)
            ftp->setModeChangeQuestion([&asked, answer = *c.answer](const ModeChange& change, std::stop_token) {
                asked << change;
                return answer;
            });
        else
            ftp->setModeChangeQuestion({});
        bool failed = false;
        try {
            ftp->upload(local.path() + QStringLiteral("/new"), path, {});
        } catch (const SFTPError& e) {
            failed = true;
            EXPECT_EQ(e.serverMessage(), QStringLiteral("le serveur refuse de donner au nouveau contenu les droits du "
                                                        "fichier remplacé ; le fichier n'a pas été remplacé"));
        }
        EXPECT_EQ(failed, !c.replaced);
        EXPECT_EQ(readAll(path), c.replaced ? QByteArray("nouveau") : QByteArray("ancien"));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.replaced ? 0644u : uint32_t(c.oldMode));
        ASSERT_EQ(asked.size(), c.asked ? 1 : 0);
        if (c.asked) {
            EXPECT_EQ(asked[0].path, path);
            EXPECT_EQ(asked[0].oldMode, 0600u);
            EXPECT_EQ(asked[0].newMode, std::optional<uint32_t>(0644));
        }
        // The new content's temporary file goes (in the background after a refusal).
        for (int i = 0; i < 200 && !partFiles(remote).isEmpty(); ++i)
            QThread::msleep(20);
        EXPECT_TRUE(partFiles(remote).isEmpty()) << partFiles(remote).join(' ').toStdString();
        EXPECT_FALSE(QFile::exists(path + QStringLiteral(".old")));
    }
    QDir(remote).removeRecursively();
}

// A kept connection that the server has ended meanwhile (its idle time-out) is not the user's
// problem: the next operation logs in afresh.
TEST(FTPClientKeptConnectionE2E, SessionEndedByTheServerWhileIdle)
{
    VsftpdFixture server;
    server.idleSessionSeconds = 1;
    if (!server.start())
        GTEST_SKIP() << server.error().toStdString();
    FTPClient::Login login = loginTo(server);
    auto ftp = FTPClient::connect(login.copy(), {});
    const QString remote = server.home() + QStringLiteral("/kept-") + QUuid::createUuid().toString(QUuid::Id128).left(10);
    ftp->makeDirectory(remote, {});
    QTemporaryDir local;
    writeAll(local.path() + QStringLiteral("/f"), "contenu");
    // Past the server's time-out each time: it has said "421 Timeout." and closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ftp->upload(local.path() + QStringLiteral("/f"), remote + QStringLiteral("/f"), {});
    EXPECT_EQ(readAll(remote + QStringLiteral("/f")), "contenu");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(ftp->list(remote, {}).size(), 1u);
    QDir(remote).removeRecursively();
}

namespace {

// A folder of `count` small files in three subfolders and one file too large for a batch, each
// file's content naming `version`.
void writeTree(const QString& root, int count, const QByteArray& version)
{
    for (int i = 0; i < count; ++i) {
        const QString folder = root + QStringLiteral("/sous-%1").arg(i % 3);
        QDir().mkpath(folder);
        writeAll(folder + QStringLiteral("/f%1.txt").arg(i), version + ' ' + QByteArray::number(i));
    }
    writeAll(root + QStringLiteral("/gros.bin"), QByteArray(int(RemoteFileClient::batchedFileBytes) + 4096, version[0]));
}

// Whether `root` holds what writeTree wrote for `version`; the first difference otherwise.
QString treeDiffers(const QString& root, int count, const QByteArray& version)
{
    for (int i = 0; i < count; ++i) {
        const QString path = root + QStringLiteral("/sous-%1/f%2.txt").arg(i % 3).arg(i);
        if (readAll(path) != version + ' ' + QByteArray::number(i))
            return path;
    }
    if (readAll(root + QStringLiteral("/gros.bin")) != QByteArray(int(RemoteFileClient::batchedFileBytes) + 4096, version[0]))
        return root + QStringLiteral("/gros.bin");
    return {};
}

int filesUnder(const QString& root)
{
    int count = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

} // namespace

// A server that takes one or two connections from an address: folders go up and down, and over
// themselves again with each conflict choice, on the connections the server allows.
TEST(FTPClientConnectionLimitE2E, FoldersGoUpAndDownOnTheConnectionsTheServerAllows)
{
    constexpr int count = 60;
    for (const int perAddress : {1, 2}) {
        SCOPED_TRACE(perAddress);
        VsftpdFixture server;
        server.connectionsPerAddress = perAddress;
        if (!server.start())
            GTEST_SKIP() << server.error().toStdString();
        auto ftp = FTPClient::connect(loginTo(server), {});
        const QString remote = server.home() + QStringLiteral("/limite-") + QUuid::createUuid().toString(QUuid::Id128).left(10);
        ftp->makeDirectory(remote, {});
        QTemporaryDir local, back;
        const QString tree = local.path() + QStringLiteral("/dossier");
        const QString there = remote + QStringLiteral("/dossier");
        const QString fetched = back.path() + QStringLiteral("/dossier");
        const auto answer = [](UploadConflictChoice choice) {
            return [choice](const UploadConflict&, std::stop_token) { return choice; };
        };
        try {
            writeTree(tree, count, "v1");
            ftp->uploadItems({tree}, remote, answer(UploadConflictChoice::cancel), {}, nullptr, {});
            EXPECT_EQ(treeDiffers(there, count, "v1"), QString());

            writeTree(tree, count, "v2");
            ftp->uploadItems({tree}, remote, answer(UploadConflictChoice::replace), {}, nullptr, {});
            EXPECT_EQ(treeDiffers(there, count, "v2"), QString());
            ftp->uploadItems({tree}, remote, answer(UploadConflictChoice::keepBoth), {}, nullptr, {});
            EXPECT_EQ(treeDiffers(there, count, "v2"), QString());
            EXPECT_EQ(filesUnder(remote), 2 * (count + 1));

            std::vector<SFTPEntry> top;
            for (const SFTPEntry& entry : ftp->list(remote, {}))
                if (entry.name == QLatin1String("dossier"))
                    top.push_back(entry);
            ASSERT_EQ(top.size(), 1u);
            ftp->downloadItems(top, remote, back.path(), {}, nullptr, {}, answer(UploadConflictChoice::cancel));
            EXPECT_EQ(treeDiffers(fetched, count, "v2"), QString());

            writeTree(fetched, count, "v1");
            ftp->downloadItems(top, remote, back.path(), {}, nullptr, {}, answer(UploadConflictChoice::replace));
            EXPECT_EQ(treeDiffers(fetched, count, "v2"), QString());
            ftp->downloadItems(top, remote, back.path(), {}, nullptr, {}, answer(UploadConflictChoice::keepBoth));
            EXPECT_EQ(treeDiffers(fetched, count, "v2"), QString());
            // Folders merge; every file of the server's folder (its own numbered copies too) is
            // there twice.
            EXPECT_EQ(filesUnder(back.path()), 2 * filesUnder(there));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        if (perAddress == 1) {
            EXPECT_EQ(ftp->parallelTransfers(), 1);
        }
        ftp.reset();
        QDir(remote).removeRecursively();
    }
}

// When the server takes no connection at all (another program holds its only place), the client
// says the server limits connections, after one more try rather than three.
TEST(FTPClientConnectionLimitE2E, NoPlaceLeftIsSaidPlainly)
{
    VsftpdFixture server;
    server.connectionsPerAddress = 1;
    if (!server.start())
        GTEST_SKIP() << server.error().toStdString();
    // The fixture's own check that the server listens may still count for a moment.
    int holder = -1;
    QByteArray greeting;
    for (int attempt = 0; attempt < 50 && !greeting.startsWith("220"); ++attempt) {
        if (holder >= 0) {
            ::close(holder);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(server.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        pollfd readable{holder, POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, 10000), 1) << "the server's greeting";
        char reply[128] = {};
        ASSERT_GT(::read(holder, reply, sizeof reply - 1), 0);
        greeting = reply;
    }
    ASSERT_TRUE(greeting.startsWith("220")) << greeting.constData();

    std::atomic<int> waits{0};
    FTPClient::Options options;
    options.wait = [&](double, std::stop_token) { ++waits; };
    try {
        FTPClient::connect(loginTo(server), {}, options);
        FAIL() << "the server has no place left";
    } catch (const SFTPError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("limite le nombre de connexions"))) << e.message().toStdString();
    }
    EXPECT_LE(waits.load(), 1);

    // Once the place is free, the same client settings get through.
    ::close(holder);
    bool connected = false;
    for (int attempt = 0; attempt < 50 && !connected; ++attempt) {
        try {
            FTPClient::connect(loginTo(server), {});
            connected = true;
        } catch (const SFTPError&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_TRUE(connected);
}

// A firewall between the client and the server's passive ports: the connection answers, the data
// channel does not. Every listing and transfer names the data channel and its port, never the
// control port; with the channel open again the same client goes on.
TEST(FTPClientDataChannelE2E, ABlockedDataChannelIsNamedWithItsPort)
{
    for (const auto mode : {test::FtpDataDetour::Mode::blackHole, test::FtpDataDetour::Mode::refused}) {
        SCOPED_TRACE(mode == test::FtpDataDetour::Mode::blackHole ? "black hole" : "refused");
        VsftpdFixture server;
        server.dataAcceptSeconds = 1;
        if (!server.start())
            GTEST_SKIP() << server.error().toStdString();
        test::FtpDataDetour detour;
        ASSERT_TRUE(detour.start(server.port(), mode));
        FTPClient::Login login = loginTo(server);
        login.port = detour.port();
        FTPClient::Options options;
        options.wait = [](double, std::stop_token stop) { Cancelled::check(stop); };
        auto ftp = FTPClient::connect(login.copy(), {}, options);
        const QString remote = server.home() + QStringLiteral("/data-") + QUuid::createUuid().toString(QUuid::Id128).left(10);
        ftp->makeDirectory(remote, {}); // a command: no data connection
        QTemporaryDir local;
        writeAll(remote + QStringLiteral("/f"), "contenu");
        const QString expected = QStringLiteral("canal de données (port %1) est bloqué").arg(detour.detourPort());
        const std::function<void()> operations[] = {
            [&] { ftp->list(remote, {}); },
            [&] { ftp->download(remote + QStringLiteral("/f"), local.path() + QStringLiteral("/f"), ProgressHandler{}, {}); },
        };
        for (const auto& operation : operations) {
            try {
                operation();
                ADD_FAILURE() << "the data channel is blocked";
            } catch (const SFTPError& e) {
                EXPECT_TRUE(e.message().contains(expected)) << e.message().toStdString();
                EXPECT_TRUE(e.message().contains(QStringLiteral("pare-feu"))) << e.message().toStdString();
                EXPECT_FALSE(e.message().contains(QStringLiteral("le port est-il bon"))) << e.message().toStdString();
            }
        }
        detour.setMode(test::FtpDataDetour::Mode::pass);
        EXPECT_EQ(ftp->list(remote, {}).size(), 1u);
        QDir(remote).removeRecursively();
    }
}

// A folder sent onto a disk that fills up goes on past the first file the server cannot write:
// every file either arrives whole or is named on its own line with the reason, vsftpd's answer
// given once under it, and no temporary file stays.
TEST(FTPClientFullDiskE2E, AFolderUploadNamesEveryFileTheServerCouldNotWrite)
{
    VsftpdFixture& server = VsftpdFixture::shared();
    if (!server.running())
        GTEST_SKIP() << server.error().toStdString();
    test::SmallDisk disk;
    if (!disk.mount(server.home() + QStringLiteral("/plein-") + QUuid::createUuid().toString(QUuid::Id128).left(10), 256))
        GTEST_SKIP() << disk.error().toStdString();
    auto ftp = FTPClient::connect(loginTo(server), {});
    QTemporaryDir local;
    const QString lot = local.path() + QStringLiteral("/lot");
    QDir().mkpath(lot);
    QStringList names;
    for (int i = 0; i < 5; ++i) {
        names << QStringLiteral("f%1.bin").arg(i);
        test::writeRandomFile(lot + QLatin1Char('/') + names.back(), 100 << 10, uint32_t(11 + i));
    }
    test::TransferCount count;
    QString message;
    try {
        ftp->uploadItems({lot}, disk.path(), {}, {}, &count, {});
        ADD_FAILURE() << "the disk is full";
    } catch (const Error& e) {
        message = e.message();
    }
    int missing = 0;
    for (const QString& name : names) {
        const QString there = disk.path() + QStringLiteral("/lot/") + name;
        if (QFileInfo::exists(there)) {
            EXPECT_EQ(sha256(there), sha256(lot + QLatin1Char('/') + name)) << name.toStdString();
            EXPECT_FALSE(message.contains(name)) << name.toStdString() << " arrived";
        } else {
            ++missing;
            const QString line = there + QStringLiteral(" : le serveur n'a pas pu écrire « ") + name
                                 + QStringLiteral(" » : son disque est probablement plein");
            EXPECT_EQ(message.split(QLatin1Char('\n')).count(line), 1) << name.toStdString() << "\n" << message.toStdString();
        }
    }
    EXPECT_GE(missing, 3);
    EXPECT_EQ(count.finished, 5 - missing);
    EXPECT_TRUE(message.startsWith(QStringLiteral("%1 fichiers n'ont pas pu être envoyés :\n").arg(missing)))
        << message.toStdString();
    EXPECT_EQ(message.count(QStringLiteral("Détails : 451")), 1) << message.toStdString();
    for (int i = 0; i < 200 && !partFiles(disk.path() + QStringLiteral("/lot")).isEmpty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(partFiles(disk.path() + QStringLiteral("/lot")).isEmpty());
}

// A server whose disk is full takes the upload's bytes and says it could not write them: the
// failure names the file and the likely cause, never a cut connection; the old file stays.
TEST(FTPClientFullDiskE2E, AFullServerDiskIsNamedWithTheFile)
{
    VsftpdFixture& server = VsftpdFixture::shared();
    if (!server.running())
        GTEST_SKIP() << server.error().toStdString();
    test::SmallDisk disk;
    if (!disk.mount(server.home() + QStringLiteral("/plein-") + QUuid::createUuid().toString(QUuid::Id128).left(10), 256))
        GTEST_SKIP() << disk.error().toStdString();
    auto ftp = FTPClient::connect(loginTo(server), {});
    QTemporaryDir local;
    writeAll(disk.path() + QStringLiteral("/gros.bin"), "ancien");
    for (const int size : {600 << 10, 8 << 20}) {
        SCOPED_TRACE(size);
        test::writeRandomFile(local.path() + QStringLiteral("/gros.bin"), size, 3);
        try {
            ftp->upload(local.path() + QStringLiteral("/gros.bin"), disk.path() + QStringLiteral("/gros.bin"), {});
            ADD_FAILURE() << "the disk is full";
        } catch (const SFTPError& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("le serveur n'a pas pu écrire « gros.bin »")))
                << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("plein"))) << e.message().toStdString();
            EXPECT_FALSE(e.message().contains(QStringLiteral("coupée"))) << e.message().toStdString();
        }
        EXPECT_EQ(readAll(disk.path() + QStringLiteral("/gros.bin")), "ancien");
        for (int i = 0; i < 200 && !partFiles(disk.path()).isEmpty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(partFiles(disk.path()).isEmpty());
    }
}
