#pragma once
// A relay service on 127.0.0.1 that the application's relay clients can talk to: the scripted
// fake (FakeRelay) or the real server (RelayServerPeer). Tests that only need a working relay take
// this, so they run against both.

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <optional>

namespace kol::test {

class RelayPeer {
public:
    virtual ~RelayPeer() = default;
    virtual QUrl baseURL() const = 0;                            // https://127.0.0.1:<port>
    virtual QList<QSslCertificate> certificates() const = 0;     // what a client must trust
    virtual QString certificateFile() const = 0;                 // the same, as a PEM file
    // The bytes stored for one file of a box ("sync" or "team"), read on the relay's side.
    virtual std::optional<QByteArray> stored(const QString& kind, const QString& box, const QString& name) const = 0;
};

} // namespace kol::test
