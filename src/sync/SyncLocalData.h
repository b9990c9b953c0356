#pragma once
// The sync engine's handle on what this computer holds: references to the GUI-thread stores (never
// owned; copying the handle copies the references) and the known_hosts file whose plain lines are
// synced as SSH host keys.

#include "sync/SyncKnownHosts.h"

#include <QString>
#include <optional>

namespace kol {

class AppSettings;
class CredentialStore;
class MacroStore;
class RDPTrustStore;
class SessionStore;
class TunnelManager;

struct SyncLocalData {
    SessionStore* sessions = nullptr;
    CredentialStore* credentials = nullptr;
    MacroStore* macros = nullptr;
    TunnelManager* tunnels = nullptr;
    AppSettings* settings = nullptr;
    RDPTrustStore* rdpTrust = nullptr; // rdp-known-hosts.json
    RDPTrustStore* s3Trust = nullptr;  // s3-known-hosts.json
    std::optional<QString> knownHostsFile; // absent: no SSH host keys, no proposals

    // Where received SSH host keys wait for the user: for ~/.ssh/known_hosts the application's
    // ssh-known-hosts-proposed.json, for any other file "<name>-proposed.json" beside it.
    std::optional<SSHHostKeyProposals> sshProposals() const;
};

} // namespace kol
