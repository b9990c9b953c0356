#pragma once
// What the tests of several computers on the fake relay look at in the relay itself: a box's path,
// a computer's file in it, and the requests the relay was sent.

#include "RelaySyncComputer.h"

#include "peers/FakeRelay.h"

#include <QJsonObject>
#include <algorithm>

namespace kol::test {

inline QString boxPath(const SyncKeyMaterial& key)
{
    return QStringLiteral("/api/v1/sync/") + key.relayBoxID();
}

// A computer's file in its box, as the relay names it.
inline QString ownFile(RelaySyncComputer& c)
{
    return c.sync().engine()->state().deviceID;
}

inline bool stored(FakeRelay& relay, const SyncKeyMaterial& key, const QString& file)
{
    return relay.stored(QStringLiteral("sync"), key.relayBoxID(), file).has_value();
}

inline qsizetype requestsOf(FakeRelay& relay, const QString& method, const QString& path)
{
    const QList<QJsonObject> all = relay.requests(method);
    return std::count_if(all.begin(), all.end(),
                         [&](const QJsonObject& r) { return r.value(QStringLiteral("path")).toString() == path; });
}

// Waits until the relay has been sent one more request of this method and path than `before`.
inline bool requested(FakeRelay& relay, const QString& method, const QString& path, qsizetype before)
{
    return waitUntil([&] { return requestsOf(relay, method, path) > before; }, 30000);
}

} // namespace kol::test
