/*
 * Builds the encrypted and signed files of a team folder: each function picks the extension that
 * suits its kind and passes it, with the encoded body, to TeamFileCodec::write. The result is the
 * bytes plus a file name, derived from those bytes except for a journal, whose name comes from
 * folder, author and segment. Nothing is stored and no state is kept here.
 */
#include "team/TeamFileWriter.h"

#include "crypto/SyncCrypto.h"
#include "team/TeamError.h"
#include "team/TeamJournal.h"

namespace kol::TeamFileWriter {

namespace {

File named(QByteArray data) { return {data, TeamFileCodec::contentName(data)}; }

// A failed decode and a wrong length give the same empty result, so callers need one test. For
// size 16, text of 32 hex digits passes and 30 digits do not.
std::optional<QByteArray> hexOfSize(const QString& text, qsizetype size)
{
    std::optional<QByteArray> bytes = bytesFromHex(text);
    if (!bytes || bytes->size() != size)
        return std::nullopt;
    return bytes;
}

} // namespace

File members(const TeamMembersBody& body, const QByteArray& previous, const TeamCrypto::KeyMap& keys,
             const TeamIdentity& author, const QByteArray& nonce, const EphemeralFor& ephemeralFor)
{
    const std::optional<QByteArray> folder = hexOfSize(body.folder.id, 16);
    // The key is chosen by the body's own epoch and also encrypts the body, so after a key change
    // the map must already hold the new epoch.
    const auto key = keys.find(body.epoch);
    if (!folder || key == keys.end())
        throw TeamError(TeamError::Kind::unavailable);
    TeamFileCodec::MembersExtension extension{previous, {}};
    extension.envelopes.reserve(body.members.size());
    for (const TeamMember& member : body.members) {
        const std::optional<QByteArray> id = hexOfSize(member.id, TeamCrypto::memberIDSize);
        const std::optional<QByteArray> enc = hexOfSize(member.enc, TeamCrypto::keySize);
        // `sign` is checked here but not used for the envelope. One bad member stops the whole
        // file, so no members file leaves a listed member without an envelope.
        if (!id || !enc || !hexOfSize(member.sign, TeamCrypto::keySize))
            throw TeamError(TeamError::Kind::unknownMember);
        extension.envelopes.append(
            {*id, ephemeralFor ? TeamCrypto::seal(keys, *folder, body.epoch, *id, *enc, ephemeralFor(member))
                               : TeamCrypto::seal(keys, *folder, body.epoch, *id, *enc)});
    }
    // Epoch and version come from the body itself, whereas the other writers take them as
    // arguments.
    return named(TeamFileCodec::write({TeamFileKind::members, *folder, body.epoch, body.version,
                                       author.publicIdentity().memberID(),
                                       TeamFileCodec::encodeMembersExtension(extension), body.encoded()},
                                      key->second, author.signingSeed, nonce));
}

File item(const TeamItemBody& body, const QByteArray& folderID, qint64 epoch, qint64 mv, const QByteArray& key,
          const TeamIdentity& author, const QByteArray& nonce)
{
    // The id bytes become the clear extension, so a reader can tell which item the file belongs to
    // without the key.
    const std::optional<QByteArray> id = body.idBytes();
    if (!id)
        throw TeamError::invalidItem(body.id);
    return named(TeamFileCodec::write(
        {TeamFileKind::item, folderID, epoch, mv, author.publicIdentity().memberID(), *id, body.encoded()}, key,
        author.signingSeed, nonce));
}

File journal(const QByteArray& folderID, qint64 epoch, qint64 mv, quint32 segment,
             const QList<TeamFileCodec::JournalEntry>& entries, const QByteArray& key, const TeamIdentity& author,
             const QByteArray& nonce)
{
    const QByteArray authorID = author.publicIdentity().memberID();
    const QByteArray data = TeamFileCodec::write(
        {TeamFileKind::journal, folderID, epoch, mv, authorID,
         TeamJournal::segmentExtension(segment, quint32(entries.size())), TeamFileCodec::encodeJournalBody(entries)},
        key, author.signingSeed, nonce);
    // named() would give each rewrite another name and leave the earlier copies of the segment
    // beside the new one.
    return {data, TeamFileCodec::journalName(folderID, authorID, segment)};
}

File folderDeleted(const TeamDeletionBody& body, const QByteArray& folderID, qint64 epoch, qint64 mv,
                   const QByteArray& key, const TeamIdentity& author, const QByteArray& nonce)
{
    return named(TeamFileCodec::write({TeamFileKind::folderDeleted, folderID, epoch, mv,
                                       author.publicIdentity().memberID(), {}, body.encoded()},
                                      key, author.signingSeed, nonce));
}

} // namespace kol::TeamFileWriter
