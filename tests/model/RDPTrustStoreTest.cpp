/*
 * Checks a store of server fingerprints kept in two JSON files, one for pins and a side file for
 * proposals. trust writes a pin and removes a proposal for the same key, propose records a key
 * only while it has no pin, and verdict answers from the pins alone. The state lives in the files,
 * so separate store values over one folder must agree, even across threads. Each test works in its
 * own temporary folder and often reads the raw bytes to see what really reached the disk.
 */
#include "model/RDPTrustStore.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace kol;
using Kind = RDPTrustStore::Verdict::Kind;

namespace {

// Creates no folders, so the parent must exist already.
void put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A missing file and an empty one both give an empty result; tests that care check existence
// separately.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(RDPTrustStore, VerdictsByHostPortAndExactFingerprint)
{
    QTemporaryDir dir;
    const RDPTrustStore store("rdp-known-hosts.json", dir.path());
    EXPECT_EQ(store.verdict("Server01", 3389, "AB:CD").kind, Kind::unknown);
    // The key is folded to lower case when stored, so "SERVER01:3389" is found again for host
    // Server01 with port 3389.
    store.trust("SERVER01:3389", "AB:CD");
    EXPECT_EQ(store.verdict("Server01", 3389, "AB:CD").kind, Kind::trusted);
    EXPECT_EQ(store.verdict("server01", 3390, "AB:CD").kind, Kind::unknown);
    // Host names ignore case but fingerprints do not. The verdict carries the pinned value, not
    // the one just presented.
    EXPECT_EQ(store.verdict("server01", 3389, "ab:cd"), (RDPTrustStore::Verdict{Kind::changed, "AB:CD"}));
    // With a pin in place, an empty fingerprint counts as a change, not as an unknown server.
    EXPECT_EQ(store.verdict("server01", 3389, ""), (RDPTrustStore::Verdict{Kind::changed, "AB:CD"}));
    // Another value over the same file sees the pin at once.
    EXPECT_EQ(RDPTrustStore("rdp-known-hosts.json", dir.path()).verdict("server01", 3389, "AB:CD").kind, Kind::trusted);

    EXPECT_EQ(contents(store.filePath()), "{\n    \"server01:3389\": \"AB:CD\"\n}\n");
    // Qt's permission flags are hexadecimal digits per class: 0x0070 is the group and 0x0007
    // everyone else.
    EXPECT_EQ(QFileInfo(store.filePath()).permissions() & 0x0077, 0);  // nobody else reads it
}

// Pins are never dropped: a file that cannot be read is set aside whole before the next pin is
// written, and a file with one bad entry keeps every other pin.
TEST(RDPTrustStore, DamagedFilesAreSetAsideOrKeepTheirGoodPins)
{
    // A list at the top level, a cut-off object, invalid UTF-8 and an empty file all count as
    // unreadable; the empty one is not taken for a store without pins.
    for (const QByteArray& bad : {QByteArray("[\"a\"]"), QByteArray("{"), QByteArray("\xff\xfe"), QByteArray("")}) {
        QTemporaryDir dir;
        const RDPTrustStore store("s3-known-hosts.json", dir.path());
        put(store.filePath(), bad);
        EXPECT_EQ(store.verdict("h", 2, "X").kind, Kind::unknown) << bad.toStdString();
        // trust answers with a notice for the user, empty when there is nothing to report.
        const QString notice = store.trust("h:1", "Y");
        EXPECT_TRUE(notice.contains(QStringLiteral("mis de côté sous « s3-known-hosts.json.illisible-"))) << notice.toStdString();
        EXPECT_EQ(RDPTrustStore::readMap(store.filePath()), (QMap<QString, QString>{{"h:1", "Y"}}));
        const QStringList aside = QDir(dir.path()).entryList({"s3-known-hosts.json.illisible-*"}, QDir::Files | QDir::Hidden);
        // Guards aside[0] below, and makes sure a file was really set aside: for the empty input,
        // contents alone could not tell.
        ASSERT_EQ(aside.size(), 1) << bad.toStdString();
        EXPECT_EQ(contents(QDir(dir.path()).filePath(aside[0])), bad);
        EXPECT_EQ(store.trust("h:3", "Z"), QString()) << "the new file reads";
    }
    {
        QTemporaryDir dir;
        const RDPTrustStore store("rdp-known-hosts.json", dir.path());
        // The object itself parses, so only the entries whose value is not a string are lost: h:2
        // survives, and the next pin rewrites the file with h:2 and h:4.
        put(store.filePath(), "{\"h:1\": 5, \"h:2\": \"X\", \"h:3\": [\"Z\"]}");
        EXPECT_EQ(store.verdict("h", 2, "X").kind, Kind::trusted);
        EXPECT_EQ(store.trust("h:4", "W"), QString());
        EXPECT_EQ(RDPTrustStore::readMap(store.filePath()), (QMap<QString, QString>{{"h:2", "X"}, {"h:4", "W"}}));
        EXPECT_TRUE(QDir(dir.path()).entryList({"*illisible*"}, QDir::Files | QDir::Hidden).isEmpty());
    }
}

TEST(RDPTrustStore, AnUnreadableFileThatCannotBeMovedIsNotWrittenOver)
{
    // The name it would be set aside under is taken: it stays where it is.
    ManualClock clock;
    // The shared clock lets the test work out the very time stamp that trust will use. It points
    // to a local object, so it must be reset before the test ends, and no assertion that returns
    // early may stand in between.
    Clock::setShared(&clock);
    QTemporaryDir dir;
    const RDPTrustStore store("rdp-known-hosts.json", dir.path());
    put(store.filePath(), "{pas du json");
    // Must match the store's own naming exactly, local time included, or the name would not be
    // taken and the move would succeed.
    const QString stamp = QLocale::c().toString(clock.now().toLocalTime(), QStringLiteral("yyyyMMdd-HHmmss"));
    put(QDir(dir.path()).filePath("rdp-known-hosts.json.illisible-" + stamp), "occupé");
    const QString notice = store.trust("h:1", "Y");
    Clock::setShared(nullptr);
    EXPECT_TRUE(notice.contains(QStringLiteral("n'a pas pu être mis de côté"))) << notice.toStdString();
    // The pin for h:1 is given up so that the unreadable bytes survive.
    EXPECT_EQ(contents(store.filePath()), "{pas du json");
}

TEST(RDPTrustStore, ProposalsNeverCompeteWithPins)
{
    QTemporaryDir dir;
    const RDPTrustStore store("s3-known-hosts.json", dir.path());
    EXPECT_EQ(QFileInfo(store.proposalPath()).fileName(), "s3-known-hosts-proposed.json");
    // The suffix goes before ".json", and a name without that ending gets it added.
    EXPECT_EQ(QFileInfo(RDPTrustStore("pins", dir.path()).proposalPath()).fileName(), "pins-proposed.json");

    store.trust("pinned:1", "A");
    // The raw bytes are kept so that even a rewrite with a different layout would be noticed.
    const QByteArray before = contents(store.filePath());
    EXPECT_FALSE(store.propose("PINNED:1", "B"));
    EXPECT_EQ(contents(store.filePath()), before);
    EXPECT_FALSE(QFile::exists(store.proposalPath()));

    EXPECT_TRUE(store.propose("Other:1", "B"));
    // The same key in another case with the same fingerprint is nothing new, hence false.
    EXPECT_FALSE(store.propose("other:1", "B"));
    EXPECT_EQ(store.verdict("other", 1, "B").kind, Kind::unknown);  // a proposal trusts nothing

    // Pinning a proposed key takes it out of the side file.
    store.trust("other:1", "C");
    // The proposal held B and the pin is C, so removal goes by key and not by fingerprint.
    EXPECT_FALSE(RDPTrustStore::readMap(store.proposalPath()).contains("other:1"));
    EXPECT_EQ(store.verdict("other", 1, "C").kind, Kind::trusted);
}

TEST(RDPTrustStore, SideFileHoldsAtMost500Keys)
{
    QTemporaryDir dir;
    const RDPTrustStore store("s3-known-hosts.json", dir.path());
    // Fills the side file by hand with the keys h0:1 to h499:1, exactly the limit.
    QByteArray json = "{";
    for (int i = 0; i < RDPTrustStore::maxProposals; ++i)
        json += (i ? "," : "") + QByteArray("\"h") + QByteArray::number(i) + ":1\":\"F\"";
    put(store.proposalPath(), json + "}");
    EXPECT_FALSE(store.propose("new:1", "F"));
    // The limit applies to new keys only: h7:1 is already there, so its value may still change
    // from F to G.
    EXPECT_TRUE(store.propose("h7:1", "G"));
    EXPECT_EQ(RDPTrustStore::readMap(store.proposalPath()).value("h7:1"), "G");
}

// Each pin reads the file, adds an entry and writes it back, so two overlapping writers could lose
// one. Every thread has its own store value, so a lock held inside one object would not be enough.
TEST(RDPTrustStore, ConcurrentPinsAreAllKept)
{
    QTemporaryDir dir;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            const RDPTrustStore store("rdp-known-hosts.json", dir.path());
            for (int i = 0; i < 20; ++i)
                store.trust(QStringLiteral("h%1-%2:1").arg(t).arg(i), "F");
        });
    // The threads use dir by reference, so all must finish before the file is read and the folder
    // removed.
    for (auto& thread : threads)
        thread.join();
    // 8 threads with 20 distinct keys each make 160; a lost update would leave fewer.
    EXPECT_EQ(RDPTrustStore::readMap(QDir(dir.path()).filePath("rdp-known-hosts.json")).size(), 160);
}

