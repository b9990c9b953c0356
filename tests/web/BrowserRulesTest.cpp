// The rules of the web tab's controller that need no server: the names downloads are saved under,
// the certificate fingerprint's form, and which load failures are said and how.
#include "web/BrowserController.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QWebEngineLoadingInfo>
#include <gtest/gtest.h>

using namespace kol;

// The cases fix the order of the cleaning: what precedes the last slash goes, NUL characters go,
// then leading dots go, and an empty result gets the fallback name. NULs must leave before the
// dots are stripped: for NUL followed by ".x", the other order would see no leading dot and save a
// hidden ".x" instead of "x".
TEST(BrowserRules, DownloadNameKeepsTheLastComponentWithoutLeadingDots)
{
    // The NULs are joined in as QChar(0), since a QString made from a plain char literal would end
    // at the first one.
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

// The number goes before the last dot, or at the end when there is none, so "archive.tar.gz"
// becomes "archive.tar 1.gz". Counting starts at 1 and only once the plain name is taken: with
// just "rapport 1.pdf" present, "rapport.pdf" is still returned.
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
        // Occupancy is asked through a callback on the full path, so the set stands in for the
        // disk and "/dl" need not exist.
        EXPECT_EQ(BrowserController::freeDownloadPath(folder, c.name, [&](const QString& p) { return taken.contains(p); }),
                  c.expected)
            << c.name.toStdString();
    }
}

TEST(BrowserRules, FingerprintIsTheLeafDigestInUpperCasePairs)
{
    // An empty chain has no leaf to digest and gives a word to display, not an empty string.
    EXPECT_EQ(BrowserController::fingerprint({}), QStringLiteral("inconnue"));
    // Any certificate will do: the leaf's DER digest, whatever follows it in the chain.
    const QList<QSslCertificate> system = QSslCertificate::fromPath(QStringLiteral("/etc/ssl/certs/*.pem"),
                                                                    QSsl::Pem, QSslCertificate::PatternSyntax::Wildcard);
    // Both of the first two entries are indexed below, so the test has to stop here on a machine
    // with fewer certificates.
    ASSERT_GE(system.size(), 2);
    const QString print = BrowserController::fingerprint({system[0], system[1]});
    // SHA-256 gives 32 bytes: 64 hex digits plus 31 colons between the pairs make 95 characters.
    EXPECT_EQ(print.size(), 95);
    EXPECT_EQ(print, QString::fromLatin1(system[0].digest(QCryptographicHash::Sha256).toHex(':').toUpper()));
    EXPECT_EQ(print, print.toUpper());
}

namespace {

// A self-signed certificate made by openssl with that subject and, when given, those alternative names.
QSslCertificate madeCertificate(const QTemporaryDir& dir, const QString& subject, const QString& alternatives)
{
    // Hashing the inputs gives each certificate its own file in the shared folder. The key file is
    // overwritten by each call, which does no harm as only the certificates are read back.
    const QString out = dir.filePath(QStringLiteral("cert-%1.pem").arg(qHash(subject + alternatives)));
    QStringList arguments{"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                          "-days", "2", "-subj", subject, "-keyout", dir.filePath("key.pem"), "-out", out};
    // Without this extension the certificate carries only its common name, which is the case the
    // second certificate of the test needs.
    if (!alternatives.isEmpty())
        arguments << "-addext" << "subjectAltName=" + alternatives;
    QProcess openssl;
    openssl.start(QStringLiteral("/usr/bin/openssl"), arguments);
    // A failed start, a run over one minute or a non-zero exit all give a null certificate, which
    // the caller must check.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        return {};
    const QList<QSslCertificate> made = QSslCertificate::fromPath(out);
    // value(0) also gives a null certificate when nothing could be read, where an index would be
    // out of range.
    return made.value(0);
}

} // namespace

// The names a certificate holds, and whether the address asked for is one of them.
TEST(BrowserRules, CertificateNamesAndTheAddressAskedFor)
{
    QTemporaryDir dir;
    // The common name differs from every alternative name, so the checks below can show that it is
    // ignored once alternatives exist.
    const QSslCertificate withNames = madeCertificate(
        dir, "/CN=ignored.example.test", "DNS:www.example.test,DNS:*.apps.example.test,IP:10.0.0.5,IP:fd00::5");
    const QSslCertificate commonOnly = madeCertificate(dir, "/CN=legacy.example.test", {});
    ASSERT_FALSE(withNames.isNull());
    ASSERT_FALSE(commonOnly.isNull());
    QStringList names = BrowserController::certifiedNames(withNames);
    // Sorting keeps the comparison independent of the order in which the names are returned.
    names.sort();
    EXPECT_EQ(names, (QStringList{"*.apps.example.test", "10.0.0.5", "fd00::5", "www.example.test"}));
    EXPECT_EQ(BrowserController::certifiedNames(commonOnly), QStringList{"legacy.example.test"});

    // Case and a final dot in the host don't matter. The wildcard stands for exactly one label:
    // "crm.apps.example.test" matches, but neither "a.crm.apps.example.test" nor the bare
    // "apps.example.test" does.
    const struct {
        const QSslCertificate* certificate;
        const char* host;
        bool certified;
    } cases[] = {
        {&withNames, "www.example.test", true},     {&withNames, "WWW.Example.Test.", true},
        {&withNames, "example.test", false},        {&withNames, "ignored.example.test", false},
        {&withNames, "crm.apps.example.test", true}, {&withNames, "a.crm.apps.example.test", false},
        {&withNames, "apps.example.test", false},   {&withNames, "10.0.0.5", true},
        {&withNames, "10.0.0.6", false},            {&withNames, "fd00::5", true},
        {&commonOnly, "legacy.example.test", true}, {&commonOnly, "other.example.test", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BrowserController::certifies(*c.certificate, QString::fromLatin1(c.host)), c.certified) << c.host;
}

TEST(BrowserRules, CertificateForAnotherNameIsSaidSo)
{
    const BrowserQuestion other =
        BrowserController::certificateQuestion("intranet.example.test", "AA:BB", QStringList{"www.example.test", "10.0.0.5"});
    EXPECT_EQ(other.title, QString::fromUtf8("Le certificat de intranet.example.test n'est pas approuvé"));
    EXPECT_EQ(other.text,
              QString::fromUtf8("Ce certificat est établi pour « www.example.test », « 10.0.0.5 », pas pour "
                                "« intranet.example.test ». Ce n'est peut-être pas le serveur attendu : vérifiez "
                                "l'adresse, et continuez seulement si vous savez pourquoi les noms diffèrent."
                                "\n\nEmpreinte SHA-256 :\nAA:BB"));
    // An empty list of names is not the same as leaving the argument out: only the latter produces
    // the self-signed wording.
    EXPECT_FALSE(BrowserController::certificateQuestion("h", "AA", QStringList{}).text.contains(
        QString::fromUtf8("auto-signé")));
    EXPECT_TRUE(BrowserController::certificateQuestion("h", "AA").text.contains(QString::fromUtf8("auto-signé")));
}

TEST(BrowserRules, FailureTextsSayCommonNetworkErrorsAndIgnoreCancelledLoads)
{
    using Info = QWebEngineLoadingInfo;
    // No value means that nothing is to be said. A code without its own sentence, such as -999
    // here, falls back to a general one that quotes the engine's error string.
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
    // Every row passes the same error string, so the rows with a fixed sentence also prove that it
    // is left out of them.
    for (const auto& c : cases)
        EXPECT_EQ(BrowserController::failureText(c.domain, c.code, QStringLiteral("net::ERR_X")), c.text) << c.code;
}
