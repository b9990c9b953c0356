#pragma once
// What the team relay client shares with the team format: the interface of one team box, the
// address of a box on the relay, and the form of a team file's name. The team library builds on
// these (it links the relay library, never the other way round).

#include "relay/SyncStorage.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <stop_token>

namespace kol {

// A team box the relay can seal when it is made and retire once its folder moved on: from then on
// nobody changes anything in it, whoever still holds its token.
class RetirableBox {
public:
    virtual ~RetirableBox() = default;
    virtual QString boxID() const = 0;
    // Makes the box, before its first file, sealed with the Ed25519 public keys (32 bytes each) of
    // those who may retire it. False when the relay keeps no seals (an older one) or the box is
    // there already: it is then made, or stays, as boxes always were, and is never retired.
    virtual bool seal(const QList<QByteArray>& keepers, std::stop_token stop = {}) = 0;
    // Retires the box for good with a keeper's signature of the retire context and box id. Throws
    // the relay's refusal (a box without a seal, a signature of nobody it names).
    virtual void retire(const QByteArray& signature, std::stop_token stop = {}) = 0;
    // What the last listing said.
    virtual bool isRetired() const = 0;
};

// One team box: opaque files under "<32 hex>.kolteam" names.
class TeamStorage {
public:
    virtual ~TeamStorage() = default;
    virtual QList<SyncRemoteFile> listFiles(std::stop_token stop = {}) = 0;
    virtual QByteArray read(const QString& name, std::stop_token stop = {}) = 0;
    virtual void write(const QByteArray& data, const QString& name, std::stop_token stop = {}) = 0;
    virtual void remove(const QString& name, std::stop_token stop = {}) = 0;
    // Renews what the storage needs renewed; never fails.
    virtual void maintain(std::stop_token stop = {}) = 0;
    // How many reads the storage serves side by side from as many threads; 1: one at a time.
    virtual int readsAtOnce() const { return 1; }
    // Around the reads of a whole box: a storage may hold back the work each read leaves (writing
    // copies to disk) and do it for all of them at once at the end. Every begin has its end.
    virtual void beginReads() {}
    virtual void endReads() {}
    // The relay box under this storage, when it is one that can be sealed and retired.
    virtual RetirableBox* retirable() { return nullptr; }
};

namespace TeamCrypto {
// A team box on the relay, derived from a shared folder's (or an invitation's) relay secret.
struct RelayAddress {
    QString box;    // 32 lower-case hexadecimal characters
    QString token;  // the box's bearer token; a secret
    bool operator==(const RelayAddress&) const = default;
};
} // namespace TeamCrypto

namespace TeamFileCodec {
// True exactly for ".kolteam" after 32 characters of 0-9 and a-f.
bool isTeamFileName(const QString& name);
} // namespace TeamFileCodec

} // namespace kol
