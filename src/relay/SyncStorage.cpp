/*
 * Builds the hashed, conditional operations of a box from the plain listFiles(), read(), write()
 * and remove() that each storage supplies. Checking and acting are two separate calls here, which
 * is why a storage able to decide both in one step overrides them.
 */
#include "relay/SyncStorage.h"

#include "relay/RelayError.h"
#include "relay/RelayWire.h"

#include <QCoreApplication>
#include <algorithm>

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

SyncFileBytes SyncStorage::readHashed(const QString& name, std::stop_token stop)
{
    QByteArray data = read(name, stop);
    // Hashed while data still holds the bytes; the return moves them out.
    QString sha256 = RelayWire::sha256Hex(data);
    return {std::move(data), std::move(sha256)};
}

// A storage whose readHashed() may answer from a kept copy must override this, or
// removeIfUnchanged() would compare an old hash.
SyncFileBytes SyncStorage::readCurrent(const QString& name, std::stop_token stop)
{
    return readHashed(name, stop);
}

SyncRemoval SyncStorage::removeIfUnchanged(const QString& name, const QString& sha256, std::stop_token stop)
{
    try {
        if (readCurrent(name, stop).sha256 != sha256)
            return SyncRemoval::rewritten;
    } catch (const RelayError& error) {
        // Only notFound means gone; any other failed read is thrown, so nothing is deleted
        // unchecked.
        if (error.kind() == RelayError::Kind::notFound)
            return SyncRemoval::gone;
        throw;
    }
    remove(name, stop);
    return SyncRemoval::removed;
}

bool SyncStorage::createOnly(const QByteArray& data, const QString& name, std::stop_token stop)
{
    const QList<SyncRemoteFile> listed = listFiles(stop);
    if (std::any_of(listed.begin(), listed.end(), [&](const SyncRemoteFile& file) { return file.name == name; }))
        return false;
    write(data, name, stop);
    return true;
}

} // namespace kol
