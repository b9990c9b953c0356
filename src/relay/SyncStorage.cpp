#include "relay/SyncStorage.h"

#include <QCoreApplication>

namespace kol {

namespace {
QString describe(SyncStorageError::Kind kind)
{
    return kind == SyncStorageError::Kind::unsafeName
        ? QCoreApplication::translate("RelayFailure", "Un nom de fichier reçu n'est pas valable : il est ignoré.")
        : QCoreApplication::translate("RelayFailure", "Un fichier de synchronisation est trop gros.");
}
} // namespace

SyncStorageError::SyncStorageError(Kind kind) : Error(describe(kind)), kind_(kind) {}

} // namespace kol
