/*
 * Checks the French messages that S3Client::error() builds for the user, from either an HTTP reply
 * or a connection failure. Replies are made up in memory, so no server is needed. Both overloads
 * yield an SFTPError, whose description starts with the object's path when the fault concerns that
 * object, and stands without it when the keys, the clock or the connection are to blame.
 */
#include "s3/S3Client.h"

#include <gtest/gtest.h>

using namespace kol;

namespace {

// A null code leaves the body empty, as if the server had sent a bare status; an empty but
// non-null code would still produce the XML. Code and message are inserted without escaping, so
// they must not contain markup characters.
S3Reply reply(int status, const QByteArray& code = {}, const QByteArray& message = {})
{
    S3Reply r;
    r.status = status;
    if (!code.isNull())
        r.body = "<Error><Code>" + code + "</Code><Message>" + message + "</Message></Error>";
    return r;
}

const QString kPath = QStringLiteral("/photos/2024/a.jpg");

} // namespace

TEST(S3Errors, RepliesAsTheUserReadsThem)
{
    // Taken from the client rather than copied, so rewording the refusal text doesn't break these
    // rows.
    const QString refused = S3Client::loginRefused();
    struct Case {
        S3Reply reply;
        QString shown;
    };
    // A known code outranks the status: NoSuchBucket is reported as not found even with 200, and
    // ExpiredToken as refused keys with 400. Without a code the status decides, and 502 ends up as
    // plain "erreur HTTP 502". For an unrecognised code the server's message is shown, cut to 300
    // characters (500 in, 300 out), or the code itself if the message is empty.
    const Case cases[] = {
        {reply(403), kPath + " : permission refusée"},
        {reply(404, "NoSuchUpload"), kPath + " : fichier ou dossier introuvable"},
        {reply(403, "SignatureDoesNotMatch"), refused + " Vérifiez aussi la région et l'heure de cet ordinateur."},
        {reply(403, "RequestTimeTooSkewed"),
         "L'horloge de cet ordinateur et celle du serveur diffèrent de plus de 15 minutes : la signature est refusée."},
        {reply(401), refused},
        {reply(400, "ExpiredToken"), refused},
        {reply(200, "NoSuchBucket"), kPath + " : fichier ou dossier introuvable"},
        {reply(400, "AccountProblem"), kPath + " : permission refusée"},
        {reply(502, {}, {}), kPath + " : erreur HTTP 502"},
        {reply(400, "InvalidArgument", QByteArray(500, 'm')), kPath + " : " + QString(300, 'm')},
        {reply(400, "InvalidArgument", ""), kPath + " : InvalidArgument"},
        {reply(503, "SlowDown"), kPath + " : service S3 surchargé ou indisponible (SlowDown)"},
        {reply(409, "BucketNotEmpty"), kPath + " : le bucket n'est pas vide"},
        {reply(409, "BucketAlreadyOwnedByYou"), kPath + " : ce nom de bucket existe déjà (les noms sont uniques)"},
        {reply(400, "InvalidBucketName"),
         kPath + " : nom de bucket invalide (3 à 63 caractères : minuscules, chiffres, points et tirets)"},
        {reply(400, "EntityTooSmall"), kPath + " : taille refusée par le serveur (EntityTooSmall)"},
        {reply(301), kPath
             + " : le bucket se trouve dans une autre région ou sur un autre point d'accès : vérifiez la région de la session"},
        {reply(500, "noSuchKey", "minuscule"), kPath + " : minuscule"},  // codes compare with their case
    };
    for (const Case& c : cases)
        EXPECT_EQ(S3Client::error(c.reply, kPath).errorDescription(), c.shown) << c.reply.body.toStdString();

    // An HTML page from a proxy is no error document.
    S3Reply html = reply(502);
    html.body = "<html><body>Bad gateway</body></html>";
    EXPECT_EQ(S3Client::error(html, kPath).errorDescription(), kPath + " : erreur HTTP 502");
}

TEST(S3Errors, OnlyRefusedKeysStartWithTheRefusalText)
{
    // A prefix test, since advice about region and clock follows the refusal text for this code.
    EXPECT_TRUE(S3Client::error(reply(403, "SignatureDoesNotMatch"), kPath).serverMessage().startsWith(S3Client::loginRefused()));
    // The status is 403 here too, yet a wrong clock must not read as wrong keys.
    EXPECT_FALSE(S3Client::error(reply(403, "RequestTimeTooSkewed"), kPath).serverMessage().startsWith(S3Client::loginRefused()));
    // The path was passed in but is dropped, because refused keys concern the whole session and
    // not one object.
    EXPECT_EQ(S3Client::error(reply(403, "SignatureDoesNotMatch"), kPath).path(), std::nullopt);
}

TEST(S3Errors, ConnectionFailures)
{
    // The first two differ only in encryption, which shows that port 0 is reported as 443 or 80.
    // The third has an explicit port and an IPv6 host, which the message shows without the
    // brackets a URL needs.
    const S3Endpoint secure{"minio.local", 0, true, S3Addressing::path};
    const S3Endpoint plain{"minio.local", 0, false, S3Addressing::path};
    const S3Endpoint port{"::1", 9000, true, S3Addressing::path};
    struct Case {
        S3URLError code;
        S3Endpoint endpoint;
        QString shown;
    };
    // The same code can read differently by endpoint: a failed TLS handshake suggests turning
    // encryption off, advice that would make no sense on the plain endpoint, so that one gets a
    // simple refusal. A cancelled request counts as a certificate that wasn't approved, just like
    // one with a bad date.
    const Case cases[] = {
        {S3URLError::cannotFindHost, secure, "S3 : hôte « minio.local » introuvable"},
        {S3URLError::cannotConnectToHost, secure, "S3 : connexion refusée par « minio.local » (port 443)"},
        {S3URLError::cannotConnectToHost, plain, "S3 : connexion refusée par « minio.local » (port 80)"},
        {S3URLError::cannotConnectToHost, port, "S3 : connexion refusée par « ::1 » (port 9000)"},
        {S3URLError::timedOut, secure, "S3 : le serveur ne répond pas"},
        {S3URLError::networkConnectionLost, secure, "S3 : réseau indisponible"},
        {S3URLError::secureConnectionFailed, secure,
         "S3 : connexion TLS impossible : le serveur n'est peut-être pas en HTTPS (décochez « Connexion chiffrée »)"},
        {S3URLError::secureConnectionFailed, plain, "S3 : connexion refusée"},
        {S3URLError::cancelled, secure, "S3 : certificat du serveur non approuvé"},
        {S3URLError::serverCertificateHasBadDate, secure, "S3 : certificat du serveur non approuvé"},
        {S3URLError::other, secure, "S3 : réponse du serveur invalide"},
    };
    for (const Case& c : cases) {
        // The text argument is the same for each row but appears only in the one for
        // S3URLError::other; the specific codes replace it with their own wording.
        const SFTPError error = S3Client::error(c.code, "réponse du serveur invalide", c.endpoint);
        EXPECT_EQ(error.errorDescription(), c.shown);
        EXPECT_TRUE(error.isStatus(4));
        // No object is at fault when the connection fails, so the path stays unset and the
        // description opens with "S3 : " instead.
        EXPECT_EQ(error.path(), std::nullopt);
    }
}
