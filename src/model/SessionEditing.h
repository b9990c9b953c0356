#pragma once
// The rules of the session editor, apart from its widgets: the edited copy of one session, what a
// change of type does to the port, when the copy may be saved and in what form, the S3 presets,
// the texts that depend on the values, and the small catalogues the editor offers (serial devices,
// stored credentials, SSH keys).

#include "model/Session.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace kol {

class SessionStore;

// One stored credential as the editor offers it: the secret stays in the vault.
struct CredentialChoice {
    QUuid id;
    QString label;    // the name, the user name, or "name - user name"
    QString username; // shown as the user-name placeholder once chosen
    friend bool operator==(const CredentialChoice&, const CredentialChoice&) = default;
};

// The stored credentials the editor lists; the credentials store provides them. Until it is
// wired, the list is empty.
class CredentialChoices {
public:
    virtual ~CredentialChoices() = default;
    virtual QList<CredentialChoice> credentials() const { return {}; }
    // The credential with that id; nothing for no id or an id that matches none.
    std::optional<CredentialChoice> credential(const std::optional<QUuid>& id) const;
};

// One key file of the SSH key folder.
struct KeyChoice {
    QString path;
    bool hasPrivate = false;
    QString type;
    friend bool operator==(const KeyChoice&, const KeyChoice&) = default;
};

// The SSH keys the editor offers in "Mes clés"; the key store provides them. Until it is wired,
// the list is empty and a rescan finds nothing.
class KeyChoices {
public:
    virtual ~KeyChoices() = default;
    virtual QList<KeyChoice> keys() const { return {}; }
    // Asks for a rescan of the key folder; the list changes when it ends.
    virtual void refresh() {}
};

struct S3Preset {
    QString name;
    QString host;
    QString region;
    bool secure = true;
    qint64 port = 443;
    S3Addressing addressing = S3Addressing::automatic;
};

// The option block that follows the "Session" section.
enum class EditorOptionBlock { none, ssh, rdp, vncGateway, ftp };

class SessionEditing {
public:
    SessionEditing(Session session, bool isNew);

    Session session; // the edited copy; every control writes into it
    bool isNew() const { return isNew_; }

    // The new type; the port follows it when it was the default port of the old type.
    void changeType(SessionType type);
    // Why the copy cannot be saved: a missing host (a shell needs none; blank and tab ends are
    // ignored), else the refusal of the same gate that every opening passes, so that nothing is
    // stored that opening would then refuse. The field is the gate's French label.
    struct Problem {
        QString field;
        QString message;
        bool operator==(const Problem&) const = default;
    };
    std::optional<Problem> problem() const;
    bool isValid() const { return !problem(); }
    // The copy as it is stored: its folder path normalised, name and host as typed.
    Session toSave() const;
    // Stores the copy in the local store (replacing the session with the same id, or appending).
    // False when the store could not write its file; the store's lastError() says why.
    bool save(SessionStore& store) const;
    // The stored session changed (or went away) since the editor opened it: a sync pass or another
    // window wrote it underneath, and saving would erase that change.
    bool changedUnderneath(const SessionStore& store) const;

    // Sets host, region, HTTPS, addressing and port from the preset; nothing else.
    void applyPreset(const S3Preset& preset);
    // Turns HTTPS on or off; a port of 443 or 80 follows (443 with HTTPS, 80 without).
    void setS3Secure(bool secure);
    // The anti-idle switch: on stores true, off stores no value.
    void setAntiIdle(bool on);
    bool antiIdle() const { return session.rdp.keepsActive(); }
    // Appends the chosen folders, skipping "/" and those already listed (exact text).
    void addSharedFolders(const QStringList& chosen);
    // Removes every entry equal to the path.
    void removeSharedFolder(const QString& path);

    static const QList<S3Preset>& s3Presets();
    static const QList<qint64>& serialSpeeds();
    static EditorOptionBlock options(SessionType type);
    static bool hasStartupMacro(SessionType type);

    // Placeholder of the user-name field: the chosen credential's user name, else by type.
    static QString userPrompt(SessionType type, const std::optional<CredentialChoice>& credential);
    // Label of the credential row: "Clé secrète" for S3, "Mot de passe" otherwise.
    static QString credentialLabel(SessionType type);
    // "Keepalive : 30 s", or "Keepalive : désactivé" at 0.
    static QString keepAliveLabel(qint64 seconds);
    // "Lancer tout de suite" at 0, else "Attendre <%g> s avant de la lancer".
    static QString macroDelayLabel(double seconds);
    // A path inside the home folder written with "~"; any other path unchanged.
    static QString homeRelative(const QString& path, const QString& home);

private:
    bool isNew_;
    Session opened_; // the session as it was when the editor opened
};

// Serial devices a serial session may use.
namespace SerialPorts {

// The entries of `folder` whose names begin with "cu.", sorted, then those beginning with "tty.",
// sorted, as full paths (the names macOS gives its devices). An unreadable folder gives none.
QStringList available(const QString& folder);
// The devices of a Linux system under `devFolder`: ttyS*, ttyUSB* and ttyACM* (by number), then
// the stable names of serial/by-id, then whatever available() finds there.
QStringList detected(const QString& devFolder = QStringLiteral("/dev"));

} // namespace SerialPorts

} // namespace kol
