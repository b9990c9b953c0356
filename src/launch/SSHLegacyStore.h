#pragma once
// Remembers, per server (host:port), the legacy algorithm names a refused connection needed and
// the local ssh can still speak, and gives every later ssh launch to that server the "=+" options
// that re-enable them. Any thread may call it; one lock guards it, file reads and writes included.

#include "launch/SSHLegacyAlgorithms.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace kol {

class SSHLegacyStore {
public:
    static constexpr int maxServers = 500;
    static constexpr int maxNamesPerKind = 8;
    static constexpr qint64 maxFileSize = 2 * 1024 * 1024;
    static constexpr int64_t refreshSeconds = 60;

    static QString fileName() { return QStringLiteral("ssh-anciens-algorithmes.json"); }
    static QString previousFileName() { return QStringLiteral("ssh-legacy-algorithms.json"); }

    // Without a file the store lives in memory only.
    explicit SSHLegacyStore(std::optional<QString> fileURL = std::nullopt,
                            std::optional<QString> previousFileURL = std::nullopt,
                            SSHLegacyAlgorithms::Supported supported = SSHLegacyAlgorithms::Supported::system());
    SSHLegacyStore(const SSHLegacyStore&) = delete;
    SSHLegacyStore& operator=(const SSHLegacyStore&) = delete;

    // The application's store, in the application data folder, filtered by the local ssh.
    static SSHLegacyStore& shared();
    // Gives the shared store's options to the tab's shared connections (ssh -O check, SFTP
    // transport); called once at start-up.
    static void installForSharedConnections();

    std::optional<SSHLegacyEntry> entry(const QString& host, int port);
    // The ssh arguments that re-enable the remembered names; refreshes the last use (once a minute).
    QStringList options(const QString& host, int port);
    SSHLegacyAlgorithms::Outcome remember(const SSHLegacyRefusal& refusal, const QString& host, int port);
    // The same on a worker thread, for the GUI thread: the first refusal of a kind runs "ssh -Q".
    // `done` runs on the receiver's thread, and not at all once the receiver is gone.
    void rememberInBackground(const SSHLegacyRefusal& refusal, const QString& host, int port, QObject* receiver,
                              std::function<void(SSHLegacyAlgorithms::Outcome)> done);

    // Where an unreadable file was moved before a save replaced it (empty when none was).
    QString setAsidePath() const;

private:
    void load();
    void trim();
    void save();
    void add(const QString& key, SSHLegacyEntry entry);
    std::optional<QByteArray> read(const QString& path) const;
    bool setAsideUnreadable();

    mutable std::mutex lock_;
    std::optional<QString> fileURL_;
    std::optional<QString> previousFileURL_;
    SSHLegacyAlgorithms::Supported supported_;
    std::map<QString, SSHLegacyEntry> entries_;
    bool loaded_ = false;
    bool unreadable_ = false; // the current file did not decode: move it aside before writing
    QString setAsidePath_;
};

} // namespace kol
