#pragma once
// The certificates a user accepted for each server ("host:port" → fingerprint), kept in a JSON
// file in the application data folder, with a side file of proposals learnt from the user's other
// computers. A proposal never makes a certificate trusted. RDP and S3 keep one store each.

#include <QMap>
#include <QString>
#include <optional>

namespace kol {

class RDPTrustStore {
public:
    struct Verdict {
        enum class Kind { trusted, unknown, changed };
        Kind kind = Kind::unknown;
        QString pinned;  // the pinned fingerprint when changed
        bool operator==(const Verdict&) const = default;
    };

    // `folder` empty: the application data folder.
    explicit RDPTrustStore(const QString& fileName, const QString& folder = {});

    const QString& filePath() const { return filePath_; }
    const QString& proposalPath() const { return proposalPath_; }

    static QString entryKey(const QString& host, int port) { return host.toLower() + u':' + QString::number(port); }

    // Fingerprints compare as exact strings. An empty fingerprint asks only for the pin.
    Verdict verdict(const QString& host, int port, const QString& fingerprint) const;
    // Pins the key (dropping its proposal). A write failure is not reported: the next
    // connection asks again. A pin file that is there but cannot be read is set aside first
    // ("<name>.illisible-<date>"), never written over; the result then says so in a sentence for
    // the user (and when it could not be moved, that nothing was pinned). Empty otherwise.
    QString trust(const QString& entryKey, const QString& fingerprint) const;
    // Records a fingerprint seen elsewhere; false when a pin exists for the key, the same proposal
    // is already there, the side file already holds 500 other keys, or it could not be written.
    bool propose(const QString& entryKey, const QString& fingerprint) const;

    struct PinFile {
        QMap<QString, QString> map;
        bool unreadable = false; // there, but not readable as a JSON object: set aside before a write
    };
    // A missing file reads as empty. An entry whose value is not a string is skipped; the others
    // are kept.
    static PinFile readFile(const QString& path);
    static QMap<QString, QString> readMap(const QString& path) { return readFile(path).map; }

    static constexpr int maxProposals = 500;

private:
    // Writes `file`'s map over `path`, setting an unreadable file aside first; the notice for the
    // user when it did, or could not. `written` tells whether the new map reached the disk.
    static QString writeFile(const PinFile& file, const QString& path, bool* written = nullptr);

    QString filePath_;
    QString proposalPath_;
};

} // namespace kol
