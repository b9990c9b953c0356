// The kept copy over a scripted box: what is mirrored and what is not, restoring an emptied box
// (also after a failed upload), pruning, the restored mark, file modes, and the names that must
// never reach the mirror folder.
#include "team/KeptTeamStorage.h"

#include "TeamFiles.h"
#include "relay/RelayTeamStorage.h"
#include "support/ErrorOf.h"
#include "team/TeamError.h"
#include "team/UnavailableTeamStorage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "model/AppPaths.h"

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kol;
using namespace kol::test;

namespace {

// A box in memory whose failures the test scripts.
class ScriptedBox final : public TeamStorage {
public:
    std::map<QString, QByteArray> files;
    QStringList uploads;     // names written, in order
    int failUpload = 0;      // the n-th upload from now fails (1 = the next one); 0 never
    bool failEverything = false;
    int maintained = 0;

    QList<SyncRemoteFile> listFiles(std::stop_token) override
    {
        failIfAsked();
        QList<SyncRemoteFile> listed;
        for (const auto& [name, data] : files)
            listed.append(SyncRemoteFile{name, data.size(), std::nullopt});
        return listed;
    }
    QByteArray read(const QString& name, std::stop_token) override
    {
        failIfAsked();
        const auto found = files.find(name);
        if (found == files.end())
            throw TeamRelayError(TeamRelayError::Kind::notFound);
        return found->second;
    }
    void write(const QByteArray& data, const QString& name, std::stop_token) override
    {
        failIfAsked();
        if (failUpload > 0 && --failUpload == 0)
            throw TeamRelayError(TeamRelayError::Kind::quotaExceeded);
        uploads.append(name);
        files[name] = data;
    }
    void remove(const QString& name, std::stop_token) override
    {
        failIfAsked();
        files.erase(name);
    }
    void maintain(std::stop_token) override { ++maintained; }

private:
    void failIfAsked() const
    {
        if (failEverything)
            throw TeamRelayError(TeamRelayError::Kind::server);
    }
};

const QByteArray secret = [] {
    QByteArray bytes;
    for (int i = 0; i < 32; ++i)
        bytes.append(char(i));
    return bytes;
}();

class KeptTeamStorageTest : public ::testing::Test {
protected:
    QTemporaryDir temporary;
    QString root = temporary.path() + QStringLiteral("/team-copies");
    // The mirror of the box of `secret`, as the controller finds it again by the secret.
    QString directory = KeptTeamStorage::mirrorFolder(root, secret).value();
    std::shared_ptr<ScriptedBox> box = std::make_shared<ScriptedBox>();
    KeptTeamStorage kept{box, directory};

