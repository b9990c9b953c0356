#pragma once
// The records the team controller keeps and publishes: the local teams, the per-team result of the
// last refresh, the invitations issued here, the notices, the selection of one shared folder, and
// the requests for sheets. The three stores the controller keeps across launches ("teamConfigsRelay"
// in the settings, the invitation and join-request lists in the vault) are encoded here too, so
// that loading and saving can be tested (and fuzzed) without a controller.

#include "platform/Error.h"
#include "relay/RelayFailure.h"
#include "relay/SyncIssue.h"
#include "team/TeamFolderState.h"
#include "team/TeamRecords.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <utility>

namespace kol {

// One local team of this computer.
struct TeamConfig {
    QUuid id;
    QString name;
    QStringList folders;  // shared folder ids, in the order they were added
    std::optional<QString> alias;  // a rename made on this computer only
    bool operator==(const TeamConfig&) const = default;

    // "alias" left out when absent. fromJson: "id", "name" and "folders" required (DecodeError).
    nlohmann::json toJson() const;
    static TeamConfig fromJson(const nlohmann::json& value);
};

// The result of the last refresh of one team; never stored.
struct TeamSnapshot {
    struct Revoked {
        QString id;
        std::optional<QString> name;
        bool operator==(const Revoked&) const = default;
    };
    QList<TeamFolderState> folders;
    QList<Revoked> revoked;
    QList<TeamIssue> issues;
    std::optional<QDateTime> refreshed;
    std::optional<RelayFailure> error;
    bool retrying = false;
};

// An invitation issued on this computer.
struct TeamInvitation {
    QUuid id;
    QString folder;
    QString code;  // 8 symbols, upper case, no separators: a secret while it is open
    QDateTime created;
    bool used = false;
    std::optional<QString> joinedName;
    bool operator==(const TeamInvitation&) const = default;
};

struct TeamNotice {
    QUuid id;
    QString text;
    // A notice about an answer set aside names its join request, and leaves with it; one saying a
    // folder is followed already names that folder, and leaves once the folder is joined again.
    QUuid join;
    QString followedFolder;
    bool operator==(const TeamNotice&) const = default;
};

// One shared folder of one local team.
struct TeamSelection {
    QUuid team;
    QString folder;
    bool operator==(const TeamSelection&) const = default;
};

enum class TeamSetupMode { create, join };

// The new-folder sheet of a team, or the invite sheet of a folder.
struct TeamFolderSheet {
    enum class Kind { newFolder, invite };
    Kind kind = Kind::newFolder;
    QUuid team;                 // newFolder
    TeamSelection selection;    // invite
    bool operator==(const TeamFolderSheet&) const = default;

    static TeamFolderSheet newFolder(const QUuid& team) { return {Kind::newFolder, team, {}}; }
    static TeamFolderSheet invite(const TeamSelection& selection) { return {Kind::invite, {}, selection}; }
    // "new-" + the team's upper-case UUID, or "invite-" + the folder id (the team takes no part).
    QString id() const;
};

// A write refused because the folder was put back from this computer's kept copy.
class TeamRestoredCopyError : public Error {
public:
    // The folder's administrator is asked to confirm it; anyone else, to wait for him.
    explicit TeamRestoredCopyError(bool administrator = false);
    bool operator==(const TeamRestoredCopyError&) const { return true; }
};

namespace TeamStores {

// The settings key of the team list and the vault accounts of the controller.
inline const QString teamsKey = QStringLiteral("teamConfigsRelay");
inline const QString identityAccount = QStringLiteral("identite-equipe");
inline const QString invitationsAccount = QStringLiteral("invitations-equipe");
inline const QString joinsAccount = QStringLiteral("demandes-equipe");
inline QString relayAccount(const QString& folderID) { return QStringLiteral("relais-") + folderID; }
// Where a store that could not be read is set aside: the key or account with this suffix.
inline const QString unreadableSuffix = QStringLiteral(".illisible");

// A JSON array of teams. decode throws DecodeError for anything but an array of valid teams: one bad
// entry makes the whole list unreadable (the caller sets it aside rather than drop the others).
QByteArray encodeTeams(const QList<TeamConfig>& teams);
QList<TeamConfig> decodeTeams(const QByteArray& bytes);

// JSON arrays with times as seconds since 1970. decode throws DecodeError; entries whose code does
// not have 8 characters are dropped (they come from an older form of invitation).
QByteArray encodeInvitations(const QList<TeamInvitation>& invitations);
QList<TeamInvitation> decodeInvitations(const QByteArray& bytes);
QByteArray encodeJoins(const QList<TeamPendingJoin>& joins);
QList<TeamPendingJoin> decodeJoins(const QByteArray& bytes);

} // namespace TeamStores

} // namespace kol
