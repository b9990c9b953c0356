// Application states on the real relay server whose data is put back from an older copy while it is
// stopped, as an operator restoring a backup would: the computers find the box behind what they
// wrote and verified, write their newest files again, say so, and a computer joining afterwards
// gets the newest list, not the copy's.
#include "RelaySyncComputer.h"

#include "peers/RelayServerPeer.h"
#include "relay/SyncIssue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <csignal>

using namespace kol;
using namespace kol::test;

namespace {

bool hasIssue(RelaySyncComputer& c, SyncIssue::Kind kind)
{
    const std::vector<SyncIssue>& issues = c.sync().issues();
    return std::any_of(issues.begin(), issues.end(), [&](const SyncIssue& i) { return i.kind == kind; });
}

void remove(RelaySyncComputer& c, const QString& name)
{
    const std::optional<Session> s = c.session(name);
    ASSERT_TRUE(s) << name.toStdString();
    c.state->store().deleteSessions({s->id});
}

// Stops the server as its service manager would, so that what it wrote is on disk.
void stop(RelayServerPeer& relay)
{
    ASSERT_EQ(::kill(pid_t(relay.processId()), SIGTERM), 0);
    ASSERT_TRUE(relay.waitForExit(30'000)) << relay.log().toStdString();
}

void copyStore(const QStringList& files, const QString& to)
{
    for (const QString& file : files)
        ASSERT_TRUE(QFile::copy(file, QDir(to).filePath(QFileInfo(file).fileName()))) << file.toStdString();
}

// The server stopped, its store's files replaced by the copy, and started again.
void putBack(RelayServerPeer& relay, const QString& copy)
{
    stop(relay);
    const QString data = QFileInfo(relay.databaseFile()).absolutePath();
    for (const QString& file : relay.storeFiles())
        ASSERT_TRUE(QFile::remove(file)) << file.toStdString();
    const QDir saved(copy);
    QStringList files;
    for (const QString& name : saved.entryList(QDir::Files))
        files << saved.filePath(name);
    copyStore(files, data);
    relay.restart();
}

} // namespace

TEST(SyncBoxGoneBackE2ETest, ARelayPutBackFromAnOlderCopyIsWrittenAgainAndAJoiningComputerGetsTheNewest)
{
    RelayServerPeer relay;
    RelaySyncComputer a(relay), b(relay);
    b.clock.set(a.clock.now());
    for (const char* name : {"Serveur 18", "Serveur 19", "Serveur 20"})
        a.add(QString::fromUtf8(name));
    const QString keyText = a.startNewBox();
    ASSERT_FALSE(b.join(keyText));
    a.pass();
    ASSERT_EQ(b.names(), a.names());

    // The operator's copy, taken while both computers are in step.
    QTemporaryDir copy;
    stop(relay);
    copyStore(relay.storeFiles(), copy.path());
    relay.restart();

    // A renames and deletes, B adds; both pass until each has the other's change.
    a.rename(QStringLiteral("Serveur 19"), QStringLiteral("Serveur 19 renommé"));
    remove(a, QStringLiteral("Serveur 20"));
    a.pass();
    b.add(QStringLiteral("Serveur 21"));
    b.pass();
    a.pass();
    b.pass();
    const QStringList newest = {QStringLiteral("Serveur 18"), QStringLiteral("Serveur 19 renommé"),
                                QStringLiteral("Serveur 21")};
    ASSERT_EQ(a.names(), newest);
    ASSERT_EQ(b.names(), newest);

    putBack(relay, copy.path());

    // A's first pass finds its own file older than what it wrote: written again, and said.
    a.pass();
    EXPECT_TRUE(hasIssue(a, SyncIssue::Kind::boxRestored));
    EXPECT_TRUE(a.sync().lastReport().published);
    b.pass();
    EXPECT_TRUE(hasIssue(b, SyncIssue::Kind::boxRestored));
    EXPECT_TRUE(b.sync().lastReport().published);
    for (int round = 0; round < 2; ++round) {
        a.pass();
        b.pass();
    }
    EXPECT_EQ(a.names(), newest);
    EXPECT_EQ(b.names(), newest);
    // Each has the other's newest file again, and neither still reports the box behind.
    EXPECT_EQ(a.sync().devices().size(), 2u);
    EXPECT_EQ(b.sync().devices().size(), 2u);
    EXPECT_FALSE(hasIssue(a, SyncIssue::Kind::rollback));
    EXPECT_FALSE(hasIssue(b, SyncIssue::Kind::rollback));

    // A computer joining now gets the newest list, without a copy nobody made.
    RelaySyncComputer c(relay);
    c.clock.set(a.clock.now());
    ASSERT_FALSE(c.join(keyText));
    c.pass();
    EXPECT_EQ(c.names(), newest) << c.names().join(u',').toStdString();
    a.pass();
    EXPECT_EQ(a.names(), newest) << a.names().join(u',').toStdString();
}
