#pragma once
// Every write to a shared folder goes through a TeamVault: it starts from the folder state the caller
// last verified, writes sealed and signed files into the folder's relay box one after another, and
// ends by reading the box back, so the caller gets the folder exactly as the other members will see
// it. Operations block; run them away from the main thread. The stop token is handed to every
// storage call. Nothing written is undone when a later step fails, except a rotation's new box.

#include "crypto/JSONValue.h"
#include "relay/TeamStorage.h"
#include "team/TeamCrypto.h"
#include "team/TeamFolderLocal.h"
#include "team/TeamFolderState.h"
#include "team/TeamIdentity.h"
#include "team/TeamRecords.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace kol {

// Retires a team box with this identity's signature, once the folder has moved to another box:
// the relay then refuses every change in it. False, never a throw, when it could not (a box made
// without a seal, this identity not among its keepers, a storage that is no relay box, the relay
// away); true also when the box was retired already.
bool retireBox(TeamStorage& box, const TeamIdentity& identity, std::stop_token stop = {});
// The context of the signature that retires a box, signed with the box id after it.
const QByteArray& retireContext();

// What a departed member could see, and which shared passwords should now be changed.
struct TeamDepartureReport {
    QString memberName;
    TeamRole role = TeamRole::member;
    QList<TeamPasswordToChange> passwords;
    bool usedButNotShown = false;  // the member could not show passwords; these are the ones its connections used
    bool operator==(const TeamDepartureReport&) const = default;
};

class TeamVault {
public:
    using OpenBox = std::function<std::shared_ptr<TeamStorage>(const QByteArray& relaySecret)>;
    // Seconds since 1970.
    using Clock = std::function<double()>;

    static constexpr qint64 largestBox = 256LL * 1024 * 1024;

    TeamVault(std::shared_ptr<TeamStorage> storage, TeamIdentity identity, OpenBox openBox = {}, Clock clock = {},
              QString platform = QStringLiteral("linux"));

    const std::shared_ptr<TeamStorage>& storage() const { return storage_; }
    // The clock in milliseconds, rounded half away from zero and kept within 64 bits.
    qint64 nowMs() const;
    QString ownID() const { return ownID_; }

    // Every file of the box in listing order: files over 16 MiB skipped, vanished ones skipped, more
    // than 256 MiB listed or read fails with SyncStorageError tooLarge.
    // `arrived`, when given, is handed each file as soon as it is read, on the thread that read it
    // (several at once when the storage serves several reads).
    using Arrived = std::function<void(const QString& name, const QByteArray& data)>;
    QList<std::pair<QString, QByteArray>> readFiles(std::stop_token stop = {}, const Arrived& arrived = {}) const;
    // The open folder of that id; TeamError folderUnreachable when deleted, notAMember otherwise.
    TeamFolderState state(const QString& folderID, const TeamFolderLocals& local = {}, std::stop_token stop = {}) const;

    TeamFolderState createFolder(const QString& name, const QString& team, std::stop_token stop = {}) const;
    TeamFolderState renameSharedFolder(const QString& name, const TeamFolderState& state, std::stop_token stop = {}) const;
    // The number of files whose removal failed.
    int deleteSharedFolder(const TeamFolderState& state, std::stop_token stop = {}) const;
    TeamFolderState repair(const TeamFolderState& state, std::stop_token stop = {}) const;
    // Appends one signed entry to my journal, from a fresh read of the folder.
    void record(const TeamFolderState& state, const QString& action, const std::optional<QString>& item = {},
                const std::optional<QString>& name = {}, const std::optional<QString>& target = {},
                const std::optional<QString>& targetName = {}, const std::optional<QString>& role = {},
                const std::optional<QStringList>& rights = {}, std::stop_token stop = {}) const;

    // A new member list (and, rotating, a new key and box); the state read back.
    TeamFolderState publishMembers(const TeamFolderState& state, const QList<TeamMember>& members,
                                   const QList<TeamRemovedMember>& removed, bool rotate,
                                   const std::optional<TeamFolderMeta>& meta,
                                   const std::map<QString, TeamItemBody>& repaired, std::stop_token stop = {}) const;

    TeamFolderState addMember(const TeamPublicIdentity& person, const TeamFolderState& state,
                              std::stop_token stop = {}) const;
    std::pair<TeamFolderState, TeamDepartureReport> removeMember(const QString& memberID, const TeamFolderState& state,
                                                                 std::stop_token stop = {}) const;
    TeamFolderState makeOwner(const QString& memberID, const TeamFolderState& state, std::stop_token stop = {}) const;
    TeamFolderState stepDown(const TeamFolderState& state, std::stop_token stop = {}) const;
    TeamFolderState setRights(const QStringList& wanted, const QString& memberID, const TeamFolderState& state,
                              std::stop_token stop = {}) const;
    std::optional<TeamDepartureReport> passwordsToChange(const QString& memberID, const TeamFolderState& state) const;

