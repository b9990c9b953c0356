#pragma once
// One computer of the tests that sync through a relay on loopback (the fake or the real server): an application state in
// its own folder, on a hand-moved clock and timers, its sync key kept in memory, and its sync
// storage made over HTTPS against the relay's own authority.

#include "model/SessionStore.h"
#include "peers/RelayPeer.h"
#include "platform/Clock.h"
#include "relay/RelaySyncStorage.h"
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "sync/SyncController.h"
#include "sync/SyncTimers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <source_location>

namespace kol::test {

struct RelaySyncComputer {
    QTemporaryDir dir;
    ManualClock clock;
    ManualSyncTimers timers{clock};
    std::shared_ptr<MemorySecrets> syncSecrets = std::make_shared<MemorySecrets>();
    AppStateSetup setup;
    std::unique_ptr<AppState> state;

    // `now`, when given, is where the clock stands before the state is made.
    explicit RelaySyncComputer(RelayPeer& relay, std::optional<QDateTime> now = std::nullopt)
    {
        if (now)
            clock.set(*now);
        setup = setupIn(dir);
        setup.clock = &clock;
        setup.syncSecrets = syncSecrets;
        setup.knownHostsFile = dir.filePath(QStringLiteral("known_hosts"));
        setup.syncTimers = &timers;
        setup.syncRelayStorage = [&relay](const SyncKeyMaterial& key) -> std::shared_ptr<SyncStorage> {
            RelayTransport::Options options;
            options.extraCertificates = relay.certificates();
            return std::make_shared<RelaySyncStorage>(key, relay.baseURL(), options);
        };
        state = std::make_unique<AppState>(setup);
    }

    SyncController& sync() { return state->sync(); }

    // The program quits as the application does, then the state goes.
    void quit()
    {
        state->prepareForQuit();
        state.reset();
    }
    // The program ends where it stands (the state goes, nothing more), then starts again on the same
    // folder and vault, and its launch starts sync.
    void restart()
    {
        state.reset();
        state = std::make_unique<AppState>(setup);
        sync().start();
    }

    // One pass asked by hand, waited for, with any pass it set off (a run-again) ended too.
    void pass(bool allowMassDeletion = false, std::source_location where = std::source_location::current())
    {
        idle();
        // A request that came due meanwhile (a pass after the last changes) goes first: made after
        // the one asked here, it would replace it, and with the clock held still it would never come.
        timers.fireDue();
        idle();
        int ended = 0;
        auto connection = QObject::connect(&sync(), &SyncController::operationEnded, [&] { ++ended; });
        sync().requestSync(0, allowMassDeletion, true);
        EXPECT_TRUE(waitUntil([&] { return ended > 0; }, 30000))
            << "pass asked at " << where.file_name() << ':' << where.line() << " did not end";
        QObject::disconnect(connection);
        idle();
        clock.advance(1000);
    }
    // Lets a pass or operation that started by itself end first.
    void idle()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(waitUntil([&] { return !sync().isRunning(); }, 30000)) << "a pass did not end";
    }

    std::optional<Session> session(const QString& name) const
    {
        for (const Session& s : state->store().sessions())
            if (s.name == name)
                return s;
        return std::nullopt;
    }
    QStringList names() const
    {
        QStringList out;
        for (const Session& s : state->store().sessions())
            out << s.name;
        out.sort();
        return out;
    }
    // A session of that name, on a host named after it: the name's letters and digits, the rest
    // as "-". The name itself may be any text; a host with a blank or a leading dash would be
    // refused by the other computer, as it must be.
    Session add(const QString& name)
    {
        Session s;
        s.name = name;
        QString host;
        for (const QChar c : name.toLower())
            host += c.isLetterOrNumber() ? c : u'-';
        s.host = QStringLiteral("srv-") + host + QStringLiteral(".example");
        s.ssh.agentForwarding = false; // else every session from the other computer waits for approval
        state->store().upsert(s);
        return s;
    }
    void rename(const QString& from, const QString& to)
    {
        std::optional<Session> s = session(from);
        ASSERT_TRUE(s) << from.toStdString();
        s->name = to;
        state->store().upsert(*s);
    }

    // A new sync key made by the controller; none when it could not make one.
    std::optional<SyncKeyMaterial> newKey()
    {
        std::optional<SyncKeyMaterial> key;
        bool made = false;
        sync().makeNewKey([&](std::optional<SyncKeyMaterial> k, std::exception_ptr) {
            key = k;
            made = true;
        });
        EXPECT_TRUE(waitUntil([&] { return made; }, 30000));
        return key;
    }
    // Makes a key, starts sync with it and publishes; the key's code.
    QString startNewBox()
    {
        const std::optional<SyncKeyMaterial> key = newKey();
        if (!key)
            return {};
        sync().activate(*key);
        pass();
        return SyncKeyCode::compactString(key->secret());
    }
    // Joins the box of a key code and passes; the join's error, if any.
    std::exception_ptr join(const QString& keyText)
    {
        std::optional<std::exception_ptr> result;
        sync().join(keyText, [&](std::exception_ptr e) { result = e; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 30000)) << "join did not end";
        if (result && !*result)
            pass();
        return result.value_or(nullptr);
    }
};

} // namespace kol::test