// Sync counts the proposals it learnt; one that never reached the disk was not learnt.
TEST(RDPTrustStore, AProposalThatCannotBeWrittenAnswersFalse)
{
    QTemporaryDir dir;
    // A plain file in the place of a parent folder makes writing fail whatever rights the user
    // running the tests has.
    put(QDir(dir.path()).filePath("file"), "not a folder");
    const RDPTrustStore store("rdp-known-hosts.json", QDir(dir.path()).filePath("file/sub"));
    EXPECT_FALSE(store.propose("h:1", "F"));
    // The same proposal in a usable folder succeeds, so the refusal above came from the path.
    const RDPTrustStore writable("rdp-known-hosts.json", dir.path());
    EXPECT_TRUE(writable.propose("h:1", "F"));
}

// The side file follows the same rule as the pin file: unreadable, it is set aside before the
// next proposal replaces it.
TEST(RDPTrustStore, AnUnreadableSideFileIsSetAsideBeforeAProposal)
{
    QTemporaryDir dir;
    const RDPTrustStore store("rdp-known-hosts.json", dir.path());
    put(store.proposalPath(), "[1, 2");
    // propose returns only a bool, so the file set aside can be seen on disk but not in the
    // answer.
    EXPECT_TRUE(store.propose("h:1", "F"));
    EXPECT_EQ(RDPTrustStore::readMap(store.proposalPath()), (QMap<QString, QString>{{"h:1", "F"}}));
    const QStringList aside = QDir(dir.path()).entryList({"rdp-known-hosts-proposed.json.illisible-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(contents(QDir(dir.path()).filePath(aside[0])), "[1, 2");
}
