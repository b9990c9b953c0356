// The S3 client against s3rver on loopback, with /usr/bin/aws reading back what the client wrote.

#include "s3/S3Client.h"

#include "peers/FakeHttpServer.h"
#include "peers/SystemFigures.h"
#include "peers/S3rverFixture.h"
#include "peers/TestData.h"
#include "s3/S3Transport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

using namespace kol;
using namespace kol::test;

namespace {

// Owned by the suite: filled in SetUpTestSuite and released in TearDownTestSuite. server()
// dereferences it unchecked, so it may be called only between the two.
std::unique_ptr<S3rverFixture> shared;

S3rverFixture& server()
{
    return *shared;
}

// Path addressing is needed here because the peer is reached by IP address, where a bucket can't
// be put in front of the host name.
S3Client::Configuration configuration(const S3rverFixture& peer, const QString& startPath, bool secure = false)
{
    S3Client::Configuration configuration;
    configuration.endpoint = S3Endpoint{"127.0.0.1", peer.port(), secure, S3Addressing::path};
    configuration.region = "us-east-1";
    configuration.credentials = S3Credentials{S3rverFixture::accessKey(), SecretText(S3rverFixture::secretKey())};
    configuration.startPath = startPath;
    return configuration;
}

std::unique_ptr<S3Client> connect(const QString& startPath = "/")
{
    return S3Client::connect(configuration(server(), startPath), {});
}

// The file is fed to the hash as a device, so large files are not loaded whole. A file that can't
// be opened gives the digest of no bytes.
QByteArray fileSha256(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (file.open(QIODevice::ReadOnly))
        hash.addData(&file);
    return hash.result().toHex();
}

// Reads the keys through aws, independently of the client under test. The output is split at white
// space, so keys that contain blanks would come back in pieces.
QStringList awsKeys(const QString& bucket, const QString& prefix)
{
    QByteArray output;
    EXPECT_EQ(server().runAws({"s3api", "list-objects-v2", "--bucket", bucket, "--prefix", prefix, "--query",
                               "Contents[].Key", "--output", "text"},
                              &output),
              0);
    QStringList keys = QString::fromUtf8(output).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    keys.removeAll("None");
    return keys;
}

// 2,500 objects under `prefix`, written by aws from a local folder.
void fillFolder(const QString& bucket, const QString& prefix, int count)
{
    QTemporaryDir folder;
    for (int i = 0; i < count; ++i) {
        // Numbers are padded to five digits, so 42 becomes k00042 and holds the two bytes "42";
        // the listing test relies on that size. The file closes at the end of each turn, before
        // aws reads the folder.
        QFile file(folder.filePath(QStringLiteral("k%1").arg(i, 5, 10, QChar('0'))));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(i));
    }
    ASSERT_EQ(server().runAws({"s3", "cp", "--recursive", "--quiet", folder.path(), "s3://" + bucket + "/" + prefix}), 0);
}

} // namespace

// One s3rver for the whole program.
class S3ClientE2E : public ::testing::Test {
public:
    // The tests share this server and its contents, so each one works in a bucket of its own.
    static void SetUpTestSuite()
    {
        shared = std::make_unique<S3rverFixture>();
        if (!shared->start())
            ADD_FAILURE() << shared->error().toStdString();
    }
    static void TearDownTestSuite() { shared.reset(); }
};

