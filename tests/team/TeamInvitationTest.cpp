// Invitation codes and join files: codes typed or linked, the stretch and what derives from it
// against the peer, requests and answers byte-equal to the peer's, and every refusal of opening.
#include "crypto/SyncCrypto.h"
#include "support/ErrorOf.h"
#include "team/TeamFileCodec.h"
#include "team/TeamInvitationFiles.h"
#include "TeamFixtures.h"

#include <QDeadlineTimer>
#include <QSet>
#include <QThread>
#include <atomic>
#include <thread>
#include <vector>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;
using Refusal = TeamInvitationError::Kind;

namespace {

struct Join {
    nlohmann::json fixture = teamFixture("join.json");
    TeamIdentity joiner = identityOf(fixture["identities"][0]);
    TeamIdentity owner = identityOf(fixture["identities"][1]);
    TeamInviteCode code{fixtureText(fixture["code"])};
    QByteArray request = teamFile(QStringLiteral("join-request.kolteam"));
    QByteArray requestHash = fromHex(fixture["requestHash"]);
    QString requestName = fixtureText(fixture["requestName"]);

    TeamJoinAnswerBody acceptance() const
    {
        const auto a = fixture["answer"];
        TeamJoinAnswerBody body;
        body.folder = fixtureText(a["folder"]);
        body.folderName = fixtureText(a["folderName"]);
        body.team = fixtureText(a["team"]);
        body.relay = fixtureText(a["relay"]);
        body.owner = fixtureText(a["owner"]);
        body.role = fixtureText(a["role"]);
        body.rights = QStringList{QStringLiteral("connect")};
        return body;
    }
};

std::optional<Refusal> refusal(std::function<void()> call)
{
    const auto error = errorOf<TeamInvitationError>(call);
    return error ? std::optional<Refusal>(error->kind()) : std::nullopt;
}

} // namespace

TEST(TeamInviteCode, TypedAndLinkedCodesParseAlike)
{
    const QString code = QStringLiteral("7K3M9QXA");
    const char* same[] = {
        "7K3M9QXA",
        "7k3m9qxa",
        "7K3M-9QXA",
        "7K3M 9QXA\n",
        " 7k3m_9qxa\t",
        "7K3M\u00A09QXA",
        "7K3M\u20289QXA",
        "https://kolvenmark.example/rejoindre#7K3M-9QXA",
        "kolvenmark://rejoindre/7k3m9qxa",
    };
    for (const char* text : same)
        EXPECT_EQ(TeamInviteCode::parse(QString::fromUtf8(text)).text, code) << text;
    EXPECT_EQ(TeamInviteCode::parse(QStringLiteral("oIl00000")).text, QStringLiteral("01100000"));

    const struct {
        const char* text;
        TeamInviteCodeError::Kind error;
    } refused[] = {
        {"7K3M9QXU", TeamInviteCodeError::Kind::invalidCharacter},
        {"7K3M9QX", TeamInviteCodeError::Kind::wrongLength},
        {"7K3M9QXA0", TeamInviteCodeError::Kind::wrongLength},
        {"7K3M9QXA0000000000000U", TeamInviteCodeError::Kind::invalidCharacter},
        {"", TeamInviteCodeError::Kind::wrongLength},
        {"7K3M.9QXA", TeamInviteCodeError::Kind::invalidCharacter},
        {"7K3M\u200B9QXA", TeamInviteCodeError::Kind::invalidCharacter},
        {"https://kolvenmark.example/rejoindre#", TeamInviteCodeError::Kind::wrongLength},
    };
    for (const auto& c : refused) {
        const auto error = errorOf<TeamInviteCodeError>([&] { TeamInviteCode::parse(QString::fromUtf8(c.text)); });
        ASSERT_TRUE(error) << c.text;
        EXPECT_EQ(error->kind(), c.error) << c.text;
    }

    QSet<QString> seen;
    for (int i = 0; i < 20; ++i) {
        const TeamInviteCode generated = TeamInviteCode::generate();
        EXPECT_EQ(TeamInviteCode::parse(generated.text), generated);
        seen.insert(generated.text);
    }
    EXPECT_GT(seen.size(), 18);
}

