// A key change over the relay client and the fake relay: the old box's files of the other devices
// are retired only when they are still the bytes first read, which the relay, not the client's
// copy of what it read, must say.
#include "SyncBoxHelpers.h"

#include "crypto/SyncCrypto.h"
#include "peers/FakeRelay.h"
#include "relay/RelaySyncStorage.h"

#include "relay/SyncIssue.h"

#include <QJsonObject>
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>

using namespace kol;
using namespace kol::test;

namespace {

SyncCategories sessionsOnly()
{
    SyncCategories c;
    c.credentials = c.passwords = c.macros = c.tunnels = c.hostKeys = c.settings = false;
    return c;
}

std::shared_ptr<RelaySyncStorage> relayBox(FakeRelay& relay, const SyncKeyMaterial& key)
{
    RelayTransport::Options options;
    options.extraCertificates = relay.certificates();
    return std::make_shared<RelaySyncStorage>(key, relay.baseURL(), options);
}

// The new key's box, which lets the test act just before this device's first write there: after
// the old box was read, before its files are retired.
class BeforeFirstWrite final : public SyncStorage {
public:
    BeforeFirstWrite(std::shared_ptr<SyncStorage> inner, std::function<void()> hook)
        : inner_(std::move(inner)), hook_(std::move(hook))
    {
    }
    QString displayName() const override { return inner_->displayName(); }
    QList<SyncRemoteFile> listFiles(std::stop_token stop = {}) override { return inner_->listFiles(stop); }
    QByteArray read(const QString& name, std::stop_token stop = {}) override { return inner_->read(name, stop); }
    void write(const QByteArray& data, const QString& name, std::stop_token stop = {}) override
    {
        if (hook_)
            std::exchange(hook_, nullptr)();
        inner_->write(data, name, stop);
    }
    void remove(const QString& name, std::stop_token stop = {}) override { inner_->remove(name, stop); }

private:
    std::shared_ptr<SyncStorage> inner_;
    std::function<void()> hook_;
};

} // namespace

TEST(SyncKeyChangeE2ETest, AFileRewrittenDuringTheChangeStaysInTheOldBox)
{
    const SyncKeyMaterial oldKey = testKey(1), newKey = testKey(2);
    const QString oldBox = oldKey.relayBoxID();
    for (const bool rewritten : {false, true}) {
        SCOPED_TRACE(rewritten ? "B writes again meanwhile" : "B is quiet");
        FakeRelay& relay = FakeRelay::fresh();
        Computer a, b;
        b.clock.set(a.clock.now());
        auto ea = a.engine(oldKey, relayBox(relay, oldKey), sessionsOnly());
        auto eb = b.engine(oldKey, relayBox(relay, oldKey), sessionsOnly());
        a.addSession(QStringLiteral("web"));
        ea->performSync(false);
        eb->performSync(false);
        ea->performSync(false); // A has read B's file: its client holds a copy of those bytes
        const QString bID = eb->state().deviceID;
        const QByteArray later = deviceFile(oldKey, bID, 50, a.clock.now().toMSecsSinceEpoch());

        auto newBox = std::make_shared<BeforeFirstWrite>(relayBox(relay, newKey), [&] {
            if (rewritten)
                relay.seed(QStringLiteral("sync"), oldBox, bID, later);
        });
        const SyncEngine::KeyChange change = ea->changeKey(newKey, newBox);

        const std::optional<QByteArray> left = relay.stored(QStringLiteral("sync"), oldBox, bID);
        if (rewritten) {
            EXPECT_EQ(change.retired, 0);
            ASSERT_TRUE(left) << "B's new file was deleted";
            EXPECT_EQ(*left, later);
        } else {
            EXPECT_EQ(change.retired, 1);
            EXPECT_FALSE(left);
        }
        EXPECT_FALSE(relay.stored(QStringLiteral("sync"), oldBox, ea->state().deviceID)) << "A's own old file stays";
    }
}

