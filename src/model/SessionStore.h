#pragma once
// The user's saved sessions and the folders that organise them, kept in sessions.json. The whole
// file is rewritten after every change; the previous readable version is kept as
// sessions.json.bak; a file that cannot be read is never written over but moved aside under a
// dated name; and when sessions.json is missing or unreadable while the backup holds sessions,
// the backup is offered to the user. Opening the store removes the temporary files that a writer
// killed in an earlier run left in its folder.

#include "model/Session.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace kol {

class SessionStore : public QObject {
    Q_OBJECT
public:
    struct RestorableBackup {
        int sessionCount = 0; // at least 1: a backup without sessions is never offered
        QDateTime date;       // modification date of sessions.json.bak
        friend bool operator==(const RestorableBackup&, const RestorableBackup&) = default;
    };

    // `directory` empty: the application data folder. Reads sessions.json; creates nothing.
    explicit SessionStore(const QString& directory = {}, QObject* parent = nullptr);

    const QList<Session>& sessions() const { return sessions_; }
    const QSet<QString>& folders() const { return folders_; }
    // French text of the last failure to read or write; empty when none.
    QString lastError() const { return lastError_; }
    QString filePath() const { return filePath_; }
    QString backupPath() const { return filePath_ + QLatin1String(".bak"); }
    const std::optional<RestorableBackup>& restorableBackup() const { return restorableBackup_; }
    // Whether the sessions in memory are the user's whole list: not while sessions.json could
    // not be read, nor while its backup is offered. What is kept per session (last measures) is
    // never pruned against an incomplete list.
    bool complete() const { return !readFailed_ && !restorableBackup_; }
    // What the sessions list says while sessions.json could not be read and no backup is offered:
    // the failure, where the file is or was set aside, and what to do; empty otherwise.
    QString unreadableNotice() const;

    // What a restore of the backup put back, kept until sync has taken it in: a restored list is
    // what was lost here coming back, not a wish to undo what other computers did since it was
    // saved. Edits made after the restore are the user's as usual.
    struct RestoredCopy {
        QList<Session> sessions;
        QSet<QString> folders;
    };
    const std::optional<RestoredCopy>& restoredCopy() const { return restoredCopy_; }
    void forgetRestoredCopy() { restoredCopy_.reset(); }

    void load();
    void restoreBackup();
    void dismissBackup();

    std::optional<Session> session(const QUuid& id) const;
    void markUsed(const QUuid& id);
    // Folders of `folders` are normalised; one longer or deeper than a session folder may be is
    // left out. Returns how many were left out.
    int add(const QList<Session>& sessions, const QStringList& folders = {});
    // False when the file could not be written (lastError() says why); the change stays in memory
    // and goes to disk with the next save.
    bool upsert(const Session& session);
    std::optional<Session> duplicate(const QUuid& id);
    void deleteSessions(const QSet<QUuid>& ids);
    // Ids in text form; returns true when at least one session moved.
    bool moveSessions(const QStringList& ids, const QString& folder);
    void applySynced(const QList<Session>& upserts, const QSet<QUuid>& deletedIDs,
                     const QStringList& addedFolders, const QSet<QString>& removedFolders);

    void addFolder(const QString& path);
    void renameFolder(const QString& path, const QString& newName);
    void deleteFolder(const QString& path);

    // Folder paths (the rules and the tree live in SessionTree). "" is the top level.
    static QString normalize(const QString& path);
    // The path normalised, or empty when it is longer or deeper than a session folder may be.
    static QString acceptedFolder(const QString& path);
    // The path normalised and cut to its first levels that are within those limits.
    static QString folderWithinLimits(const QString& path);
    static QString join(const QString& parent, const QString& child);
    // The text before the last "/", or "" without one; taken literally.
    static QString parentPath(const QString& path);

Q_SIGNALS:
    void changed();

private:
    struct StoreFile {
        QList<Session> sessions;
        QSet<QString> folders;
    };
    static StoreFile decode(const QByteArray& bytes); // throws DecodeError
    QByteArray encode() const;

    bool save();
    std::optional<RestorableBackup> readBackup() const;
    // Moves a file aside as "sessions.json.<suffix>-<yyyyMMdd-HHmmss>" without replacing anything.
    // A missing file is nothing to do; any other failure is returned as its message.
    // `movedTo` receives the new path.
    std::optional<QString> setAside(const QString& path, const QString& suffix, QString* movedTo = nullptr);
    // Declines the offer; false when a file could not be moved aside (lastError then holds
    // `failurePrefix` and what failed).
    bool declineBackup(const QString& failurePrefix);
    void setLastError(const QString& text);

    QString filePath_;
    QList<Session> sessions_;
    QSet<QString> folders_;
    QString lastError_;
    std::optional<RestorableBackup> restorableBackup_;
    std::optional<RestoredCopy> restoredCopy_;
    bool readFailed_ = false; // the last load found sessions.json but could not read it
    QString setAsidePath_;    // where a save or a declined offer moved the unreadable file
};

} // namespace kol
