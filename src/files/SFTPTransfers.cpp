// Placeholder for the pipelined download and upload, which live in their own sources.
#include "files/SFTPClient.h"

namespace kol {

void SFTPClient::download(const QString& remote, const QString& local, const ProgressHandler& progress,
                          std::stop_token stop)
{
    download(remote, local, progress, std::nullopt, stop);
}

void SFTPClient::download(const QString& remote, const QString&, const ProgressHandler&, std::optional<uint64_t>,
                          std::stop_token)
{
    throw SFTPError::status(8, QString(), remote);
}

void SFTPClient::upload(const QString&, const QString& remote, const ProgressHandler&, std::stop_token)
{
    throw SFTPError::status(8, QString(), remote);
}

} // namespace kol
