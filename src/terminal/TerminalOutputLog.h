#pragma once
// The raw output of a terminal, as read from the pseudo-terminal, appended to a file.

#include "platform/Error.h"

#include <QDateTime>
#include <QString>
#include <string_view>

namespace kol {

class TerminalLogError : public Error {
public:
    explicit TerminalLogError(const QString& message) : Error(message) {}
};

class TerminalOutputLog {
public:
    TerminalOutputLog() = default;
    ~TerminalOutputLog() { close(); }
    TerminalOutputLog(const TerminalOutputLog&) = delete;
    TerminalOutputLog& operator=(const TerminalOutputLog&) = delete;

    // "Kolvenmark_<name>_<UTC yyyyMMddTHHmmss>.log", the name reduced to letters, digits and - _ . @.
    static QString fileName(const QString& name, const QDateTime& start);

    // Creates the folder (0700, with its parents) and a new file (0600) and returns its path. An
    // existing file is never opened, so never emptied: the name then gets "-2", "-3"… before
    // ".log". Throws TerminalLogError.
    QString open(const QString& path);
    // The n-th name tried for `path` (1: the path itself).
    static QString candidate(const QString& path, int n);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    // Write errors are ignored: the terminal keeps working.
    void append(std::string_view bytes);

private:
    int fd_ = -1;
};

} // namespace kol
