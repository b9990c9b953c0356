/*
 * Words each failure of an update install in French and, for a disk without enough room, works out
 * the two amounts to show. Each error gets its sentence once, when it is constructed, and keeps
 * its kind and bare reason beside it.
 */
#include "updates/UpdateInstallError.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace kol {

// Download and unpack put the reason in brackets and close the sentence themselves. After a colon
// the reason ends the sentence, so it must bring its own full stop. Checksum and notNewer ignore
// it.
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
    case Kind::noRoom:
        return tr("Il n'y a pas assez de place sur le disque pour la mise à jour : ") + reason;
    case Kind::notNewer:
        return tr("Cette version n'est pas plus récente que celle qui est installée : elle a été écartée.");
    }
    return {};
}

UpdateInstallError UpdateInstallError::noRoom(const QString& folder, qint64 needed, qint64 available)
{
    auto tr = [](const char* source) { return QCoreApplication::translate("UpdateInstallError", source); };
    const QLocale french(QLocale::French, QLocale::France);
    // Tenths of a megabyte, the need rounded up and what is left rounded down, so that the two
    // never read the same.
    auto megabytes = [&french](qint64 bytes, bool up) {
        // A tenth is 100,000 bytes. With 1,000,000 needed and 999,999 free, the need gives 10
        // tenths, "1,0", and the rest 9, "0,9". The amounts differ as long as the need is the
        // larger.
        const double tenths = double(bytes) / 100'000.0;
        return french.toString((up ? std::ceil(tenths) : std::floor(tenths)) / 10.0, 'f', 1) + QStringLiteral("\u00a0Mo");
    };
    // A negative amount left is shown as zero. The closing full stop belongs here, since text()
    // adds none for this kind.
    return {Kind::noRoom, tr("il faut ") + megabytes(needed, true) + tr(" libres dans « ") + QDir::toNativeSeparators(folder)
                              + tr(" », il en reste ") + megabytes(std::max<qint64>(available, 0), false)
                              + tr(". Libérez de la place, puis réessayez.")};
}

} // namespace kol
