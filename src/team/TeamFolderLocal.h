#pragma once
// What this computer remembers of each shared folder and never takes from the relay again: the
// owner's signing key as first learnt, the highest member-list version accepted (a floor against
// rollback), the newest version of each item seen (against an item file deleted or an old one put
// back), how many journal entries of each author were seen (against truncation), the passwords
// departed members could read, and the version at which the folder was put back from this
// computer's kept copy. The controller keeps one entry per folder id and saves the whole map as
// "team-state.json" in the application data; the file holds no secret.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace kol {

// A shared password a departed member could see; identified by its credential.
struct TeamPasswordToChange {
    QString credentialID;
    QString credentialName;  // as named when the member left
    QString memberName;
    qint64 date = 0;  // moment of the departure, ms since 1970

    const QString& id() const { return credentialID; }
    friend bool operator==(const TeamPasswordToChange&, const TeamPasswordToChange&) = default;

    // Strict: the four keys, each of its JSON type. Throws DecodeError.
    static TeamPasswordToChange fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};

struct TeamFolderState;

// The newest version of one item this computer accepted: a version older than it never wins again.
struct TeamItemFloor {
    qint64 modified = 0;  // ms since 1970, from the item's body
    QString name;         // its file on the relay when last read
    bool deleted = false;
    qint64 epoch = 0;     // the folder's key epoch when it was read
    friend bool operator==(const TeamItemFloor&, const TeamItemFloor&) = default;
};

// The default value is the entry of a folder seen for the first time.
struct TeamFolderLocal {
    std::optional<QString> ownerSigningKey;  // hex, as in the owner's member record
    qint64 minVersion = 0;                   // only ever raised
    QMap<QString, qint64> journalSeen;       // author member id -> entries seen; only ever raised
    QList<TeamPasswordToChange> toChange;
    std::optional<qint64> restoredAtVersion;
    QMap<QString, TeamItemFloor> items;      // item id -> newest version accepted; only ever raised
    // The members version that removed this member, from the verified verdict: an older list that
    // still names them is never shown again, whatever the relay serves. Cleared by a newer list
    // that names them (a new invitation).
    std::optional<qint64> removedAtVersion;
    // Who signed each of the newest members versions accepted here (member id, hex), so that a list
    // signed by someone a later verified list removed can be told from the genuine chain.
    QMap<qint64, QString> signers;
    static constexpr int signersKept = 64;
    // The relay boxes (ids, 32 hex) this computer was told to leave: the folder's verified chain
    // moved on from them, or the relay said they were retired. What such a box holds beyond what was
    // verified there is no verdict: it never raises a floor. The newest are kept.
    QStringList leftBoxes;
    static constexpr int leftBoxesKept = 32;

    friend bool operator==(const TeamFolderLocal&, const TeamFolderLocal&) = default;

    // Raises the floors to what a verified state shows: its members version, each author's journal
    // length and each item's newest version. Nothing is ever lowered.
    void raise(const TeamFolderState& state);
    // Raises the members floor to the version that removed this member, and remembers it.
    void raiseToRemoval(qint64 version);
    // Whether every version above `state`'s head up to the floor was signed here by someone the
    // state's verified list removed: those versions were a fork by a removed member (who kept the
    // old box's token), and the chain that removed him carries, older though it is.
    bool disowns(const TeamFolderState& state) const;
    // The floor back to `state`'s head, the disowned versions forgotten (see disowns()).
    void disown(const TeamFolderState& state);
    // Remembers a box the folder left; an empty id is ignored.
    void leave(const QString& box);
    bool hasLeft(const QString& box) const;

    // Strict: "minVersion", "journalSeen" and "toChange" required, the optional keys may be
    // missing (or null), other keys ignored. Throws DecodeError.
    static TeamFolderLocal fromJson(const nlohmann::json& value);
    // The optional keys are left out when absent, never written as null.
    nlohmann::json toJson() const;
};

using TeamFolderLocals = QMap<QString, TeamFolderLocal>;  // folder id -> entry

namespace TeamStateFile {

// "team-state.json" in the application data folder.
QString path();

// The map of a whole document. One entry lacking a required key, or one password entry lacking
// one of its keys, makes the whole document undecodable: throws DecodeError.
TeamFolderLocals decode(const QByteArray& bytes);
// A compact JSON object.
QByteArray encode(const TeamFolderLocals& locals);

struct Loaded {
    TeamFolderLocals locals;
    bool unreadable = false;  // a file was there but could not be read or decoded
};
// A missing file gives an empty map; an unreadable or undecodable one an empty map marked
// unreadable, which save() sets aside before writing over it.
Loaded load(const QString& path = TeamStateFile::path());
// Writes the map through the one writer (folder 0700, file 0600, atomic). When the file was
// unreadable it is first set aside as "team-state.json.illisible-<time>", and nothing is written
// when that fails. Throws FileError.
void save(const TeamFolderLocals& locals, bool setAsideFirst, const QString& path = TeamStateFile::path());

} // namespace TeamStateFile

} // namespace kol