    QString path(const QString& name) const { return directory + QLatin1Char('/') + name; }
    bool mirrored(const QString& name) const { return QFileInfo::exists(path(name)); }
    QByteArray mirroredBytes(const QString& name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void plant(const QString& name, const QByteArray& data = "planted") const
    {
        QDir().mkpath(directory);
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
    // A genuine file another member wrote, as this computer reads it: kept, not held.
    void readFromBox(const QByteArray& data, const QString& name)
    {
        box->files[name] = data;
        kept.read(name);
    }
    // Three genuine files read through the kept copy, then erased by the relay.
    QStringList keepThreeThenErase()
    {
        const QByteArray one = itemFile('a'), two = itemFile('b');
        readFromBox(one, contentName(one));
        readFromBox(two, contentName(two));
        readFromBox(journalFile(0), journalName(0));
        box->files.clear();
        box->uploads.clear();
        QStringList names{contentName(one), contentName(two), journalName(0)};
        std::sort(names.begin(), names.end());
        return names;
    }
};

mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

ino_t inodeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

} // namespace

TEST_F(KeptTeamStorageTest, HoldingWhatWasReadDoesNotWaitForItsCopiesToReachTheDisk)
{
    // The copies of a batch of reads wait at the disk until the test lets them through.
    std::promise<void> letThrough;
    const std::shared_future<void> gate = letThrough.get_future().share();
    std::atomic<int> batches{0};
    KeptTeamStorage slow(box, directory, [gate, &batches](const QList<std::pair<QString, QByteArray>>& files) {
        ++batches;
        gate.wait_for(std::chrono::seconds(60));
        AppPaths::writeMany(files, 0600);
    });
    const QByteArray one = itemFile('a'), two = itemFile('b'), segment = journalFile(0, 2);
    QStringList names{contentName(one), contentName(two)};
    std::sort(names.begin(), names.end());
    box->files[contentName(one)] = one;
    box->files[contentName(two)] = two;
    slow.beginReads();
    for (const QString& name : names)
        slow.read(name);
    slow.endReads();

    auto holding = std::async(std::launch::async, [&] {
        slow.hold(names);
        slow.holdSegments({{journalName(0), segment}});
    });
    const bool returned = holding.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "holding waited for the copies";
    EXPECT_FALSE(mirrored(names[0]));
    letThrough.set_value();
    holding.get();

    // Once the disk has caught up, the copies, the held list and the verified segment are there.
    EXPECT_EQ(slow.heldNames(), names);
    EXPECT_EQ(batches.load(), 1);
    EXPECT_TRUE(mirrored(names[0]));
    EXPECT_TRUE(mirrored(names[1]));
    EXPECT_EQ(mirroredBytes(KeptTeamStorage::segmentsFolder + QLatin1Char('/') + journalName(0)), segment);
}

TEST_F(KeptTeamStorageTest, TheCopiesOfABatchOfReadsLeaveTheProcessorToTheReadsFirst)
{
    const auto niceness = [] { return ::getpriority(PRIO_PROCESS, id_t(::gettid())); };
    std::atomic<int> writing{-100};
    KeptTeamStorage copying(box, directory, [&](const QList<std::pair<QString, QByteArray>>& files) {
        writing = niceness();
        AppPaths::writeMany(files, 0600);
    });
    const QByteArray one = itemFile('a');
    box->files[contentName(one)] = one;
    const int reading = niceness();
    copying.beginReads();
    copying.read(contentName(one));
    copying.endReads();
    copying.hold({contentName(one)});
    EXPECT_EQ(copying.heldNames(), QStringList{contentName(one)});
    EXPECT_TRUE(mirrored(contentName(one)));
    if (reading < 19) {
        EXPECT_GT(writing.load(), reading);
    }
    EXPECT_EQ(niceness(), reading) << "the reading thread keeps its priority";
}

TEST_F(KeptTeamStorageTest, ABatchOfReadsWritesNoCopyUntilItsLastReadEnds)
{
    std::atomic<int> batches{0};
    std::atomic<qsizetype> written{0};
    KeptTeamStorage copying(box, directory, [&](const QList<std::pair<QString, QByteArray>>& files) {
        ++batches;
        written += files.size();
        AppPaths::writeMany(files, 0600);
    });
    QStringList names;
    for (int i = 0; i < 300; ++i) {
        const QByteArray file = teamFile(2, QByteArray(16, '\x33'), 'x', 16 + i);
        names.append(contentName(file));
        box->files[names.back()] = file;
    }
    // A whole-box read inside another one: only the end of the outer one lets the copies go.
    copying.beginReads();
    copying.beginReads();
    for (const QString& name : names)
        copying.read(name);
    copying.endReads();
    EXPECT_EQ(batches.load(), 0) << "copies were written while reads went on";
    copying.endReads();

    copying.hold(names);
    EXPECT_EQ(copying.heldNames().size(), names.size());
    EXPECT_EQ(batches.load(), 1);
    EXPECT_EQ(written.load(), names.size());
    EXPECT_TRUE(mirrored(names.front()));
    EXPECT_TRUE(mirrored(names.back()));
}

TEST_F(KeptTeamStorageTest, TheMirrorFolderIsNamedAfterTheBoxOfTheSecret)
{
    EXPECT_EQ(directory, root + QStringLiteral("/7d3203cfd06793e417d86f65d5612719"));
    EXPECT_EQ(KeptTeamStorage::mirrorFolder(root, QByteArray()), std::nullopt);
}

TEST_F(KeptTeamStorageTest, AnEmptiedBoxIsRestoredFromTheMirrorAndMarkedOnce)
{
    const QStringList names = keepThreeThenErase();

    const QList<SyncRemoteFile> listed = kept.listFiles();

    EXPECT_EQ(box->uploads, names);  // in ascending order
    ASSERT_EQ(listed.size(), 3);     // the box as listed after the uploads
    for (const QString& name : names)
        EXPECT_EQ(box->files.at(name), mirroredBytes(name));
    EXPECT_FALSE(mirrored(KeptTeamStorage::restoringMarker));
    EXPECT_TRUE(mirrored(KeptTeamStorage::restoredMarker));

    EXPECT_TRUE(KeptTeamStorage::takeRestoredMark(root, secret));
    EXPECT_FALSE(KeptTeamStorage::takeRestoredMark(root, secret));
    EXPECT_FALSE(mirrored(KeptTeamStorage::restoredMarker));

    // A later listing of the full box restores nothing more.
    kept.listFiles();
    EXPECT_EQ(box->uploads.size(), 3);
    EXPECT_FALSE(KeptTeamStorage::takeRestoredMark(root, secret));
}

TEST_F(KeptTeamStorageTest, AnEmptyBoxWithoutCopiesStaysEmptyAndLeavesNoTrace)
{
    EXPECT_TRUE(kept.listFiles().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(directory));

    QDir().mkpath(directory);  // an empty mirror folder, as a failed first keep leaves it
    EXPECT_TRUE(kept.listFiles().isEmpty());
    EXPECT_TRUE(QDir(directory).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_TRUE(box->uploads.isEmpty());
}

TEST_F(KeptTeamStorageTest, AFailedUploadFailsTheListingAndTheNextListingResumesWithTheMissingFiles)
{
    const QStringList names = keepThreeThenErase();
    box->failUpload = 2;

    const auto error = errorOf<TeamRelayError>([&] { kept.listFiles(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TeamRelayError::Kind::quotaExceeded);
    EXPECT_EQ(box->uploads, QStringList{names[0]});
    EXPECT_TRUE(mirrored(KeptTeamStorage::restoringMarker));

    // The box is no longer empty, yet the restoration goes on: only the two missing files are
    // uploaded, and the copies are not pruned for being absent from the relay.
    box->uploads.clear();
    const QList<SyncRemoteFile> listed = kept.listFiles();
    EXPECT_EQ(box->uploads, (QStringList{names[1], names[2]}));
    EXPECT_EQ(listed.size(), 3);
    EXPECT_EQ(kept.keptNames(), names);
    EXPECT_FALSE(mirrored(KeptTeamStorage::restoringMarker));
    EXPECT_TRUE(KeptTeamStorage::takeRestoredMark(root, secret));
}

TEST_F(KeptTeamStorageTest, AnUnfinishedRestorationWithNothingLeftToPutBackEnds)
{
    // The restoration failed, then this computer deleted the one kept file: nothing is left to put
    // back, so a later listing must not take another member's deletions for files to restore.
    const QByteArray one = itemFile('a');
    kept.write(one, contentName(one));
    box->files.clear();
    box->failUpload = 1;
    errorOf<TeamRelayError>([&] { kept.listFiles(); });
    kept.remove(contentName(one));
    box->files[QStringLiteral("0123456789abcdef0123456789abcdef.kolteam")] = "other";

    kept.listFiles();
    EXPECT_FALSE(mirrored(KeptTeamStorage::restoringMarker));

    const QByteArray two = itemFile('b'), three = itemFile('c');
    readFromBox(two, contentName(two));
    readFromBox(three, contentName(three));
    box->files.erase(contentName(three));  // deleted by another member
    box->uploads.clear();
    kept.listFiles();
    EXPECT_TRUE(box->uploads.isEmpty());
    EXPECT_FALSE(mirrored(contentName(three)));
}

TEST_F(KeptTeamStorageTest, ListingANonEmptyBoxPrunesCopiesOfFilesNoLongerListed)
{
    const QByteArray one = itemFile('a'), two = itemFile('b');
    readFromBox(one, contentName(one));
    readFromBox(two, contentName(two));
    box->files.erase(contentName(one));

    kept.listFiles();
    EXPECT_FALSE(mirrored(contentName(one)));
    EXPECT_TRUE(mirrored(contentName(two)));

    // The last copy removed takes the folder with it...
    box->files.clear();
    box->files[QStringLiteral("0123456789abcdef0123456789abcdef.kolteam")] = "other";
    kept.listFiles();
    EXPECT_FALSE(QFileInfo::exists(directory));
}

TEST_F(KeptTeamStorageTest, HeldCopiesOutliveTheirDeletionUntilPutBackOrNoLongerHeld)
{
    const QByteArray one = itemFile('a'), two = itemFile('b'), three = itemFile('c');
    for (const QByteArray& file : {one, two, three})
        kept.write(file, contentName(file));
    // A verified read held the first two; names outside the relay rule are never held.
    kept.hold({contentName(two), contentName(one), QStringLiteral("../x.kolteam")});
    QStringList held{contentName(one), contentName(two)};
    std::sort(held.begin(), held.end());
    EXPECT_EQ(kept.heldNames(), held);

    // Another member deletes all three: the listing drops only the copy nobody held, and uploads
    // nothing by itself.
    for (const QByteArray& file : {one, two, three})
        box->files.erase(contentName(file));
    box->files[QStringLiteral("0123456789abcdef0123456789abcdef.kolteam")] = "other";
    box->uploads.clear();
    kept.listFiles();
    EXPECT_TRUE(mirrored(contentName(one)));
    EXPECT_TRUE(mirrored(contentName(two)));
    EXPECT_FALSE(mirrored(contentName(three)));
    EXPECT_TRUE(box->uploads.isEmpty());

    // Put back on demand, the two come back byte for byte, and only those missing.
    box->files[contentName(two)] = two;
    EXPECT_EQ(kept.putBack(), QStringList{contentName(one)});
    EXPECT_EQ(box->files.at(contentName(one)), one);
    EXPECT_FALSE(KeptTeamStorage::takeRestoredMark(root, secret));

    // A later verified read that no longer has the first: its copy goes at the next listing.
    kept.hold({contentName(two)});
    box->files.erase(contentName(one));
    kept.listFiles();
    EXPECT_FALSE(mirrored(contentName(one)));
    EXPECT_TRUE(mirrored(contentName(two)));
}

// What this computer wrote and the relay took is held at once: another member deleting it before
// the next read takes only the relay's file, and the copy, also at the next launch, puts it back.
// A verified read that no longer has it ends the hold.
TEST_F(KeptTeamStorageTest, AWrittenFileIsHeldAtOnceUntilAVerifiedReadNoLongerHasIt)
{
    const QByteArray mine = itemFile('m'), theirs = itemFile('t');
    kept.write(mine, contentName(mine));
    readFromBox(theirs, contentName(theirs));
    EXPECT_EQ(kept.heldNames(), QStringList{contentName(mine)});
    box->files.erase(contentName(mine));
    box->files.erase(contentName(theirs));
    box->files[QStringLiteral("0123456789abcdef0123456789abcdef.kolteam")] = "other";

    KeptTeamStorage relaunched{box, directory};
    relaunched.listFiles();
    EXPECT_TRUE(mirrored(contentName(mine)));
    EXPECT_FALSE(mirrored(contentName(theirs)));
    box->uploads.clear();
    EXPECT_EQ(relaunched.putBack(), QStringList{contentName(mine)});
    EXPECT_EQ(box->files.at(contentName(mine)), mine);

    // A verified read without it: held no more, and pruned once the box stops listing it.
    relaunched.hold({QStringLiteral("0123456789abcdef0123456789abcdef.kolteam")});
    EXPECT_EQ(relaunched.heldNames(), QStringList{QStringLiteral("0123456789abcdef0123456789abcdef.kolteam")});
    box->files.erase(contentName(mine));
    relaunched.listFiles();
    EXPECT_FALSE(mirrored(contentName(mine)));
    // Deleting a file of its own ends its hold at once.
    const QByteArray gone = itemFile('g');
    kept.write(gone, contentName(gone));
    kept.remove(contentName(gone));
    EXPECT_FALSE(kept.heldNames().contains(contentName(gone)));
}

// A journal segment verified here with more entries than the relay now gives: the shorter one is
// neither kept nor answered, and putBack() writes the verified one over it. A longer one is read as
// it is, and replaces the verified one only once the reader verified it in turn.
TEST_F(KeptTeamStorageTest, AShorterSegmentIsRefusedAndTheVerifiedOnePutBack)
{
    const QString name = journalName(0);
    const QByteArray three = journalFile(0, 3), five = journalFile(0, 5), seven = journalFile(0, 7);
    readFromBox(five, name);
    kept.holdSegments({{name, five}});
    EXPECT_TRUE(kept.shortened().isEmpty());

    // Put back as it was two entries ago, under its own name.
    box->files[name] = three;
    EXPECT_EQ(kept.read(name), five);
    EXPECT_EQ(mirroredBytes(name), five);
    EXPECT_EQ(kept.shortened(), QStringList{name});
    box->uploads.clear();
    EXPECT_EQ(kept.putBack(), QStringList{name});
    EXPECT_EQ(box->files.at(name), five);
    EXPECT_TRUE(kept.shortened().isEmpty());

    // Verified again shorter (a reader that took the short one): the longer one stays verified.
    kept.holdSegments({{name, three}});
    box->files[name] = three;
    EXPECT_EQ(kept.read(name), five);

    // A longer one is read as it is, and becomes the verified one once verified.
    box->files[name] = seven;
    EXPECT_EQ(kept.read(name), seven);
    kept.holdSegments({{name, seven}});
    box->files[name] = five;
    EXPECT_EQ(kept.read(name), seven);

    // Bytes written are not taken for verified: a key change copies other members' segments as
    // they are, and a planted one with more entries would otherwise hide the genuine one.
    KeptTeamStorage other{box, directory};
    other.write(journalFile(0, 900), name);
    box->files[name] = seven;
    KeptTeamStorage later{box, directory};
    EXPECT_EQ(later.read(name), seven);
    EXPECT_TRUE(later.shortened().isEmpty());
}

// What the held files give is what this computer verified or wrote, whatever the box holds since:
// a file erased from the relay still comes from its copy, a file only read is not among them, a
// segment is the verified one even when a longer one was read after, and a copy whose bytes no
// longer match its name is left out.
TEST_F(KeptTeamStorageTest, TheHeldFilesAreWhatThisComputerVerifiedWhateverTheBoxHoldsNow)
{
    const QByteArray one = itemFile('a'), two = itemFile('b'), mine = itemFile('m'), other = itemFile('o');
    const QString segment = journalName(0);
    const QByteArray five = journalFile(0, 5), seven = journalFile(0, 7);
    readFromBox(one, contentName(one));
    readFromBox(two, contentName(two));
    readFromBox(five, segment);
    kept.hold({contentName(one), contentName(two), segment});
    kept.holdSegments({{segment, five}});
    kept.write(mine, contentName(mine));

    box->files.erase(contentName(one));
    readFromBox(other, contentName(other));
    readFromBox(seven, segment);
    plant(contentName(two), "not what the name says");

    QList<std::pair<QString, QByteArray>> expected{{contentName(one), one}, {contentName(mine), mine}, {segment, five}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept.heldFiles(), expected);
}

TEST_F(KeptTeamStorageTest, AnUnnoticedRestoredMarkKeepsTheEmptiedFolder)
{
    const QStringList names = keepThreeThenErase();
    kept.listFiles();  // restores and leaves the mark
    box->files = {{QStringLiteral("0123456789abcdef0123456789abcdef.kolteam"), "other"}};

    kept.listFiles();
    EXPECT_TRUE(kept.keptNames().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(directory));
    EXPECT_TRUE(KeptTeamStorage::takeRestoredMark(root, secret));
}

TEST_F(KeptTeamStorageTest, NamesOutsideTheRelayRuleNeverReachTheMirror)
{
    const QString hex = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QStringList refused{
        QStringLiteral("../x.kolteam"),
        QStringLiteral(".kolteam"),
        hex.toUpper() + QStringLiteral(".kolteam"),
        hex.left(31) + QStringLiteral(".kolteam"),
        hex + QStringLiteral(".kolteam.bak"),
        QStringLiteral("../") + hex + QStringLiteral(".kolteam"),
    };
    // Kept files through writes and reads of those names: none.
    for (const QString& name : refused) {
        kept.write(itemFile(), name);
        box->files[name] = itemFile();
        kept.read(name);
    }
    EXPECT_FALSE(QFileInfo::exists(directory));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/x.kolteam")));
    EXPECT_FALSE(QFileInfo::exists(root + QLatin1Char('/') + hex + QStringLiteral(".kolteam")));

    // Entries of the mirror under those names (the ones a folder can hold): never uploaded.
    const QByteArray genuine = itemFile('g');
    readFromBox(genuine, contentName(genuine));
    const QStringList planted{QStringLiteral(".kolteam"), hex.toUpper() + QStringLiteral(".kolteam"),
                              hex.left(31) + QStringLiteral(".kolteam"), hex + QStringLiteral(".kolteam.bak")};
    for (const QString& name : planted)
        plant(name);
    EXPECT_EQ(kept.keptNames(), QStringList{contentName(genuine)});
    box->files.clear();
    box->uploads.clear();
    kept.listFiles();
    EXPECT_EQ(box->uploads, QStringList{contentName(genuine)});

    // ... and never pruned, nor removed by a delete of the same name.
    box->files = {{hex + QStringLiteral(".kolteam"), "other"}};
    for (const QString& name : planted)
        kept.remove(name);
    kept.listFiles();
    for (const QString& name : planted)
        EXPECT_TRUE(mirrored(name)) << qPrintable(name);
    EXPECT_FALSE(mirrored(contentName(genuine)));

    // A parent-folder name deletes nothing outside the mirror.
    plant(QStringLiteral("keep"));
    QFile outside(root + QStringLiteral("/x.kolteam"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    kept.remove(QStringLiteral("../x.kolteam"));
    EXPECT_TRUE(outside.exists());
}

TEST_F(KeptTeamStorageTest, ReadsKeepOnlyFilesWhoseContentMatchesTheirName)
{
    const QByteArray item = itemFile();
    const QByteArray journal = journalFile(1, 4);
    const QByteArray members = teamFile(1, QByteArray(34, '\0'));
    QByteArray altered = item;
    altered[100] = 'y';
    QByteArray newer = item;
    newer[4] = 2;
    const QByteArray shortExtension = teamFile(3, bigEndian(1));

    struct Case {
        const char* what;
        QByteArray data;
        QString name;
        bool kept;
    };
    const Case cases[] = {
        {"an item under its content name", item, contentName(item), true},
        {"a members file under its content name", members, contentName(members), true},
        {"a journal segment under its journal name", journal, journalName(1), true},
        {"a journal segment under another segment's name", journal, journalName(7), false},
        {"a journal segment under its content name", journal, contentName(journal), false},
        {"an item whose bytes changed after naming", altered, contentName(item), false},
        {"a journal extension of 4 bytes", shortExtension, contentName(shortExtension), false},
        {"a newer format version", newer, contentName(newer), false},
        {"159 bytes", item.first(159), contentName(item.first(159)), false},
        {"one byte after the signature", item + 'z', contentName(item + 'z'), false},
        {"plain text", "not a team file", contentName("not a team file"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KeptTeamStorage::isGenuine(c.data, c.name), c.kept);
        box->files[c.name] = c.data;
        EXPECT_EQ(kept.read(c.name), c.data);  // returned whatever it holds
        // Kept means the mirror now holds these bytes under that name (an earlier copy under the
        // same name must not be replaced by bytes that do not match it).
        EXPECT_EQ(mirroredBytes(c.name) == c.data, c.kept);
    }
    // Header fields the container refuses.
    for (const auto& [offset, value] : {std::pair{5, 2}, {6, 0}, {6, 7}, {7, 1}, {27, 0}}) {
        QByteArray bad = item;
        bad[offset] = char(value);
        if (offset == 27)
            bad[24] = bad[25] = bad[26] = 0;  // epoch 0
        EXPECT_FALSE(KeptTeamStorage::isGenuine(bad, contentName(bad))) << offset;
    }
    // An extension length past the end, without overflow.
    QByteArray huge = item;
    huge.replace(72, 4, bigEndian(0xFFFFFFFF));
    EXPECT_FALSE(KeptTeamStorage::isGenuine(huge, contentName(huge)));
}

TEST_F(KeptTeamStorageTest, WritesKeepWithoutTheGenuinenessTestAndSameBytesAreNotRewritten)
{
    const QString name = QStringLiteral("00112233445566778899aabbccddeeff.kolteam");
    kept.write("first", name);
    EXPECT_EQ(mirroredBytes(name), "first");
    const ino_t first = inodeOf(path(name));

    kept.write("first", name);
    EXPECT_EQ(inodeOf(path(name)), first);  // every write replaces the file, so an unchanged inode
                                            // means nothing was written

    kept.write("second", name);
    EXPECT_EQ(mirroredBytes(name), "second");
    EXPECT_NE(inodeOf(path(name)), first);
}

TEST_F(KeptTeamStorageTest, TheMirrorIsPrivateToTheAccount)
{
    const mode_t previous = ::umask(022);
    const QByteArray item = itemFile();
    kept.write(item, contentName(item));
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(directory), 0700u);
    EXPECT_EQ(modeOf(path(contentName(item))), 0600u);

    box->files.clear();
    kept.listFiles();
    EXPECT_EQ(modeOf(path(KeptTeamStorage::restoredMarker)), 0600u);
    ::umask(previous);
}

TEST_F(KeptTeamStorageTest, RelayFailuresPassOnAndLeaveTheMirrorAsItWas)
{
    const QByteArray item = itemFile();
    kept.write(item, contentName(item));
    box->failEverything = true;

    const QByteArray other = itemFile('o');
    EXPECT_TRUE(errorOf<TeamRelayError>([&] { kept.write(other, contentName(other)); }));
    EXPECT_TRUE(errorOf<TeamRelayError>([&] { kept.remove(contentName(item)); }));
    EXPECT_TRUE(errorOf<TeamRelayError>([&] { kept.read(contentName(item)); }));
    EXPECT_TRUE(errorOf<TeamRelayError>([&] { kept.listFiles(); }));
    EXPECT_EQ(kept.keptNames(), QStringList{contentName(item)});
    EXPECT_FALSE(mirrored(KeptTeamStorage::restoringMarker));

    box->failEverything = false;
    kept.maintain();
    EXPECT_EQ(box->maintained, 1);
}

TEST_F(KeptTeamStorageTest, LocalFailuresNeverFailTheOperation)
{
    // A plain file where the mirror folder should be: nothing can be kept, yet every operation
    // does its relay part and succeeds.
    QDir().mkpath(root);
    QFile blocker(directory);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const QByteArray item = itemFile();
    kept.write(item, contentName(item));
    EXPECT_EQ(kept.read(contentName(item)), item);
    EXPECT_EQ(kept.listFiles().size(), 1);
    kept.remove(contentName(item));
    EXPECT_TRUE(box->files.empty());
    EXPECT_TRUE(QFileInfo(directory).isFile());
}

TEST_F(KeptTeamStorageTest, OnlyARelayBoxIsWrapped)
{
    const auto unavailable = std::make_shared<UnavailableTeamStorage>();
    EXPECT_EQ(KeptTeamStorage::wrap(unavailable, root), unavailable);
    EXPECT_EQ(KeptTeamStorage::wrap(box, root), box);

    const TeamCrypto::RelayAddress address{QStringLiteral("7d3203cfd06793e417d86f65d5612719"), QStringLiteral("t")};
    TeamRelayHub hub(QUrl(QStringLiteral("https://127.0.0.1:9")));
    const auto relay = hub.storage(address);
    const auto wrapped = std::dynamic_pointer_cast<KeptTeamStorage>(KeptTeamStorage::wrap(relay, root));
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->inner(), relay);
    EXPECT_EQ(wrapped->directory(), directory);
    EXPECT_FALSE(QFileInfo::exists(root));  // nothing made on disk yet
}

TEST(UnavailableTeamStorageTest, EveryFileOperationFailsAsUnavailable)
{
    UnavailableTeamStorage storage;
    const TeamError unavailable(TeamError::Kind::unavailable);
    EXPECT_EQ(errorOf<TeamError>([&] { storage.listFiles(); }), unavailable);
    EXPECT_EQ(errorOf<TeamError>([&] { storage.read(QStringLiteral("a")); }), unavailable);
    EXPECT_EQ(errorOf<TeamError>([&] { storage.write("x", QStringLiteral("a")); }), unavailable);
    EXPECT_EQ(errorOf<TeamError>([&] { storage.remove(QStringLiteral("a")); }), unavailable);
    storage.maintain();
    EXPECT_EQ(unavailable.message(), QStringLiteral("Les clés de ce dossier ne sont pas disponibles. Réessayez dans un instant."));
}

TEST(KeptTeamStorageMarkTest, AnEmptySecretAnswersFalseWithoutLooking)
{
    QTemporaryDir temporary;
    EXPECT_FALSE(KeptTeamStorage::takeRestoredMark(temporary.path() + QStringLiteral("/none"), QByteArray()));
    EXPECT_FALSE(QFileInfo::exists(temporary.path() + QStringLiteral("/none")));
    EXPECT_FALSE(KeptTeamStorage::takeRestoredMark(temporary.path(), secret));
}
