#pragma once
// The SSH key part of the credentials: for now the runner of OpenSSH's helper programs
// (ssh-keygen, ssh), shared by the key store and the known-hosts code.

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace kol {

struct ProgramOutput {
    int status = -1; // exit status; -1 when the program could not be started
    QString output;  // standard output and standard error interleaved, decoded as UTF-8

    bool operator==(const ProgramOutput&) const = default;
};

class SSHKeyStore {
public:
    // Output kept from one run at most: the programs run here print a few lines per key.
    static constexpr qint64 maxOutput = 16 << 20;

    // Runs `program` with exactly `arguments`, no shell, on the calling thread (never the GUI
    // thread). Standard output and standard error share one pipe. With `environment`, the child
    // gets exactly that environment, else it inherits ours. Standard input is `input` written as
    // UTF-8, or nothing at all. A program that cannot be started gives status -1 and the reason.
    static ProgramOutput run(const QString& program, const QStringList& arguments,
                             const std::optional<QMap<QString, QString>>& environment = std::nullopt,
                             const std::optional<QString>& input = std::nullopt);
};

} // namespace kol
