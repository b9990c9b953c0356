#pragma once
// The box of a shared folder whose relay secret is missing or unusable: every file operation fails
// with TeamError unavailable, and there is nothing to keep alive.

#include "relay/TeamStorage.h"

namespace kol {

class UnavailableTeamStorage final : public TeamStorage {
public:
    QList<SyncRemoteFile> listFiles(std::stop_token stop = {}) override;
    QByteArray read(const QString& name, std::stop_token stop = {}) override;
    void write(const QByteArray& data, const QString& name, std::stop_token stop = {}) override;
    void remove(const QString& name, std::stop_token stop = {}) override;
    void maintain(std::stop_token stop = {}) override;
};

} // namespace kol
