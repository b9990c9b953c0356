/*
 * Runs an ssh-agent on a given socket and drives it with the OpenSSH tools, each called through
 * run(). The constructor does not wait for the agent to listen, so ready() comes before adding or
 * removing keys.
 */
#include "peers/SshAgentPeer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <functional>
#include <unistd.h>

namespace kol::test {

SshAgentPeer::SshAgentPeer(const QString& socket) : socket_(socket)
{
    SpawnOptions options;
    options.program = "/usr/bin/ssh-agent";
    // With -D the agent does not fork into the background, so the pid kept here is the one the
    // destructor must end.
    options.arguments = {"-D", "-a", socket.toStdString()};
    options.mergeStderr = true;
    // Its output stays open: the agent announces itself there and would die writing to a closed pipe.
    child_ = spawnProcess(options);
}

SshAgentPeer::~SshAgentPeer()
{
    terminateProcess(child_.pid, 2000);
    ::close(child_.stdinFd);
    ::close(child_.stdoutFd);
}

ProcessResult SshAgentPeer::run(const std::string& program, std::vector<std::string> arguments, const QString& socket)
{
    ProcessRequest request;
    request.program = program;
    request.arguments = std::move(arguments);
    if (!socket.isEmpty()) {
        request.environment = currentEnvironment();
        request.environment->push_back("SSH_AUTH_SOCK=" + socket.toStdString());
    }
    request.mergeStderr = true;
    request.timeoutMs = 60000;
    return runProcess(request);
}

bool SshAgentPeer::ready() const
{
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        // ssh-add -l exits with 1 when the agent answers but holds no key, and with 2 when it
        // cannot be reached. An agent that already has a key exits with 0 and is not reported
        // ready.
        if (run("/usr/bin/ssh-add", {"-l"}, socket_).statusCode() == 1)
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return false;
}

bool SshAgentPeer::addNewKey(const QString& folder, const QString& name) const
{
    const std::string key = QDir(folder).filePath(name).toStdString();
    // The key is loaded only if ssh-keygen could write it; both files, the key and its .pub, stay
    // in the folder.
    return run("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", name.toStdString(), "-f", key}).succeeded()
           && run("/usr/bin/ssh-add", {key}, socket_).succeeded();
}

bool SshAgentPeer::removeAllKeys() const { return run("/usr/bin/ssh-add", {"-D"}, socket_).succeeded(); }

} // namespace kol::test
