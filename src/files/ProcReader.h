#pragma once
// Reads the server's process table over a remote file connection, for finding the working
// directory of a terminal's shell. An absent result means the server refused that file; an
// exception means the connection itself is unusable.

#include <QString>
#include <QStringList>
#include <optional>
#include <stop_token>

namespace kol {

class ProcReader {
public:
    virtual ~ProcReader() = default;
    // A small text file (at most about 64 KiB is read).
    virtual std::optional<QString> procText(const QString& path, std::stop_token stop) = 0;
    // The target of a symbolic link.
    virtual std::optional<QString> procLink(const QString& path, std::stop_token stop) = 0;
    // The names in a directory, in listing order.
    virtual std::optional<QStringList> procNames(const QString& path, std::stop_token stop) = 0;
};

} // namespace kol
