#pragma once
// Finds the folder a terminal's shell is in by reading the server's /proc through the browser's
// own SFTP connection. That connection rides the terminal's ssh connection, so on the server the
// SFTP server and the shell are children of one sshd process: the tracker finds that sshd from
// /proc/self/stat, picks the terminal's shell among its children, and reads its cwd link (or that
// of the program in the terminal's foreground).

#include "files/ProcReader.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

namespace kol {

// What the tracker takes from one /proc/<pid>/stat line.
struct ProcStat {
    int64_t pid = 0;
    QString command;
    int64_t parentPid = 0;
    int64_t processGroup = 0;
    int64_t session = 0;
    int64_t tty = 0;              // 0 without a controlling terminal
    int64_t foregroundGroup = -1; // -1 without one
    int64_t startTime = 0;        // clock ticks after boot

    bool operator==(const ProcStat&) const = default;

    // The name is what lies between the first " (" and the last ")"; at least 20 fields after it.
    static std::optional<ProcStat> parse(const std::optional<QString>& text);
};

// Which of the shells the application opened on one ssh connection is the terminal's.
struct ShellPosition {
    int rank = 0;  // in the order the shells were started
    int count = 0; // how many the application opened there
};

enum class ShellDirectoryStatus { found, notLinux, unknown };

struct ShellDirectoryResult {
    ShellDirectoryStatus status = ShellDirectoryStatus::unknown;
    std::optional<QString> directory; // found only
    bool atPrompt = false;
    std::optional<QString> detail;    // why there is no folder (French)

    bool operator==(const ShellDirectoryResult&) const = default;
};

class ShellDirectoryTracker {
public:
    using PositionSource = std::function<std::optional<ShellPosition>()>;

    // Errors of the reader (a closed connection…) are thrown and change nothing; every other
    // outcome is a result. Several reads may run at once.
    ShellDirectoryResult read(ProcReader& reader, const PositionSource& position, std::stop_token stop = {});

    // A link target usable as a folder: at most 4096 bytes, absolute, not a removed folder
    // (" (deleted)"); control characters (a line break) are part of the name.
    static std::optional<QString> clean(const std::optional<QString>& target);

    // How many child stat files are read from the children file, and from the /proc listing.
    static constexpr int maxChildren = 64;
    static constexpr int maxListed = 4096;
    static constexpr int batch = 32;

private:
    struct Search {
        std::optional<ProcStat> shell;
        std::optional<ShellDirectoryResult> result;
    };
    Search find(ProcReader& reader, const PositionSource& position, std::stop_token stop);

    std::mutex lock_; // over shell_ and notLinux_, never held across a read
    std::optional<ProcStat> shell_;
    bool notLinux_ = false;
};

} // namespace kol
