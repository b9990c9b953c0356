#pragma once
// One FTP control connection, logged in once and kept between the client's runs, driven through
// libcurl on the calling thread. A run is described by the same command line the curl program
// would be given (FTPClient::arguments): this connection carries it out in this process, so that
// a listing, a transfer or a command costs its own round trips and no process start nor login.
// What the run prints, its progress and its outcome come back as the program's would: the
// transfers' bytes or "-w" lines on standard output, "curl: (N) message" on standard error (and
// the dialogue for "-v", the password masked), and curl's exit status.
//
// A connection is used by one thread at a time; the client keeps a few idle ones.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stop_token>

namespace kol {

class FTPClientConnection {
public:
    using Output = std::function<void(const char* data, size_t size)>;
    using Progress = std::function<void(double fraction)>;

    struct Run {
        QStringList arguments; // as FTPClient::arguments makes them, URL(s) included
        QString username;      // "anonymous" for an anonymous login
        QString password;
        Output onStdout;
        Output onStderr;
        Progress progress; // the current transfer's fraction, for "-#" runs
    };

    enum class End { Exited, Cancelled };
    struct Outcome {
        End end = End::Exited;
        int status = 0; // curl's exit status when Exited
        // The server turned a new connection away at its greeting (421): it takes no more
        // connections from this address for now. The connection is closed.
        bool refused = false;
    };

    FTPClientConnection();
    ~FTPClientConnection();
    FTPClientConnection(const FTPClientConnection&) = delete;
    FTPClientConnection& operator=(const FTPClientConnection&) = delete;

    // Carries out `run`: its transfers one after the other, the first failure ending it. Ends
    // promptly with End::Cancelled when `stop` is triggered; the connection is then dropped.
    Outcome perform(const Run& run, std::stop_token stop);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace kol
