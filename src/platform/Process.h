#pragma once
// The one way this application starts a child process: posix_spawn with an argv, never a shell.

#include <QMap>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kol {

struct ProcessRequest {
    std::string program;                                // absolute path of the executable
    std::vector<std::string> arguments;                 // argv[1...]
    std::optional<std::string> argv0;                   // argv[0]; the program path when unset
    std::optional<std::vector<std::string>> environment; // "NAME=value" entries; unset inherits ours
    std::string workingDirectory;                       // empty keeps ours
    std::string stdinData;                              // written to the child's input, then closed
    bool mergeStderr = false;                           // stderr goes into the same buffer as stdout
    int64_t stdoutCap = -1;                             // bytes kept at most; -1 keeps all
    int64_t stderrCap = -1;
    int timeoutMs = -1;                                 // -1: no time limit
    int killGraceMs = 2000;                             // between TERM and KILL on time-out or cancel
    bool newSession = false;                            // own session: no controlling terminal
    // Each chunk as it is read, on the thread that runs the child. A stream with an observer is
    // not kept in the result (nor counted against its cap).
    std::function<void(const char* data, size_t size)> onStdout;
    std::function<void(const char* data, size_t size)> onStderr;
};

struct ProcessResult {
    enum class End { Exited, Signaled, TimedOut, Cancelled, FailedToStart };
    End end = End::FailedToStart;
    int exitCode = -1;     // when Exited
    int signal = 0;        // when Signaled, TimedOut or Cancelled (the signal that ended it, if any)
    int startError = 0;    // errno when FailedToStart
    std::string out;
    std::string err;
    bool outTruncated = false;
    bool errTruncated = false;

    bool succeeded() const { return end == End::Exited && exitCode == 0; }
    // The shell's convention: the exit code, or 128 + the signal number.
    int statusCode() const;
};

// Runs to the end on the calling thread. Cancelling the token ends the child (TERM, then KILL).
ProcessResult runProcess(const ProcessRequest& request, std::stop_token stop = {});

// Runs on a background thread; `done` is called exactly once, on that thread.
void runProcessAsync(ProcessRequest request, std::function<void(ProcessResult)> done,
                     std::stop_token stop = {});

// A child with its pipes left open for a long-lived conversation (SFTP over ssh, for example).
struct SpawnedProcess {
    int pid = -1;
    int stdinFd = -1;   // write end of the child's input
    int stdoutFd = -1;  // read end of the child's output
    int stderrFd = -1;  // read end of the child's errors; -1 when merged
};

struct SpawnOptions {
    std::string program;
    std::vector<std::string> arguments;
    std::optional<std::string> argv0;
    std::optional<std::vector<std::string>> environment;
    std::string workingDirectory;
    bool mergeStderr = false;
    bool newProcessGroup = true;
    // A session of its own (setsid): the child has no controlling terminal, so nothing it starts
    // can open /dev/tty to ask the user a question. Implies its own process group.
    bool newSession = false;
    // Standard input and outputs on the null device instead of pipes, and no other descriptor of
    // ours: for the one child meant to outlive us (the update's replace step), with newSession.
    bool nullStdio = false;
};

// Starts the child; throws std::system_error when it cannot be started.
SpawnedProcess spawnProcess(const SpawnOptions& options);

// Waits for the child to end; -1 timeout waits for ever. Returns the shell-style status
// (code, or 128 + signal), or std::nullopt when it had not ended in time.
std::optional<int> waitProcess(int pid, int timeoutMs = -1);

// Sends TERM to the child (and its group), then KILL after the grace period, and reaps it.
int terminateProcess(int pid, int graceMs = 2000);

// The environment of this process as "NAME=value" entries.
std::vector<std::string> currentEnvironment();
// A map from name to value as "NAME=value" entries, the form a child process receives.
std::vector<std::string> environmentEntries(const QMap<QString, QString>& environment);
// The same as a map from name to value (entries without a name are left out).
QMap<QString, QString> currentEnvironmentMap();

} // namespace kol