TEST(TeamInviteCode, SaltStretchBoxAndKeyMatchThePeer)
{
    // The salt label is part of the format: every installation must derive the same box from a code.
    EXPECT_EQ(TeamInviteCode::salt().toHex(), "683c2f3245cd99c93a772ca7ce28216a");
    EXPECT_EQ(TeamInviteCode::salt(), fromHex(teamFixture("crypto.json")["inviteSalt"]));
    for (const auto& v : teamFixture("invite.json")) {
        const TeamInviteCode code{fixtureText(v["code"])};
        EXPECT_EQ(code.stretched(), fromHex(v["stretched"]));
        EXPECT_EQ(code.box().box, fixtureText(v["box"]));
        EXPECT_EQ(code.box().token, fixtureText(v["token"]));
        EXPECT_EQ(code.inviteKey(), fromHex(v["inviteKey"]));
    }
    // The pool form gives the same bytes; an uncached code so the stretch really runs there.
    TeamStretchCache::shared().clear();
    QFuture<QByteArray> later = TeamInviteCode{fixtureText(teamFixture("invite.json")[1]["code"])}.stretchedOnPool();
    QDeadlineTimer deadline(120'000);
    while (!later.isFinished() && !deadline.hasExpired())
        QThread::msleep(10);
    ASSERT_TRUE(later.isFinished()) << "the stretch did not finish within 120 s";
    EXPECT_EQ(later.result(), fromHex(teamFixture("invite.json")[1]["stretched"]));
}

TEST(TeamInviteCode, TheStretchCacheEmptiesWhenA66thCodeArrives)
{
    TeamStretchCache cache;
    int computed = 0;
    const auto stretch = [&](const QString& code) {
        ++computed;
        return code.toUtf8().leftJustified(32, '.');
    };
    for (int i = 0; i < 65; ++i)
        cache.stretched(QString::number(i), stretch);
    EXPECT_EQ(cache.size(), 65);
    EXPECT_EQ(cache.stretched(QStringLiteral("3"), stretch), QByteArray("3").leftJustified(32, '.'));
    EXPECT_EQ(computed, 65) << "a cached code is not stretched again";
    cache.stretched(QStringLiteral("65"), stretch);
    EXPECT_EQ(cache.size(), 1);
    EXPECT_TRUE(cache.contains(QStringLiteral("65")));
    EXPECT_FALSE(cache.contains(QStringLiteral("3")));

    // A failed stretch caches nothing.
    EXPECT_THROW(cache.stretched(QStringLiteral("x"), [](const QString&) -> QByteArray { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_FALSE(cache.contains(QStringLiteral("x")));
}

TEST(TeamInviteCode, TheStretchCacheStaysBoundedAndRightUnderConcurrentUse)
{
    TeamStretchCache cache;
    const auto stretch = [](const QString& code) { return TeamCrypto::sha256({code.toUtf8()}); };
    std::atomic<int> wrong = 0, oversized = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                const QString code = QString::number((i * 7 + t * 13) % 150);
                if (cache.stretched(code, stretch) != stretch(code))
                    ++wrong;
                if (cache.size() > 65)
                    ++oversized;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(oversized, 0);
}

TEST(TeamInvitationFiles, RequestAndAnswersAreByteEqualToThePeers)
{
    const Join j;
    const auto& f = j.fixture;
    const auto request = TeamInvitationFiles::request(
        j.joiner, j.code, QDateTime::fromMSecsSinceEpoch(f["time"].get<qint64>(), Qt::UTC),
        fixtureText(f["platform"]), fromHex(f["requestNonce"]));
    EXPECT_EQ(request.data, j.request);
    EXPECT_EQ(request.name, j.requestName);

    const TeamJoinRequest opened = TeamInvitationFiles::openRequest(j.request, j.requestName, j.code);
    EXPECT_EQ(opened.hash, j.requestHash);
    EXPECT_EQ(opened.person, j.joiner.publicIdentity());
    EXPECT_EQ(opened.time.toMSecsSinceEpoch(), f["time"].get<qint64>());

    const auto answer = TeamInvitationFiles::answer(j.acceptance(), opened.hash, opened.person, j.owner,
                                                    fromHex(f["answerEphemeral"]), fromHex(f["answerNonce"]));
    EXPECT_EQ(answer.data, teamFile(QStringLiteral("join-answer.kolteam")));
    EXPECT_EQ(answer.name, fixtureText(f["answerName"]));
    EXPECT_EQ(TeamInvitationFiles::answerName(j.requestHash), fixtureText(f["answerName"]));
    const auto refusalFile = TeamInvitationFiles::answer(TeamJoinAnswerBody::refusal(), opened.hash, opened.person,
                                                         j.owner, fromHex(f["refusalEphemeral"]),
                                                         fromHex(f["refusalNonce"]));
    EXPECT_EQ(refusalFile.data, teamFile(QStringLiteral("join-refusal.kolteam")));

    EXPECT_EQ(TeamInvitationFiles::openAnswer(answer.data, j.requestHash, j.joiner), j.acceptance());
    EXPECT_EQ(refusal([&] { TeamInvitationFiles::openAnswer(refusalFile.data, j.requestHash, j.joiner); }),
              Refusal::refused);
}

TEST(TeamInvitationFiles, RequestsOpenOnlyUnderTheirNameCodeAndRequester)
{
    const Join j;
    const TeamIdentity spaced{QStringLiteral("Chloé "), j.joiner.encryptionSecret, j.joiner.signingSeed};
    const auto spacedRequest = TeamInvitationFiles::request(spaced, j.code, QDateTime::currentDateTimeUtc(), {});
    const TeamIdentity tabbed{QStringLiteral("Ch\tloé"), j.joiner.encryptionSecret, j.joiner.signingSeed};
    const auto tabbedRequest = TeamInvitationFiles::request(tabbed, j.code, QDateTime::currentDateTimeUtc(), {});
    const auto signedByOther = [&] {
        // Names the joiner's keys but is signed by someone else.
        const TeamPublicIdentity person = j.joiner.publicIdentity();
        const TeamJoinRequestBody body{1, person.name, hexString(person.encryptionKey), hexString(person.signingKey), 1, {}};
        const QByteArray data = TeamFileCodec::write(
            {TeamFileKind::joinRequest, TeamInvitationFiles::zeroFolder(), 1, 1, person.memberID(), {}, body.encoded()},
            j.code.inviteKey(), j.owner.signingSeed);
        return TeamInvitationFiles::File{data, TeamFileCodec::contentName(data)};
    }();
    QByteArray changed = j.request;
    changed[100] = char(changed[100] ^ 1);

    const struct {
        const char* what;
        QByteArray data;
        QString name;
        TeamInviteCode code;
    } cases[] = {
        {"listed under another name", j.request, QString(32, u'0') + ".kolteam", j.code},
        {"another code", j.request, j.requestName, TeamInviteCode{QStringLiteral("00000000")}},
        {"a changed byte", changed, TeamFileCodec::contentName(changed), j.code},
        {"a name with a space at its end", spacedRequest.data, spacedRequest.name, j.code},
        {"a name with a tab", tabbedRequest.data, tabbedRequest.name, j.code},
        {"signed by someone else", signedByOther.data, signedByOther.name, j.code},
        {"an answer", teamFile("join-answer.kolteam"), TeamFileCodec::contentName(teamFile("join-answer.kolteam")), j.code},
        {"not a container", QByteArray("x"), TeamFileCodec::contentName("x"), j.code},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal([&] { TeamInvitationFiles::openRequest(c.data, c.name, c.code); }), Refusal::malformed)
            << c.what;
}

TEST(TeamInvitationFiles, AnswersTellMalformedFromNotForMeFromRefused)
{
    const Join j;
    const TeamPublicIdentity to = j.joiner.publicIdentity();
    const auto make = [&](const TeamJoinAnswerBody& body) {
        return TeamInvitationFiles::answer(body, j.requestHash, to, j.owner).data;
    };
    const auto with = [&](std::function<void(TeamJoinAnswerBody&)> change) {
        TeamJoinAnswerBody body = j.acceptance();
        change(body);
        return make(body);
    };
    const QByteArray accepted = make(j.acceptance());
    // An answer sealed the way the writer does it, but under a folder id of our choosing.
    const auto answerIn = [&](const QByteArray& folder, const TeamJoinAnswerBody& body) {
        const QByteArray ephemeral = TeamCrypto::randomKey();
        const QByteArray ephemeralPublic = TeamCrypto::encryptionPublicKey(ephemeral);
        const QByteArray key = TeamCrypto::hkdf(TeamCrypto::sharedSecret(ephemeral, to.encryptionKey),
                                                ephemeralPublic + to.encryptionKey, "kolvenmark-team/v1/invite-answer", 32);
        return TeamFileCodec::write({TeamFileKind::joinAnswer, folder, 1, 1, j.owner.publicIdentity().memberID(),
                                     j.requestHash + ephemeralPublic, body.encoded()},
                                    key, j.owner.signingSeed);
    };
    const TeamIdentity stranger = TeamIdentity::generate(QStringLiteral("Autre"));
    QByteArray changed = accepted;
    changed[changed.size() - 70] = char(changed[changed.size() - 70] ^ 1);  // inside the cipher

    const struct {
        const char* what;
        QByteArray data;
        QByteArray requestHash;
        TeamIdentity identity;
        std::optional<Refusal> expected;
    } cases[] = {
        {"accepted", accepted, j.requestHash, j.joiner, std::nullopt},
        {"another identity", accepted, j.requestHash, stranger, Refusal::notForMe},
        {"another request", accepted, QByteArray(32, 'r'), j.joiner, Refusal::malformed},
        {"a changed cipher byte", changed, j.requestHash, j.joiner, Refusal::notForMe},
        {"a refusal", make(TeamJoinAnswerBody::refusal()), j.requestHash, j.joiner, Refusal::refused},
        {"folder not the container's", answerIn(QByteArray(16, 'f'), j.acceptance()), j.requestHash, j.joiner,
         Refusal::malformed},
        {"header folder changed after sealing",
         [&] {
             QByteArray data = accepted;
             data[8] = char(data[8] ^ 1);
             return data;
         }(),
         j.requestHash, j.joiner, Refusal::notForMe},
        {"relay of 31 bytes", with([](auto& b) { b.relay->chop(2); }), j.requestHash, j.joiner, Refusal::malformed},
        {"owner missing", with([](auto& b) { b.owner.reset(); }), j.requestHash, j.joiner, Refusal::malformed},
        {"team missing", with([](auto& b) { b.team.reset(); }), j.requestHash, j.joiner, Refusal::malformed},
        {"team with a line break", with([](auto& b) { b.team = "a\nb"; }), j.requestHash, j.joiner, Refusal::malformed},
        {"folder absent", with([](auto& b) { b.folder.reset(); }), j.requestHash, j.joiner, Refusal::malformed},
        {"version 2", with([](auto& b) { b.v = 2; }), j.requestHash, j.joiner, Refusal::notForMe},
        {"a request", j.request, j.requestHash, j.joiner, Refusal::malformed},
    };
    for (const auto& c : cases) {
        if (!c.expected) {
            EXPECT_EQ(TeamInvitationFiles::openAnswer(c.data, c.requestHash, c.identity), j.acceptance()) << c.what;
            continue;
        }
        EXPECT_EQ(refusal([&] { TeamInvitationFiles::openAnswer(c.data, c.requestHash, c.identity); }), c.expected)
            << c.what;
    }

    TeamJoinAnswerBody upper = j.acceptance();
    upper.folder = upper.folder->toUpper();
    upper.relay = upper.relay->toUpper();
    upper.owner = upper.owner->toUpper();
    EXPECT_EQ(TeamInvitationFiles::openAnswer(make(upper), j.requestHash, j.joiner), j.acceptance())
        << "hex comes back in lower case";

    EXPECT_THROW(TeamInvitationFiles::answer(j.acceptance(), j.requestHash,
                                             TeamPublicIdentity{QStringLiteral("x"), QByteArray(32, '\0'), to.signingKey},
                                             j.owner),
                 TeamCrypto::CryptoError)
        << "an all-zero agreement";
}
