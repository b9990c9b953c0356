#pragma once
// The one way this application starts a child process: an argv, never a shell. Every child gets
// only the descriptors it is given, and ends when the application ends, however it ends.

#include <QMap>
#include <QString>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kol {

// What startChild needs, all prepared before the child exists: between its creation and exec it
// only makes system calls.
struct ChildStart {
    const char* program = nullptr;     // absolute path of the executable
    char* const* argv = nullptr;       // null-terminated
    char* const* envp = nullptr;       // null-terminated
    const char* workingDirectory = nullptr; // null keeps ours
    // The descriptors that become the child's 0, 1 and 2 (-1 leaves that one closed); every other
    // descriptor of ours is closed in the child.
    int stdio[3] = {-1, -1, -1};
    // A terminal opened in the child as its controlling terminal and standard streams (in place
    // of stdio); the child then leads a session of its own.
    const char* terminal = nullptr;
    enum class Group { ours, own, session };
    Group group = Group::own;
    // Sent to the child when the application ends, even killed or crashed; 0 sends nothing.
    int deathSignal = SIGTERM;
    // Descriptors above 2 the child keeps under their own numbers, in ascending order (a pipe a
    // program is told to write to by number); every other one is still closed.
    const int* keep = nullptr;
    int keepCount = 0;
};

// Starts the child; its process id, or -1 with the reason in `error` (an errno value). Signal
// dispositions and mask in the child are those of a fresh process.
int startChild(const ChildStart& child, int* error);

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
    // Descriptors of ours the child keeps under the same numbers (above 2), close-on-exec or not
    // here: given to this child alone, never to one another thread starts meanwhile.
    std::vector<int> keepDescriptors;
};

// Starts the child; throws std::system_error when it cannot be started.
SpawnedProcess spawnProcess(const SpawnOptions& options);

// Waits for the child to end; -1 timeout waits for ever. Returns the shell-style status
// (code, or 128 + signal), or std::nullopt when it had not ended in time.
std::optional<int> waitProcess(int pid, int timeoutMs = -1);

// Sends TERM to the child (and its group), then KILL after the grace period, and reaps it.
int terminateProcess(int pid, int graceMs = 2000);

// When the process started, in clock ticks after boot: with its id, it names one process even
// once the id is reused. None when it does not exist or has ended (a zombie has).
std::optional<uint64_t> processStartTime(int pid);

// The children of each run are written down in a file of that run, so that a start after a run
// that ended without its quit (a crash, a kill) ends whatever outlived that run's parent-death
// signal: a child that ignores it, or one started while the signal could not yet be asked for.
namespace ChildRecord {
// From now on, each child started is written in this run's file in `folder`.
void keepIn(const QString& folder);
// Ends the children written down by runs that no longer exist, each checked against its start
// time so that a process that took a reused id is left alone, and removes their files. Returns
// how many were ended.
int endLeftovers(const QString& folder);
} // namespace ChildRecord

// A process other than this one that holds `path` (or what it names) open: its id and command
// name. Only the processes this account may look into are seen.
struct FileHolder {
    int pid = -1;
    QString name;
};
std::optional<FileHolder> holderOf(const QString& path);

// The environment of this process as "NAME=value" entries.
std::vector<std::string> currentEnvironment();
// A map from name to value as "NAME=value" entries, the form a child process receives.
std::vector<std::string> environmentEntries(const QMap<QString, QString>& environment);
// The same as a map from name to value (entries without a name are left out).
QMap<QString, QString> currentEnvironmentMap();

} // namespace kol
