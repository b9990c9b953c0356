/*
 * Builds identities' member records, members bodies, encoded files and journal chains from fixed,
 * repeatable values. A test usually starts from genesis(), derives later bodies with next() or
 * rotated(), and passes each to members() to get file bytes. The builder holds the folder id and a
 * map from epoch to key, which the file-making methods read, so an epoch's key has to be in the
 * map before a file is made for it. Bodies are plain values, and a test can alter one freely
 * before encoding it.
 */
#pragma once
// Team boxes made file by file with the codec, so tests can write what our vault never would: any
// members body, any author, any envelope list, items and journals with chosen headers.

#include "crypto/SyncCrypto.h"
#include "team/TeamCrypto.h"
#include "team/TeamError.h"
#include "team/TeamFileCodec.h"
#include "team/TeamFileWriter.h"
#include "team/TeamIdentity.h"
#include "team/TeamJournal.h"
#include "team/TeamPath.h"
#include "team/TeamReader.h"
#include "team/TeamRecords.h"

#include <QUuid>
#include <utility>

namespace kol::test {

// The kind of TeamError `call` throws, none when it returns.
template <typename F>
std::optional<TeamError::Kind> teamError(F&& call)
{
    // Only TeamError is turned into a result. Any other exception passes through to the test, and
    // a value returned by the call is dropped.
    try {
        call();
    } catch (const TeamError& error) {
        return error.kind();
    }
    return std::nullopt;
}

inline QString idOf(const TeamIdentity& identity) { return hexString(identity.publicIdentity().memberID()); }

inline TeamMember memberOf(const TeamIdentity& identity, TeamRole role,
                           std::optional<QStringList> rights = std::nullopt, qint64 added = 1000)
{
    const TeamPublicIdentity pub = identity.publicIdentity();
    // The default applies to the plain member role alone; other roles keep an unset value. An
    // explicitly empty list counts as given and stays empty.
    if (role == TeamRole::member && !rights)
        rights = QStringList{"connect"};
    return TeamMember{hexString(pub.memberID()), identity.name, hexString(pub.encryptionKey), hexString(pub.signingKey),
                      role, added, {}, rights};
}

inline TeamRemovedMember removedOf(const TeamMember& m, std::optional<TeamAnchor> journal = std::nullopt)
{
    // The keys, role and rights come from the member record, but its added time is not carried
    // over.
    return TeamRemovedMember{m.id, m.name, m.enc, m.sign, m.role, 5000, journal, m.rights};
}

struct TeamBoxBuilder {
    QByteArray folderID = QByteArray::fromHex("0123456789abcdef0123456789abcdef");
    // Epoch 1 has its key from the start, 32 bytes of 'A'. Later epochs get theirs from rotated().
    TeamCrypto::KeyMap keys{{1, QByteArray(32, '\x41')}};

    QString folder() const { return hexString(folderID); }

    TeamMembersBody genesis(const TeamIdentity& owner, const QString& name = QStringLiteral("Prod")) const
    {
        TeamMembersBody body;
        body.folder = TeamFolderMeta{folder(), name, QStringLiteral("Ops"), 1000};
        body.members = {memberOf(owner, TeamRole::owner)};
        body.relay = QString(64, QLatin1Char('a'));
        return body;
    }
    // The body after `previous`, same epoch and relay.
    static TeamMembersBody next(const TeamMembersBody& previous)
    {
        // Everything but the version is copied, the member list included, so a test edits the
        // result to express a change.
        TeamMembersBody body = previous;
        body.version = previous.version + 1;
        return body;
    }
    // The body after `previous` in a new epoch; also adds the new epoch's key.
    TeamMembersBody rotated(const TeamMembersBody& previous, char relayDigit = 'b')
    {
        TeamMembersBody body = next(previous);
        body.epoch = previous.epoch + 1;
        // Taken after next() has raised the version: from version 4 in epoch 1, the result is
        // version 5, epoch 2, epochStart 5.
        body.epochStart = body.version;
        body.relay = QString(64, QLatin1Char(relayDigit));
        // Each epoch gets a distinct key, 32 bytes of 'C' for epoch 2. This changes the builder,
        // so two branches rotated from the same body share one key.
        keys[body.epoch] = QByteArray(32, char('A' + body.epoch));
        return body;
    }

