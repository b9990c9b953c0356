/*
 * Checks the parameters of a capture and writes them into one line of shell commands to be run as
 * root, then wraps that line for pkexec. A filter gives its words through tokens(), and
 * rootScript() refuses the whole request if one check fails. The script and the application share
 * no channel but the file system: the stop file, the owner and mode of the folder, and the
 * existence of the application's process. Folders left by earlier runs are recognised by the same
 * owner and mode.
 */
#include "tools/capture/CaptureScript.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kol::CaptureScript {

// One list item per word: rootScript() quotes each word on its own, and tcpdump joins its
// arguments back into one expression.
QStringList Filter::tokens() const
{
    switch (kind) {
    case Kind::all: return {};
    case Kind::web:
        return {"tcp", "port", "80", "or", "tcp", "port", "443", "or", "udp", "port", "443"};
    case Kind::dns: return {"port", "53", "or", "port", "5353"};
    case Kind::ssh: return {"port", "22"};
    case Kind::ping: return {"icmp", "or", "icmp6"};
    case Kind::rdp: return {"port", "3389"};
    case Kind::machine: return {"host", machineName};
    case Kind::port: return {"port", QString::number(portNumber)};
    }
    return {};
}

bool Filter::isValid() const
{
    switch (kind) {
    case Kind::port: return portNumber >= 1 && portNumber <= 65535;
    case Kind::machine:
        // The empty text needs its own test because isSafeHost() accepts it; a leading "-" could
        // be taken for an option by tcpdump.
        return !machineName.isEmpty() && machineName.toUtf8().size() <= 253 && !machineName.startsWith(u'-') &&
               isSafeHost(machineName);
    default: return true;
    }
}

// Compares just the field the kind uses, so a leftover port number does not make two `web` filters
// differ.
bool Filter::operator==(const Filter& other) const
{
    if (kind != other.kind)
        return false;
    if (kind == Kind::machine)
        return machineName == other.machineName;
    if (kind == Kind::port)
        return portNumber == other.portNumber;
    return true;
}

namespace {

bool isAsciiAlnum(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool allScalars(const QString& text, const char* extra)
{
    for (char32_t c : text.toUcs4()) {
        if (isAsciiAlnum(c))
            continue;
        // The range test must come before strchr(), which narrows its argument to a char: U+012E
        // would pass as ".". Zero is refused separately because strchr() also finds the
        // terminator.
        if (c >= 128 || !std::strchr(extra, int(c)) || c == 0)
            return false;
    }
    return true;
}

} // namespace

bool isSafeHost(const QString& text)
{
    return allScalars(text, ".:_-");
}

bool isValidInterface(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z][a-z0-9._-]{0,14}$"));
    return name != QLatin1String("any") && pattern.match(name).hasMatch();
}

QString shellQuote(const QString& value)
{
    QString quoted = value;
    // Closes the quoted text, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(u'\'', QLatin1String("'\\''"));
    return u'\'' + quoted + u'\'';
}