    // `path` absent keeps the item's path; "" puts it at the root. `editedFrom`, the time of the
    // item's version an edit began from: when another version is found before writing, or one
    // written at the same time as this one comes before it in the reader's order (time, author,
    // name), nothing of this edit stays and TeamError editedMeanwhile is thrown; of two saves at
    // once, the one that comes first stays.
    TeamFolderState put(const QString& type, const QUuid& id, const JSONValue& data, const TeamFolderState& state,
                        const QString& name, const std::optional<QString>& path = {}, std::stop_token stop = {},
                        std::optional<qint64> editedFrom = {}) const;
    TeamFolderState deleteItem(const QString& type, const QUuid& id, const TeamFolderState& state, const QString& name,
                               std::stop_token stop = {}) const;
    TeamFolderState move(const QList<QUuid>& ids, const QString& toPath, const TeamFolderState& state,
                         std::stop_token stop = {}) const;
    TeamFolderState createSubfolder(const QString& path, const TeamFolderState& state, std::stop_token stop = {}) const;
    TeamFolderState renameSubfolder(const QString& path, const QString& newName, const TeamFolderState& state,
                                    std::stop_token stop = {}) const;
    TeamFolderState deleteSubfolder(const QString& path, const TeamFolderState& state, std::stop_token stop = {}) const;

    // Pure rules.
    static QString requiredRight(const TeamFolderState& state, const QString& key, bool deleted);
    // `after` holds a version of the item that is neither `written` nor one `before` knew, and that
    // comes before `written` in the reader's order.
    static bool savedMeanwhile(const TeamFolderState& before, const TeamFolderState& after, const QString& itemID,
                               const TeamItemVersion& written);
    static QStringList replaced(const QList<TeamItemVersion>& versions);
    static QString itemName(const TeamItemBody& body);
    static bool canReorganize(const QString& path, const TeamFolderState& state);
    static bool canDeleteSubfolder(const QString& path, const TeamFolderState& state);
    static bool canRemove(const TeamMember& member, const TeamFolderState& state);
    static QList<TeamMember> successors(const TeamFolderState& state);
    static QStringList rightsAfter(const TeamMember& member, const QStringList& wanted);
    static bool canChangeRight(const QString& right, const TeamMember& member, const TeamFolderState& state);

private:
    TeamVault inBox(std::shared_ptr<TeamStorage> storage) const;
    // The open folder of that id among files already read (errors as state()).
    TeamFolderState stateIn(const QList<std::pair<QString, QByteArray>>& files, const QString& folderID,
                            const TeamFolderLocals& local) const;
    // publishMembers; rotating with `departing` set, the removed record of that member gets the
    // head of their journal as the box holds it when the new box is filled.
    TeamFolderState publish(const TeamFolderState& state, const QList<TeamMember>& members,
                            QList<TeamRemovedMember> removed, bool rotate, const std::optional<TeamFolderMeta>& meta,
                            const std::map<QString, TeamItemBody>& repaired, const QString& departing,
                            std::stop_token stop) const;
    // The same vault in the box the head names, when it can be opened.
    TeamVault following(const TeamFolderState& state) const;
    std::pair<QString, QByteArray> writeMembers(const TeamMembersBody& body, const QByteArray& previous,
                                                const TeamCrypto::KeyMap& keys, std::stop_token stop) const;
    // The name of the file written.
    QString writeItem(const TeamItemBody& item, const QByteArray& folderID, qint64 epoch, qint64 mv,
                      const QByteArray& key, const QString& itemID, std::stop_token stop) const;
    // The right check, the version time, the write and the removal of obsolete versions; the
    // version written.
    TeamItemVersion writeVersion(const TeamFolderState& state, TeamItemBody body, const QString& right,
                                 std::stop_token stop) const;
    void declare(const TeamFolderState& state, const QString& path, std::stop_token stop) const;
    void undeclare(const TeamFolderState& state, const QString& path, std::stop_token stop) const;
    // Moves the items and declarations at or under `from` to `to`, in the order the operations share;
    // `from` itself is declared again at `to` only when `declareTop` (a rename, not a deletion).
    void relocate(const TeamFolderState& state, const QString& from, const QString& to, bool declareTop,
                  std::stop_token stop) const;
    // Removes every file of the box, failures ignored: a rotation's new box that nothing points at.
    void emptyBox() const;
    // Makes a new box sealed with the signing keys of the administrators `body` lists: they may
    // retire it once the folder moves on. A relay without seals makes it
    // as before.
    void sealBox(const TeamMembersBody& body, std::stop_token stop) const;
    void removeQuietly(const QString& name, std::stop_token stop) const;

    std::shared_ptr<TeamStorage> storage_;
    TeamIdentity identity_;
    OpenBox openBox_;
    Clock clock_;
    QString platform_;
    QString ownID_;
};

} // namespace kol
