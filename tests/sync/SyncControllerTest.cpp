// The sync controller on a hand-moved clock: the timing of passes (debounce, spacing, manual
// requests, back-off, hidden transient failures, conflicts), the configuration, the keys in the
// vault, and the operations on held items and devices.
#include "SyncBoxHelpers.h"

#include "credentials/CredentialStore.h"
#include "model/AppSettings.h"
#include "model/SessionStore.h"
#include "platform/SettingsStore.h"
#include "support/Wait.h"
#include "sync/SyncController.h"

#include <QFile>
#include <QSysInfo>
#include <gtest/gtest.h>
#include <atomic>

using namespace kol;
using namespace kol::test;

namespace {

using Kind = SyncController::Status::Kind;

// Clears six categories and leaves sessions at its default, so adding or changing a session is
// what gives these tests something to send.
SyncCategories sessionsOnly()
{
    SyncCategories c;
    c.credentials = c.passwords = c.macros = c.tunnels = c.hostKeys = c.settings = false;
    return c;
}

// Holds the pass that lists the box until the test opens it; ten seconds at most, so that a test
// that stops early cannot leave a pass hanging.
struct ListingGate {
    // Two flags because the wait runs both ways: the pass sets reached to tell the test it is
    // inside its listing, and the test sets released to let it go on. They are atomic since the
    // pass and the test run on different threads.
    std::atomic<bool> released = false, reached = false;
    void hold()
    {
        reached = true;
        // 2000 naps of 5 ms make the ten seconds. When they run out, hold() returns as if the gate
        // had been opened and reports nothing.
        for (int i = 0; i < 2000 && !released; ++i)
            QThread::msleep(5);
    }
    // The gate is not closed again: once released is set, a later listing that calls hold() goes
    // straight through, so a follow-up pass is not held.
    void open() { released = true; }
};

// One controller with all it depends on. Order of declaration matters: timers and computer are
// built on clock, and controller comes last so that it is destroyed first, while the box, the lock
// and the clock that its setup points to still exist.
struct Rig {
    ManualClock clock;
    ManualSyncTimers timers{clock};
    Computer computer{&clock};
    std::shared_ptr<MemoryBox> box = std::make_shared<MemoryBox>();
    std::map<QString, std::shared_ptr<MemoryBox>> boxes; // by relay box id, for other keys
    std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
    // Guards starts, which the box's hook fills on the thread of the pass while the test reads it.
    std::mutex lock;
    std::vector<int64_t> starts; // monotonic time of each pass's listing
    std::unique_ptr<SyncController> controller;

    // The stored configuration has to be in the settings before the controller is built, because
    // the constructor already reads and migrates it. With nullopt the setting is left unset.
    explicit Rig(std::optional<QByteArray> storedConfig = std::nullopt)
    {
        // Passes are counted by their listings. A test that replaces onList also replaces this
        // count, and must push to starts itself if it goes on using passes().
        box->onList = [this] {
            std::lock_guard guard(lock);
            starts.push_back(clock.monotonicMs());
        };
        SettingsStore& defaults = computer.state->settings().defaults();
        if (storedConfig)
            defaults.setValue(SyncConfig::settingsKey, *storedConfig);
        SyncControllerSetup setup;
        setup.data = computer.data();
        setup.secrets = secrets;
        setup.defaults = &defaults;
        setup.supportDirectory = computer.dir.path();
        // Hands out the same box again for the same key, so that an engine built later finds the
        // files an earlier one wrote. The main key gets box; another key gets an entry of its own
        // in boxes, where operator[] first creates a null pointer that is then filled.
        setup.relayStorage = [this](const SyncKeyMaterial& key) -> std::shared_ptr<SyncStorage> {
            if (key == testKey())
                return box;
            auto& other = boxes[key.relayBoxID()];
            if (!other)
                other = std::make_shared<MemoryBox>();
            return other;
        };
        setup.clock = &clock;
        setup.timers = &timers;
        setup.deviceName = QStringLiteral("Poste");
        controller = std::make_unique<SyncController>(setup);
    }

