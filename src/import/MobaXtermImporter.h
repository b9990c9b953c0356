#pragma once
// Bookmarks of a MobaXterm configuration (MobaXterm.ini or an exported .mxtsessions file, both
// INI text) turned into sessions and folders. No password is ever taken from the file.

#include "import/SessionImportResult.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kol::MobaXtermImporter {

// The session type of a bookmark's type number; none for the types without a counterpart here.
std::optional<SessionType> typeFor(qint64 number);

// The format's escape sequences (__PIPE__, __DIEZE__, …) replaced by their characters.
QString unescape(QString text);

// One bookmark value: "#"-separated groups of "%"-separated columns, both counted from 1.
struct Entry {
    QList<QStringList> groups;

    // None when the value has fewer than 3 groups.
    static std::optional<Entry> from(const QString& value);
    // Empty when the group or column does not exist.
    QString field(int group, int column) const;
    // The field as a decimal integer with an optional sign, spaces and tabs trimmed.
    std::optional<qint64> integer(int group, int column) const;
    // The session for the bookmark, or none when its type is not supported.
    std::optional<Session> session(const QString& name, const QString& folder, bool agentForwardingDefault,
                                   const QString& sshDirectory, QStringList& warnings) const;
    // "[login@]server[:port]" from three columns of group 3; empty without a server.
    QString gateway(int server, int port, int login) const;
};

// Reads and decodes the file (UTF-8, else Windows-1252, else UTF-8 with replacements) and parses
// it against the user's ~/.ssh. Throws FileError or Error when the file cannot be read.
SessionImportResult read(const QString& path, bool agentForwardingDefault, const QString& rootFolder);

// `sshDirectory` empty: ~/.ssh of the user's home folder.
SessionImportResult parse(const QString& text, bool agentForwardingDefault, const QString& rootFolder,
                          const QString& sshDirectory = {});

// The key file a foreign file names, looked up by its file name alone in the SSH directory:
// "~/.ssh/<name>" when a regular file of that name is there, otherwise empty text and one
// warning beginning with `session`, so that the session relies on the SSH agent.
QString privateKey(const QString& value, const QString& sshDirectory, const QString& session, QStringList& warnings);

// ~/.ssh of the user's home folder.
QString defaultSSHDirectory();

} // namespace kol::MobaXtermImporter