std::optional<QString> rootScript(const QString& directory, const QString& interface, const Filter& filter,
                                  uint32_t userID, const QString& stopFile, int64_t ownerPID)
{
    if (!isValidInterface(interface) || !filter.isValid())
        return std::nullopt;
    // The extra characters leave out the dot, so a ".." cannot lead out of the expected folder.
    if (!directory.startsWith(folderPrefix) || !allScalars(directory, "/-_"))
        return std::nullopt;
    // The path must be absolute, since the script does not set its working directory.
    if (stopFile.contains(u'\'') || !stopFile.startsWith(u'/'))
        return std::nullopt;
    // Zero and negative numbers make kill address process groups, and process 1 lives as long as
    // the system, so the wait for the owner's end would mean nothing.
    if (ownerPID <= 1)
        return std::nullopt;

    const QString folder = shellQuote(directory);
    const QString capture = shellQuote(directory + u'/' + captureFileName);
    const QString log = shellQuote(directory + u'/' + logFileName);
    const QString stop = shellQuote(stopFile);
    const QString uid = QString::number(userID);
    // Signal 0 delivers nothing; the exit status tells whether the process exists.
    const QString owner = QStringLiteral("kill -0 %1 2>/dev/null").arg(ownerPID);
    QStringList words;
    for (const QString& token : filter.tokens())
        words.append(shellQuote(token));

    // The order matters. umask precedes mkdir so the folder starts closed, and mkdir fails on an
    // existing one. `-Z root` keeps tcpdump able to write there, and `-U` writes each packet out
    // at once for the application's polling. The script waits up to 5 s (50 × 0.1) for the capture
    // file before giving the files to the user. Mode 711 then lets the user open them by name
    // without listing the folder. Only after tcpdump has ended is the folder given back with mode
    // 700, the sign folderHandedBack() looks for.
    const QStringList commands = {
        QStringLiteral("umask 077"),
        QStringLiteral("mkdir %1 || exit 1").arg(folder),
        tcpdumpProgram + QStringLiteral(" -Z root -p -n -U -s %1 -c %2 -i ").arg(snapshotLength).arg(packetLimit) +
            interface + QStringLiteral(" -w ") + capture + u' ' + words.join(u' ') + QStringLiteral(" 2>") + log +
            QStringLiteral(" & P=$!"),
        QStringLiteral("i=0; while [ ! -e ") + capture +
            QStringLiteral(" ] && [ $i -lt 50 ] && kill -0 $P 2>/dev/null; do sleep 0.1; i=$((i+1)); done"),
        QStringLiteral("chown ") + uid + u' ' + capture + u' ' + log + QStringLiteral(" 2>/dev/null"),
        QStringLiteral("chmod 711 ") + folder,
        QStringLiteral("E=$(( $(date +%s) + %1 ))").arg(timeLimitSeconds),
        QStringLiteral("while kill -0 $P 2>/dev/null && ") + owner + QStringLiteral(" && [ ! -e ") + stop +
            QStringLiteral(" ] && [ $(date +%s) -lt $E ]; do sleep 0.3; done"),
        QStringLiteral("kill $P 2>/dev/null; wait $P 2>/dev/null"),
        // The application gone (a crash, a kill, a logout): nobody will read the packets, which
        // may hold passwords, and /var/tmp outlives a reboot.
        owner + QStringLiteral(" || { rm -rf ") + folder + QStringLiteral("; exit 0; }"),
        QStringLiteral("chown ") + uid + u' ' + log + QStringLiteral(" 2>/dev/null"),
        QStringLiteral("chown ") + uid + u' ' + folder + QStringLiteral("; chmod 700 ") + folder,
        // Handed back: the application reads the last bytes and removes the folder; should it end
        // first, the folder goes all the same.
        QStringLiteral("i=0; while [ -e ") + folder + QStringLiteral(" ] && ") + owner +
            QStringLiteral(" && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done"),
        owner + QStringLiteral(" || rm -rf ") + folder,
    };
    // Joined by ";", so an item must not end in "&", as "& ;" is a syntax error; hence "P=$!"
    // shares tcpdump's item.
    return commands.join(QStringLiteral("; "));
}

void removeLeftFolders(const QDateTime& before, const QString& prefix)
{
    // The default prefix splits into the parent "/var/tmp" and the start of the name
    // "kolvenmark-capture-".
    const QFileInfo pattern(prefix);
    const QDir parent(pattern.path());
    const QString start = pattern.fileName();
    const qint64 limit = before.toSecsSinceEpoch();
    for (const QString& name : parent.entryList({start + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString path = parent.filePath(name);
        // lstat() is used so that a symbolic link bearing such a name is not followed and fails
        // the directory test.
        struct stat st {};
        // Only a folder handed back to this user (0700, its own): one the script still holds as
        // root belongs to a capture that is running. Its hand-back (a change of owner and mode)
        // and its files are older than `before`: a capture starting now is left alone.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
            || (st.st_mode & 07777) != 0700 || st.st_ctim.tv_sec >= limit || st.st_mtim.tv_sec >= limit)
            continue;
        bool recent = false;
        // Files are checked one by one because writing to an existing file does not change the
        // times of its folder.
        for (const QString& file : QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
            struct stat inner {};
            if (::lstat(QFile::encodeName(path + u'/' + file).constData(), &inner) == 0 && inner.st_mtim.tv_sec >= limit)
                recent = true;
        }
        if (!recent)
            QDir(path).removeRecursively();
    }
}

QStringList pkexecArguments(const QString& script)
{
    // The brackets put the whole chain in one background job; without them "&" would cover just
    // its last command. The outer shell ends with status 0 once the job is started, so a command
    // failing inside the script does not show in pkexec's status.
    return {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            QStringLiteral("( ") + script + QStringLiteral(" ) </dev/null >/dev/null 2>&1 &")};
}

} // namespace kol::CaptureScript
