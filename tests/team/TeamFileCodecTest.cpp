// The team container: the order of its checks at every boundary, the file names, the members
// extension and journal framing, and the one writer against the peer's files.
#include "crypto/SyncCrypto.h"
#include "support/ErrorOf.h"
#include "team/TeamFileCodec.h"
#include "TeamFixtures.h"

#include <functional>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

void putU32(QByteArray& data, qsizetype at, quint32 value)
{
    data[at] = char(value >> 24);
    data[at + 1] = char(value >> 16);
    data[at + 2] = char(value >> 8);
    data[at + 3] = char(value);
}

// A frame that parses: E bytes of extension and C bytes of cipher, all other bytes distinct.
QByteArray frame(qsizetype e = 0, qsizetype c = 16)
{
    QByteArray data(80 + e + c + 64, '\0');
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + 3);
    data.replace(0, 4, "KOLT");
    data[4] = 1;
    data[5] = 1;
    data[6] = 2;
    data[7] = 0;
    putU32(data, 24, 3);
    putU32(data, 28, 4);
    putU32(data, 72, quint32(e));
    putU32(data, 76 + e, quint32(c));
    return data;
}

TeamFileError malformed(const char* word) { return TeamFileError::malformed(QString::fromUtf8(word)); }

} // namespace

TEST(TeamFileCodec, ParseCutsEveryField)
{
    const QByteArray data = frame(8, 20);
    const TeamParsedFile file = TeamFileCodec::parse(data);
    EXPECT_EQ(file.kind, 2);
    EXPECT_EQ(file.folderID, data.sliced(8, 16));
    EXPECT_EQ(file.epoch, 3);
    EXPECT_EQ(file.mv, 4);
    EXPECT_EQ(file.author, data.sliced(32, 16));
    EXPECT_EQ(file.nonce, data.sliced(48, 24));
    EXPECT_EQ(file.ext, data.sliced(76, 8));
    EXPECT_EQ(file.cipher, data.sliced(88, 20));
    EXPECT_EQ(file.signature, data.sliced(108, 64));
    EXPECT_EQ(file.signed_, data.first(108));
    EXPECT_EQ(file.aad, data.first(84));
    EXPECT_EQ(file.raw, data);
    EXPECT_EQ(TeamFileCodec::parse(frame()).raw.size(), 160);  // the smallest file
}

TEST(TeamFileCodec, ChecksRunInOrderAtEveryBoundary)
{
    const auto with = [](std::function<void(QByteArray&)> change, QByteArray data = frame()) {
        change(data);
        return data;
    };
    QByteArray largest = frame(0, TeamFileCodec::largestFile - 160 + 16);
    const struct {
        const char* what;
        QByteArray data;
        std::optional<TeamFileError> expected;  // none: parses
    } cases[] = {
        {"159 bytes", frame().chopped(1), malformed("trop court")},
        {"16 MiB exactly", largest, std::nullopt},
        {"16 MiB + 1 with a wrong magic", with([](QByteArray& d) { d[0] = 'X'; }, largest + 'x'),
         TeamFileError::tooLarge()},
        {"magic", with([](QByteArray& d) { d[3] = 'S'; }), malformed("magie")},
        {"version 0", with([](QByteArray& d) { d[4] = 0; }), malformed("version")},
        {"version 2", with([](QByteArray& d) { d[4] = 2; }), TeamFileError::newerFormat(2)},
        {"version 2 with a bad kind", with([](QByteArray& d) { d[4] = 2;
             d[6] = 9; }), TeamFileError::newerFormat(2)},
        {"suite 2", with([](QByteArray& d) { d[5] = 2; }), malformed("en-tête")},
        {"kind 0", with([](QByteArray& d) { d[6] = 0; }), malformed("en-tête")},
        {"kind 7", with([](QByteArray& d) { d[6] = 7; }), malformed("en-tête")},
        {"reserved 1", with([](QByteArray& d) { d[7] = 1; }), malformed("en-tête")},
        {"epoch 0", with([](QByteArray& d) { putU32(d, 24, 0); }), malformed("époque")},
        {"mv 0", with([](QByteArray& d) { putU32(d, 28, 0); }), malformed("époque")},
        {"E = 2^32 - 1", with([](QByteArray& d) { putU32(d, 72, 0xFFFFFFFF); }), malformed("extension")},
        {"E past the end by 80", with([](QByteArray& d) { putU32(d, 72, quint32(d.size() - 79)); }),
         malformed("extension")},
        {"C = 15", with([](QByteArray& d) { putU32(d, 76, 15); }), malformed("longueurs")},
        {"C = 2^32 - 1", with([](QByteArray& d) { putU32(d, 76, 0xFFFFFFFF); }), malformed("longueurs")},
        {"a trailing byte", frame() + 'x', malformed("longueurs")},
    };
    for (const auto& c : cases) {
        try {
            TeamFileCodec::parse(c.data);
            EXPECT_FALSE(c.expected) << c.what << " parsed";
        } catch (const TeamFileError& error) {
            ASSERT_TRUE(c.expected) << c.what << ": " << error.what();
            EXPECT_EQ(error, *c.expected) << c.what << ": " << error.what();
        }
    }
}