    // Counts listings, so a probe of the relay counts as well as a pass, and so does a listing
    // that ends in an error.
    size_t passes()
    {
        std::lock_guard guard(lock);
        return starts.size();
    }
    // Needs at least one recorded listing: back() on an empty vector is undefined.
    int64_t lastStart()
    {
        std::lock_guard guard(lock);
        return starts.back();
    }
    // Lets the event loop fire what is due and waits for a pass or operation it starts to end.
    void settle()
    {
        // The end of one pass can queue an event or arm a timer that is already due, so one round
        // is not enough. The manual clock stands still here; the 20 seconds are real time. A
        // failed ASSERT leaves this function but not the test that called it.
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            timers.fireDue();
            ASSERT_TRUE(waitUntil([&] { return !controller->isRunning(); }, 20000));
        }
    }
    void advance(int64_t ms)
    {
        timers.advance(ms);
        settle();
    }
    void activate()
    {
        // The configuration comes first, so that activate() starts with sync enabled and limited
        // to sessions. The clock has not moved when this returns: later times in the tests count
        // from this first pass.
        controller->update({true, sessionsOnly(), std::nullopt});
        controller->activate(testKey());
        settle();
        ASSERT_EQ(passes(), 1u);
    }
    void edit(const QString& name)
    {
        computer.addSession(name);
    }
    // Asks for a pass by hand and waits until it is held in its listing.
    bool startHeldPass(const ListingGate& gate)
    {
        // settle() would not do here, as it waits for the pass to end while the gate holds it,
        // until the ten seconds ran out. One turn of the event loop starts the pass, then the wait
        // is on the gate alone.
        controller->requestSync(0, false, true);
        QCoreApplication::processEvents();
        return waitUntil([&] { return gate.reached.load(); }, 10000);
    }
};

} // namespace

