// The engine's state file and its repairs, fields carried for newer versions, approvals, device
// removal and the move to a new key.
#include "SyncBoxHelpers.h"

#include "crypto/SyncCrypto.h"
#include "crypto/SyncFileCodec.h"
#include "model/SessionStore.h"
#include "support/ErrorOf.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

using namespace kol;
using namespace kol::test;

namespace {

// A well-formed device id: 32 lowercase hex digits. The tests use it for a second device and bend
// it out of shape where a refusal is expected, in capitals, cut to 31 characters or grown to 33.
const QString other = QStringLiteral("0123456789abcdef0123456789abcdef");

SyncCategories sessionsOnly()
{
    SyncCategories c;
    c.credentials = c.passwords = c.macros = c.tunnels = c.hostKeys = c.settings = false;
    return c;
}

// ASSERT_TRUE returns from this helper alone, so a failed open is reported but does not stop the
// calling test. The file closes as the function ends, which puts the bytes in place before an
// engine is built over them.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Reads the file itself rather than the engine's state, so the checks cover what really reached
// the disk. It returns a value, which rules out the ASSERT macros; after a failed open the parse
// of empty text throws.
nlohmann::json savedJson(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return nlohmann::json::parse(file.readAll().toStdString());
}

} // namespace

TEST(SyncState, MinimalFileLoadsWithDefaultsAndSavesWithoutNulls)
{
    Computer a;
    // Just the two required fields. Getting the same id back shows that the file was accepted,
    // since a refused file brings a new id. The name "x" gives way to the one the engine is built
    // with.
    writeFile(a.statePath(), R"({"deviceID":"0123456789abcdef0123456789abcdef","deviceName":"x"})");
    auto engine = a.engine(testKey(), std::make_shared<MemoryBox>());
    EXPECT_EQ(engine->state().deviceID, other);
    EXPECT_EQ(engine->state().counter, 0u);
    EXPECT_EQ(engine->state().deviceName, QStringLiteral("Poste"));
    EXPECT_EQ(engine->state().keyID, hexString(testKey().keyID()));
    // With the key id cleared and an entry without a hash, the optional values are unset when the
    // state is saved. They must then be left out of the JSON altogether, not written as null.
    engine->state().keyID.reset();
    engine->state().ledger[QStringLiteral("a")] = {SyncItemType::session, 1, 1, other, true, std::nullopt};
    engine->saveState();
    const nlohmann::json saved = savedJson(a.statePath());
    for (const char* key : {"keyID", "lastWrittenDigest", "lastSyncAt", "hashScheme", "hashKeyCheck"})
        EXPECT_FALSE(saved.contains(key)) << key;
    EXPECT_FALSE(saved["ledger"]["a"].contains("hash"));
    // An empty map, unlike an unset optional, is still written, as an empty object.
    EXPECT_TRUE(saved["pending"].is_object());
    EXPECT_EQ(SyncState::decode(engine->state().encode()), engine->state());
}

TEST(SyncState, UnreadableFilesGiveANewDeviceAndAreSetAside)
{
    // In turn: no id, no name, an id in capitals, an empty id, a ledger entry with nothing but its
    // type, a date that is not a date, and text that is not JSON. One bad part is enough to refuse
    // the whole file; nothing is salvaged from it.
    const QByteArray cases[] = {
        R"({"deviceName":"x"})",
        R"({"deviceID":"0123456789abcdef0123456789abcdef"})",
        R"({"deviceID":"0123456789ABCDEF0123456789ABCDEF","deviceName":"x"})",
        R"({"deviceID":"","deviceName":"x"})",
        R"({"deviceID":"0123456789abcdef0123456789abcdef","deviceName":"x","ledger":{"a":{"type":"session"}}})",
        R"({"deviceID":"0123456789abcdef0123456789abcdef","deviceName":"x","lastSyncAt":"hier"})",
        "{not json",
    };
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.toStdString());
        Computer a;
        writeFile(a.statePath(), bytes);
        auto engine = a.engine(testKey(), std::make_shared<MemoryBox>());
        EXPECT_TRUE(SyncState::isDeviceID(engine->state().deviceID));
        // Three of the cases carry this very id in a file that is bad elsewhere. The id is not
        // rescued from such a file: the device starts again under a new one.
        EXPECT_NE(engine->state().deviceID, other);
        // The refused file is kept under another name instead of being overwritten. Each case has
        // its own Computer, so exactly one such file can be there.
        const QStringList aside = QDir(a.dir.path()).entryList({QStringLiteral("sync-state.json.illisible-*")});
        EXPECT_EQ(aside.size(), 1);
    }
}