TEST_F(S3ClientE2E, ConnectsAtRootAndAtABucket)
{
    auto root = connect("/");
    // A folder made directly under the root is a bucket.
    root->makeDirectory("/connexion", {});
    auto bucket = connect("/connexion");
    EXPECT_EQ(bucket->realPath(".", {}), "/connexion");
    bool listed = false;
    for (const SFTPEntry& entry : root->list("/", {}))
        listed |= entry.name == "connexion" && entry.attributes.isDirectory();
    EXPECT_TRUE(listed);
    EXPECT_TRUE(root->stat("/connexion", {}).isDirectory());
    // Written out instead of EXPECT_THROW because the error's status is checked too, not merely
    // that something was thrown.
    try {
        connect("/absent-bucket");
        FAIL() << "a missing bucket connected";
    } catch (const SFTPError& error) {
        EXPECT_TRUE(error.isStatus(2));
    }

    // Unknown keys: the bucket check answers 403 without a body, which still opens the bucket;
    // the listing then reads the server's refusal.
    S3Client::Configuration wrong = configuration(server(), "/connexion");
    wrong.credentials.accessKey = "INCONNU";
    // Stands outside the try block: connecting with the unknown key has to succeed, and an
    // exception here fails the test.
    auto refused = S3Client::connect(std::move(wrong), {});
    try {
        refused->list("/connexion", {});
        FAIL() << "unknown keys listed a bucket";
    } catch (const SFTPError& error) {
        // Only the start of the message is compared, which leaves room for further text after it.
        EXPECT_TRUE(error.serverMessage().startsWith(S3Client::loginRefused())) << error.message().toStdString();
    }
}

TEST_F(S3ClientE2E, ListsFolderPagesAndObjects)
{
    auto client = connect();
    client->makeDirectory("/pages", {});
    // S3 returns at most 1,000 keys per page, so this folder takes several pages and the client
    // has to follow the continuation.
    fillFolder("pages", "many/", 2500);
    client->makeDirectory("/pages/many/vide", {});
    client->createFile("/pages/many/seul.txt", {});
    const std::vector<SFTPEntry> entries = client->list("/pages/many", {});
    // 2,500 files, the folder vide and the file seul.txt. An entry lost or repeated at a page
    // border would change the total.
    EXPECT_EQ(entries.size(), 2502u);
    int folders = 0;
    for (const SFTPEntry& entry : entries)
        folders += entry.attributes.isDirectory();
    // Just vide: the listed folder must not appear as an entry of itself.
    EXPECT_EQ(folders, 1);
    const SFTPAttributes one = client->stat("/pages/many/k00042", {});
    EXPECT_EQ(one.size, 2u);
    EXPECT_TRUE(one.mtime.has_value());
    // Nothing created a marker for many itself; it counts as a folder because keys exist beneath
    // it.
    EXPECT_TRUE(client->stat("/pages/many", {}).isDirectory());
    // Creating over an existing name must fail and not empty the object.
    EXPECT_THROW(client->createFile("/pages/many/seul.txt", {}), SFTPError);
}

TEST_F(S3ClientE2E, MultipartUploadIsReadBackWhole)
{
    auto client = connect();
    client->makeDirectory("/gros", {});
    QTemporaryDir folder;
    const QString local = folder.filePath("cent.bin");
    writeRandomFile(local, 100 * 1024 * 1024, 11);
    // Keeps the latest progress figure, which has to end at exactly the file's size: a part
    // counted twice or left out would show.
    uint64_t last = 0;
    client->upload(local, "/gros/cent.bin", [&](uint64_t done, std::optional<uint64_t>) { last = done; }, {});
    EXPECT_EQ(last, 100u * 1024 * 1024);

    // (s3rver gives a joined object a plain MD5 ETag, so the part count shows only in the
    // scriptable server's tests.)
    QByteArray head;
    ASSERT_EQ(server().runAws({"s3api", "head-object", "--bucket", "gros", "--key", "cent.bin"}, &head), 0);
    EXPECT_EQ(QJsonDocument::fromJson(head).object().value("ContentLength").toInteger(), 100 * 1024 * 1024);

    const QString back = folder.filePath("back.bin");
    ASSERT_EQ(server().runAws({"s3", "cp", "--quiet", "s3://gros/cent.bin", back}), 0);
    EXPECT_EQ(fileSha256(back), fileSha256(local));

    // And our own download of it, into a file that was there before.
    const QString ours = folder.filePath("ours.bin");
    // The old file is 10 bytes of other data, so the download has to replace it, not append to it
    // or refuse.
    writeRandomFile(ours, 10, 1);
    client->download("/gros/cent.bin", ours, {}, {});
    EXPECT_EQ(fileSha256(ours), fileSha256(local));
    // A download that fails must leave the earlier local file as it was, which the digest below
    // confirms.
    EXPECT_THROW(client->download("/gros/absent.bin", ours, {}, {}), SFTPError);
    EXPECT_EQ(fileSha256(ours), fileSha256(local));
}

