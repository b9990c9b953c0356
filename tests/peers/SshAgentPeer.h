#pragma once
// An ssh-agent in the foreground on a socket of the test's own, ended with the object; keys are
// made with ssh-keygen and loaded or dropped with ssh-add, as a user would.

#include "platform/Process.h"

#include <QString>

namespace kol::test {

class SshAgentPeer {
public:
    explicit SshAgentPeer(const QString& socket);
    ~SshAgentPeer();
    SshAgentPeer(const SshAgentPeer&) = delete;
    SshAgentPeer& operator=(const SshAgentPeer&) = delete;

    // The socket file appears before the agent listens on it: ready once it answers (60 s at most).
    bool ready() const;
    // Makes an ed25519 key without passphrase, commented `name`, in `folder`, and loads it.
    bool addNewKey(const QString& folder, const QString& name) const;
    // ssh-add -D: the agent keeps running without keys.
    bool removeAllKeys() const;

    // Runs a program with SSH_AUTH_SOCK set to `socket` when one is given (60 s at most).
    static ProcessResult run(const std::string& program, std::vector<std::string> arguments, const QString& socket = {});

private:
    QString socket_;
    SpawnedProcess child_;
};

} // namespace kol::test