TEST(SyncState, AnotherKeysStateKeepsWhatIsTrueOfThisComputerAndForgetsTheOldBox)
{
    Computer a;
    SyncState old = SyncState::fresh(QStringLiteral("vieux"));
    // A key id other than that of testKey(), which is what makes the engine treat the saved state
    // as belonging to another key.
    old.keyID = QStringLiteral("00000000000000ff");
    old.counter = 12;
    old.lastSeen[other] = 4;
    old.lastSeenFileHash[other] = QStringLiteral("h");
    old.boxPeers = {other};
    old.lastWrittenDigest = QStringLiteral("d");
    old.ledger[QStringLiteral("item")] = {SyncItemType::session, 5000, 11, old.deviceID, false, QStringLiteral("x")};
    // Dated now, because entries more than a day ahead are dropped on cleaning and the comparison
    // of whole states below would then fail for another reason.
    old.deletionLog = {a.clock.now().toMSecsSinceEpoch()};
    writeFile(a.statePath(), old.encode());
    auto engine = a.engine(testKey(), std::make_shared<MemoryBox>());
    // The ledger and the counter are of this computer's own data, whatever key seals it: without
    // them, every item would meet the new box as a first contact dated now.
    SyncState expected = old;
    // From here on, the expected state departs from the old one: the new name and key id, then
    // everything that described the old box. What was seen of other devices and the digest of the
    // last file written mean nothing in a new box. The device id, ledger, counter and deletion log
    // must come through untouched.
    expected.deviceName = QStringLiteral("Poste");
    expected.keyID = hexString(testKey().keyID());
    expected.lastSeen.clear();
    expected.lastSeenFileHash.clear();
    expected.boxPeers.clear();
    expected.lastWrittenDigest.reset();
    EXPECT_EQ(engine->state(), expected);

    // Without a key id everything is kept.
    old.keyID.reset();
    writeFile(a.statePath(), old.encode());
    auto kept = a.engine(testKey(), std::make_shared<MemoryBox>());
    EXPECT_EQ(kept->state().counter, 12u);
    EXPECT_EQ(kept->state().lastSeen, old.lastSeen);
}