// The body goes to the disk as it arrives: an object four times the allowed growth comes down
// whole while the process's resident memory grows by less than 128 MiB, even when the side that
// writes is much slower than the network (here its progress reports take their time, as writes
// to a slow disk would): the server is then held back instead of the object piling up in memory.
TEST_F(S3ClientE2E, LargeDownloadKeepsMemoryBounded)
{
    auto client = connect();
    client->makeDirectory("/memoire", {});
    QTemporaryDir folder;
    const QString local = folder.filePath("source.bin");
    const int64_t size = int64_t(256) << 20;
    writeRandomFile(local, size, 23);
    // aws does the upload in its own process, so buffers for sending don't count towards this
    // process's memory.
    ASSERT_EQ(server().runAws({"s3", "cp", "--quiet", local, "s3://memoire/gros.bin"}), 0);
    const QByteArray expected = fileSha256(local);
    QFile::remove(local);

    const QString back = folder.filePath("back.bin");
    // The kernel keeps the highest resident size since the process began. Without this reset, a
    // peak left by an earlier test could be taken for this download's.
    ASSERT_TRUE(resetPeakMemory());
    // Read after the reset and right before the download, so the difference covers the download
    // alone.
    const int64_t before = statusKiB("VmRSS");
    client->download("/memoire/gros.bin", back, [&](uint64_t, std::optional<uint64_t>) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }, {});
    // Taken before the digest below, whose own memory use stays out of the figure.
    const int64_t peak = statusKiB("VmHWM");
    // Guards the comparison: a reading that failed and came back as zero or less would make the
    // difference meaningless.
    ASSERT_GT(before, 0);
    // Both figures are in KiB, so 128 * 1024 is 128 MiB, half of the 256 MiB object. Holding the
    // whole body in memory would exceed it.
    EXPECT_LT(peak - before, 128 * 1024) << "peak " << peak << " KiB, before " << before << " KiB";
    EXPECT_EQ(QFileInfo(back).size(), size);
    EXPECT_EQ(fileSha256(back), expected);
}

