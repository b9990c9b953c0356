// The TLS settings of the relay's and the maker service's requests: the key agreement they offer.
#include "network/NetworkWorker.h"

#include <QSslEllipticCurve>
#include <gtest/gtest.h>

using namespace kol;

TEST(StrictTls, OffersX25519FirstAndOnlyStrongCurvesForTheKeyAgreement)
{
    const QSslConfiguration tls = NetworkClient::strictTls({});
    QStringList offered;
    for (const QSslEllipticCurve& curve : tls.ellipticCurves())
        offered << curve.shortName();
    // Left empty, the list is OpenSSL's defaults, on which servers settled on a slower NIST curve.
    ASSERT_FALSE(offered.isEmpty());
    EXPECT_EQ(offered.first(), QStringLiteral("X25519"));
    for (const QString& curve : offered)
        EXPECT_TRUE(QStringList({"X25519", "prime256v1", "secp384r1", "secp521r1"}).contains(curve))
            << curve.toStdString();
    // Every TLS 1.3 server has P-256: it stays on offer.
    EXPECT_TRUE(offered.contains(QStringLiteral("prime256v1")));
    EXPECT_EQ(tls.protocol(), QSsl::TlsV1_2OrLater);
}
