#pragma once
// The sync engine's handle on what this computer holds: references to the GUI-thread stores (never
// owned; copying the handle copies the references) and the known_hosts file whose plain lines are
// synced as SSH host keys. Collecting turns every record into an item body under an id that is the
// same on every device; the bodies travel, their keyed hashes stay here.

#include "crypto/JSONValue.h"
#include "sync/SyncApply.h"
#include "sync/SyncHasher.h"
#include "sync/SyncKnownHosts.h"
#include "model/Session.h"
#include "tunnels/Tunnel.h"

#include <QSet>
#include <QStringList>
#include <QUuid>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace kol {

class AppSettings;
class CredentialStore;
class MacroStore;
class RDPTrustStore;
class SessionStore;
class TunnelManager;

// Which kinds of data take part in sync. `passwords` has no item type of its own: it says whether
// credentials carry their password out and whether received passwords are stored.
struct SyncCategories {
    bool sessions = true; // "session" and "folder"
    bool credentials = true;
    bool passwords = true;
    bool macros = true;
    bool tunnels = true;
    bool hostKeys = true;
    bool settings = true;

    bool operator==(const SyncCategories&) const = default;

    // Exact, case-sensitive item type names; any other type is not included.
    bool includes(const QString& type) const;
    // All seven keys are written; reading needs all seven as booleans.
    JSONValue toJSON() const;
    static std::optional<SyncCategories> fromJSON(const JSONValue& value);
};

struct SyncLocalEntry {
    QString type;
    JSONValue data;
    QString hash; // keyed hash of data

    bool operator==(const SyncLocalEntry&) const = default;
};

struct SyncLocalData {
    SessionStore* sessions = nullptr;
    CredentialStore* credentials = nullptr;
    MacroStore* macros = nullptr;
    TunnelManager* tunnels = nullptr;
    AppSettings* settings = nullptr;
    RDPTrustStore* rdpTrust = nullptr; // rdp-known-hosts.json
    RDPTrustStore* s3Trust = nullptr;  // s3-known-hosts.json
    std::optional<QString> knownHostsFile; // absent: no SSH host keys, no proposals

    // One synced preference: its key is also the AppSettings property's name and settings key.
    struct SettingSpec {
        QString key;
        std::function<JSONValue(const AppSettings&)> get;
        // True when the value was acceptable (whether or not it changed anything); false when it
        // was refused and nothing changed.
        std::function<bool(AppSettings&, const JSONValue&)> set;
    };

    // `categories` without the kinds whose store could not be read whole (sessions.json or
    // credentials.json there but unreadable, or a backup of the sessions offered and not answered
    // yet): what this computer holds of them is unknown, not empty, so a pass must neither publish
    // a change of them nor write received ones over what the user may still restore.
    SyncCategories readable(const SyncCategories& categories) const;

    // Reads the stores, the trust files and known_hosts afresh; changes nothing. Records that
    // cannot be turned into items are left out.
    std::map<QString, SyncLocalEntry> collect(const SyncCategories& categories, const SyncHasher& hasher) const;

    // Writes the items a pass decided must change into this computer's stores and returns one
    // outcome per item id. Never throws: unreadable or unsafe items are rejected, risky ones held
    // (sessions and tunnels written meanwhile in restricted form, macros not at all); ids in
    // `approved` lift their hold. All vault writes of a call go out in one batch.
    std::map<QString, SyncApplyResult> apply(const std::vector<SyncItem>& changes, const std::vector<SyncItem>& removals,
                                             const SyncCategories& categories, const QSet<QString>& approved,
                                             bool retainSecrets) const;
    // What this computer holds of a received session or tunnel while it waits for approval (its
    // restricted form, as collect() gives it); none when the item would not be held. A computer
    // that joins again finds its held items in this form and must not take them for edits.
    std::optional<JSONValue> heldForm(const SyncItem& received) const;
    // What collect() gives back for a received session, tunnel, macro or credential once stored
    // here as it is: the same record as this computer's stores write it (the letter case of its id,
    // defaults filled in). None for other types or unreadable data. Equal content is judged on it,
    // so that what differs only in writing is not taken for an edit.
    std::optional<JSONValue> storedForm(const SyncItem& received) const;
    // The item data of one record as collect() makes it.
    static std::optional<JSONValue> sessionData(Session session);
    static std::optional<JSONValue> tunnelData(Tunnel tunnel);
    // A certificate pin for RDP or S3: proposed when new, a mismatch when another is trusted.
    SyncApplyResult applyHostKey(const JSONValue& data) const;

    // Where received SSH host keys wait for the user: for ~/.ssh/known_hosts the application's
    // ssh-known-hosts-proposed.json, for any other file "<name>-proposed.json" beside it.
    std::optional<SSHHostKeyProposals> sshProposals() const;

    // The thirteen preferences that travel, in their fixed order.
    static const std::vector<SettingSpec>& settingSpecs();
    static SettingSpec boolSetting(const QString& key, bool (AppSettings::*get)() const, void (AppSettings::*set)(bool));
    // A received session or tunnel with what this computer never agreed to taken out, and one
    // French sentence per restriction; no reasons: safe to write as received. `known` holds the
    // credentials whose password this computer has and could send.
    struct RestrictedSession {
        Session session;
        QStringList reasons;
    };
    struct RestrictedTunnel {
        Tunnel tunnel;
        QStringList reasons;
    };
    RestrictedSession restrictedSession(const Session& received, const std::optional<Session>& local,
                                        const QSet<QUuid>& known) const;
    RestrictedTunnel restrictedTunnel(const Tunnel& received, const std::optional<Tunnel>& local,
                                      const QSet<QUuid>& known) const;
    // Labels of the connection-route changes from the local to the received session.
    static QStringList routeChanges(const Session& local, const Session& received);
    // Whether the received session would send a password where the local one encrypted it.
    static bool encryptionDropped(const Session& local, const Session& received);

    // Folder item id → path (the empty path included).
    static std::map<QString, QString> foldersByID(const QSet<QString>& folders);
    // The pins of a certificate trust file ("host:port" → fingerprint); a missing file, or one that
    // is not a JSON object of strings, gives none.
    static std::map<QString, QString> trustedPins(const QString& path);
    // The host of a pin's "host:port" key (the whole key when it has no ":").
    static QString pinHost(const QString& entryKey);
    // A path under the home folder as "~/…"; any other path unchanged.
    static QString homeForm(const QString& path);
};

} // namespace kol
