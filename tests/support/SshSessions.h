#pragma once
// A saved SSH session that logs in to the sshd fixture with its client key and trusts only the
// fixture's own host key, whatever the machine's ssh configuration says.
#include "model/Session.h"
#include "peers/SshdFixture.h"

namespace kol::test {

inline Session keyLoginSession(const SshdFixture& server, const QString& name)
{
    Session s;
    s.name = name;
    s.type = SessionType::ssh;
    s.host = server.host();
    s.port = server.port();
    s.username = server.user();
    s.ssh.agentForwarding = false;
    s.ssh.privateKeyPath = server.clientKey();
    s.ssh.extraArguments = QStringLiteral("-F /dev/null -o IdentitiesOnly=yes -o GlobalKnownHostsFile=/dev/null "
                                          "-o StrictHostKeyChecking=yes -o UserKnownHostsFile=")
                           + server.knownHosts();
    return s;
}

} // namespace kol::test
