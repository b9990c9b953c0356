/*
 * Turns the errno of a failed file-system call into a French sentence about its path. Both
 * constructors hand the finished text to Error, so message() and what() agree, and keep the code
 * and path apart for callers that branch on them.
 */
#include "platform/Error.h"

#include <cerrno>
#include <cstring>

namespace kol {

// The multi-argument arg() replaces all places in one pass, so a path that itself contains "%2" is
// shown as it is.
FileError::FileError(int code, const QString& path)
    : Error(QStringLiteral("« %1 » : %2").arg(path, describe(code))), code_(code), path_(path)
{
}

FileError::FileError(int code, const QString& path, const QString& note)
    : Error(QStringLiteral("« %1 » : %2 ; %3").arg(path, describe(code), note)), code_(code), path_(path)
{
}

QString FileError::describe(int code)
{
    switch (code) {
    case EACCES:
    case EPERM:
        return QStringLiteral("permission refusée");
    case ENOENT:
        return QStringLiteral("fichier ou dossier introuvable");
    case EEXIST:
        return QStringLiteral("le fichier existe déjà");
    case ENOTDIR:
        return QStringLiteral("n'est pas un dossier");
    case EISDIR:
        return QStringLiteral("est un dossier");
    case ENOSPC:
        return QStringLiteral("plus de place sur le disque");
    case EDQUOT:
        return QStringLiteral("quota de disque dépassé");
    case EROFS:
        return QStringLiteral("volume en lecture seule");
    case EIO:
        return QStringLiteral("erreur d'entrée-sortie");
    case ENAMETOOLONG:
        return QStringLiteral("nom trop long");
    case ELOOP:
        return QStringLiteral("trop de liens symboliques");
    case EXDEV:
        return QStringLiteral("déplacement entre deux volumes impossible");
    default:
        // The C library's text follows the process's locale, so it may not be French.
        return QString::fromLocal8Bit(std::strerror(code));
    }
}

} // namespace kol
