// Application states and the fake relay: a computer whose sync state is lost or unreadable
// starts over under a new device id; its earlier file leaves the box when it can tell that file is
// its own, and is otherwise listed with its last contact, for the user to remove; either way what it
// still holds of the box is what the box held, not edits that would undo what the others did since.
#include "RelaySyncComputer.h"

#include "peers/FakeRelay.h"

#include <QFile>
#include <gtest/gtest.h>
#include <functional>

using namespace kol;
using namespace kol::test;

namespace {

QString boxOf(const QString& keyText) { return SyncController::parseKey(keyText).relayBoxID(); }

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

TEST(SyncLostStateE2ETest, StartingOverRetiresTheEarlierFileWhenItIsKnownToBeOwn)
{
    struct Case {
        const char* what;
        bool unreadable;  // the state file is damaged (and set aside) rather than gone
        bool markLost;    // the device mark beside it is gone too
        bool retired;     // the earlier file leaves the box
    };
    const Case cases[] = {
        {"state file deleted", false, false, true},
        {"state file unreadable, its id still legible", true, true, true},
        {"state file and mark both gone", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRelay& relay = FakeRelay::fresh();
        RelaySyncComputer a(relay), b(relay);
        b.clock.set(a.clock.now());
        a.add(QStringLiteral("alpha"));
        const QString key = a.startNewBox();
        ASSERT_FALSE(b.join(key));
        b.add(QStringLiteral("beta"));
        b.pass();
        a.pass();
        const QString earlier = b.sync().engine()->state().deviceID;
        ASSERT_TRUE(relay.stored(QStringLiteral("sync"), boxOf(key), earlier));
        const QDateTime lastWritten = b.clock.now();

        const QString statePath = b.dir.filePath(QStringLiteral("sync-state.json"));
        if (c.unreadable)
            writeBytes(statePath, "{\"deviceID\":\"" + earlier.toLatin1() + "\",\"deviceName\":\"x\",\"ledger\":5}");
        else
            QFile::remove(statePath);
        if (c.markLost)
            QFile::remove(b.dir.filePath(QStringLiteral("sync-device-id")));
        b.clock.advance(3'600'000);
        a.clock.advance(3'600'000);
        b.sync().enterNewKey(key); // sync starts again on what is left
        b.pass();
        a.pass();
        b.pass();

        const QString now = b.sync().engine()->state().deviceID;
        ASSERT_NE(now, earlier);
        EXPECT_EQ(relay.stored(QStringLiteral("sync"), boxOf(key), earlier).has_value(), !c.retired);
        EXPECT_EQ(a.sync().devices().size(), c.retired ? 2u : 3u);
        EXPECT_EQ(b.sync().devices().size(), c.retired ? 2u : 3u);
        EXPECT_EQ(a.names(), b.names());
        EXPECT_EQ(b.names(), (QStringList{QStringLiteral("alpha"), QStringLiteral("beta")}));
        if (c.retired)
            continue;

        // Not known as this computer's: listed with the time it last wrote, and removable from here.
        const SyncDeviceSummary* stale = nullptr;
        for (const SyncDeviceSummary& device : b.sync().devices())
            if (device.id == earlier)
                stale = &device;
        ASSERT_NE(stale, nullptr);
        EXPECT_FALSE(stale->isThisDevice);
        EXPECT_LE(std::abs(stale->written.msecsTo(lastWritten)), 2000);
        std::optional<std::exception_ptr> removed;
        b.sync().removeDevice(earlier, [&](std::exception_ptr e) { removed = e; });
        ASSERT_TRUE(waitUntil([&] { return removed.has_value(); }, 30000));
        EXPECT_FALSE(*removed);
        b.idle();
        EXPECT_FALSE(relay.stored(QStringLiteral("sync"), boxOf(key), earlier));
    }
}

TEST(SyncLostStateE2ETest, AComputerThatLostItsStateTakesWhatTheBoxDidMeanwhile)
{
    struct Case {
        const char* what;
        std::function<void(const QString& statePath)> damage;
        bool markLost; // the device mark beside the state goes too: its earlier file stays in the box
    };
    const Case cases[] = {
        {"state file deleted", [](const QString& path) { QFile::remove(path); }, false},
        {"state file cut in half",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadOnly));
             const QByteArray bytes = file.readAll();
             file.close();
             writeBytes(path, bytes.left(bytes.size() / 2));
         },
         false},
        {"state file filled with garbage", [](const QString& path) { writeBytes(path, QByteArray(300, '\x7f')); },
         false},
        {"state file and mark both gone", [](const QString& path) { QFile::remove(path); }, true},
    };
    const QStringList expected = {QStringLiteral("Serveur 18"), QStringLiteral("Serveur 19 renommé")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRelay& relay = FakeRelay::fresh();
        RelaySyncComputer a(relay), b(relay), third(relay);
        b.clock.set(a.clock.now());
        third.clock.set(a.clock.now());
        for (const char* name : {"Serveur 18", "Serveur 19", "Serveur 20"})
            a.add(QString::fromUtf8(name));
        const QString key = a.startNewBox();
        ASSERT_FALSE(b.join(key));
        ASSERT_FALSE(third.join(key));
        a.pass();
        b.pass();
        ASSERT_EQ(b.names(), a.names());

        // B is off while A deletes one server and renames another; C takes both in.
        b.quit();
        for (RelaySyncComputer* computer : {&a, &third})
            computer->clock.advance(3'600'000);
        const std::optional<Session> gone = a.session(QStringLiteral("Serveur 20"));
        ASSERT_TRUE(gone);
        a.state->store().deleteSessions({gone->id});
        a.rename(QStringLiteral("Serveur 19"), QStringLiteral("Serveur 19 renommé"));
        a.pass();
        third.pass();
        ASSERT_EQ(third.names(), expected);

        // B's state is lost, and B starts again.
        c.damage(b.dir.filePath(QStringLiteral("sync-state.json")));
        if (c.markLost)
            QFile::remove(b.dir.filePath(QStringLiteral("sync-device-id")));
        b.clock.set(a.clock.now());
        b.restart();
        b.idle();
        for (int i = 0; i < 2; ++i)
            for (RelaySyncComputer* computer : {&b, &a, &third})
                computer->pass();

        for (RelaySyncComputer* computer : {&a, &b, &third}) {
            EXPECT_EQ(computer->names(), expected) << computer->names().join(u',').toStdString();
            EXPECT_EQ(computer->sync().keptConflicts(), 0);
            EXPECT_TRUE(computer->sync().lastReport().conflicts.empty());
        }
    }
}
