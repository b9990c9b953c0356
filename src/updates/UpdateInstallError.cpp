#include "updates/UpdateInstallError.h"

#include <QCoreApplication>

namespace kol {

QString UpdateInstallError::text(Kind kind, const QString& reason)
{
    auto tr = [](const char* source) { return QCoreApplication::translate("UpdateInstallError", source); };
    switch (kind) {
    case Kind::notInstallable:
        return tr("Cette installation ne peut pas se mettre à jour toute seule : ") + reason;
    case Kind::download: {
        // A sentence given as the reason loses its full stop inside the brackets.
        QString detail = reason;
        if (detail.endsWith(QLatin1Char('.')))
            detail.chop(1);
        return tr("Le téléchargement a échoué (") + detail + QStringLiteral(").");
    }
    case Kind::unpack:
        return tr("L'archive n'a pas pu être ouverte (") + reason + QStringLiteral(").");
    case Kind::wrongBundle:
        return tr("L'application téléchargée est refusée : ") + reason;
    case Kind::checksum:
        return tr("Le fichier téléchargé ne correspond pas à l'empreinte annoncée : il a été écarté.");
    case Kind::notNewer:
        return tr("Cette version n'est pas plus récente que celle qui est installée : elle a été écartée.");
    }
    return {};
}

} // namespace kol
