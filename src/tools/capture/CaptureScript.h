#pragma once
// The administrator side of a live capture, as text only. The application never runs anything as
// root itself: it builds a checked shell script that starts tcpdump as root, hands the files to
// the user, waits for a stop file, a time limit or the application's end, then stops tcpdump; and
// it runs that script through pkexec, which asks for the administrator password. Every value put
// into the script is a fixed text, a number or a value that passed a strict check, and is quoted
// for the shell as well; a request failing any check gives no script at all. The folder goes
// however the capture ends, and a start removes those a dead run left.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <variant>

namespace kol::CaptureScript {

// The capture filters the capture window offers.
struct Filter {
    enum class Kind { all, web, dns, ssh, ping, rdp, machine, port };
    Kind kind = Kind::all;
    QString machineName; // machine: a host name or address
    int portNumber = 0;  // port

    static Filter of(Kind kind) { return Filter{kind, {}, 0}; }
    static Filter machine(const QString& name) { return Filter{Kind::machine, name, 0}; }
    static Filter port(int number) { return Filter{Kind::port, {}, number}; }

    // The words of the tcpdump filter expression; none for `all`.
    QStringList tokens() const;
    bool isValid() const;
    bool operator==(const Filter& other) const;
};

// Every character is an ASCII letter or digit or one of ". : _ -". The empty text passes.
bool isSafeHost(const QString& text);
// A lower-case letter then up to 14 of a-z, 0-9, ".", "_", "-"; never "any", whose captures
// carry a link layer the reader does not decode.
bool isValidInterface(const QString& name);

inline constexpr int snapshotLength = 600;
inline constexpr int packetLimit = 100000;
inline constexpr int timeLimitSeconds = 600;
inline const QString folderPrefix = QStringLiteral("/var/tmp/kolvenmark-capture-");
inline const QString captureFileName = QStringLiteral("capture.pcap");
inline const QString logFileName = QStringLiteral("tcpdump.log");
inline const QString pkexecProgram = QStringLiteral("/usr/bin/pkexec");
inline const QString tcpdumpProgram = QStringLiteral("/usr/bin/tcpdump");

// The value between single quotes, each inner single quote written '\''.
QString shellQuote(const QString& value);

// The root shell script, or nothing when a check fails. `ownerPID` is the application's process:
// the script's wait also ends when it is gone, so no root tcpdump outlives the application.
std::optional<QString> rootScript(const QString& directory, const QString& interface, const Filter& filter,
                                  uint32_t userID, const QString& stopFile, int64_t ownerPID);

// Removes the capture folders an earlier run left behind: those under `prefix` handed back to this
// user (its own, mode 0700) and last changed before `before` (a minute before this run started).
// One still held by the root script is a capture that is running.
void removeLeftFolders(const QDateTime& before, const QString& prefix = folderPrefix);

// The arguments of pkexec: the script runs in a detached background job with its output
// discarded, so pkexec returns as soon as the administrator has authorised it (or at once when
// the password prompt is cancelled). The script is one argument: no shell sees it before root's.
QStringList pkexecArguments(const QString& script);

} // namespace kol::CaptureScript
