#pragma once
// Computers running a team controller over one relay in memory, on one hand-moved clock: each has
// its own data folder, settings file and vault in memory, and its timers fire only when the test
// moves the clock. Boxes count their listings and can be made to fail.

#include "MemoryTeamStorage.h"

#include "crypto/SyncCrypto.h"

#include "platform/SettingsStore.h"
#include "relay/RelayTeamStorage.h"
#include "support/Wait.h"
#include "team/TeamController.h"
#include "team/TeamError.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>

namespace kol::test {

// One box of the relay: the files in memory, listings counted, and failures on demand.
class CountedBox final : public TeamStorage {
public:
    std::shared_ptr<MemoryTeamStorage> files = std::make_shared<MemoryTeamStorage>();
    std::atomic<int> lists{0};
    std::atomic<int> failNextLists{0};  // that many listings fail as if offline
    std::atomic<int> failNextWrites{0};  // that many writes fail with a server error
    std::function<void()> onList;        // runs on the worker, before the listing

    QList<SyncRemoteFile> listFiles(std::stop_token stop) override
    {
        if (onList)
            onList();
        lists += 1;
        if (failNextLists > 0) {
            failNextLists -= 1;
            throw TeamRelayError::offline(RelayNetworkFailure::noInternet());
        }
        std::lock_guard guard(lock_);
        return files->listFiles(stop);
    }
    QByteArray read(const QString& name, std::stop_token stop) override
    {
        std::lock_guard guard(lock_);
        return files->read(name, stop);
    }
    void write(const QByteArray& data, const QString& name, std::stop_token stop) override
    {
        if (failNextWrites > 0) {
            failNextWrites -= 1;
            throw TeamRelayError(TeamRelayError::Kind::server);
        }
        std::lock_guard guard(lock_);
        files->write(data, name, stop);
    }
    void remove(const QString& name, std::stop_token stop) override
    {
        std::lock_guard guard(lock_);
        files->remove(name, stop);
    }
    void maintain(std::stop_token) override {}
    bool has(const QString& name)
    {
        std::lock_guard guard(lock_);
        return files->files.contains(name);
    }
    QStringList names()
    {
        std::lock_guard guard(lock_);
        return files->files.keys();
    }

private:
    std::mutex lock_;
};

struct MemoryRelay {
    std::mutex lock;
    std::map<QString, std::shared_ptr<CountedBox>> boxes;  // by box id

    std::shared_ptr<CountedBox> box(const QString& id)
    {
        std::lock_guard guard(lock);
        auto& box = boxes[id];
        if (!box)
            box = std::make_shared<CountedBox>();
        return box;
    }
    std::shared_ptr<CountedBox> ofSecret(const QByteArray& secret) { return box(TeamCrypto::relayAddress(secret)->box); }
    std::shared_ptr<CountedBox> ofState(const TeamFolderState& state)
    {
        return ofSecret(*bytesFromHex(state.head.relay));
    }
};

// What every computer of the team tests does with its controller: operations run until they
// answer, then the computer settles. `Self` gives team() and settle().
template <typename Self>
struct TeamSide {
    // Runs an operation that answers through a callback and waits for its answer.
    template <typename Call>
    std::exception_ptr run(Call call)
    {
        bool ended = false;
        std::exception_ptr error;
        call([&](std::exception_ptr e) {
            error = e;
            ended = true;
        });
        EXPECT_TRUE(waitUntil([&] { return ended; }, 60000));
        self().settle();
        return error;
    }
    TeamSelection createTeam(const QString& name, const QString& folder)
    {
        return created([&](auto answer) { self().team().createTeam(name, folder, answer); });
    }
    TeamSelection createFolder(const QUuid& team, const QString& name)
    {
        return created([&](auto answer) { self().team().createSharedFolder(team, name, answer); });
    }
    void poll()
    {
        run([&](auto done) { self().team().refreshInvitationsNow(done); });
    }

private:
    Self& self() { return static_cast<Self&>(*this); }
    // A creation that answers with the selection it made; the empty selection when it fails.
    template <typename Create>
    TeamSelection created(Create create)
    {
        std::optional<TeamSelection> made;
        std::exception_ptr error = run([&](auto done) {
            create([&, done](std::optional<TeamSelection> s, std::exception_ptr e) {
                made = s;
                done(e);
            });
        });
        EXPECT_FALSE(error);
        return made.value_or(TeamSelection{});
    }
};

struct Computer : TeamSide<Computer> {
    // The storage of a box, on whichever relay the computer talks to.
    using BoxOf = std::function<std::shared_ptr<TeamStorage>(const TeamCrypto::RelayAddress&)>;
    BoxOf boxOf;
    ManualClock& clock;
    ManualSyncTimers timers{clock};
    QTemporaryDir dir;
    std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
    std::unique_ptr<SettingsStore> defaults;
    std::unique_ptr<TeamController> c;
    bool background = true;
    // When set, the controller reaches `secrets` through this (a keyring of its own pace), and
    // reads its stores there ahead as the application does.
    std::shared_ptr<SecretStorage> keyring;