// Times below are counted from T, the end of the latest pass. Two limits apply to an edit, three
// seconds of quiet after it and five seconds since the last pass, and the later one decides.
TEST(SyncControllerTiming, LocalEditsAreDebouncedAndSpaced)
{
    Rig rig;
    rig.activate();
    // The manual clock does not move while a pass runs, so this reading serves as both its start
    // and its end.
    const int64_t firstEnd = rig.clock.monotonicMs();
    EXPECT_EQ(rig.controller->status().kind, Kind::upToDate);

    // Three edits a second apart: one pass, three seconds after the last.
    rig.advance(10'000);
    // The edits fall at T + 10, 11 and 12 s, and the loop leaves the clock at T + 13 s. The last
    // one puts the pass at T + 15 s, so 1999 ms more must not start it and one further millisecond
    // must.
    for (int i = 0; i < 3; ++i) {
        rig.edit(QStringLiteral("s%1").arg(i));
        rig.advance(1000);
    }
    EXPECT_EQ(rig.passes(), 1u);
    rig.advance(1999);
    EXPECT_EQ(rig.passes(), 1u);
    rig.advance(1);
    ASSERT_EQ(rig.passes(), 2u);
    EXPECT_EQ(rig.lastStart(), firstEnd + 15'000);

    // A change one second after a pass: the debounce gives T + 4 s, the spacing T + 5 s.
    const int64_t end = rig.clock.monotonicMs();
    rig.advance(1000);
    rig.edit(QStringLiteral("late"));
    // Now at T + 4 s: the debounce has run out but the spacing has not, so the count must stay at
    // two for one more second.
    rig.advance(3000);
    EXPECT_EQ(rig.passes(), 2u);
    rig.advance(1000);
    ASSERT_EQ(rig.passes(), 3u);
    EXPECT_EQ(rig.lastStart(), end + 5000);

    // A manual request a second after a pass runs at once.
    rig.advance(1000);
    // No advance() follows, so the pass has to start with the clock still at one second after the
    // last one, inside the spacing that held the edit back above.
    rig.controller->requestSync(0, false, true);
    rig.settle();
    EXPECT_EQ(rig.passes(), 4u);
}

// An unauthorized answer is shown at the first failure, unlike the transient errors of the next
// test. The delays go 240, 480, 900 and 1800 seconds, then stay at 1800; one good pass brings the
// poll back to 30 seconds.
TEST(SyncControllerTiming, PollBacksOffWithFailuresAndShowsEach)
{
    Rig rig;
    rig.activate();
    EXPECT_EQ(rig.timers.nextDelay(), 30'000);
    for (int64_t expected : {240, 480, 900, 1800, 1800}) {
        // A planted failure is used up by one call, so it is planted anew for each round. The pass
        // after the loop meets none and succeeds.
        rig.box->failNext.insert(QStringLiteral("list"), [] { throw RelayError(RelayError::Kind::unauthorized); });
        rig.advance(rig.timers.nextDelay());
        EXPECT_EQ(rig.controller->status().kind, Kind::failed);
        EXPECT_EQ(rig.timers.nextDelay(), expected * 1000);
    }
    rig.advance(rig.timers.nextDelay());
    EXPECT_EQ(rig.controller->status().kind, Kind::upToDate);
    EXPECT_EQ(rig.timers.nextDelay(), 30'000);
}

TEST(SyncControllerTiming, FirstTransientFailureIsHidden)
{
    auto offline = [] { throw RelayError::offline(RelayNetworkFailure::noInternet()); };
    {
        // No pass has succeeded yet on this controller, so the hidden failure shows as waiting.
        // The second half repeats it after a good pass, where upToDate stays.
        Rig rig;
        rig.box->failNext.insert(QStringLiteral("list"), offline);
        rig.activate();
        EXPECT_EQ(rig.controller->status().kind, Kind::waiting);
    }
    Rig rig;
    rig.activate();
    auto unavailable = [] { throw RelayError::unavailable(503); };
    rig.box->failNext.insert(QStringLiteral("list"), unavailable);
    // Lets the 30 second poll come due, which runs into the planted 503.
    rig.advance(30'000);
    EXPECT_EQ(rig.controller->status().kind, Kind::upToDate); // nothing waits to be sent
    // The relay is asked again soon; it answers, and the pass that follows fails once more: shown,
    // with the back-off's delay.
    rig.box->failNext.insert(QStringLiteral("read"), unavailable);
    const size_t before = rig.passes();
    rig.advance(SyncController::probeMs);
    // settle() watches isRunning() only, so the probe needs a wait of its own before the pass it
    // leads to can be settled.
    ASSERT_TRUE(waitUntil([&] { return !rig.controller->isProbing(); }, 20000));
    rig.settle();
    EXPECT_EQ(rig.passes(), before + 2) << "the probe's listing, then the pass's";
    ASSERT_EQ(rig.controller->status().kind, Kind::failed);
    // The probe goes on asking while the relay is away: the text names its next question, not the
    // poll's eight minutes.
    EXPECT_TRUE(rig.controller->status().failure->message.contains(QStringLiteral("nouvel essai automatique dans 1 minute")));
}

// Two conflicts in a row are each followed by a new try after the five second spacing. The third
// gets 900 seconds, the same delay as the third failure in the back-off test above.
TEST(SyncControllerTiming, WriteConflictsRunAgainTwiceThenWaitForTheBackOff)
{
    Rig rig;
    rig.activate();
    auto conflict = [] { throw RelayError(RelayError::Kind::conflict); };
    for (int64_t expected : {5'000, 5'000, 900'000}) {
        rig.box->failNext.insert(QStringLiteral("write"), conflict);
        // A pass needs something to send before it writes, so each round makes an edit; without
        // one the planted conflict would not be met.
        rig.edit(QStringLiteral("x%1").arg(expected));
        const size_t before = rig.passes();
        // The first jump covers at least the three second debounce. That may still fall inside the
        // spacing: with the last pass at T, the clock is at T + 3 s and the pass is due at T + 5
        // s. The loop then goes from timer to timer, ten steps at most, until a listing is seen.
        rig.advance(std::max<int64_t>(rig.timers.nextDelay(), 3000));
        for (int step = 0; step < 10 && rig.passes() == before; ++step)
            rig.advance(rig.timers.nextDelay());
        // Fatal on purpose: without a new pass, the delay read next would belong to the round
        // before.
        ASSERT_GT(rig.passes(), before);
        EXPECT_EQ(rig.timers.nextDelay(), expected);
    }
}

TEST(SyncControllerTiming, RequestDuringAPassRunsOnceMoreAfterIt)
{
    Rig rig;
    rig.activate();
    ListingGate gate;
    rig.box->onList = [&] {
        {
            // This hook replaces the one from Rig, so it records the start itself. The inner block
            // gives the lock back before hold(); otherwise passes() would block for as long as the
            // gate is closed.
            std::lock_guard guard(rig.lock);
            rig.starts.push_back(rig.clock.monotonicMs());
        }
        gate.hold();
    };
    ASSERT_TRUE(rig.startHeldPass(gate));
    // Even a manual request must not start a second pass beside the held one. Firing the timers
    // and events gives it every chance to, and the count stays at two: the first pass and the held
    // one.
    rig.controller->requestSync(0, true, true);
    rig.timers.fireDue();
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.passes(), 2u);
    gate.open();
    rig.settle();
    // No overlap; one more pass, spaced five seconds after the end.
    EXPECT_EQ(rig.passes(), 2u);
    // 5000 and not the poll's 30'000 shows that the request was kept. A manual request skips the
    // spacing when nothing runs, but one made during a pass waits for it.
    EXPECT_EQ(rig.timers.nextDelay(), 5000);
    rig.advance(5000);
    EXPECT_EQ(rig.passes(), 3u);
}

TEST(SyncControllerTiming, SwitchingOffCancelsASleepingRequest)
{
    Rig rig;
    rig.activate();
    // Asks for a pass with a delay, so it is still asleep when disable() comes. The 60 seconds
    // that follow also span the 30 second poll, so the unchanged count shows that both were
    // cancelled.
    rig.controller->requestSync(2, false, false);
    rig.controller->disable();
    rig.advance(60'000);
    EXPECT_EQ(rig.passes(), 1u);
    EXPECT_EQ(rig.controller->status().kind, Kind::off);
    EXPECT_FALSE(QFile::exists(rig.computer.statePath()));
    EXPECT_FALSE(rig.secrets->values.contains(SyncController::keyAccount));
}

TEST(SyncControllerConfig, StoredConfiguration)
{
    // The categories part is shared by the first two cases, which put it between their own opening
    // and closing JSON text. Building the Rig is enough to run the migration; no case calls
    // start().
    const QByteArray all = R"("categories":{"sessions":true,"credentials":true,"passwords":true,"macros":true,"tunnels":true,"hostKeys":true,"settings":true})";
    {
        // Sync was on with a folder: the folder path is dropped, the mark is stored and the notice
        // is shown. With sync off, in the next case, the path goes too, but without mark or
        // notice.
        Rig rig(QByteArray(R"({"enabled":true,)") + all + R"(,"folderPath":"/x"})");
        EXPECT_TRUE(rig.controller->showsMigrationNotice());
        const QByteArray stored = rig.computer.state->settings().defaults().storedValue(SyncConfig::settingsKey).toByteArray();
        EXPECT_TRUE(stored.contains("\"migratedToRelay\":true"));
        EXPECT_FALSE(stored.contains("folderPath"));
    }
    {
        Rig rig(QByteArray(R"({"enabled":false,)") + all + R"(,"folderPath":"/x"})");
        EXPECT_FALSE(rig.controller->showsMigrationNotice());
        const QByteArray stored = rig.computer.state->settings().defaults().storedValue(SyncConfig::settingsKey).toByteArray();
        EXPECT_FALSE(stored.contains("migratedToRelay"));
        EXPECT_FALSE(stored.contains("folderPath"));
    }
    {
        // hostKeys is left out. One absent category makes the whole configuration fall back to the
        // defaults, enabled included, while the stored bytes stay exactly as they were.
        const QByteArray lacking = R"({"enabled":true,"categories":{"sessions":true,"credentials":true,"passwords":true,"macros":true,"tunnels":true,"settings":true}})";
        Rig rig(lacking);
        EXPECT_EQ(rig.controller->config(), SyncConfig{});
        EXPECT_EQ(rig.computer.state->settings().defaults().storedValue(SyncConfig::settingsKey).toByteArray(), lacking);
    }
}

TEST(SyncControllerKeys, StartTellsALockedVaultFromAMissingKey)
{
    Rig rig;
    // Sync is enabled but the vault is empty, so start() must name a missing key.
    rig.controller->update({true, sessionsOnly(), std::nullopt});
    rig.controller->start();
    ASSERT_EQ(rig.controller->status().kind, Kind::failed);
    EXPECT_EQ(rig.controller->status().failure->debugCode, QStringLiteral("keychain:missing_key"));

    rig.secrets->save(SecretText(SyncKeyCode::compactString(testKey().secret())), SyncController::keyAccount);
    // The key is in the vault but the vault cannot be read. Taking this for a missing key would
    // tell the user to enter it again, so the code differs, the stored key stays and no engine is
    // made.
    rig.secrets->unavailable = true;
    rig.controller->start();
    ASSERT_EQ(rig.controller->status().kind, Kind::failed);
    EXPECT_EQ(rig.controller->status().failure->debugCode, QStringLiteral("keychain:locked"));
    EXPECT_TRUE(rig.secrets->values.contains(SyncController::keyAccount));
    EXPECT_FALSE(rig.controller->engine());

    // Once the vault opens, sync starts by itself.
    rig.secrets->unavailable = false;
    // Nobody calls start() again here; the retry timer does. The count of one also shows that the
    // two failed starts did not list the box.
    rig.advance(SyncController::lockedRetryMs);
    EXPECT_TRUE(rig.controller->engine());
    EXPECT_EQ(rig.passes(), 1u);
    EXPECT_EQ(rig.controller->status().kind, Kind::upToDate);
}

TEST(SyncControllerKeys, ShortHashKeyIsReplacedAndTheLedgerDropped)
{
    Rig rig;
    rig.activate();
    rig.edit(QStringLiteral("web"));
    // Three seconds for the debounce, then five more to be past the spacing, so the pass that
    // sends the session and fills the ledger has run by the time it is checked.
    rig.advance(3000);
    rig.advance(5000);
    ASSERT_FALSE(rig.controller->engine()->state().ledger.empty());
    // A copy, since the entry itself is overwritten on the next line.
    const std::string before = rig.secrets->values.at(SyncController::hashKeyAccount);
    rig.secrets->values[SyncController::hashKeyAccount] = before.substr(0, 62);
    // The key entered is the one already in use, so the box stays the same and the damaged hash
    // key is what has to be replaced. The check looks for a length other than the 62 characters
    // written above.
    rig.controller->enterNewKey(SyncKeyCode::compactString(testKey().secret()));
    EXPECT_NE(rig.secrets->values.at(SyncController::hashKeyAccount).size(), 62u);
    EXPECT_TRUE(rig.controller->engine()->state().ledger.empty());
}

TEST(SyncControllerKeys, JoinAndEnterNewKey)
{
    Rig rig;
    std::exception_ptr error;
    bool answered = false;
    // join() reports through its callback and not by throwing. An empty box is refused here, and
    // both the vault and the configuration must stay as they were.
    rig.controller->join(SyncKeyCode::compactString(testKey().secret()), [&](std::exception_ptr e) {
        error = e;
        answered = true;
    });
    ASSERT_TRUE(waitUntil([&] { return answered; }, 10000));
    EXPECT_EQ(SyncController::errorText(error), SyncController::SetupError::boxEmpty().message());
    EXPECT_FALSE(rig.secrets->values.contains(SyncController::keyAccount));
    EXPECT_FALSE(rig.controller->config().enabled);

    // enterNewKey() does throw, at once, when the text is not a valid key. With a valid key it
    // still stores nothing here, since sync has not been switched on.
    try {
        rig.controller->enterNewKey(QStringLiteral("ABCD"));
        ADD_FAILURE() << "no error";
    } catch (const SyncController::SetupError& e) {
        EXPECT_EQ(e.kind(), SyncController::SetupError::Kind::invalidKey);
    }
    rig.controller->enterNewKey(SyncKeyCode::compactString(testKey().secret()));
    EXPECT_FALSE(rig.secrets->values.contains(SyncController::keyAccount));

    // Without an engine a key change is refused in words, not reported as done.
    std::exception_ptr changeError;
    // The refusal comes before changeKey() returns, which is why the error is checked with no
    // wait.
    rig.controller->changeKey(testKey(2), [&](int, std::exception_ptr e) { changeError = e; });
    EXPECT_TRUE(changeError);
    EXPECT_FALSE(SyncController::errorText(changeError).isEmpty());

    // A box with a file: joining stores the key and starts.
    rig.box->files.insert(QStringLiteral("0123456789abcdef0123456789abcdef.kolsync"),
                          deviceFile(testKey(), QStringLiteral("0123456789abcdef0123456789abcdef"), 1,
                                     rig.clock.now().toMSecsSinceEpoch()));
    // Must be reset, or the wait below would end at once on the answer of the first join.
    answered = false;
    rig.controller->join(SyncKeyCode::compactString(testKey().secret()), [&](std::exception_ptr e) {
        error = e;
        answered = true;
    });
    ASSERT_TRUE(waitUntil([&] { return answered; }, 10000));
    EXPECT_FALSE(error);
    rig.settle();
    EXPECT_TRUE(rig.controller->config().enabled);
    // The device of the planted file and this computer, which the first pass adds.
    EXPECT_EQ(rig.controller->devices().size(), 2u);
}

TEST(SyncControllerKeys, CancelledJoinStoresNothingEvenWhenTheBoxAnswers)
{
    Rig rig;
    rig.box->files.insert(QStringLiteral("0123456789abcdef0123456789abcdef.kolsync"),
                          deviceFile(testKey(), QStringLiteral("0123456789abcdef0123456789abcdef"), 1,
                                     rig.clock.now().toMSecsSinceEpoch()));
    // The user cancels while the relay is being searched; the box still answers with its file.
    std::stop_source cancel;
    // The stop is requested from inside the listing, so the search is already under way and the
    // box goes on to return its file. Replacing the hook stops the count in starts, hence the use
    // of box->lists below.
    rig.box->onList = [&] { cancel.request_stop(); };
    bool answered = false;
    rig.controller->join(SyncKeyCode::compactString(testKey().secret()), [&](std::exception_ptr) { answered = true; },
                         cancel.get_token());
    ASSERT_TRUE(waitUntil([&] { return rig.box->lists == 1; }, 10000));
    // Before the fix the key was stored and sync started a moment after the listing.
    EXPECT_FALSE(waitUntil([&] { return answered || rig.secrets->values.contains(SyncController::keyAccount); }, 1500));
    EXPECT_FALSE(rig.secrets->values.contains(SyncController::keyAccount));
    EXPECT_FALSE(rig.controller->config().enabled);
    EXPECT_FALSE(rig.controller->engine());

    // A search cancelled before it starts does not even ask the relay.
    rig.controller->join(SyncKeyCode::compactString(testKey().secret()), [&](std::exception_ptr) { answered = true; },
                         cancel.get_token());
    EXPECT_FALSE(waitUntil([&] { return answered; }, 300));
    EXPECT_EQ(rig.box->lists, 1);
}

TEST(SyncControllerKeys, ChangeKeyWaitsForTheRunningPassAndMovesTheDevice)
{
    Rig rig;
    rig.activate();
    rig.edit(QStringLiteral("web"));
    ListingGate gate;
    rig.box->onList = [&] {
        gate.hold();
    };
    ASSERT_TRUE(rig.startHeldPass(gate));
    // Stays empty until the callback runs, which tells an answer of zero from no answer yet.
    std::optional<int> retired;
    rig.controller->changeKey(testKey(2), [&](int count, std::exception_ptr e) {
        EXPECT_FALSE(e) << SyncController::errorText(e).toStdString();
        retired = count;
    });
    rig.box->onList = nullptr;
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return !rig.controller->isRunning(); }, 10000));
    // The change was asked for during the pass and does not complete in the same moment as it
    // ends. It takes a later turn of the timers, hence the steps of 100 ms.
    EXPECT_FALSE(retired);
    for (int i = 0; i < 5 && !retired; ++i)
        rig.advance(100);
    ASSERT_TRUE(retired);
    EXPECT_EQ(rig.controller->engine()->key(), testKey(2));
    // boxes gets an entry when storage is first asked for under a key other than the main one, so
    // its first entry is the box of the new key. It holds this device's file.
    EXPECT_EQ(rig.boxes.begin()->second->files.size(), 1);
    // Only the note that elected this change stays in the old box.
    EXPECT_EQ(rig.box->files.keys(), QStringList{SyncEngine::keyChangeNoteName(testKey())});
    EXPECT_EQ(rig.secrets->values.at(SyncController::keyAccount),
              SyncKeyCode::compactString(testKey(2).secret()).toStdString());
}

TEST(SyncControllerLists, HeldItemsAreListedAndApproved)
{
    Rig rig;
    Computer other(&rig.clock);
    auto sender = other.engine(testKey(), rig.box, sessionsOnly());
    // Added as b then a, so that finding a first in the list shows the order is by title and not
    // by arrival. The extra ssh arguments are what makes the receiver hold the sessions back.
    for (const char* name : {"b", "a"}) {
        Session s = other.addSession(QString::fromLatin1(name));
        s.ssh.extraArguments = QStringLiteral("-v");
        other.state->store().upsert(s);
    }
    sender->performSync(false);
    // The sender listed the same box and was counted by its hook. activate() expects exactly one
    // listing, so the count starts over.
    rig.starts.clear();
    rig.activate();
    ASSERT_EQ(rig.controller->pendingApprovals().size(), 2u);
    EXPECT_EQ(rig.controller->pendingApprovals()[0].title, QStringLiteral("a"));

    const size_t before = rig.passes();
    // Approving applies the held arguments and runs one pass. Dismissing, further down, empties
    // the list without a pass.
    rig.controller->approve({rig.controller->pendingApprovals()[0].id});
    rig.settle();
    EXPECT_EQ(rig.controller->pendingApprovals().size(), 1u);
    EXPECT_EQ(rig.passes(), before + 1);
    EXPECT_EQ(rig.computer.session(QStringLiteral("a"))->ssh.extraArguments, QStringLiteral("-v"));

    rig.controller->dismiss({rig.controller->pendingApprovals()[0].id});
    rig.settle();
    EXPECT_TRUE(rig.controller->pendingApprovals().empty());
    EXPECT_EQ(rig.passes(), before + 1);
}

TEST(SyncControllerLists, RemovingADeviceThatCannotBeReachedKeepsTheList)
{
    Rig rig;
    const QString other = QStringLiteral("0123456789abcdef0123456789abcdef");
    rig.box->files.insert(other + QStringLiteral(".kolsync"),
                          deviceFile(testKey(), other, 1, rig.clock.now().toMSecsSinceEpoch()));
    rig.activate();
    ASSERT_EQ(rig.controller->devices().size(), 2u);
    // The failure belongs to the removal alone: it goes to the callback, while the status stays
    // upToDate and the device stays listed. It is used up by this call, so the same removal
    // succeeds the second time.
    rig.box->failNext.insert(QStringLiteral("remove"),
                             [] { throw RelayError::offline(RelayNetworkFailure::noInternet()); });
    // Two layers are needed because a null exception_ptr means success: the optional says whether
    // an answer came, its content says which.
    std::optional<std::exception_ptr> answer;
    rig.controller->removeDevice(other, [&](std::exception_ptr e) { answer = e; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 10000));
    EXPECT_TRUE(*answer);
    EXPECT_EQ(rig.controller->status().kind, Kind::upToDate);
    EXPECT_EQ(rig.controller->devices().size(), 2u);

    answer.reset();
    rig.controller->removeDevice(other, [&](std::exception_ptr e) { answer = e; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 10000));
    EXPECT_FALSE(*answer);
    EXPECT_EQ(rig.controller->devices().size(), 1u);
}

TEST(SyncControllerKeys, SwitchingOffPurgesKeptPasswordsOfGoneCredentialsOnly)
{
    Rig rig;
    rig.activate();
    CredentialStore& store = rig.computer.state->credentials();
    Credential kept, gone;
    kept.id = QUuid::createUuid();
    kept.name = QStringLiteral("kept");
    gone.id = QUuid::createUuid();
    gone.name = QStringLiteral("gone");
    ASSERT_TRUE(store.upsert(kept, SecretText(QStringLiteral("one"))));
    ASSERT_TRUE(store.upsert(gone, SecretText(QStringLiteral("two"))));
    // Removes the credential but leaves its password in the vault. The next line checks that, as
    // the test would otherwise pass without anything being purged.
    store.removeKeepingSecret(gone.id);
    ASSERT_TRUE(store.password(gone.id).found());
    // A reference, so the two entries land in the engine's own state, where disable() looks for
    // them. Both credentials are entered, and only the one no longer in the store may lose its
    // password.
    auto& retained = rig.controller->engine()->state().retainedSecrets;
    retained[lowerID(kept.id)] = 1;
    retained[lowerID(gone.id)] = 1;
    rig.controller->disable();
    EXPECT_TRUE(store.password(kept.id).found());
    EXPECT_FALSE(store.password(gone.id).found());
    EXPECT_FALSE(rig.secrets->values.contains(SyncController::hashKeyAccount));
    EXPECT_FALSE(rig.controller->config().enabled);
    EXPECT_TRUE(rig.controller->devices().empty());
}

TEST(SyncControllerTiming, HeldDeletionsStayHeldWhenTheirRequestMeetsARunningPass)
{
    Rig rig;
    Computer other(&rig.clock);
    auto sender = other.engine(testKey(), rig.box, sessionsOnly());
    QSet<QUuid> doomed;
    // Four of the five sessions are to be deleted on the other computer, enough for the controller
    // to hold the deletions instead of applying them.
    for (int i = 0; i < 5; ++i) {
        const Session s = other.addSession(QStringLiteral("s%1").arg(i));
        if (i < 4)
            doomed.insert(s.id);
    }
    sender->performSync(false);
    rig.starts.clear();
    rig.activate();
    ASSERT_EQ(rig.computer.state->store().sessions().size(), 5);
    rig.clock.advance(1000);
    other.state->store().deleteSessions(doomed);
    sender->performSync(false);

    ListingGate gate;
    std::atomic<int> passes = 0;
    rig.box->onList = [&] {
        // Only the first listing is held; the follow-up pass returns at once. This local counter
        // stands in for rig.passes(), whose hook is replaced here.
        if (++passes > 1)
            return;
        gate.hold();
    };
    ASSERT_TRUE(rig.startHeldPass(gate));
    // The user lets the deletions through while a pass runs: the follow-up pass is an ordinary one.
    rig.controller->requestSync(0, true, true);
    rig.timers.fireDue();
    gate.open();
    rig.settle();
    EXPECT_EQ(rig.controller->lastReport().pendingDeletions, 4);
    rig.advance(5000);
    EXPECT_EQ(passes.load(), 2);
    EXPECT_EQ(rig.controller->lastReport().pendingDeletions, 4);
    EXPECT_EQ(rig.computer.state->store().sessions().size(), 5);

    // The same request with no pass running takes effect: four removed, one left.
    rig.controller->requestSync(0, true, true);
    rig.settle();
    EXPECT_EQ(rig.controller->lastReport().removed, 4);
    EXPECT_EQ(rig.computer.state->store().sessions().size(), 1);
}

TEST(SyncControllerNames, DeviceNameAndLabel)
{
    QTemporaryDir dir;
    const QString info = dir.filePath(QStringLiteral("machine-info"));
    // The name may be quoted or not and may stand on any line. An empty value counts as none and
    // gives the host name, as does a file that does not exist.
    const std::pair<QByteArray, QString> cases[] = {
        {"PRETTY_HOSTNAME=\"Poste de Léa\"\nICON_NAME=computer\n", QStringLiteral("Poste de Léa")},
        {"ICON_NAME=computer\nPRETTY_HOSTNAME=atelier\n", QStringLiteral("atelier")},
        {"PRETTY_HOSTNAME=\"\"\n", QSysInfo::machineHostName()},
    };
    for (const auto& [text, name] : cases) {
        QFile file(info);
        // The cases share one path, so the file is emptied each time; it is closed before the name
        // is read so that the text has reached the disk.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        EXPECT_EQ(SyncController::systemDeviceName(info), name) << text.toStdString();
    }
    EXPECT_EQ(SyncController::systemDeviceName(dir.filePath(QStringLiteral("none"))), QSysInfo::machineHostName());
    // Only the two ends of the label are checked, so what stands between them can change without
    // breaking the test.
    EXPECT_TRUE(SyncController::appLabel().startsWith(QStringLiteral("Kolvenmark ")));
    EXPECT_TRUE(SyncController::appLabel().endsWith(QStringLiteral(" bêta")));
}