TEST_F(S3ClientE2E, SingleUploadKeepsBytesAndType)
{
    auto client = connect();
    client->makeDirectory("/petit", {});
    QTemporaryDir folder;
    const QString local = folder.filePath("image.png");
    // The bytes are random and not a real picture, so the image/png expected below has to come
    // from the file's name.
    writeRandomFile(local, 300'000, 5);
    // The folder dossier was never made; in S3 it is just part of the key.
    client->upload(local, "/petit/dossier/image.png", {}, {});
    QByteArray head;
    ASSERT_EQ(server().runAws({"s3api", "head-object", "--bucket", "petit", "--key", "dossier/image.png"}, &head), 0);
    EXPECT_EQ(QJsonDocument::fromJson(head).object().value("ContentType").toString(), "image/png");
    const QString back = folder.filePath("back");
    ASSERT_EQ(server().runAws({"s3", "cp", "--quiet", "s3://petit/dossier/image.png", back}), 0);
    EXPECT_EQ(fileSha256(back), fileSha256(local));
}

TEST_F(S3ClientE2E, FolderRenameAndTreeDeletion)
{
    auto client = connect();
    client->makeDirectory("/arbre", {});
    // S3 has no rename for a prefix, so each object is copied and deleted, and 2,500 of them need
    // more than one page of listing.
    fillFolder("arbre", "source/", 2500);
    client->makeDirectory("/arbre/source", {});  // the folder's own marker goes along
    client->rename("/arbre/source", "/arbre/cible", {});
    EXPECT_EQ(awsKeys("arbre", "source/").size(), 0);
    const QStringList moved = awsKeys("arbre", "cible/");
    // The 2,500 files plus the folder's marker, which has become cible/.
    EXPECT_EQ(moved.size(), 2501);
    EXPECT_TRUE(moved.contains("cible/"));
    EXPECT_TRUE(moved.contains("cible/k02499"));

    // Renaming a single object out of the folder also leaves one key in the bucket beside the
    // tree, for the last deletion to deal with.
    client->rename("/arbre/cible/k00001", "/arbre/un.txt", {});
    EXPECT_TRUE(awsKeys("arbre", "un.txt").contains("un.txt"));

    client->deleteTree("/arbre/cible", {});
    EXPECT_EQ(awsKeys("arbre", "cible/").size(), 0);
    // Given the bucket itself, deleteTree removes what is left in it, un.txt, and then the bucket,
    // so head-bucket has to fail.
    client->deleteTree("/arbre", {});
    EXPECT_NE(server().runAws({"s3api", "head-bucket", "--bucket", "arbre"}), 0);
}

TEST_F(S3ClientE2E, PresignedLinkIsFetchedByCurl)
{
    auto client = connect();
    client->makeDirectory("/liens", {});
    QTemporaryDir folder;
    // The blank here and the accents in the remote folder have to be percent-encoded the same way
    // in the signature and in the link, or the server refuses it.
    const QString local = folder.filePath("a b.txt");
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("contenu partagé");
    file.close();
    client->upload(local, "/liens/été/a b.txt", {}, {});
    const QUrl link = client->presignedURL("/liens/été/a b.txt", 3600);
    QProcess curl;
    // curl gets no keys, so the link alone must grant access. With --fail an HTTP error gives a
    // non-zero exit code; without it curl would print the error body and exit with 0.
    curl.start("curl", {"-sS", "--fail", link.toString(QUrl::FullyEncoded)});
    ASSERT_TRUE(curl.waitForFinished(30'000));
    EXPECT_EQ(curl.exitCode(), 0);
    EXPECT_EQ(curl.readAllStandardOutput(), QByteArray("contenu partagé"));
}

TEST_F(S3ClientE2E, CertificateIsAskedOnceThenOnChange)
{
    QTemporaryDir folder;
    // Pins are kept in a fresh folder, so the first connection finds none and the user's own are
    // left alone.
    S3PinnedCertificates::useFolder(folder.path());
    const TlsFiles first = makeSelfSignedCertificate(folder.path(), "first");
    const TlsFiles second = makeSelfSignedCertificate(folder.path(), "second");
    // Computed from the certificate file on disk, so the handler's figure is checked against what
    // the server was given.
    const auto fingerprint = [](const TlsFiles& tls) {
        QFile file(tls.certificate);
        file.open(QIODevice::ReadOnly);
        return S3PinnedCertificates::fingerprintText(QSslCertificate(file.readAll()));
    };

    S3rverFixture secure;
    ASSERT_TRUE(secure.start(first)) << secure.error().toStdString();
    std::vector<S3CertificateRequest> asked;
    // Opens a new client each time, so a connection that asks nothing must owe this to the stored
    // pin and not to a session still open.
    const auto open = [&] {
        S3Client::Configuration c = configuration(secure, "/", true);
        c.certificateHandler = [&](const S3CertificateRequest& request) {
            asked.push_back(request);
            return true;
        };
        return S3Client::connect(std::move(c), {});
    };
    open()->makeDirectory("/tls", {});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].fingerprint, fingerprint(first));
    // No earlier pin exists, which marks a first meeting and not a change.
    EXPECT_EQ(asked[0].previous, std::nullopt);
    EXPECT_EQ(asked[0].port, secure.port());

    open()->list("/", {});
    EXPECT_EQ(asked.size(), 1u);  // pinned: silent

    const int port = secure.port();
    // The port is kept, so the client meets a different certificate at an address it already
    // knows; the request must then carry the old fingerprint as well as the new one.
    ASSERT_TRUE(secure.start(second, port)) << secure.error().toStdString();
    open()->list("/tls", {});
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].fingerprint, fingerprint(second));
    EXPECT_EQ(asked[1].previous, fingerprint(first));
    // The setting is global to the process, so it is reset before the temporary folder is deleted.
    S3PinnedCertificates::useFolder({});
}
