/*
 * Throws before looking at the name, the data or the stop token, so a first call, even a cancelled
 * one, already reports the missing box; maintain returns normally, so keeping the box alive raises
 * no error.
 */
#include "team/UnavailableTeamStorage.h"

#include "team/TeamError.h"

namespace kol {

QList<SyncRemoteFile> UnavailableTeamStorage::listFiles(std::stop_token)
{
    throw TeamError(TeamError::Kind::unavailable);
}

QByteArray UnavailableTeamStorage::read(const QString&, std::stop_token)
{
    throw TeamError(TeamError::Kind::unavailable);
}

void UnavailableTeamStorage::write(const QByteArray&, const QString&, std::stop_token)
{
    throw TeamError(TeamError::Kind::unavailable);
}

void UnavailableTeamStorage::remove(const QString&, std::stop_token)
{
    throw TeamError(TeamError::Kind::unavailable);
}

void UnavailableTeamStorage::maintain(std::stop_token) {}

} // namespace kol
