#pragma once
// The application's own exchange file for saved sessions (".kolvenmark"): one JSON object with
// the sessions and folder paths, never a password nor a credential reference. Reading checks the
// size, then the format and version, before the sessions are decoded.

#include "model/Session.h"
#include "platform/Error.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>

namespace kol {

// What an export or a duplicate check needs of a stored credential.
struct ArchiveCredential {
    QString username;
    QString domain;
};
// A credential id to the credential it names, or none when there is no such credential.
using CredentialLookup = std::function<std::optional<ArchiveCredential>(const QUuid&)>;

class ArchiveError : public Error {
public:
    enum class Kind { tooLarge, notAnArchive, newerVersion };
    explicit ArchiveError(Kind kind, qint64 version = 0);
    Kind kind() const { return kind_; }
    qint64 version() const { return version_; }

private:
    static QString describe(Kind kind, qint64 version);
    Kind kind_;
    qint64 version_;
};

struct SessionArchive {
    static constexpr const char* kFormat = "kolvenmark-sessions";
    static constexpr const char* kEarlierFormat = "ostrandine-sessions";
    static constexpr qint64 kMaxBytes = 20'000'000;

    QString format = QString::fromLatin1(kFormat);
    qint64 version = 1;
    QDateTime exportedAt = nowForArchive();
    QString app = appText();
    QStringList folders;
    QList<Session> sessions;

    friend bool operator==(const SessionArchive&, const SessionArchive&) = default;

    // "Kolvenmark <version> <stage>".
    static QString appText();
    static QDateTime nowForArchive();

    // The archive of an export: credentials' user names (and RDP domains) written into the
    // sessions, credential ids and last-use dates cleared, key paths under `home` written with
    // "~", sessions sorted by folder then name, folders completed from the sessions. `home`
    // empty: the user's home folder.
    static SessionArchive make(const QList<Session>& sessions, const QStringList& folders,
                               const CredentialLookup& credential, const QString& home = {});

    // Throws ArchiveError for a file too large, not an archive or from a newer version, and
    // DecodeError when the document passes those checks but does not decode as a whole.
    static SessionArchive read(const QByteArray& bytes);
    // The file at `path` through read(); its size is judged before a byte is read. Throws
    // FileError or Error when it cannot be read.
    static SessionArchive readFile(const QString& path);

    // Pretty-printed JSON with sorted keys.
    QByteArray encode() const;
    nlohmann::json toJson() const;

    struct NewSessions {
        QList<Session> add;  // in archive order, each with a new id and no credential
        int skipped = 0;     // archived sessions already present
    };
    // The archived sessions that are neither in `existing` (compared with the user names their
    // credentials give them) nor earlier in the archive: same name, type, host, port, user name
    // and folder is the same session.
    NewSessions newSessions(const QList<Session>& existing, const CredentialLookup& credential) const;
};

} // namespace kol
