#pragma once
// The raw output of a terminal, as read from the pseudo-terminal, appended to a file.

#include <QDateTime>
#include <QString>
#include <stdexcept>
#include <string_view>

namespace kol {

class TerminalLogError : public std::runtime_error {
public:
    explicit TerminalLogError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
    QString message() const { return message_; }

private:
    QString message_;
};

class TerminalOutputLog {
public:
    TerminalOutputLog() = default;
    ~TerminalOutputLog() { close(); }
    TerminalOutputLog(const TerminalOutputLog&) = delete;
    TerminalOutputLog& operator=(const TerminalOutputLog&) = delete;

    // "Kolvenmark_<name>_<UTC yyyyMMddTHHmmss>.log", the name reduced to letters, digits and - _ . @.
    static QString fileName(const QString& name, const QDateTime& start);

    // Creates the folder (0700, with its parents) and the file (0600, emptied); throws on failure.
    void open(const QString& path);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    // Write errors are ignored: the terminal keeps working.
    void append(std::string_view bytes);

private:
    int fd_ = -1;
};

} // namespace kol