TEST(TeamFileCodec, NamesFollowContentOrSegment)
{
    const QByteArray data = frame();
    const QString name = TeamFileCodec::contentName(data);
    EXPECT_EQ(name, hexString(TeamCrypto::sha256({data}).first(16)) + ".kolteam");
    for (qsizetype i : {qsizetype(0), qsizetype(80), data.size() - 1}) {
        QByteArray changed = data;
        changed[i] = char(changed[i] ^ 1);
        EXPECT_NE(TeamFileCodec::contentName(changed), name) << i;
    }
    const auto j = teamFixture("crypto.json")["journalName"];
    EXPECT_EQ(TeamFileCodec::journalName(fromHex(j["folder"]), fromHex(j["author"]), j["segment"].get<quint32>()),
              fixtureText(j["name"]));

    const struct {
        const char* name;
        bool team;
    } names[] = {
        {"0123456789abcdef0123456789abcdef.kolteam", true},
        {"0123456789ABCDEF0123456789abcdef.kolteam", false},
        {"0123456789abcdef0123456789abcde.kolteam", false},
        {"0123456789abcdef0123456789abcdef0.kolteam", false},
        {"0123456789abcdef0123456789abcdef.kolsync", false},
        {"0123456789abcdef0123456789abcdef.kolteam.bak", false},
        {"../x.kolteam", false},
        {".kolteam", false},
        {"0123456789abcdef0123456789abcdeg.kolteam", false},
    };
    for (const auto& n : names)
        EXPECT_EQ(TeamFileCodec::isTeamFileName(QString::fromLatin1(n.name)), n.team) << n.name;
}

TEST(TeamFileCodec, MembersExtensionRoundTripsAndRefusesBadLengths)
{
    const QByteArray previous(32, 'p');
    EXPECT_TRUE(TeamFileCodec::parseMembersExtension(previous + QByteArray(2, '\0')).envelopes.isEmpty());

    const TeamFileCodec::MembersExtension two{
        previous, {{QByteArray(16, 'a'), QByteArray(50, 'x')}, {QByteArray(16, 'b'), QByteArray(300, 'y')}}};
    const QByteArray encoded = TeamFileCodec::encodeMembersExtension(two);
    EXPECT_EQ(encoded.size(), 34 + 18 + 50 + 18 + 300);
    EXPECT_EQ(TeamFileCodec::parseMembersExtension(encoded), two);

    QByteArray pastEnd = encoded;
    pastEnd[34 + 16] = char(0xFF);  // the first envelope claims more than is left
    const struct {
        const char* what;
        QByteArray data;
        const char* word;
    } bad[] = {
        {"33 bytes", previous + QByteArray(1, '\0'), "extension"},
        {"one extra byte", previous + QByteArray(2, '\0') + 'x', "extension"},
        {"extra after the last envelope", encoded + 'x', "extension"},
        {"length past the end", pastEnd, "enveloppe"},
        {"a cut envelope header", encoded.first(34 + 10), "enveloppe"},
    };
    for (const auto& c : bad) {
        const auto error = errorOf<TeamFileError>([&] { TeamFileCodec::parseMembersExtension(c.data); });
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(*error, malformed(c.word)) << c.what;
    }
}

TEST(TeamFileCodec, JournalBodyFramesEntriesAndRefusesCutOnes)
{
    const QList<TeamFileCodec::JournalEntry> entries = {{"{\"seq\":1}", QByteArray(64, 's')},
                                                         {"{}", QByteArray(64, 't')}};
    const QByteArray body = TeamFileCodec::encodeJournalBody(entries);
    EXPECT_EQ(TeamFileCodec::parseJournalBody(body), entries);
    EXPECT_TRUE(TeamFileCodec::parseJournalBody({}).isEmpty());
    EXPECT_TRUE(TeamFileCodec::encodeJournalBody({}).isEmpty());

    const QByteArray zeroLength = QByteArray(4, '\0') + QByteArray(64, 's');
    for (const QByteArray& bad : {body.chopped(1), body + QByteArray(3, '\0'), zeroLength + body}) {
        const auto error = errorOf<TeamFileError>([&] { TeamFileCodec::parseJournalBody(bad); });
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, malformed("journal"));
    }
}

TEST(TeamFileCodec, TheWriterReproducesThePeersItemFileAndRefusesOversizedFiles)
{
    const auto folder = teamFixture("folder.json");
    const TeamIdentity author = identityOf(folder["identities"][1]);
    const QByteArray key = keysOf(folder["keys"])[2];
    const QString name = fixtureText(folder["item"]["name"]);
    const QByteArray peer = teamFile(name);

    const QByteArray ours = TeamFileCodec::write(
        {TeamFileKind::item, fromHex(folder["folder"]), 2, 2, author.publicIdentity().memberID(),
         QByteArray::fromHex("6f1c2b3a4d5e4f608a7b9c0d1e2f3a4b"),
         QByteArray::fromStdString(folder["item"]["bodyText"].get<std::string>())},
        key, author.signingSeed, fromHex(folder["item"]["nonce"]));
    EXPECT_EQ(ours, peer);
    EXPECT_EQ(TeamFileCodec::contentName(ours), name);

    const TeamParsedFile file = TeamFileCodec::parse(peer);
    EXPECT_TRUE(TeamCrypto::verify(file.signed_, file.signature, TeamCrypto::fileContext(),
                                   author.publicIdentity().signingKey));
    EXPECT_EQ(SyncCrypto::decrypt(file.cipher, key, file.nonce, file.aad),
              QByteArray::fromStdString(folder["item"]["bodyText"].get<std::string>()));

    // The largest body that fits, and one byte more.
    TeamFileCodec::Contents big{TeamFileKind::item, QByteArray(16, 'f'), 1, 1, QByteArray(16, 'a'), {}, {}};
    big.body = QByteArray(TeamFileCodec::largestFile - 160, 'b');
    EXPECT_EQ(TeamFileCodec::write(big, key, author.signingSeed).size(), TeamFileCodec::largestFile);
    big.body += 'b';
    const auto error = errorOf<TeamFileError>([&] { TeamFileCodec::write(big, key, author.signingSeed); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TeamFileError::Kind::tooLarge);
}
