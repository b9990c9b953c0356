#pragma once
// The S3 client: the keys it signs with, the certificate question it asks, and the text that
// starts its refusal error.

#include "platform/SecretText.h"

#include <QCoreApplication>
#include <QString>
#include <optional>

namespace kol {

struct S3Credentials {
    QString accessKey;
    SecretText secretKey;
};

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
};

} // namespace kol
