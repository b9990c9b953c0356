// Team sharing between computers that share nothing but a relay (the fake, then the real server):
// each is a TeamPeer process with its own home folder, vault in memory and clock, driven line by
// line. A folder is created, joined with a typed code, filled with a session and a credential,
// used, and its member removed; a removed member joins again with a new code, whether or not they
// stopped following the team, and only from the folder's own owner.
#include "peers/FakeRelay.h"
#include "peers/CheckoutPaths.h"
#include "peers/RelayServerPeer.h"
#include "team/TeamError.h"
#include "team/TeamInviteCode.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol::test;

namespace {

class Peer {
public:
    explicit Peer(RelayPeer& relay)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home_.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home_.path() + QStringLiteral("/share"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.path() + QStringLiteral("/config"));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(kol::test::builtProgram(KOL_TEAM_PEER), {relay.baseURL().toString(), relay.certificateFile()});
        EXPECT_TRUE(process_.waitForStarted(10000));
    }
    ~Peer()
    {
        process_.write("quit\n");
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    // The answer line of one command, "ok …" or "error …".
    QString ask(const QString& line)
    {
        process_.write(line.toUtf8() + '\n');
        QElapsedTimer bound;
        bound.start();
        while (!process_.canReadLine() && bound.elapsed() < 180000)
            process_.waitForReadyRead(1000);
        const QString reply = QString::fromUtf8(process_.readLine()).trimmed();
        EXPECT_FALSE(reply.isEmpty()) << "no answer to " << line.toStdString();
        return reply;
    }
    // The value of an answer that must be "ok".
    QString value(const QString& line)
    {
        const QString reply = ask(line);
        EXPECT_TRUE(reply == QLatin1String("ok") || reply.startsWith(QLatin1String("ok ")))
            << line.toStdString() << " -> " << reply.toStdString();
        return reply.mid(3);
    }
    QJsonObject status() { return QJsonDocument::fromJson(value(QStringLiteral("status")).toUtf8()).object(); }

private:
    QTemporaryDir home_;
    QProcess process_;
};

class TeamControllerE2E : public ::testing::TestWithParam<const char*> {
protected:
    RelayPeer& relay()
    {
        if (QByteArray(GetParam()) == "server")
            return RelayServerPeer::shared();
        return FakeRelay::fresh();
    }
};

// Bob asks to join Chloé's new folder, and Mallory answers first with an acceptance that names
// `folder` instead: Bob's status once he has polled.
QJsonObject afterAForgedAcceptance(RelayPeer& relay, Peer& b, const QString& folder)
{
    Peer hostile(relay);
    hostile.value(QStringLiteral("name Mallory"));
    Peer c(relay);
    c.value(QStringLiteral("name Chloé"));
    c.value(QStringLiteral("create Autre Dossier"));
    const QString codeOfC = c.value(QStringLiteral("invite"));
    b.value(QStringLiteral("join %1 Bob").arg(codeOfC));
    EXPECT_EQ(hostile.value(QStringLiteral("hostile %1 %2").arg(codeOfC, folder)), QString());
    b.value(QStringLiteral("poll"));
    return b.status();
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Relays, TeamControllerE2E, ::testing::Values("fake", "server"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(TeamControllerE2E, TwoComputersShareAFolderUntilOneIsRemoved)
{
    RelayPeer& relay = this->relay();
    auto* fake = dynamic_cast<FakeRelay*>(&relay);
    Peer a(relay);
    Peer b(relay);
    a.value(QStringLiteral("name Alice"));
    const QString folder = a.value(QStringLiteral("create Ops Production"));
    ASSERT_EQ(folder.size(), 32);
    const QString code = a.value(QStringLiteral("invite"));
    ASSERT_EQ(code.size(), 8);

    // Typed as a person would: lower case, with a dash.
    const QString inviteBox = kol::TeamInviteCode::parse(code).box().box;
    const QString typed = code.left(4).toLower() + QLatin1Char('-') + code.mid(4).toLower();
    const QString bobID = b.value(QStringLiteral("name Bob"));
    b.value(QStringLiteral("join %1 Bob").arg(typed));
    // The same code again, as a link, while the first request waits.
    EXPECT_EQ(b.ask(QStringLiteral("join kolvenmark://equipe/%1 Bob").arg(code)),
              QStringLiteral("error team:%1").arg(int(kol::TeamError::Kind::alreadyRequested)));

    // A pass and the short poll at once, twice over: the request is answered once.
    const auto answers = [&] {
        int puts = 0;
        for (const QJsonObject& request : fake->requests(QStringLiteral("PUT")))
            puts += request[QStringLiteral("path")].toString().contains(inviteBox) ? 1 : 0;
        return puts;
    };
    a.value(QStringLiteral("polls"));
    a.value(QStringLiteral("polls"));
    if (fake)  // only the fake counts requests
        EXPECT_EQ(answers(), 2);  // Bob's request and its one answer
    EXPECT_EQ(a.value(QStringLiteral("members")), QStringLiteral("2"));
    b.value(QStringLiteral("poll"));
    EXPECT_EQ(b.status()[QStringLiteral("teams")].toInt(), 1);
    EXPECT_EQ(b.value(QStringLiteral("members")), QStringLiteral("2"));

    const QString credential = a.value(QStringLiteral("credential root-web root s3cret"));
    a.value(QStringLiteral("session web web.example %1").arg(credential));
    b.value(QStringLiteral("refresh"));
    // Neutralised and out of any personal folder.
    EXPECT_EQ(b.value(QStringLiteral("sessions")), QStringLiteral("web||-"));
    EXPECT_EQ(b.value(QStringLiteral("login")), QStringLiteral("s3cret"));

    b.value(QStringLiteral("connect"));
    a.value(QStringLiteral("refresh"));
    EXPECT_TRUE(a.value(QStringLiteral("journal")).split(QLatin1Char(' ')).contains(QStringLiteral("connect:Bob")));

    // Another administrator's rotation lands while Alice writes: the write is made once more, in
    // the new box. The real relay refuses her first attempt in the box the rotation retired; a
    // relay without seals takes it, and its files are then removed.
    {
        const QStringList figures = a.value(QStringLiteral("rotating-put Recette")).split(QLatin1Char(' '));
        ASSERT_EQ(figures.size(), 4);
        EXPECT_EQ(figures[0], QStringLiteral("2"));
        if (fake)
            EXPECT_NE(figures[1], QStringLiteral("0"));
        else
            EXPECT_EQ(figures[1], QStringLiteral("0"));
        EXPECT_EQ(figures[2], QStringLiteral("0"));
        EXPECT_EQ(figures[3], QStringLiteral("declared"));
    }
    b.value(QStringLiteral("refresh"));
    EXPECT_EQ(b.value(QStringLiteral("login")), QStringLiteral("s3cret"));

    // Bob's connections used the password: it is now to be changed.
    EXPECT_EQ(a.value(QStringLiteral("remove %1").arg(bobID)), credential);
    b.value(QStringLiteral("refresh"));
    EXPECT_EQ(b.status()[QStringLiteral("revoked")].toInt(), 1);

    // A forged acceptance naming the folder Bob was removed from: the owner key pinned for it is
    // still compared, so only a notice, nothing changes.
    QJsonObject status = afterAForgedAcceptance(relay, b, folder);
    EXPECT_EQ(status[QStringLiteral("teams")].toInt(), 1);
    EXPECT_EQ(status[QStringLiteral("revoked")].toInt(), 1);
    ASSERT_EQ(status[QStringLiteral("notices")].toArray().size(), 1);
    EXPECT_TRUE(status[QStringLiteral("notices")].toArray()[0].toString().contains(QStringLiteral("autre propriétaire")));
    EXPECT_EQ(status[QStringLiteral("joins")].toArray(), QJsonArray{true});

    // Alice invites Bob back with a new code: the acceptance replaces his revoked row, in the same
    // team, and he reads the folder again.
    b.value(QStringLiteral("join %1 Bob").arg(a.value(QStringLiteral("invite"))));
    a.value(QStringLiteral("poll"));
    EXPECT_EQ(a.value(QStringLiteral("members")), QStringLiteral("2"));
    b.value(QStringLiteral("poll"));
    status = b.status();
    EXPECT_EQ(status[QStringLiteral("teams")].toInt(), 1);
    EXPECT_EQ(status[QStringLiteral("revoked")].toInt(), 0);
    EXPECT_EQ(status[QStringLiteral("joins")].toArray(), QJsonArray{true}) << "only the forged answer was refused";
    EXPECT_EQ(status[QStringLiteral("notices")].toArray().size(), 1);
    EXPECT_EQ(b.value(QStringLiteral("members")), QStringLiteral("2"));
    EXPECT_EQ(b.value(QStringLiteral("login")), QStringLiteral("s3cret"));
}

TEST(TeamControllerE2E, ARemovedMemberThatLeftJoinsAgainWithANewCode)
{
    FakeRelay& relay = FakeRelay::fresh();
    Peer a(relay);
    Peer b(relay);
    a.value(QStringLiteral("name Alice"));
    const QString folder = a.value(QStringLiteral("create Ops Production"));
    const QString bobID = b.value(QStringLiteral("name Bob"));
    b.value(QStringLiteral("join %1 Bob").arg(a.value(QStringLiteral("invite"))));
    a.value(QStringLiteral("polls"));
    b.value(QStringLiteral("poll"));
    ASSERT_EQ(b.status()[QStringLiteral("teams")].toInt(), 1);

    // Removed, Bob stops following the team: the confirmation promised a new code will do.
    a.value(QStringLiteral("remove %1").arg(bobID));
    b.value(QStringLiteral("refresh"));
    EXPECT_EQ(b.status()[QStringLiteral("revoked")].toInt(), 1);
    b.value(QStringLiteral("leave"));
    EXPECT_EQ(b.status()[QStringLiteral("teams")].toInt(), 0);

    // The owner key pinned for that folder still counts: an acceptance naming it under another
    // owner is refused.
    QJsonObject status = afterAForgedAcceptance(relay, b, folder);
    EXPECT_EQ(status[QStringLiteral("teams")].toInt(), 0);
    ASSERT_EQ(status[QStringLiteral("notices")].toArray().size(), 1);
    EXPECT_TRUE(status[QStringLiteral("notices")].toArray()[0].toString().contains(QStringLiteral("autre propriétaire")));

    // Alice's new code brings Bob back.
    b.value(QStringLiteral("join %1 Bob").arg(a.value(QStringLiteral("invite"))));
    a.value(QStringLiteral("polls"));
    b.value(QStringLiteral("poll"));
    status = b.status();
    EXPECT_EQ(status[QStringLiteral("teams")].toInt(), 1);
    EXPECT_EQ(status[QStringLiteral("revoked")].toInt(), 0);
    EXPECT_EQ(status[QStringLiteral("joins")].toArray(), (QJsonArray{true})) << "only the forged answer was refused";
    EXPECT_EQ(status[QStringLiteral("notices")].toArray().size(), 1);
    EXPECT_EQ(b.value(QStringLiteral("members")), QStringLiteral("2"));
}
