#pragma once
// The JSON bodies that travel sealed inside team files: the members body (folder description,
// members, former members, relay secret), the item body, the folder-deleted body, and the issues a
// reader reports. Times are integer milliseconds since 1970; ids and keys are lower-case hex.

#include "crypto/JSONValue.h"
#include "team/TeamFileCodec.h"
#include "team/TeamRights.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>
#include <map>
#include <optional>

namespace kol {

struct TeamFolderMeta {
    QString id;  // 32 lower-case hex: the container's folder id
    QString name;
    QString team;
    qint64 created = 0;
    bool operator==(const TeamFolderMeta&) const = default;
    static TeamFolderMeta fromJson(const JSONValue& json);
    JSONValue toJson() const;
};

// A position in one member's journal.
struct TeamAnchor {
    qint64 seq = 0;
    QString hash;
    bool operator==(const TeamAnchor&) const = default;
    static TeamAnchor fromJson(const JSONValue& json);
    JSONValue toJson() const;
};

// A former member, kept so their past signatures stay verifiable.
struct TeamRemovedMember {
    QString id;
    QString name;
    QString enc;
    QString sign;
    TeamRole role = TeamRole::member;
    qint64 at = 0;
    std::optional<TeamAnchor> journal;
    std::optional<QStringList> rights;
    bool operator==(const TeamRemovedMember&) const = default;
    static TeamRemovedMember fromJson(const JSONValue& json);
    JSONValue toJson() const;
};

struct TeamMembersBody {
    qint64 version = 1;
    qint64 epoch = 1;
    qint64 epochStart = 1;
    qint64 written = 0;
    TeamFolderMeta folder;
    QList<TeamMember> members;
    QList<TeamRemovedMember> removed;
    QString relay;  // the 32-byte relay secret in lower-case hex
    bool operator==(const TeamMembersBody&) const = default;

    static TeamMembersBody fromJson(const JSONValue& json);
    static TeamMembersBody decode(QByteArrayView utf8);  // DecodeError
    JSONValue toJson() const;
    QByteArray encoded() const;

    QList<TeamMember> owners() const;
    std::optional<TeamMember> owner() const;
    std::optional<TeamMember> member(const QString& id) const;
    // The name of the member with that id, else of the first former member with it.
    std::optional<QString> nameOf(const QString& id) const;
    // The "sign" key of the member with that id, else of the first former member with it; none when
    // not found or not hex.
    std::optional<QByteArray> signingKey(const QString& id) const;

    // The rules every members file must meet (unique consistent ids, names the cleaning accepts, rights present
    // without repeats exactly for the role "member", one envelope per member and no other, a
    // lower-case 32-byte relay secret). False means the reader reports the file "malformed".
    bool isWellFormed(const TeamFileCodec::MembersExtension& extension) const;
    // The epoch rule between successive members files: a rotation moves to the next epoch, starts it
    // at this version and changes the relay secret; anything else keeps all three.
    bool followsEpochRule(const TeamMembersBody& previous, bool rotated) const;
};

struct TeamItemBody {
    QString type;  // "session", "credential" or "folder"
    QString id;    // canonical lower-case UUID text
    qint64 modified = 0;
    bool deleted = false;
    std::optional<JSONValue> data;
    std::optional<QString> path;
    bool operator==(const TeamItemBody&) const = default;

    static TeamItemBody fromJson(const JSONValue& json);
    static TeamItemBody decode(QByteArrayView utf8);  // DecodeError
    JSONValue toJson() const;
    QByteArray encoded() const;
    // An item id in its canonical form: the UUID in lower case, without braces.
    static QString idText(const QUuid& id);
    // The id's 16 bytes, when it is a UUID in its canonical lower-case form.
    std::optional<QByteArray> idBytes() const;
    // The checks that need no path rules: canonical id equal to the extension, a type, and data
    // unless deleted.
    bool matches(QByteArrayView extension) const;
};

struct TeamDeletionBody {
    qint64 v = 1;
    qint64 time = 0;
    bool operator==(const TeamDeletionBody&) const = default;
    static TeamDeletionBody decode(QByteArrayView utf8);  // DecodeError
    QByteArray encoded() const;
};

struct TeamIssue {
    enum class Code {
        signature,
        modified,
        malformed,
        newerFormat,
        authorUnauthorized,
        staleEpoch,
        transition,
        afterDeparture,
        journalChain,
        journalTruncated,
        rollback,
        vanished,
        unsafeContent,
        ownerMismatch,
        fork,
        // The folder left the box this computer reads (moved on, or the relay retired it) and the
        // way to where it is now was not found there: the folder is shown as verified in that box.
        leftBox,
    };
    Code code = Code::malformed;
    QString file;
    QString detail;
    bool operator==(const TeamIssue&) const = default;

    // The detail of a "vanished" issue whose file this computer has put back from its kept copy.
    static inline const QString putBack = QStringLiteral("put-back");

    // "<code>|<file>|<detail>".
    QString identity() const;
    static QString toString(Code code);
    static std::optional<Code> codeFromString(const QString& text);
};

} // namespace kol
