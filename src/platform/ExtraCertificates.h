#pragma once
// Certificate authorities trusted beside the system's (tests' and peers' own), as PEM texts: the
// program's HTTPS settings hold them without Qt Network, which only the network module loads. Made
// from any list of certificates that give their PEM form (Qt's QSslCertificate among them).

#include <QByteArray>
#include <QList>

namespace kol {

struct ExtraCertificates {
    QList<QByteArray> pem;

    ExtraCertificates() = default;
    template <typename Certificates>
        requires requires(const Certificates& list) { list.begin()->toPem(); }
    ExtraCertificates(const Certificates& certificates)
    {
        for (const auto& certificate : certificates)
            pem.append(certificate.toPem());
    }

    bool isEmpty() const { return pem.isEmpty(); }
};

} // namespace kol
