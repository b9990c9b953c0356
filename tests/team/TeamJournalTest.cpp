// Journal entries: the peer's segment opens and its chain holds; every break of the chain shows;
// names are cleaned for display.
#include "crypto/SyncCrypto.h"
#include "team/TeamFileCodec.h"
#include "team/TeamFileWriter.h"
#include "team/TeamJournal.h"
#include "TeamFixtures.h"

#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

TeamJournalPayload entry(qint64 seq, const QString& prev, qint64 mv = 1)
{
    TeamJournalPayload p;
    p.seq = seq;
    p.prev = prev;
    p.time = 1700000000000 + seq;
    p.action = QStringLiteral("create");
    p.mv = mv;
    return p;
}

} // namespace

TEST(TeamJournal, ThePeersSegmentOpensFramesAndChains)
{
    const auto folder = teamFixture("folder.json");
    const TeamIdentity owner = identityOf(folder["identities"][0]);
    const QByteArray data = teamFile(QStringLiteral("journal.kolteam"));
    const TeamParsedFile file = TeamFileCodec::parse(data);
    ASSERT_EQ(file.kind, quint8(TeamFileKind::journal));
    const auto header = TeamJournal::parseSegmentExtension(file.ext);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->segment, 0u);
    EXPECT_EQ(header->count, 2u);
    EXPECT_EQ(TeamFileCodec::journalName(file.folderID, file.author, header->segment),
              fixtureText(folder["journal"]["name"]));

    const auto used = TeamJournal::segmentEntries(file, keysOf(folder["keys"]).at(file.epoch));
    ASSERT_TRUE(used);
    const auto& entries = *used;
    ASSERT_EQ(entries.size(), 2);
    std::optional<QByteArray> previous;
    qint64 previousSeq = 0;
    for (int i = 0; i < 2; ++i) {
        const auto& [payload, signature] = entries[i];
        EXPECT_EQ(payload, QByteArray::fromStdString(folder["journal"]["payloads"][i].get<std::string>()));
        EXPECT_TRUE(TeamJournal::verify(payload, signature, owner.publicIdentity().signingKey));
        const TeamJournalPayload decoded = TeamJournalPayload::decode(payload);
        EXPECT_EQ(decoded.encoded(), payload);
        EXPECT_TRUE(TeamJournal::follows(decoded, previous, previousSeq, 2)) << i;
        previous = payload;
        previousSeq = decoded.seq;
    }
    const TeamJournalPayload second = TeamJournalPayload::decode(entries[1].first);
    ASSERT_TRUE(second.anchors);
    EXPECT_EQ(second.anchors->begin()->second.seq, 1);

    // Our writer gives the same segment from the same entries.
    const TeamFileWriter::File ours = TeamFileWriter::journal(
        file.folderID, 2, 2, 0,
        {{entries[0].first, TeamJournal::sign(entries[0].first, owner.signingSeed)},
         {entries[1].first, TeamJournal::sign(entries[1].first, owner.signingSeed)}},
        keysOf(folder["keys"]).at(2), owner, fromHex(folder["journal"]["nonce"]));
    EXPECT_EQ(ours.name, fixtureText(folder["journal"]["name"]));
    EXPECT_EQ(ours.data, data);
}

TEST(TeamJournal, EveryBreakOfTheChainShows)
{
    const QByteArray seed(32, 's');
    const QByteArray signingKey = TeamCrypto::signingPublicKey(seed);
    const QByteArray first = entry(1, TeamJournal::startHash()).encoded();
    const QString firstHash = TeamJournal::hashOf(first);
    EXPECT_EQ(TeamJournal::startHash(), QString(64, u'0'));
    EXPECT_TRUE(TeamJournal::follows(entry(1, TeamJournal::startHash()), std::nullopt, 0, 1));

    QByteArray changed = first;
    changed[changed.indexOf("create")] = 'C';
    const struct {
        const char* what;
        TeamJournalPayload next;
        std::optional<QByteArray> previous;
        qint64 newestMembers;
        bool follows;
    } cases[] = {
        {"second entry", entry(2, firstHash), first, 1, true},
        {"first entry with seq 0", entry(0, TeamJournal::startHash()), std::nullopt, 1, false},
        {"first entry quoting a hash", entry(1, firstHash), std::nullopt, 1, false},
        {"second entry with seq 3", entry(3, firstHash), first, 1, false},
        {"prev of a changed payload", entry(2, firstHash), changed, 1, false},
        {"mv 0", entry(2, firstHash, 0), first, 1, false},
        {"mv above the newest members file", entry(2, firstHash, 2), first, 1, false},
        {"mv at the newest members file", entry(2, firstHash, 2), first, 2, true},
    };
    for (const auto& c : cases) {
        const std::optional<QByteArrayView> previous =
            c.previous ? std::optional<QByteArrayView>(*c.previous) : std::nullopt;
        EXPECT_EQ(TeamJournal::follows(c.next, previous, 1, c.newestMembers), c.follows) << c.what;
    }

    const QByteArray signature = TeamJournal::sign(first, seed);
    EXPECT_TRUE(TeamJournal::verify(first, signature, signingKey));
    EXPECT_FALSE(TeamJournal::verify(changed, signature, signingKey));
    EXPECT_FALSE(TeamCrypto::verify(first, signature, TeamCrypto::fileContext(), signingKey));
}

