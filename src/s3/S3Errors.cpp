/*
 * Translates failures into the SFTPError statuses the rest of the program handles, with messages
 * for the user. One overload reads a server reply: the S3 error code in the body is tried first,
 * then the HTTP status, then the server's own text. The other handles connections that failed,
 * naming the endpoint's host and port where that helps. Missing objects become status 2 and
 * refused access status 3; other failures become status 4 with a text.
 */
#include "s3/S3Client.h"

#include "s3/S3XML.h"

namespace kol {
namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("S3Client", text);
}

// The comparison is exact and case-sensitive, so codes must be listed as the server spells them.
bool among(const QString& code, std::initializer_list<const char*> codes)
{
    return std::any_of(codes.begin(), codes.end(), [&](const char* c) { return code == QLatin1String(c); });
}

} // namespace

SFTPError S3Client::error(const S3Reply& reply, const std::optional<QString>& path)
{
    const std::optional<S3XML::ErrorBody> document = S3XML::parseError(reply.body);
    // A reply without an error document leaves the code empty. It then matches none of the lists
    // below and falls through to the HTTP status, as with a HEAD reply, which has no body.
    const QString code = document ? document->code : QString();

    if (among(code, {"InvalidAccessKeyId", "InvalidToken", "ExpiredToken", "TokenRefreshRequired",
                     "AuthorizationHeaderMalformed"}))
        return SFTPError::status(4, loginRefused());
    if (code == QLatin1String("SignatureDoesNotMatch"))
        return SFTPError::status(4, loginRefused() + tr(" Vérifiez aussi la région et l'heure de cet ordinateur."));
    if (code == QLatin1String("RequestTimeTooSkewed"))
        return SFTPError::status(
            4, tr("L'horloge de cet ordinateur et celle du serveur diffèrent de plus de 15 minutes : la signature est refusée."));
    // Status 2 has to stay reserved for things that are missing: createFile() takes it as
    // permission to write an empty object.
    if (among(code, {"NoSuchKey", "NoSuchBucket", "NotFound"}))
        return SFTPError::status(2, {}, path);
    if (among(code, {"AccessDenied", "AllAccessDisabled", "AccountProblem"}))
        return SFTPError::status(3, {}, path);
    if (code == QLatin1String("BucketNotEmpty"))
        return SFTPError::status(4, tr("le bucket n'est pas vide"), path);
    if (among(code, {"BucketAlreadyExists", "BucketAlreadyOwnedByYou"}))
        return SFTPError::status(4, tr("ce nom de bucket existe déjà (les noms sont uniques)"), path);
    if (code == QLatin1String("InvalidBucketName"))
        return SFTPError::status(
            4, tr("nom de bucket invalide (3 à 63 caractères : minuscules, chiffres, points et tirets)"), path);
    if (among(code, {"SlowDown", "ServiceUnavailable", "InternalError"}))
        return SFTPError::status(4, tr("service S3 surchargé ou indisponible (%1)").arg(code), path);
    if (among(code, {"EntityTooLarge", "EntityTooSmall"}))
        return SFTPError::status(4, tr("taille refusée par le serveur (%1)").arg(code), path);

    // Reached only when the code was absent or not recognised, so a specific code takes precedence
    // over the general meaning of its status.
    switch (reply.status) {
    case 404:
        return SFTPError::status(2, {}, path);
    case 403:
        return SFTPError::status(3, {}, path);
    case 401:
        return SFTPError::status(4, loginRefused());
    case 301:
    case 307:
        return SFTPError::status(
            4,
            tr("le bucket se trouve dans une autre région ou sur un autre point d'accès : vérifiez la région de la session"),
            path);
    default:
        break;
    }
    // Prefers the server's message, then its bare code, then the HTTP number.
    QString message = document && !document->message.isEmpty() ? document->message
        : !code.isEmpty()                                        ? code
                                                                 : tr("erreur HTTP %1").arg(reply.status);
    // The text comes from the server and can be of any length, so it is cut to 300 characters.
    return SFTPError::status(4, message.left(300), path);
}

SFTPError S3Client::error(S3URLError code, const QString& description, const S3Endpoint& endpoint)
{
    QString text;
    switch (code) {
    case S3URLError::cannotFindHost:
    case S3URLError::dnsLookupFailed:
        text = tr("hôte « %1 » introuvable").arg(endpoint.host);
        break;
    case S3URLError::cannotConnectToHost:
        text = tr("connexion refusée par « %1 » (port %2)").arg(endpoint.host).arg(endpoint.effectivePort());
        break;
    case S3URLError::timedOut:
        text = tr("le serveur ne répond pas");
        break;
    case S3URLError::notConnectedToInternet:
    case S3URLError::networkConnectionLost:
        text = tr("réseau indisponible");
        break;
    case S3URLError::secureConnectionFailed:
        // Without TLS the hint about unticking encryption would make no sense, so a plain refusal
        // is shown.
        text = endpoint.secure ? tr("connexion TLS impossible : le serveur n'est peut-être pas en HTTPS "
                                    "(décochez « Connexion chiffrée »)")
                               : tr("connexion refusée");
        break;
    case S3URLError::serverCertificateUntrusted:
    case S3URLError::serverCertificateHasBadDate:
    case S3URLError::serverCertificateHasUnknownRoot:
    case S3URLError::serverCertificateNotYetValid:
    case S3URLError::clientCertificateRejected:
    // A cancelled connection is worded as a certificate refusal, so a cancel by the user has to be
    // told apart before this function is called.
    case S3URLError::cancelled:
        text = tr("certificat du serveur non approuvé");
        break;
    case S3URLError::other:
        text = description;
        break;
    }
    return SFTPError::status(4, QStringLiteral("S3 : ") + text);
}

} // namespace kol
