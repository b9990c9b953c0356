#pragma once
// A child process in a pseudo-terminal. Started by the one child helper: an argv and an environment
// list, never a shell string. This object alone reaps the child, and signals it through its pidfd. Output arrives through onOutput in the order read; input
// is written in the order given. The end is reported once, with the raw wait status when this
// object reaped the child, or none when someone else did.

#include <QObject>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QSocketNotifier;

namespace kol {

struct LaunchSpec;

// What to start in the terminal: the launch spec's program, arguments, environment and folder.
struct TerminalLaunch {
    std::string program;                                 // absolute path
    std::vector<std::string> arguments;                  // argv[1...]
    std::optional<std::string> argv0;                    // argv[0]; the program path when unset
    std::optional<std::vector<std::string>> environment; // "NAME=value"; unset inherits ours
    std::string workingDirectory;                        // empty keeps ours

    // The launch spec's program, argv[0] name, arguments and whole environment.
    static TerminalLaunch fromSpec(const LaunchSpec& spec, const std::string& workingDirectory = {});
};

class PtyProcess : public QObject {
    Q_OBJECT
public:
    explicit PtyProcess(QObject* parent = nullptr);
    ~PtyProcess() override;

    // Starts the child; false with a French message in `error` when it could not be started.
    bool start(const TerminalLaunch& launch, int rows, int columns, QString* error = nullptr);
    int pid() const { return pid_; }
    bool running() const { return pid_ > 0 && !ended_; }
    int masterFd() const { return master_; }
    // Whether the terminal's line discipline reads whole lines (canonical mode, as a terminal is
    // left by a program that does not read single keys); none once there is no terminal.
    std::optional<bool> readsLines() const;

    void write(std::string_view bytes);
    void resize(int rows, int columns, int pixelWidth = 0, int pixelHeight = 0);
    static constexpr int defaultGraceMs = 2000;
    // Hangs up the child's session (SIGHUP), then kills it if it is still there after the grace period.
    void terminate(int graceMs = defaultGraceMs);
    // This object is the one that reaps the child. As waitpid with WNOHANG: 0 while it runs, the
    // process id with its raw wait status once ended, -1 when no status is known.
    int reap(int* rawStatus);

    std::function<void(std::string_view)> onOutput;
    // The child ended: its raw wait status, or none when it was reaped elsewhere.
    std::function<void(std::optional<int>)> onTerminated;

private:
    void readerLoop();
    void wake();
    void stopReader();
    void readAvailable();
    void readDirectly();
    void flushWrites();
    void childExited();
    void hangUp();
    void closeMaster();

    int pid_ = -1;
    int master_ = -1;
    int pidfd_ = -1;
    bool ended_ = false;
    bool reaped_ = false;
    bool hungUp_ = false;
    std::optional<int> status_;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    QSocketNotifier* exitNotifier_ = nullptr;
    std::string pending_;
    // Between the reader thread and the GUI thread.
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable space_;
    std::string queue_;
    size_t queueStart_ = 0; // bytes at the front of queue_ already handed to the GUI thread
    size_t queued() const { return queue_.size() - queueStart_; }
    bool readerEnded_ = false;
    bool stopReader_ = false;
    bool readerGone_ = false; // GUI thread: the reader's end was handled
    int wakeFd_ = -1;         // the reader tells the GUI thread that output is there
    int stopFd_ = -1;         // the GUI thread tells the reader to stop
};

} // namespace kol