namespace {

// The old box, which lets the test act just before a deletion of one file reaches the relay: after
// the change checked that file, before the relay deletes it.
class BeforeDeleting final : public SyncStorage {
public:
    BeforeDeleting(std::shared_ptr<SyncStorage> inner, QString name, std::function<void()> hook)
        : inner_(std::move(inner)), name_(std::move(name)), hook_(std::move(hook))
    {
    }
    QString displayName() const override { return inner_->displayName(); }
    QList<SyncRemoteFile> listFiles(std::stop_token stop = {}) override { return inner_->listFiles(stop); }
    QByteArray read(const QString& name, std::stop_token stop = {}) override { return inner_->read(name, stop); }
    SyncFileBytes readHashed(const QString& name, std::stop_token stop = {}) override
    {
        return inner_->readHashed(name, stop);
    }
    SyncFileBytes readCurrent(const QString& name, std::stop_token stop = {}) override
    {
        return inner_->readCurrent(name, stop);
    }
    void write(const QByteArray& data, const QString& name, std::stop_token stop = {}) override
    {
        inner_->write(data, name, stop);
    }
    void remove(const QString& name, std::stop_token stop = {}) override
    {
        before(name);
        inner_->remove(name, stop);
    }
    SyncRemoval removeIfUnchanged(const QString& name, const QString& sha256, std::stop_token stop = {}) override
    {
        before(name);
        return inner_->removeIfUnchanged(name, sha256, stop);
    }

private:
    void before(const QString& name)
    {
        if (name == name_ && hook_)
            std::exchange(hook_, nullptr)();
    }
    std::shared_ptr<SyncStorage> inner_;
    QString name_;
    std::function<void()> hook_;
};

} // namespace

TEST(SyncKeyChangeE2ETest, AFileRewrittenJustBeforeItsDeletionReachesTheRelayStays)
{
    const SyncKeyMaterial oldKey = testKey(1), newKey = testKey(2);
    const QString oldBox = oldKey.relayBoxID();
    FakeRelay& relay = FakeRelay::fresh();
    Computer a, b;
    b.clock.set(a.clock.now());
    auto eb = b.engine(oldKey, relayBox(relay, oldKey), sessionsOnly());
    const QString bID = eb->state().deviceID;
    const QString bName = bID + QStringLiteral(".kolsync");
    const QByteArray later = deviceFile(oldKey, bID, 50, a.clock.now().toMSecsSinceEpoch());
    auto oldBoxOfA = std::make_shared<BeforeDeleting>(relayBox(relay, oldKey), bName, [&] {
        relay.seed(QStringLiteral("sync"), oldBox, bID, later);
    });
    auto ea = a.engine(oldKey, oldBoxOfA, sessionsOnly());
    a.addSession(QStringLiteral("web"));
    ea->performSync(false);
    eb->performSync(false);
    ea->performSync(false);

    const SyncEngine::KeyChange change = ea->changeKey(newKey, relayBox(relay, newKey));
    EXPECT_EQ(change.retired, 0);
    const std::optional<QByteArray> left = relay.stored(QStringLiteral("sync"), oldBox, bID);
    ASSERT_TRUE(left) << "B's new file was deleted";
    EXPECT_EQ(*left, later);
    // The deletion named the bytes the change had checked.
    const QList<QJsonObject> deletions = relay.requests(QStringLiteral("DELETE"));
    const auto toB = std::find_if(deletions.begin(), deletions.end(), [&](const QJsonObject& r) {
        return r.value(QStringLiteral("path")).toString().endsWith(bID);
    });
    ASSERT_NE(toB, deletions.end());
    EXPECT_FALSE(toB->value(QStringLiteral("ifMatch")).toString().isEmpty());
}

TEST(SyncKeyChangeE2ETest, AComputerLeftAloneInTheOldBoxIsToldAsForAnEmptiedOne)
{
    struct Case {
        const char* what;
        bool keyChange; // A changes the key while B writes again; else B removes A's file itself
        bool told;
    };
    const Case cases[] = {
        {"A changes the key while B writes again", true, true},
        {"B removes A from the box", false, false},
    };
    const SyncKeyMaterial oldKey = testKey(1), newKey = testKey(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRelay& relay = FakeRelay::fresh();
        Computer a, b;
        b.clock.set(a.clock.now());
        auto ea = a.engine(oldKey, relayBox(relay, oldKey), sessionsOnly());
        auto eb = b.engine(oldKey, relayBox(relay, oldKey), sessionsOnly());
        eb->holdsBackWhenBoxEmptied = true;
        a.addSession(QStringLiteral("web"));
        ea->performSync(false);
        eb->performSync(false);
        ea->performSync(false);
        eb->performSync(false);

        if (c.keyChange) {
            // B edits and passes after A read the old box, before A retires what it read.
            auto newBox = std::make_shared<BeforeFirstWrite>(relayBox(relay, newKey), [&] {
                b.clock.advance(1000);
                b.addSession(QStringLiteral("from-B"));
                eb->performSync(false);
            });
            EXPECT_EQ(ea->changeKey(newKey, newBox).retired, 0);
        } else {
            eb->removeDevice(ea->state().deviceID);
            b.addSession(QStringLiteral("from-B"));
        }
        auto emptied = [](const SyncReport& report) {
            return std::any_of(report.issues.begin(), report.issues.end(),
                               [](const SyncIssue& i) { return i.kind == SyncIssue::Kind::boxEmptied; });
        };
        // One listing without the others may lag behind; the next one that still lacks them tells,
        // and so does every pass after it until a new key is entered or the user republishes here.
        b.clock.advance(1000);
        EXPECT_FALSE(emptied(eb->performSync(false)));
        for (int pass = 0; pass < 2; ++pass) {
            b.clock.advance(1000);
            b.addSession(QStringLiteral("later-") + QString::number(pass));
            const SyncReport report = eb->performSync(false);
            EXPECT_EQ(emptied(report), c.told) << pass;
            EXPECT_EQ(report.published, !c.told) << pass;
        }
        if (!c.told)
            continue;
        eb->republishAllowed = true;
        b.clock.advance(1000);
        EXPECT_TRUE(eb->performSync(false).published);
        b.clock.advance(1000);
        b.addSession(QStringLiteral("after-republishing"));
        EXPECT_FALSE(emptied(eb->performSync(false))) << "alone by choice now";
    }
}