TEST(TeamJournal, NamesAreBoundedForDisplay)
{
    const QString a200(200, u'a');
    const QString family = QStringLiteral("👨‍👩‍👧");  // one character of five scalars
    const struct {
        const char* what;
        std::optional<QString> in;
        std::optional<QString> out;
    } cases[] = {
        {"none", std::nullopt, std::nullopt},
        {"empty", QString(), std::nullopt},
        {"plain", QStringLiteral("Serveur é"), QStringLiteral("Serveur é")},
        {"line feed", QStringLiteral("a\nb"), std::nullopt},
        {"tab", QStringLiteral("a\tb"), std::nullopt},
        {"U+0085", QStringLiteral("a\u0085b"), std::nullopt},
        {"U+2028", QStringLiteral("a\u2028b"), std::nullopt},
        {"U+202E", QStringLiteral("a\u202Eb"), std::nullopt},
        {"U+2067", QStringLiteral("a\u2067b"), std::nullopt},
        {"U+061C", QStringLiteral("a\u061Cb"), std::nullopt},
        {"U+200B stays", QStringLiteral("a\u200Bb"), QStringLiteral("a\u200Bb")},
        {"200 letters", a200, a200},
        {"201 letters", a200 + u'b', a200 + QChar(0x2026)},
        {"200 family emoji", family.repeated(200), family.repeated(200)},
        {"201 family emoji", family.repeated(201), family.repeated(200) + QChar(0x2026)},
        {"199 letters and a combining pair", QString(199, u'e') + QStringLiteral("e\u0301"),
         QString(199, u'e') + QStringLiteral("e\u0301")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TeamJournalPayload::boundedName(c.in), c.out) << c.what;

    TeamJournalPayload p = entry(4, TeamJournal::startHash());
    p.action = QStringLiteral("teleport");
    p.name = QStringLiteral("x\ny");
    p.targetName = QStringLiteral("Bob");
    const TeamJournalPayload shown = p.bounded();
    EXPECT_EQ(shown.action, QStringLiteral("unknown"));
    EXPECT_FALSE(shown.name);
    EXPECT_EQ(shown.targetName, QStringLiteral("Bob"));
    EXPECT_EQ(shown.seq, 4);
    EXPECT_EQ(TeamJournalAction::known().size(), 12);
}

TEST(TeamJournal, SegmentExtensionIsEightBytes)
{
    EXPECT_EQ(TeamJournal::segmentExtension(1, 200).toHex(), "00000001000000c8");
    const auto header = TeamJournal::parseSegmentExtension(QByteArray::fromHex("0000000300000002"));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->segment, 3u);
    EXPECT_EQ(header->count, 2u);
    EXPECT_FALSE(TeamJournal::parseSegmentExtension(QByteArray(7, '\0')));
    EXPECT_FALSE(TeamJournal::parseSegmentExtension(QByteArray(9, '\0')));
}

TEST(TeamJournal, OnlySegmentsThatOpenFrameAndCountRightAreUsed)
{
    const TeamIdentity author = fixedIdentity(QStringLiteral("Léa"), 'a');
    const QByteArray folder(16, 'f'), key(32, 'k');
    const QByteArray payload = entry(1, TeamJournal::startHash()).encoded();
    const TeamFileCodec::JournalEntry one{payload, TeamJournal::sign(payload, author.signingSeed)};
    const QByteArray authorID = author.publicIdentity().memberID();
    const auto segment = [&](quint32 count, const QByteArray& body) {
        return TeamFileCodec::parse(TeamFileCodec::write(
            {TeamFileKind::journal, folder, 1, 1, authorID, TeamJournal::segmentExtension(0, count), body}, key,
            author.signingSeed));
    };
    const QByteArray twoEntries = TeamFileCodec::encodeJournalBody({one, one});
    const auto used = TeamJournal::segmentEntries(segment(2, twoEntries), key);
    ASSERT_TRUE(used);
    EXPECT_EQ(used->size(), 2);
    EXPECT_TRUE(TeamJournal::segmentEntries(segment(0, {}), key));

    TeamParsedFile shortExtension = segment(2, twoEntries);
    shortExtension.ext.chop(1);
    TeamParsedFile item = segment(2, twoEntries);
    item.kind = quint8(TeamFileKind::item);
    const struct {
        const char* what;
        TeamParsedFile file;
        QByteArray key;
    } unused[] = {
        {"announces 3, holds 2", segment(3, twoEntries), key},
        {"announces 1, holds 2", segment(1, twoEntries), key},
        {"another epoch's key", segment(2, twoEntries), QByteArray(32, 'o')},
        {"a body that does not frame", segment(1, twoEntries.chopped(1)), key},
        {"an extension of 7 bytes", shortExtension, key},
        {"not a journal", item, key},
    };
    for (const auto& c : unused)
        EXPECT_FALSE(TeamJournal::segmentEntries(c.file, c.key)) << c.what;
}