    // A members file with one envelope per listed member (or for `recipients` when given).
    QByteArray members(const TeamMembersBody& body, const TeamIdentity& author, const QByteArray& previous,
                       std::optional<QList<TeamMember>> recipients = std::nullopt) const
    {
        TeamFileCodec::MembersExtension extension{previous, {}};
        // Giving recipients changes the envelopes only. The body still lists its own members, so a
        // file can leave a listed member without an envelope or hold one for an outsider.
        for (const TeamMember& m : recipients.value_or(body.members)) {
            const QByteArray id = *bytesFromHex(m.id);
            extension.envelopes.append({id, TeamCrypto::seal(keys, folderID, body.epoch, id, *bytesFromHex(m.enc))});
        }
        // The author's id and signing seed come from the identity passed in, with no check that
        // the body lists it.
        return TeamFileCodec::write({TeamFileKind::members, folderID, body.epoch, body.version,
                                     author.publicIdentity().memberID(),
                                     TeamFileCodec::encodeMembersExtension(extension), body.encoded()},
                                    keys.at(body.epoch), author.signingSeed);
    }

    QByteArray item(const TeamItemBody& body, const TeamIdentity& author, qint64 epoch = 1, qint64 mv = 1) const
    {
        return TeamFileWriter::item(body, folderID, epoch, mv, keys.at(epoch), author).data;
    }

    // Entries chained from the start; `times` gives each entry's time.
    static QList<TeamFileCodec::JournalEntry> entries(const TeamIdentity& author, int count, qint64 firstSeq = 1,
                                                      QString prev = TeamJournal::startHash(), qint64 time = 100,
                                                      std::optional<std::map<QString, TeamAnchor>> anchors = {})
    {
        // With the defaults and a count of 3, the entries have seq 1, 2, 3 and times 100, 101,
        // 102. To continue that chain in another call, pass firstSeq 4 and the hash of the third
        // entry's bytes as prev.
        QList<TeamFileCodec::JournalEntry> out;
        for (int i = 0; i < count; ++i) {
            TeamJournalPayload payload;
            payload.seq = firstSeq + i;
            payload.prev = prev;
            payload.time = time + i;
            payload.action = QStringLiteral("connect");
            payload.mv = 1;
            payload.anchors = anchors;
            // Encoded once, because the next entry's prev and this entry's signature must cover
            // the very bytes that are stored.
            const QByteArray bytes = payload.encoded();
            prev = TeamJournal::hashOf(bytes);
            out.append({bytes, TeamJournal::sign(bytes, author.signingSeed)});
        }
        return out;
    }

    QByteArray journal(const TeamIdentity& author, quint32 segment, const QList<TeamFileCodec::JournalEntry>& list,
                       qint64 epoch = 1, qint64 mv = 1) const
    {
        return TeamFileWriter::journal(folderID, epoch, mv, segment, list, keys.at(epoch), author).data;
    }
    // The name depends on folder, author and segment, not on the entries, so a longer journal for
    // the same segment keeps its name.
    QString journalName(const TeamIdentity& author, quint32 segment) const
    {
        return TeamFileCodec::journalName(folderID, author.publicIdentity().memberID(), segment);
    }

    QByteArray deletion(const TeamIdentity& author, qint64 time, qint64 epoch = 1, qint64 mv = 1) const
    {
        return TeamFileWriter::folderDeleted(TeamDeletionBody{1, time}, folderID, epoch, mv, keys.at(epoch), author)
            .data;
    }
};

// The name is computed from the bytes, so altered data has to be passed through here again.
inline TeamReader::BoxFile named(const QByteArray& data) { return {TeamFileCodec::contentName(data), data}; }

// A session item body with a fixed id.
inline TeamItemBody sessionBody(const QUuid& id, const QString& name, qint64 modified, bool deleted = false,
                                const QString& host = QStringLiteral("db.example"))
{
    TeamItemBody body{QStringLiteral("session"), id.toString(QUuid::WithoutBraces), modified, deleted, std::nullopt,
                      std::nullopt};
    // A deleted item carries no session data, and name and host are then ignored.
    if (!deleted) {
        Session session;
        session.id = id;
        session.name = name;
        session.host = host;
        body.data = JSONValue::fromJson(session.toJson());
    }
    return body;
}

} // namespace kol::test
