#pragma once
// The files a member writes into a folder's box, each through the one container writer: the members
// file (one key envelope per listed member), an item version, a journal segment and the
// folder-deleted marker. Pure: the caller stores the bytes under the name returned.

#include "team/TeamCrypto.h"
#include "team/TeamFileCodec.h"
#include "team/TeamIdentity.h"
#include "team/TeamRecords.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

namespace kol::TeamFileWriter {

struct File {
    QByteArray data;
    QString name;
};

// Kind 1 under the body's epoch and version, `previous` the hash of the members file it follows
// (32 zero bytes for the first). Every listed member gets an envelope of the whole key map, in list
// order. Throws TeamError unknownMember for a member whose id or enc is not hex of the right size,
// TeamError unavailable for a folder id that does not decode or no key for the body's epoch,
// TeamFileError tooLarge past 16 MiB; crypto errors pass through. Each envelope draws a fresh
// ephemeral key, unless `ephemeralFor` gives one (to compare with other implementations).
using EphemeralFor = std::function<QByteArray(const TeamMember&)>;
File members(const TeamMembersBody& body, const QByteArray& previous, const TeamCrypto::KeyMap& keys,
             const TeamIdentity& author, const QByteArray& nonce = {}, const EphemeralFor& ephemeralFor = {});

// Kind 2: the item's id as extension, under the current members file's epoch and version. Throws
// TeamError invalidItem (carrying the id) when the id is not a canonical lower-case UUID.
File item(const TeamItemBody& body, const QByteArray& folderID, qint64 epoch, qint64 mv, const QByteArray& key,
          const TeamIdentity& author, const QByteArray& nonce = {});

// Kind 3: one author's segment, rewritten whole under its fixed name each time it grows.
File journal(const QByteArray& folderID, qint64 epoch, qint64 mv, quint32 segment,
             const QList<TeamFileCodec::JournalEntry>& entries, const QByteArray& key, const TeamIdentity& author,
             const QByteArray& nonce = {});

// Kind 6: the folder is deleted.
File folderDeleted(const TeamDeletionBody& body, const QByteArray& folderID, qint64 epoch, qint64 mv,
                   const QByteArray& key, const TeamIdentity& author, const QByteArray& nonce = {});

} // namespace kol::TeamFileWriter
