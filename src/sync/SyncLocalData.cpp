#include "sync/SyncLocalData.h"

#include "model/AppPaths.h"

#include <QDir>
#include <QFileInfo>

namespace kol {

std::optional<SSHHostKeyProposals> SyncLocalData::sshProposals() const
{
    if (!knownHostsFile)
        return std::nullopt;
    if (QDir::cleanPath(*knownHostsFile) == QDir::cleanPath(QDir::homePath() + QStringLiteral("/.ssh/known_hosts")))
        return SSHHostKeyProposals(AppPaths::applicationData() + QStringLiteral("/ssh-known-hosts-proposed.json"));
    return SSHHostKeyProposals(*knownHostsFile + QStringLiteral("-proposed.json"));
}

} // namespace kol
