// The rules of the web tab's controller that need no server: the names downloads are saved under,
// the certificate fingerprint's form, and which load failures are said and how.
#include "web/BrowserController.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QWebEngineLoadingInfo>
#include <gtest/gtest.h>

using namespace kol;

TEST(BrowserRules, DownloadNameKeepsTheLastComponentWithoutLeadingDots)
{
    const std::pair<QString, QString> cases[] = {
        {"rapport.pdf", "rapport.pdf"},
        {".hidden", "hidden"},
        {"...", QString::fromUtf8("Téléchargement")},
        {"", QString::fromUtf8("Téléchargement")},
        {"../../etc/passwd", "passwd"},
        {"dossier/", QString::fromUtf8("Téléchargement")},
        {"/abs/..profile", "profile"},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b.txt"), "ab.txt"},
        {QString(QChar(0)) + QStringLiteral(".x"), "x"},
        {"archive.tar.gz", "archive.tar.gz"},
    };
    for (const auto& [suggested, saved] : cases)
        EXPECT_EQ(BrowserController::downloadName(suggested), saved) << suggested.toStdString();
}

TEST(BrowserRules, DownloadPathTakesTheFirstFreeNumberedName)
{
    const QString folder = QStringLiteral("/dl");
    const struct {
        QString name;
        QStringList taken;
        QString expected;
    } cases[] = {
        {"rapport.pdf", {}, "/dl/rapport.pdf"},
        {"rapport.pdf", {"/dl/rapport.pdf"}, "/dl/rapport 1.pdf"},
        {"rapport.pdf", {"/dl/rapport.pdf", "/dl/rapport 1.pdf"}, "/dl/rapport 2.pdf"},
        {"rapport.pdf", {"/dl/rapport 1.pdf"}, "/dl/rapport.pdf"},
        {"notes", {"/dl/notes"}, "/dl/notes 1"},
        {"archive.tar.gz", {"/dl/archive.tar.gz"}, "/dl/archive.tar 1.gz"},
    };
    for (const auto& c : cases) {
        const QSet<QString> taken(c.taken.begin(), c.taken.end());
        EXPECT_EQ(BrowserController::freeDownloadPath(folder, c.name, [&](const QString& p) { return taken.contains(p); }),
                  c.expected)
            << c.name.toStdString();
    }
}

TEST(BrowserRules, FingerprintIsTheLeafDigestInUpperCasePairs)
{
    EXPECT_EQ(BrowserController::fingerprint({}), QStringLiteral("inconnue"));
    // Any certificate will do: the leaf's DER digest, whatever follows it in the chain.
    const QList<QSslCertificate> system = QSslCertificate::fromPath(QStringLiteral("/etc/ssl/certs/*.pem"),
                                                                    QSsl::Pem, QSslCertificate::PatternSyntax::Wildcard);
    ASSERT_GE(system.size(), 2);
    const QString print = BrowserController::fingerprint({system[0], system[1]});
    EXPECT_EQ(print.size(), 95);
    EXPECT_EQ(print, QString::fromLatin1(system[0].digest(QCryptographicHash::Sha256).toHex(':').toUpper()));
    EXPECT_EQ(print, print.toUpper());
}

TEST(BrowserRules, FailureTextsSayCommonNetworkErrorsAndIgnoreCancelledLoads)
{
    using Info = QWebEngineLoadingInfo;
    const struct {
        int domain;
        int code;
        std::optional<QString> text;
    } cases[] = {
        {Info::ConnectionErrorDomain, -102, QStringLiteral("Le serveur a refusé la connexion.")},
        {Info::DnsErrorDomain, -105, QStringLiteral("Le nom du serveur est introuvable.")},
        {Info::ConnectionErrorDomain, -118, QString::fromUtf8("Le serveur n'a pas répondu à temps.")},
        {Info::CertificateErrorDomain, -202, QStringLiteral("Le certificat du serveur n'est pas valable.")},
        {Info::InternalErrorDomain, -3, std::nullopt},     // aborted: a stop, a download, a refused link
        {Info::HttpStatusCodeDomain, 404, std::nullopt},   // the server's own page is shown
        {Info::ConnectionErrorDomain, -999, QString::fromUtf8("La page n'a pas pu être chargée (net::ERR_X).")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BrowserController::failureText(c.domain, c.code, QStringLiteral("net::ERR_X")), c.text) << c.code;
}