// The new box took this device's file but its answer was lost: the change failed, and what it may
// have written there is taken back, so that a computer given the new key does not find this device
// in a box it never moved to. When the relay does not take it back either, the change says it is
// left to finish rather than undone.
TEST(SyncKeyChangeE2ETest, AFileTheNewBoxTookWithoutAnsweringIsTakenBackOrTheChangeIsLeftToFinish)
{
    struct Case {
        const char* what;
        bool deletionRefused;
    };
    const Case cases[] = {{"the relay takes the file back", false}, {"the relay does not answer again", true}};
    const SyncKeyMaterial oldKey = testKey(1), newKey = testKey(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRelay& relay = FakeRelay::fresh();
        Computer a, b;
        b.clock.set(a.clock.now());
        auto ea = a.engine(oldKey, relayBox(relay, oldKey), sessionsOnly());
        auto eb = b.engine(oldKey, relayBox(relay, oldKey), sessionsOnly());
        a.addSession(QStringLiteral("web"));
        ea->performSync(false);
        eb->performSync(false);
        ea->performSync(false);
        const QString aID = ea->state().deviceID, bID = eb->state().deviceID;
        const QString inNewBox = QStringLiteral("/api/v1/sync/") + newKey.relayBoxID() + u'/' + aID;
        relay.fault(inNewBox, {{QStringLiteral("method"), QStringLiteral("PUT")}, {QStringLiteral("lost"), true}});
        if (c.deletionRefused)
            relay.fault(inNewBox, {{QStringLiteral("method"), QStringLiteral("DELETE")}, {QStringLiteral("status"), 503}},
                        5);

        EXPECT_ANY_THROW(ea->changeKey(newKey, relayBox(relay, newKey)));
        EXPECT_EQ(ea->keyChangeUnsettled(), c.deletionRefused);
        EXPECT_EQ(relay.stored(QStringLiteral("sync"), newKey.relayBoxID(), aID).has_value(), c.deletionRefused);
        // Nothing of the old box was retired, and the state is the old key's again.
        EXPECT_TRUE(relay.stored(QStringLiteral("sync"), oldKey.relayBoxID(), aID));
        EXPECT_TRUE(relay.stored(QStringLiteral("sync"), oldKey.relayBoxID(), bID));
        EXPECT_EQ(SyncEngine::readState(a.statePath())->keyID, hexString(oldKey.keyID()));
    }
}

// A file another device removed itself between the change's reading and its retiring is not
// counted as retired by this change.
TEST(SyncKeyChangeE2ETest, AFileAlreadyGoneIsNotCountedAsRetired)
{
    const SyncKeyMaterial oldKey = testKey(1), newKey = testKey(2);
    const QString oldBox = oldKey.relayBoxID();
    FakeRelay& relay = FakeRelay::fresh();
    Computer a, b, c;
    b.clock.set(a.clock.now());
    c.clock.set(a.clock.now());
    auto eb = b.engine(oldKey, relayBox(relay, oldKey), sessionsOnly());
    auto ec = c.engine(oldKey, relayBox(relay, oldKey), sessionsOnly());
    const QString bID = eb->state().deviceID;
    auto oldBoxOfA = std::make_shared<BeforeDeleting>(relayBox(relay, oldKey), bID + QStringLiteral(".kolsync"),
                                                      [&] { relay.erase(QStringLiteral("sync"), oldBox, bID); });
    auto ea = a.engine(oldKey, oldBoxOfA, sessionsOnly());
    a.addSession(QStringLiteral("web"));
    ea->performSync(false);
    eb->performSync(false);
    ec->performSync(false);
    ea->performSync(false);

    const SyncEngine::KeyChange change = ea->changeKey(newKey, relayBox(relay, newKey));
    EXPECT_EQ(change.retired, 1) << "only C's file was retired by this change";
    EXPECT_FALSE(relay.stored(QStringLiteral("sync"), oldBox, ec->state().deviceID));
}
