#pragma once
// The verified picture of one shared folder, as the team reader builds it from the files of a relay
// box, and the verdicts a folder read can end with. Plain values, copied freely.

#include "credentials/Credential.h"
#include "model/Session.h"
#include "platform/SecretText.h"
#include "team/TeamCrypto.h"
#include "team/TeamFileCodec.h"
#include "team/TeamJournal.h"
#include "team/TeamRecords.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>

namespace kol {

// One accepted stored version of an item.
struct TeamItemVersion {
    QString name;  // file name on the relay
    qint64 modified = 0;
    QString author;  // member id, hex
    bool deleted = false;
    bool operator==(const TeamItemVersion&) const = default;
};

struct TeamSessionItem {
    Session session;
    qint64 modified = 0;
    QString author;
    QString path;                // "" for the folder's root
    QStringList ignoredOptions;  // risky settings switched off on receipt
    bool operator==(const TeamSessionItem&) const = default;
};

struct TeamCredentialItem {
    Credential credential;
    SecretText password;  // empty when the body holds none
    qint64 modified = 0;
    QString author;
    QString path;

    TeamCredentialItem() = default;
    TeamCredentialItem(Credential credential, SecretText password, qint64 modified, QString author, QString path);
    TeamCredentialItem(const TeamCredentialItem& other);
    TeamCredentialItem& operator=(const TeamCredentialItem& other);
    TeamCredentialItem(TeamCredentialItem&&) noexcept = default;
    TeamCredentialItem& operator=(TeamCredentialItem&&) noexcept = default;
    bool operator==(const TeamCredentialItem&) const = default;
};

// One journal entry as shown.
struct TeamJournalEntry {
    QString author;  // member id, hex
    QString authorName;
    TeamJournalPayload payload;  // after bounded()
    QString id() const { return author + QLatin1Char('#') + QString::number(payload.seq); }
    bool operator==(const TeamJournalEntry&) const = default;
};

struct TeamFolderState {
    TeamFolderMeta meta;
    TeamMembersBody head;
    QByteArray headHash;  // SHA-256 of the head file as stored
    TeamMember me;
    TeamCrypto::KeyMap keys;  // epoch -> folder key, from my envelope in the head
    QList<TeamSessionItem> sessions;
    QList<TeamCredentialItem> credentials;
    QList<TeamJournalEntry> journal;
    QList<TeamIssue> issues;
    bool restoredFromCopy = false;
    qint64 ownerVersion = 0;
    QStringList staleNames;
    QStringList ignoredAfterDeparture;
    std::map<QString, qint64> journalCounts;
    std::map<QString, QStringList> itemFiles;
    bool ownerConfirmed = false;
    QString founderSign;
    std::map<QString, qint64> memberSince;
    QString headAuthor;
    std::map<QString, QList<TeamItemVersion>> itemVersions;
    std::map<QString, TeamItemBody> damaged;
    QSet<QString> deletedItems;
    std::map<QString, qint64> itemModified;
    QStringList subfolders;
    std::map<QString, TeamItemBody> itemBodies;
    std::map<QString, TeamAnchor> journalHeads;
    std::map<qint64, QList<TeamFileCodec::JournalEntry>> ownSegments;
    // Each key change that moved the folder to a new box: the secret of the box it left (hex) and
    // the members file that opened the new one, which that old box holds as its way here.
    struct BoxMove {
        QString from;
        QString pointer;
        bool operator==(const BoxMove&) const = default;
    };
    QList<BoxMove> boxMoves;
    // The author of each members version of the chain (member id, hex).
    std::map<qint64, QString> versionAuthors;

    bool operator==(const TeamFolderState&) const = default;

    const QString& id() const { return meta.id; }
    // Declared paths, the paths of sessions then credentials, and all their parents.
    QStringList folderPaths() const;
    struct Count {
        int items = 0;
        int folders = 0;
        bool operator==(const Count&) const = default;
    };
    // Items at the path or below it, and paths strictly below it.
    Count contentCount(const QString& path) const;
};

// At `path` or below it: equal, or `path` followed by "/".
bool isAtOrUnder(const QString& candidate, const QString& path);

struct TeamFolderOutcome {
    enum class Kind { open, revoked, deleted };
    Kind kind = Kind::revoked;
    QString folderID;
    std::optional<TeamFolderState> state;  // open
    std::optional<QString> name;           // revoked: none when no member list verified; deleted: always
    QString by;                            // deleted: display name of the deleting member
    qint64 at = 0;                         // deleted: ms since 1970
    qint64 version = 0;                    // revoked: members version of the verdict, 0 when none verified

    static TeamFolderOutcome opened(TeamFolderState state);
    static TeamFolderOutcome revoked(const QString& folderID, std::optional<QString> name, qint64 version = 0);
    static TeamFolderOutcome deleted(const QString& folderID, const QString& name, const QString& by, qint64 at);
    bool operator==(const TeamFolderOutcome&) const = default;
};

} // namespace kol
