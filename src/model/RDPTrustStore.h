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
    // connection asks again.
    void trust(const QString& entryKey, const QString& fingerprint) const;
    // Records a fingerprint seen elsewhere; false when a pin exists for the key, the same proposal
    // is already there, or the side file already holds 500 other keys.
    bool propose(const QString& entryKey, const QString& fingerprint) const;

    // A file that is missing, unreadable, not JSON or not an object of strings reads as empty.
    static QMap<QString, QString> readMap(const QString& path);

    static constexpr int maxProposals = 500;

private:
    void writeMap(const QMap<QString, QString>& map, const QString& path) const;

    QString filePath_;
    QString proposalPath_;
};

} // namespace kol
