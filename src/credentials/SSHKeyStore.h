#pragma once
// The SSH keys of the user: the key files of ~/.ssh and the keys the agent holds, each file marked
// when the agent holds it too. Key material is never parsed here beyond sniffing the first bytes
// of a file: type, size, fingerprint and comment come from ssh-keygen, the agent's keys from
// ssh-add. The store also builds the scripts that create and install keys (run by zsh in a
// terminal tab, where ssh-keygen and ssh-copy-id talk to the user) and moves keys to the Trash.

#include "model/EnumText.h"
#include "platform/Error.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kol {

struct SSHKeyInfo {
    QString path;                       // the private key; for a public-only entry the ".pub"
    bool hasPrivate = false;
    std::optional<QString> publicPath;  // path + ".pub" when it exists; `path` for a public-only entry
    QString type;                       // as ssh-keygen prints it: ED25519, RSA, ECDSA, ED25519-SK…
    qint64 bits = 0;
    QString fingerprint;                // "SHA256:…" (or "MD5:…")
    QString comment;
    std::optional<bool> hasPassphrase;  // none for a public-only entry
    bool inAgent = false;

    bool operator==(const SSHKeyInfo&) const = default;
    QString fileName() const;
    // The type names a FIDO security key ("-SK" at the end, any case).
    bool isSecurityKey() const;
};

struct AgentKey {
    QString publicLine; // as "ssh-add -L" printed it
    QString type;
    qint64 bits = 0;
    QString fingerprint;
    QString comment;

    bool operator==(const AgentKey&) const = default;
};

enum class KeyGenerationType { ed25519, rsa4096, ecdsa, securityKey, securityKeyEcdsa };

// toString, fromString and allCases (model/EnumText.h) read this table.
const QList<EnumRow<KeyGenerationType>>& enumRows(KeyGenerationType);

namespace KeyGeneration {
QString label(KeyGenerationType type);
bool isSecurityKey(KeyGenerationType type);
QStringList arguments(KeyGenerationType type);
// ed25519, rsa4096, ecdsa, then securityKey when a provider is known.
QList<KeyGenerationType> offered(const std::optional<QString>& securityKeyModule);
QString defaultFileName(KeyGenerationType type);
} // namespace KeyGeneration

// The errors of key creation, with the French text callers show as it is.
class KeyError : public Error {
public:
    enum class Kind { exists, failed, invalidName };
    static KeyError exists(const QString& path);
    static KeyError failed(const QString& output);
    static KeyError invalidName();
    Kind kind() const { return kind_; }
    QString detail() const { return detail_; }

private:
    KeyError(Kind kind, const QString& detail, const QString& message) : Error(message), kind_(kind), detail_(detail) {}
    Kind kind_;
    QString detail_;
};

struct FingerprintLine {
    qint64 bits = 0;
    QString fingerprint;
    QString comment;
    QString type;
    bool operator==(const FingerprintLine&) const = default;
};

class SSHKeyStore : public QObject {
    Q_OBJECT
public:
    struct RunResult {
        int status = -1; // -1 when the program could not start (or ran out of time)
        QString output;  // standard output and error interleaved
        bool operator==(const RunResult&) const = default;
    };

    static constexpr int runTimeoutMs = 20000;
    // Output kept from one run at most: the programs run here print a few lines per key.
    static constexpr qint64 maxOutput = 16 << 20;

    // `directory` empty: ~/.ssh. Nothing is read at creation.
    explicit SSHKeyStore(const QString& directory = {}, QObject* parent = nullptr);

    const QList<SSHKeyInfo>& keys() const { return keys_; }
    const QList<AgentKey>& agentKeys() const { return agentKeys_; }
    bool isLoading() const { return loading_; }
    // Written and cleared by the key manager window, never by the store.
    QString lastError() const { return lastError_; }
    void setLastError(const QString& error);
    QString directory() const { return directory_; }

