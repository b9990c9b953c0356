#pragma once
// The application's end of the askpass socket of one password tunnel. ssh runs kolvenmark-askpass
// for each of its questions; the helper sends the question here and prints the reply for ssh.
//
// Wire protocol, one question per connection: the helper sends the prompt's UTF-8 bytes (at most
// 4096) and half-closes; the server replies "N" (no password) or "P" followed by the password's
// UTF-8 bytes, then closes. Only a process of the same user whose parent is the tunnel's ssh is
// answered, and only for questions the tunnel's policy lets through.
//
// The socket lives in a private folder "kol-ap-XXXXXXXX" (0700, checked after creation) of the
// runtime folder; its path is at most 103 bytes, the limit both ends keep.

#include "platform/SecretText.h"
#include "tunnels/TunnelAskPassPolicy.h"

#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/types.h>

namespace kol {

class Clock;

class TunnelAskPassServer : public std::enable_shared_from_this<TunnelAskPassServer> {
public:
    enum class Failure { directory, socket };
    struct StartFailure : std::runtime_error {
        explicit StartFailure(Failure f) : std::runtime_error("askpass server"), failure(f) {}
        Failure failure;
    };

    // Supplies the password; runs on a connection thread and may wait for the user without limit.
    // Nothing or an empty text: no password is given.
    using PasswordFunction = std::function<std::optional<SecretText>()>;

    struct Options {
        QString baseFolder;            // empty: the runtime folder
        int pidWaitTries = 20;         // waits for ssh's process id…
        int pidWaitMs = 100;           // …this long each
        int receiveTimeoutMs = 5000;   // a prompt that never ends is taken as received so far
        int pollMs = 200;              // the accept loop's check of the stop flag
        int cleanupDelayMs = 500;      // folder removed this long after stop()
        Clock* clock = nullptr;        // the shared clock when null
    };

    static constexpr int maxPrompt = 4096;
    static constexpr int maxSocketPath = 103;

    // Creates the folder and the socket and starts accepting; throws StartFailure.
    static std::shared_ptr<TunnelAskPassServer> start(std::shared_ptr<TunnelAskPassSession> session,
                                                      PasswordFunction password, Options options);
    static std::shared_ptr<TunnelAskPassServer> start(std::shared_ptr<TunnelAskPassSession> session,
                                                      PasswordFunction password)
    {
        return start(std::move(session), std::move(password), Options());
    }
    ~TunnelAskPassServer();

    QString directory() const { return directory_; }
    // The value of KOL_ASKPASS_SOCKET.
    QString socketPath() const { return directory_ + QStringLiteral("/s"); }
    const std::shared_ptr<TunnelAskPassSession>& session() const { return session_; }

    void setSSHPID(pid_t pid);
    // Stops accepting and removes the socket and its folder at once, both again a moment later.
    // Questions already being answered go on.
    void stop();

    // The parent process id read from /proc/<pid>/stat; nothing when it cannot be read.
    static std::optional<pid_t> parentOf(pid_t pid);

private:
    TunnelAskPassServer(std::shared_ptr<TunnelAskPassSession> session, PasswordFunction password, Options options);
    void listen();
    void acceptLoop(int listener);
    void handle(int connection);

    const std::shared_ptr<TunnelAskPassSession> session_;
    const PasswordFunction password_;
    const Options options_;
    QString directory_;
    std::mutex lock_;
    int listener_ = -1;
    pid_t sshPID_ = 0;
    bool stopped_ = false;
};

} // namespace kol
