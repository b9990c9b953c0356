// Two computers, start to finish, through the real relay server: each an application process with
// its own HOME and XDG folders, its application state and main window (offscreen), trusting the
// test authority. Sync carries a session, a credential with its password and a macro from one to
// the other; then one creates a team, invites the other, which joins, sees a shared session in
// the folder and records a connection, and is removed. What the server keeps names none of it.
// Three computers share a folder whose keys changed, and one member deletes its newest members
// file: the others' windows still show the folder.
#include "peers/CheckoutPaths.h"
#include "peers/RelayServerPeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol::test;

namespace {

class Computer {
public:
    explicit Computer(RelayPeer& relay)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home_.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home_.path() + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.path() + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home_.path() + QStringLiteral("/.cache"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), home_.path() + QStringLiteral("/.local/state"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(builtProgram(KOL_APP_PEER), {relay.baseURL().toString(), relay.certificateFile()});
        EXPECT_TRUE(process_.waitForStarted(10000));
        EXPECT_EQ(line(), QStringLiteral("ready"));
    }
    ~Computer()
    {
        process_.write("quit\n");
        if (!process_.waitForFinished(30000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    // The answer line of one command, "ok …" or "error …".
    QString ask(const QString& command)
    {
        process_.write(command.toUtf8() + '\n');
        const QString reply = line();
        EXPECT_FALSE(reply.isEmpty()) << "no answer to " << command.toStdString();
        return reply;
    }
    // The value of an answer that must be "ok".
    QString value(const QString& command)
    {
        const QString reply = ask(command);
        EXPECT_TRUE(reply == QLatin1String("ok") || reply.startsWith(QLatin1String("ok ")))
            << command.toStdString() << " -> " << reply.toStdString();
        return reply.mid(3);
    }

private:
    QString line()
    {
        QElapsedTimer bound;
        bound.start();
        while (!process_.canReadLine() && process_.state() == QProcess::Running && bound.elapsed() < 180000)
            process_.waitForReadyRead(1000);
        return QString::fromUtf8(process_.readLine()).trimmed();
    }

    QTemporaryDir home_;
    QProcess process_;
};

} // namespace

TEST(AppTwoComputersE2ETest, SyncAndATeamFolderThroughTheServer)
{
    RelayServerPeer& relay = RelayServerPeer::shared();
    Computer a(relay);
    Computer b(relay);

    // Sync: A turns it on, B joins with the key; what A made appears on B, in its window too.
    a.value(QStringLiteral("session web-prod web-prod.example"));
    a.value(QStringLiteral("credential admin-web root Tr0ub4dor"));
    a.value(QStringLiteral("macro redemarrer systemctl-restart-nginx"));
    EXPECT_EQ(b.value(QStringLiteral("shows web-prod")), QStringLiteral("no"));
    const QString key = a.value(QStringLiteral("sync-on"));
    ASSERT_FALSE(key.isEmpty());
    b.value(QStringLiteral("sync-join %1").arg(key));
    EXPECT_EQ(b.value(QStringLiteral("sessions")), QStringLiteral("web-prod"));
    EXPECT_EQ(b.value(QStringLiteral("credentials")), QStringLiteral("admin-web"));
    EXPECT_EQ(b.value(QStringLiteral("password admin-web")), QStringLiteral("Tr0ub4dor"));
    EXPECT_EQ(b.value(QStringLiteral("macros")), QStringLiteral("redemarrer"));
    EXPECT_EQ(b.value(QStringLiteral("shows web-prod")), QStringLiteral("yes"));

    // And back: B's session reaches A.
    b.value(QStringLiteral("session bdd-recette bdd-recette.example"));
    b.value(QStringLiteral("pass"));
    a.value(QStringLiteral("pass"));
    EXPECT_EQ(a.value(QStringLiteral("sessions")), QStringLiteral("bdd-recette,web-prod"));

    // A team: created on A, B invited and joined, a session shared and seen on B.
    a.value(QStringLiteral("name Alice"));
    const QString folder = a.value(QStringLiteral("create Ops Production"));
    ASSERT_EQ(folder.size(), 32);
    const QString code = a.value(QStringLiteral("invite"));
    ASSERT_EQ(code.size(), 8);
    const QString bobID = b.value(QStringLiteral("name Bob"));
    b.value(QStringLiteral("join %1 Bob").arg(code));
    a.value(QStringLiteral("poll"));
    a.value(QStringLiteral("refresh"));
    EXPECT_EQ(a.value(QStringLiteral("members")), QStringLiteral("2"));
    b.value(QStringLiteral("poll"));
    b.value(QStringLiteral("refresh"));
    EXPECT_EQ(b.value(QStringLiteral("members")), QStringLiteral("2"));

    a.value(QStringLiteral("share partage-ssh partage-ssh.example"));
    EXPECT_EQ(b.value(QStringLiteral("shows partage-ssh")), QStringLiteral("no"));
    b.value(QStringLiteral("refresh"));
    EXPECT_EQ(b.value(QStringLiteral("shared")), QStringLiteral("partage-ssh"));
    EXPECT_EQ(b.value(QStringLiteral("sessions")), QStringLiteral("bdd-recette,web-prod")) << "not a personal copy";
    EXPECT_EQ(b.value(QStringLiteral("shows partage-ssh")), QStringLiteral("yes"));

    // B's connection is in the folder's journal as A reads it.
    b.value(QStringLiteral("connect"));
    a.value(QStringLiteral("refresh"));
    EXPECT_TRUE(a.value(QStringLiteral("journal")).split(QLatin1Char(' ')).contains(QStringLiteral("connect:Bob")));

    // B removed: its copy of the folder says so.
    a.value(QStringLiteral("remove %1").arg(bobID));
    EXPECT_EQ(a.value(QStringLiteral("members")), QStringLiteral("1"));
    b.value(QStringLiteral("refresh"));
    EXPECT_EQ(b.value(QStringLiteral("revoked")), QStringLiteral("1"));

    // What the server keeps is sealed.
    QByteArray stored;
    for (const QString& each : relay.storeFiles()) {
        QFile file(each);
        if (file.open(QIODevice::ReadOnly))
            stored += file.readAll();
    }
    ASSERT_FALSE(stored.isEmpty());
    for (const char* plain : {"web-prod", "bdd-recette", "partage-ssh", "Tr0ub4dor", "admin-web",
                              "systemctl-restart-nginx", "redemarrer", "Production"})
        EXPECT_FALSE(stored.contains(plain)) << plain;
}

TEST(AppTwoComputersE2ETest, AFolderStaysInEveryWindowWhenAMemberDeletesItsNewestMembersFile)
{
    RelayServerPeer& relay = RelayServerPeer::shared();
    Computer a(relay);
    Computer b(relay);
    Computer c(relay);
    a.value(QStringLiteral("name Alice"));
    a.value(QStringLiteral("create Ops Production"));
    b.value(QStringLiteral("name Bob"));
    const QString chloe = c.value(QStringLiteral("name Chloé"));
    for (Computer* joiner : {&b, &c}) {
        joiner->value(QStringLiteral("join %1 Membre").arg(a.value(QStringLiteral("invite"))));
        a.value(QStringLiteral("poll"));
        joiner->value(QStringLiteral("poll"));
    }
    a.value(QStringLiteral("share partage-ssh partage-ssh.example"));
    EXPECT_EQ(a.value(QStringLiteral("members")), QStringLiteral("3"));

    // Chloé removed: the folder moves to new keys and a new box; Bob reads it there, then deletes the
    // newest members file of that box with the token he holds.
    a.value(QStringLiteral("remove %1").arg(chloe));
    b.value(QStringLiteral("refresh"));
    ASSERT_EQ(b.value(QStringLiteral("members")), QStringLiteral("2"));
    b.value(QStringLiteral("delete-head"));

    const QString shots = buildDir() + QStringLiteral("/screenshots");
    QDir().mkpath(shots);
    for (auto [who, name] : {std::pair{&a, "alice"}, std::pair{&b, "bob"}}) {
        SCOPED_TRACE(name);
        who->value(QStringLiteral("refresh"));
        EXPECT_EQ(who->value(QStringLiteral("revoked")), QStringLiteral("0"));
        EXPECT_EQ(who->value(QStringLiteral("members")), QStringLiteral("2"));
        EXPECT_EQ(who->value(QStringLiteral("shows Production")), QStringLiteral("yes"));
        EXPECT_EQ(who->value(QStringLiteral("shared")), QStringLiteral("partage-ssh"));
        who->value(QStringLiteral("screenshot %1/team-newest-members-deleted-%2.png").arg(shots, QLatin1String(name)));
    }
}