    Computer(MemoryRelay& relay, ManualClock& clock, bool background = true)
        : Computer([&relay](const TeamCrypto::RelayAddress& address) -> std::shared_ptr<TeamStorage> {
              return relay.box(address.box);
          }, clock, background)
    {
    }
    Computer(BoxOf boxOf, ManualClock& clock, bool background = true)
        : boxOf(std::move(boxOf)), clock(clock), background(background)
    {
        relaunch();
    }
    // A new controller over the same stores, as at the next launch.
    void relaunch()
    {
        c.reset();
        defaults = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("settings.conf")));
        TeamControllerSetup setup;
        setup.secrets = keyring ? keyring : secrets;
        setup.readSecretsAhead = keyring != nullptr;
        setup.defaults = defaults.get();
        setup.supportDirectory = dir.path();
        setup.relay = boxOf;
        setup.clock = &clock;
        setup.timers = &timers;
        setup.background = background;
        c = std::make_unique<TeamController>(setup);
    }
    // Fires what is due and waits for the work it starts.
    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            timers.fireDue();
            ASSERT_TRUE(waitUntil([&] { return !c->isWorking(); }, 60000));
        }
    }
    void advance(int64_t ms)
    {
        timers.advance(ms);
        settle();
    }

    TeamController& team() { return *c; }
    void refreshNow(bool force = true)
    {
        run([&](auto done) { c->refreshNow(force, done); });
    }
    TeamFolderState state(const TeamSelection& selection)
    {
        const std::optional<TeamFolderState> found = c->folder(selection);
        EXPECT_TRUE(found.has_value());
        return found.value_or(TeamFolderState{});
    }
    QStringList notices() const
    {
        QStringList out;
        for (const TeamNotice& notice : c->notices())
            out.append(notice.text);
        return out;
    }
};

// The TeamError kind an answer carries; none for success or another error.
inline std::optional<TeamError::Kind> teamErrorOf(std::exception_ptr error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const TeamError& e) {
        return e.kind();
    } catch (...) {
    }
    return std::nullopt;
}

// `inviter` invites into the folder and `joiner` asks to join with the code; nobody has polled yet.
template <typename Side>
TeamInvitation askToJoin(Side& inviter, const TeamSelection& selection, Side& joiner, const QString& name)
{
    const TeamInvitation invitation = inviter.team().createInvitation(selection, std::nullopt);
    inviter.settle();
    EXPECT_FALSE(joiner.run([&](auto done) { joiner.team().joinTeam(invitation.code, name, done); }));
    return invitation;
}

// `inviter` invites into the folder and `joiner` joins with the code; both polls run. Returns the
// joiner's selection of the folder.
inline std::optional<TeamSelection> join(Computer& inviter, const TeamSelection& selection, Computer& joiner,
                                         const QString& name)
{
    askToJoin(inviter, selection, joiner, name);
    inviter.poll();
    joiner.poll();
    for (const TeamConfig& team : joiner.c->teams())
        if (team.folders.contains(selection.folder))
            return TeamSelection{team.id, selection.folder};
    return std::nullopt;
}

} // namespace kol::test
