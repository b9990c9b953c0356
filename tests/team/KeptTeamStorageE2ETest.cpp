// The kept copy in front of a team box on the fake relay, as the controller opens it: files the
// relay erased come back from this computer, an interrupted restoration resumes, copies of deleted
// files are pruned, and nothing but genuine team files under relay names is ever mirrored or sent.
#include "team/KeptTeamStorage.h"

#include "TeamFiles.h"
#include "crypto/SyncCrypto.h"
#include "peers/FakeRelay.h"
#include "relay/RelayTeamStorage.h"
#include "support/ErrorOf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kol;
using namespace kol::test;

namespace {

const QByteArray secret = QByteArray::fromHex("8f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff");

QString stemOf(const QString& name)
{
    return name.chopped(8);
}

mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class KeptTeamStorageE2ETest : public ::testing::Test {
protected:
    FakeRelay& relay = FakeRelay::fresh();
    std::unique_ptr<TeamRelayHub> hub;
    QString root = KeptTeamStorage::defaultRoot();
    TeamCrypto::RelayAddress address{hexString(SyncCrypto::hkdf(secret, QStringLiteral("kolvenmark-team/v1/relay-id"), 16)),
                                     QStringLiteral("box-token")};
    std::shared_ptr<TeamStorage> box = open();
    QString directory = KeptTeamStorage::mirrorFolder(root, secret).value();

    void TearDown() override { QDir(root).removeRecursively(); }

    // As the controller does for every operation: the hub's storage of the box, wrapped.
    std::shared_ptr<TeamStorage> open()
    {
        RelayTransport::Options options;
        options.extraCertificates = relay.certificates();
        hub = std::make_unique<TeamRelayHub>(relay.baseURL(), options);
        return KeptTeamStorage::wrap(hub->storage(address), root);
    }
    QStringList putStems() const
    {
        QStringList stems;
        for (const QJsonObject& request : relay.requests(QStringLiteral("PUT")))
            stems.append(request.value(QStringLiteral("path")).toString().section(QLatin1Char('/'), -1));
        return stems;
    }
    std::optional<QByteArray> onRelay(const QString& name) const
    {
        return relay.stored(QStringLiteral("team"), address.box, stemOf(name));
    }
    QStringList mirrored() const
    {
        return QDir(directory).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

} // namespace

TEST_F(KeptTeamStorageE2ETest, ErasedFilesComeBackFromThisComputerAndTheMarkIsTakenOnce)
{
    ASSERT_TRUE(std::dynamic_pointer_cast<KeptTeamStorage>(box));
    EXPECT_EQ(directory, root + QLatin1Char('/') + address.box);

    const QByteArray one = itemFile('a'), two = itemFile('b'), journal = journalFile(7);
    box->write(one, contentName(one));
    box->write(two, contentName(two));
    box->write(journal, journalName(7));
    QStringList written{contentName(one), contentName(two), journalName(7)};
    written.sort();
    EXPECT_EQ(mirrored(), written);
    EXPECT_EQ(modeOf(directory), 0700u);
    for (const QString& name : mirrored())
        EXPECT_EQ(modeOf(directory + QLatin1Char('/') + name), 0600u) << qPrintable(name);

    relay.erase(QStringLiteral("team"), address.box);
    box = open();  // a later operation, with a fresh relay client
    const QList<SyncRemoteFile> listed = box->listFiles();

    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(onRelay(contentName(one)), one);
    EXPECT_EQ(onRelay(contentName(two)), two);
    EXPECT_EQ(onRelay(journalName(7)), journal);
    EXPECT_TRUE(KeptTeamStorage::takeRestoredMark(root, secret));
    EXPECT_FALSE(KeptTeamStorage::takeRestoredMark(root, secret));
    EXPECT_FALSE(QFileInfo::exists(directory + QLatin1Char('/') + KeptTeamStorage::restoringMarker));
}

TEST_F(KeptTeamStorageE2ETest, AFailedSecondUploadIsResumedByTheNextListing)
{
    QStringList names;
    for (const char filler : {'a', 'b', 'c'}) {
        const QByteArray file = itemFile(filler);
        box->write(file, contentName(file));
        names.append(contentName(file));
    }
    std::sort(names.begin(), names.end());
    relay.erase(QStringLiteral("team"), address.box);
    relay.reset();  // counts from here; the box goes with it and takes the token of the next request
    relay.fault(QStringLiteral("/api/v1/team/") + address.box + QLatin1Char('/') + stemOf(names[1]),
                {{"method", "PUT"}, {"status", 507}, {"json", QJsonObject{{"error", "quota_exceeded"}}}});

    const auto error = errorOf<TeamRelayError>([&] { box->listFiles(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TeamRelayError::Kind::quotaExceeded);
    EXPECT_TRUE(onRelay(names[0]));
    EXPECT_FALSE(onRelay(names[1]));
    EXPECT_TRUE(QFileInfo::exists(directory + QLatin1Char('/') + KeptTeamStorage::restoringMarker));

    const QList<SyncRemoteFile> listed = box->listFiles();
    EXPECT_EQ(listed.size(), 3);
    // names[0] once, names[1] refused and then sent again, names[2] once.
    EXPECT_EQ(putStems(), (QStringList{stemOf(names[0]), stemOf(names[1]), stemOf(names[1]), stemOf(names[2])}));
    EXPECT_TRUE(KeptTeamStorage::takeRestoredMark(root, secret));
}

TEST_F(KeptTeamStorageE2ETest, CopiesOfFilesGoneFromTheBoxArePrunedAndTheLastTakesTheFolder)
{
    // Files other members wrote, as this computer reads them.
    const QByteArray one = itemFile('a'), two = itemFile('b');
    for (const QByteArray& file : {one, two}) {
        relay.seed(QStringLiteral("team"), address.box, stemOf(contentName(file)), file);
        box->read(contentName(file));
    }
    relay.erase(QStringLiteral("team"), address.box, stemOf(contentName(one)));

    box->listFiles();
    EXPECT_EQ(mirrored(), QStringList{contentName(two)});

    box->remove(contentName(two));
    EXPECT_FALSE(QFileInfo::exists(directory));
}

TEST_F(KeptTeamStorageE2ETest, OnlyGenuineFilesUnderRelayNamesAreMirroredUploadedOrPruned)
{
    // A file the relay serves under a name its content does not have is returned, not kept.
    const QByteArray item = itemFile('a'), forged = itemFile('f');
    relay.seed(QStringLiteral("team"), address.box, stemOf(contentName(item)), forged);
    box->listFiles();
    EXPECT_EQ(box->read(contentName(item)), forged);
    EXPECT_TRUE(mirrored().isEmpty());

    // Names outside the rule are refused by the relay client and mirror nothing.
    const QString hex = QStringLiteral("0123456789abcdef0123456789abcdef");
    for (const QString& name : {QStringLiteral("../x.kolteam"), QStringLiteral(".kolteam"), hex.toUpper() + ".kolteam",
                                hex.left(31) + ".kolteam", hex + ".kolteam.bak"})
        EXPECT_TRUE(errorOf<SyncStorageError>([&] { box->write(item, name); })) << qPrintable(name);
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/x.kolteam")));

    // Entries of the mirror under such names are neither uploaded nor pruned.
    const QByteArray genuine = itemFile('g');
    relay.seed(QStringLiteral("team"), address.box, stemOf(contentName(genuine)), genuine);
    box->read(contentName(genuine));
    const QStringList planted{QStringLiteral(".kolteam"), hex.toUpper() + ".kolteam", hex.left(31) + ".kolteam",
                              hex + ".kolteam.bak"};
    for (const QString& name : planted) {
        QFile file(directory + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(item);
    }
    relay.erase(QStringLiteral("team"), address.box);
    relay.reset();
    box->listFiles();
    EXPECT_EQ(putStems(), QStringList{stemOf(contentName(genuine))});

    relay.seed(QStringLiteral("team"), address.box, hex, "other");
    relay.erase(QStringLiteral("team"), address.box, stemOf(contentName(genuine)));
    box->listFiles();
    for (const QString& name : planted)
        EXPECT_TRUE(QFileInfo::exists(directory + QLatin1Char('/') + name)) << qPrintable(name);
    EXPECT_FALSE(QFileInfo::exists(directory + QLatin1Char('/') + contentName(genuine)));
}
