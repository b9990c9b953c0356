#pragma once
// The S3 client: the keys it signs with, the certificate question it asks, the French texts of
// its failures and the presigned links it makes.

#include "files/SFTPError.h"
#include "s3/S3Credentials.h"
#include "s3/S3Endpoint.h"
#include "s3/S3Reply.h"

#include <QCoreApplication>
#include <QString>
#include <QUrl>
#include <optional>

namespace kol {

// A server certificate the system does not trust, or one that differs from the one accepted before.
struct S3CertificateRequest {
    QString host;
    int port = 443;
    QString fingerprint;             // SHA-256 of the certificate, as shown to the user
    std::optional<QString> previous; // the fingerprint accepted before, when the certificate changed
    QString reason;                  // why the system does not trust it

    bool operator==(const S3CertificateRequest&) const = default;
};

class S3Client {
public:
    // The start of the message of the status error raised when the server refuses the keys.
    static QString loginRefused()
    {
        static const QString text =
            QCoreApplication::translate("S3Client", "Clé d'accès ou clé secrète refusée par le serveur.");
        return text;
    }

    // The error of a reply outside 200–299, read through its S3 error document.
    static SFTPError error(const S3Reply& reply, const std::optional<QString>& path);
    // The error of a failed connection; `description` is the transport's own text for `other`.
    static SFTPError error(S3URLError code, const QString& description, const S3Endpoint& endpoint);
};

// A link that lets anyone download one object until it expires, signed in the query form.
// `path` is the browser's "/bucket/key"; `lifetime` is clamped to 1…604,800 seconds. Throws
// SFTPError status 8 without an object or an access key, status 4 "adresse invalide" when no
// valid address can be made.
QUrl presignedURL(const S3Endpoint& endpoint, const S3Credentials& credentials, const QString& region,
                  const QDateTime& now, const QString& path, qint64 lifetime);

} // namespace kol