TEST(SyncState, HashKeyCheck)
{
    struct Case {
        const char* name;
        std::optional<QString> scheme;
        std::optional<QString> check;
        bool kept;
    };
    // The engines built by Computer must hash with this same key, 32 bytes of 7, or the first case
    // would lose its ledger just as the third does.
    const QString right = SyncHasher(QByteArray(32, 7)).check();
    // Hashes made with another key cannot be compared with new ones. Under the current scheme the
    // check value must therefore be there and match; otherwise the ledger and the digest are both
    // dropped. A state with no scheme at all is kept, though it has no check either.
    const Case cases[] = {
        {"current scheme, right key", QStringLiteral("hmac-sha256-v1"), right, true},
        {"current scheme, no check", QStringLiteral("hmac-sha256-v1"), std::nullopt, false},
        {"current scheme, other key", QStringLiteral("hmac-sha256-v1"), QStringLiteral("00"), false},
        {"older scheme", std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Computer a;
        SyncState state = SyncState::fresh(QStringLiteral("x"));
        state.hashScheme = c.scheme;
        state.hashKeyCheck = c.check;
        state.lastWrittenDigest = QStringLiteral("d");
        state.ledger[QStringLiteral("a")] = {SyncItemType::session, 1, 1, other, false, QStringLiteral("h")};
        writeFile(a.statePath(), state.encode());
        auto engine = a.engine(testKey(), std::make_shared<MemoryBox>());
        EXPECT_EQ(engine->state().ledger.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(engine->state().lastWrittenDigest.has_value(), c.kept);
    }
}

TEST(SyncState, Sanitize)
{
    // A fixed time passed in by hand, so the limits can be tested to the millisecond.
    const int64_t now = 1'800'000'000'000;
    SyncState state = SyncState::fresh(QStringLiteral("x"));
    // One above the ceiling sends the counter back to 0 rather than down to the ceiling. The end
    // of the test shows that the ceiling itself is a valid value and stays.
    state.counter = SyncEngine::maxCounter + 1;
    state.lastSeen = {{QStringLiteral("big"), SyncEngine::maxCounter + 1}, {QStringLiteral("ok"), SyncEngine::maxCounter}};
    auto entry = [](int64_t modified, uint64_t counter) {
        return SyncLedgerEntry{SyncItemType::session, modified, counter, QString(), false, std::nullopt};
    };
    // Each entry sits on one side of a limit. Exactly a day ahead stays and a millisecond more
    // goes; a date of 0 stays and -1 goes; a counter above the ceiling takes its entry with it,
    // however plausible the date.
    state.ledger = {{QStringLiteral("edge"), entry(now + SyncEngine::dayMs, 1)},
                    {QStringLiteral("late"), entry(now + SyncEngine::dayMs + 1, 1)},
                    {QStringLiteral("negative"), entry(-1, 1)},
                    {QStringLiteral("zero"), entry(0, 1)},
                    {QStringLiteral("counter"), entry(5, SyncEngine::maxCounter + 1)}};
    // Only dates too far ahead are removed here. A deletion from 400 days ago stays, so this step
    // must not be relied on to trim old entries.
    state.deletionLog = {now - 400LL * SyncEngine::dayMs, now + SyncEngine::dayMs, now + SyncEngine::dayMs + 1};
    SyncEngine::sanitize(state, now);
    EXPECT_EQ(state.counter, 0u);
    EXPECT_EQ(state.lastSeen.size(), 1u);
    QStringList ledger;
    for (const auto& [id, e] : state.ledger)
        ledger << id;
    EXPECT_EQ(ledger, (QStringList{QStringLiteral("edge"), QStringLiteral("zero")}));
    EXPECT_EQ(state.deletionLog, (std::vector<int64_t>{now - 400LL * SyncEngine::dayMs, now + SyncEngine::dayMs}));

    state.counter = SyncEngine::maxCounter;
    SyncEngine::sanitize(state, now);
    EXPECT_EQ(state.counter, SyncEngine::maxCounter);
}

TEST(SyncState, PreservingUnknownFields)
{
    const JSONValue value = JSONValue::parse(R"({"id":"1","name":"new"})");
    // The two extra fields fare differently. "host" is a field known for sessions, so its absence
    // from the new value means it was removed, and it stays away. "future" is unknown and is
    // carried over, so that an edit here does not erase what a newer version wrote.
    const JSONValue previous = JSONValue::parse(R"({"id":"1","name":"old","host":"h","future":{"x":1}})");
    EXPECT_EQ(SyncEngine::preservingUnknownFields(value, SyncItemType::session, previous),
              JSONValue::parse(R"({"id":"1","name":"new","future":{"x":1}})"));
    // The same previous value adds nothing when the type is folder, when there is no previous
    // value, or when the previous value is not an object.
    EXPECT_EQ(SyncEngine::preservingUnknownFields(value, SyncItemType::folder, previous), value);
    EXPECT_EQ(SyncEngine::preservingUnknownFields(value, SyncItemType::session, std::nullopt), value);
    EXPECT_EQ(SyncEngine::preservingUnknownFields(value, SyncItemType::session, JSONValue::parse("[1]")), value);
}

// A computer that received a session with extra ssh arguments, held for approval.
struct Held {
    // Members are initialised in the order they are declared. The box and both computers must stay
    // above the engines, whose initialisers use them.
    std::shared_ptr<MemoryBox> box = std::make_shared<MemoryBox>();
    Computer a, b;
    std::shared_ptr<SyncEngine> ea = a.engine(testKey(), box, sessionsOnly());
    std::shared_ptr<SyncEngine> eb = b.engine(testKey(), box, sessionsOnly());
    QString id;

    Held()
    {
        // The order matters: the arguments are set before the first pass of a, and a publishes
        // before b reads. b then meets the session for the first time with the arguments already
        // in it.
        Session s = a.addSession(QStringLiteral("risky"));
        s.ssh.extraArguments = QStringLiteral("-o ProxyCommand=evil");
        a.state->store().upsert(s);
        id = lowerID(s.id);
        ea->performSync(false);
        eb->performSync(false);
    }
};

TEST(SyncApprovals, ApproveAppliesTheHeldItemAndRecordsIt)
{
    Held h;
    ASSERT_TRUE(h.eb->state().pending.contains(h.id));
    // The session itself did arrive; only the arguments were left out, and the full item waits in
    // pending.
    EXPECT_TRUE(h.b.session(QStringLiteral("risky"))->ssh.extraArguments.isEmpty());

    // Ids that are not held change nothing and write nothing.
    QFile::remove(h.b.statePath());
    h.eb->approve({QStringLiteral("nope")});
    EXPECT_FALSE(QFile::exists(h.b.statePath()));

    h.eb->approve({h.id});
    EXPECT_FALSE(h.eb->state().pending.contains(h.id));
    EXPECT_EQ(h.b.session(QStringLiteral("risky"))->ssh.extraArguments, QStringLiteral("-o ProxyCommand=evil"));
    ASSERT_TRUE(h.eb->state().ledger.contains(h.id));
    EXPECT_TRUE(QFile::exists(h.b.statePath()));
    // In step now: the next pass changes nothing locally.
    h.b.clock.advance(1000);
    // The approval recorded the item in the ledger, so the pass finds the local session and the
    // box in agreement. Without that record it could take the approved session for a change still
    // to be dealt with.
    EXPECT_EQ(h.eb->performSync(false).applied, 0);
}

TEST(SyncApprovals, DismissKeepsTheRestrictedFormUntilANewerVersion)
{
    Held h;
    // Unlike approve, dismiss saves the state even when no id matches.
    QFile::remove(h.b.statePath());
    h.eb->dismiss({QStringLiteral("nope")});
    EXPECT_TRUE(QFile::exists(h.b.statePath()));

    h.eb->dismiss({h.id});
    EXPECT_TRUE(h.eb->state().pending.empty());
    // The mark left in declined is what keeps the next pass from offering the same version again,
    // although the box still holds it with its arguments.
    ASSERT_TRUE(h.eb->state().declined.contains(h.id));
    h.b.clock.advance(1000);
    h.eb->performSync(false);
    EXPECT_TRUE(h.eb->state().pending.empty());
    EXPECT_TRUE(h.b.session(QStringLiteral("risky"))->ssh.extraArguments.isEmpty());

    // A newer version from the other computer clears the mark and is offered again.
    Session s = *h.a.session(QStringLiteral("risky"));
    // Only the host changes, but the copy still carries the arguments, so the new version is held
    // for approval too. Moving the clock before the upsert gives it a later date than the
    // dismissed one.
    s.host = QStringLiteral("elsewhere.example");
    h.a.clock.advance(5000);
    h.a.state->store().upsert(s);
    h.ea->performSync(false);
    h.b.clock.advance(5000);
    h.eb->performSync(false);
    EXPECT_FALSE(h.eb->state().declined.contains(h.id));
    EXPECT_TRUE(h.eb->state().pending.contains(h.id));
    // Holding the arguments back does not hold back the rest: the new host is applied at once.
    EXPECT_EQ(h.b.session(QStringLiteral("risky"))->host, QStringLiteral("elsewhere.example"));
}

TEST(SyncManagement, RemoveDevice)
{
    auto box = std::make_shared<MemoryBox>();
    Computer a;
    auto engine = a.engine(testKey(), box);
    using K = SyncEngine::ManagementError::Kind;
    // Removing this very device has its own error kind. The others fail on the shape of the id:
    // capitals, one character short, one too many.
    const std::pair<QString, K> refused[] = {
        {engine->state().deviceID, K::thisDevice},
        {other.toUpper(), K::invalidDevice},
        {other.left(31), K::invalidDevice},
        {other + QLatin1Char('0'), K::invalidDevice},
    };
    for (const auto& [id, kind] : refused) {
        const auto error = errorOf<SyncEngine::ManagementError>([&] { engine->removeDevice(id); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), kind);
    }
    // The refusals come before any removal is attempted in the box.
    EXPECT_EQ(box->removals, 0);
    // The content is not a device file at all, so the removal goes by the name alone and does not
    // depend on opening it.
    box->files.insert(other + QStringLiteral(".kolsync"), "x");
    engine->removeDevice(other);
    EXPECT_TRUE(box->files.isEmpty());
}

TEST(SyncManagement, ChangeKeyMovesThisDeviceAndRetiresUnchangedFiles)
{
    auto oldBox = std::make_shared<MemoryBox>();
    auto newBox = std::make_shared<MemoryBox>();
    Computer a, b, c;
    auto ea = a.engine(testKey(), oldBox, sessionsOnly());
    auto eb = b.engine(testKey(), oldBox, sessionsOnly());
    auto ec = c.engine(testKey(), oldBox, sessionsOnly());
    a.addSession(QStringLiteral("web"));
    ea->performSync(false);
    eb->performSync(false);
    ec->performSync(false);
    const QString bFile = eb->state().deviceID + QStringLiteral(".kolsync");
    const QString cFile = ec->state().deviceID + QStringLiteral(".kolsync");
    // A file of some other key and a file listed too large are never retired.
    oldBox->files.insert(other + QStringLiteral(".kolsync"), deviceFile(testKey(9), other, 1, 0));

    // c writes again while a publishes in the new box.
    int lists = 0;
    // Set after the first passes, so it counts only what changeKey does. The refusal for the same
    // key must come before the old box is even listed.
    oldBox->onList = [&] { ++lists; };
    // Runs while changeKey is at work in the new box, and so changes c's file after the old box
    // was first read. The lock is taken because the hook edits the old box's map directly.
    newBox->onList = [&] {
        std::lock_guard guard(oldBox->lock);
        oldBox->files[cFile] = deviceFile(testKey(), ec->state().deviceID, 9, 0);
    };
    const auto error = errorOf<SyncEngine::ManagementError>([&] { ea->changeKey(testKey(), newBox); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SyncEngine::ManagementError::Kind::sameKey);
    EXPECT_EQ(lists, 0);

    const SyncEngine::KeyChange change = ea->changeKey(testKey(2), newBox);
    // Of the four files in the old box, only b's counts as retired. c's changed in the meantime
    // and stays, as does the one under a third key. The device's own file goes too, but is not
    // counted.
    EXPECT_EQ(change.retired, 1);
    EXPECT_FALSE(oldBox->files.contains(bFile));
    EXPECT_TRUE(oldBox->files.contains(cFile));
    EXPECT_FALSE(oldBox->files.contains(ea->state().deviceID + QStringLiteral(".kolsync")));
    EXPECT_TRUE(oldBox->files.contains(other + QStringLiteral(".kolsync")));
    ASSERT_EQ(newBox->files.size(), 1);
    // The device keeps its identity across the move, while the counters seen in the old box are
    // forgotten. The state on disk already names the new key.
    EXPECT_EQ(change.engine->state().deviceID, ea->state().deviceID);
    EXPECT_EQ(savedJson(a.statePath())["keyID"], hexString(testKey(2).keyID()).toStdString());
    EXPECT_TRUE(change.engine->state().lastSeen.empty());
}

TEST(SyncManagement, ChangeKeyThatCannotWriteInTheNewBoxRestoresTheOldState)
{
    auto box = std::make_shared<MemoryBox>();
    auto newBox = std::make_shared<MemoryBox>();
    Computer a;
    auto engine = a.engine(testKey(), box, sessionsOnly());
    a.addSession(QStringLiteral("web"));
    engine->performSync(false);
    // The failure comes at the first write in the new box, before anything is retired, so the old
    // box must still hold its file afterwards. The relay's own error reaches the caller unchanged.
    newBox->failNext.insert(QStringLiteral("write"), [] { throw RelayError(RelayError::Kind::quotaExceeded); });
    const auto error = errorOf<RelayError>([&] { engine->changeKey(testKey(2), newBox); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), RelayError::Kind::quotaExceeded);
    // The file on disk must name the old key again. Otherwise an engine started later with that
    // key would treat the state as another key's and forget what it knew of the box.
    EXPECT_EQ(savedJson(a.statePath())["keyID"], hexString(testKey().keyID()).toStdString());
    EXPECT_EQ(box->files.size(), 1);
    // The old engine goes on as before.
    EXPECT_NO_THROW(engine->performSync(false));
}

TEST(SyncManagement, ChangeKeyInTheSameBoxKeepsTheOwnFile)
{
    auto box = std::make_shared<MemoryBox>();
    Computer a;
    auto engine = a.engine(testKey(), box, sessionsOnly());
    a.addSession(QStringLiteral("web"));
    engine->performSync(false);
    // A null box means staying in the present one.
    const SyncEngine::KeyChange change = engine->changeKey(testKey(2), nullptr);
    const QString own = engine->state().deviceID + QStringLiteral(".kolsync");
    // The file's name comes from the device id and not from the key, so the new file takes the
    // place of the old. Retiring by name alone would delete what was just published.
    ASSERT_TRUE(box->files.contains(own));
    EXPECT_EQ(SyncFileCodec::decode(box->files.value(own), testKey(2)).document.items.size(), 1u);
    EXPECT_EQ(change.retired, 0);
}

TEST(SyncState, APassWritesTheStateFileOnlyWhenTheStateChanged)
{
    // Each write of the state flushes it and its folder to the disk; a pass that took in nothing
    // leaves the file as it was, and any change is still written.
    const auto box = std::make_shared<MemoryBox>();
    Computer a, b;
    a.addSession(QStringLiteral("web"));
    auto engineA = a.engine(testKey(), box);
    auto engineB = b.engine(testKey(), box);
    engineA->performSync(false);
    engineB->performSync(false);
    ASSERT_TRUE(b.session(QStringLiteral("web")));
    // Rewriting the file in place changes its modification time, and replacing it by another
    // changes the inode. The pair is there to notice either.
    const auto identity = [&b] {
        struct stat info {};
        EXPECT_EQ(::stat(QFile::encodeName(b.statePath()).constData(), &info), 0);
        return std::pair{info.st_ino, info.st_mtim.tv_nsec};
    };
    const auto written = identity();

    // The clock is moved by hand and has not moved, so even the time of the last pass is the same
    // as before.
    engineB->performSync(false);
    EXPECT_EQ(identity(), written) << "nothing changed, yet the state file was written again";

    // A later pass time is a change.
    b.clock.advance(1000);
    engineB->performSync(false);
    const auto later = identity();
    EXPECT_NE(later, written);
    EXPECT_EQ(SyncEngine::readState(b.statePath())->lastSyncAt, b.clock.now());

    // So is what another device published.
    a.addSession(QStringLiteral("base"));
    a.clock.advance(1000);
    engineA->performSync(false);
    engineB->performSync(false);
    ASSERT_TRUE(b.session(QStringLiteral("base")));
    EXPECT_NE(identity(), later);
    EXPECT_EQ(*SyncEngine::readState(b.statePath()), engineB->state());
}
