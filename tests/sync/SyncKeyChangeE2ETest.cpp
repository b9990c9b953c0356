// A key change over the relay client and the fake relay: the old box's files of the other devices
// are retired only when they are still the bytes first read, which the relay, not the client's
// copy of what it read, must say.
#include "SyncBoxHelpers.h"

#include "peers/FakeRelay.h"
#include "relay/RelaySyncStorage.h"

#include <gtest/gtest.h>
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