    // Scans the folder and asks the agent off the GUI thread, then publishes both lists here. A
    // refresh that a newer one overtook publishes nothing.
    void refresh(const std::optional<QString>& agentSocket);
    // The one-line public key of a key, off the GUI thread; `done` runs on `receiver`'s thread (not
    // at all when it is gone).
    void publicKeyText(const SSHKeyInfo& key, QObject* receiver, std::function<void(std::optional<QString>)> done) const;
    // Moves the key file (and its ".pub" for a private key) to the Trash; throws Error.
    void trash(const SSHKeyInfo& key);
    // How one file goes to the Trash (QFile::moveToTrash when empty); tests make it fail.
    std::function<bool(const QString&)> trashMover;

    // ---- Blocking operations: call them off the GUI thread.
    static QList<SSHKeyInfo> scan(const QString& directory);
    // `socket` absent: the agent named by the ssh configuration, else the inherited SSH_AUTH_SOCK.
    static QList<AgentKey> readAgent(const std::optional<QString>& socket,
                                     const std::function<std::optional<QString>()>& agentFromConfig = {});
    static std::optional<QString> publicKeyTextNow(const SSHKeyInfo& key);
    // Runs a program without a shell or a controlling terminal, 20 s at most; never throws.
    static RunResult run(const QString& program, const QStringList& arguments,
                         const std::optional<QMap<QString, QString>>& environment = std::nullopt,
                         const std::optional<QString>& input = std::nullopt);

    // ---- Pure helpers.
    static std::optional<FingerprintLine> parseFingerprintLine(const QString& line);
    // PEM armour ("-----BEGIN " and "PRIVATE KEY") within the first 64 bytes.
    static bool looksLikePrivateKey(const QByteArray& head);
    static bool looksLikePrivateKeyFile(const QString& path);
    // One line "type base64 [comment]" whose type is a known public-key type and whose key is
    // base64: what a ".pub" file or "ssh-add -L" holds. Anything else is not shown or copied.
    static bool isPublicKeyLine(const QString& text);
    static const QStringList& ignored();

    // ---- Creating and installing keys.
    // The path of a new private key in the folder; throws KeyError::invalidName / exists.
    QString path(const QString& fileName) const;
    // The zsh script that runs ssh-keygen in a terminal, where it asks for the passphrase.
    QString generationCommand(KeyGenerationType type, const QString& fileName, const QString& comment) const;
    // Creates a key without passphrase at once (blocking); the new key as the scan lists it.
    std::optional<SSHKeyInfo> generateUnprotected(KeyGenerationType type, const QString& fileName,
                                                  const QString& comment) const;
    // The same off the GUI thread; `done` gets the key, or the error's text.
    void generateUnprotectedInBackground(KeyGenerationType type, const QString& fileName, const QString& comment,
                                         QObject* receiver,
                                         std::function<void(std::optional<SSHKeyInfo>, QString error)> done) const;
    QString securityKeyCommand(const QString& fileName, const QString& comment, bool resident, bool verifyRequired,
                               const QString& provider) const;
    // ssh-copy-id of the public key to user@host (no "-p" for port 22 or below 1); an unsafe host
    // or user gives a script that only says so.
    static QString deployCommand(const QString& publicKeyPath, const QString& host, qint64 port, const QString& user,
                                 bool removeAfter);
    // "ssh-add '<path>'", then the key press.
    static QString addToAgentCommand(const QString& privateKeyPath);
    // The application name of a resident key: the file name with anything but letters, digits,
    // ".", "_" and "-" replaced by "_".
    static QString applicationName(const QString& keyPath);

    static QString pressAnyKey(); // "read -sk '?Terminé. Appuyez sur une touche.'"

Q_SIGNALS:
    void changed();

private:
    QString directory_;
    QList<SSHKeyInfo> keys_;
    QList<AgentKey> agentKeys_;
    bool loading_ = false;
    QString lastError_;
    quint64 generation_ = 0; // the number of the last refresh started
};

} // namespace kol
