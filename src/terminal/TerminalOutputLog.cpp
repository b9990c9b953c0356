/*
 * Writes terminal output to a newly created log file through a raw descriptor. A caller builds a
 * name, opens it and appends bytes until close; the descriptor is the one piece of state, and -1
 * means closed. Opening reports failure by exception, while appending stays silent.
 */
#include "terminal/TerminalOutputLog.h"

#include "model/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kol {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("TerminalOutputLog", text); }

// Names tried before giving up: two terminals logging under one title in one second need two.
constexpr int maxCandidates = 1000;

} // namespace

QString TerminalOutputLog::fileName(const QString& name, const QDateTime& start)
{
    QString clean;
    // Works on UTF-16 units, so a character outside the basic plane becomes two underscores.
    // Slashes are replaced too, which keeps the name from adding folders to a path.
    for (QChar c : name) {
        bool keep = c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.')
            || c == QLatin1Char('@');
        clean += keep ? c : QLatin1Char('_');
    }
    return QStringLiteral("Kolvenmark_") + clean + QLatin1Char('_')
        + start.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss")) + QStringLiteral(".log");
}

// For n = 2, a.log becomes a-2.log and a name without the suffix just gains -2.
QString TerminalOutputLog::candidate(const QString& path, int n)
{
    if (n <= 1)
        return path;
    const QString suffix = QStringLiteral(".log");
    const QString stem = path.endsWith(suffix) ? path.chopped(suffix.size()) : path;
    return stem + QLatin1Char('-') + QString::number(n) + (path.endsWith(suffix) ? suffix : QString());
}

QString TerminalOutputLog::open(const QString& path)
{
    // The previous log is closed first, so after a failed open the object is closed.
    close();
    const QString folder = QFileInfo(path).absolutePath();
    try {
        AppPaths::makeFolder(folder);
    } catch (const FileError& error) {
        throw TerminalLogError(tr("Impossible de créer le dossier %1 : %2").arg(error.path(), FileError::describe(error.code())));
    }
    for (int n = 1; n <= maxCandidates; ++n) {
        const QString name = candidate(path, n);
        const QByteArray native = QFile::encodeName(name);
        // O_EXCL makes the existence test and the creation one step, so two terminals trying the
        // same name cannot both get it; the loser sees EEXIST and tries the next number.
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            throw TerminalLogError(tr("Impossible d'ouvrir le fichier %1 : %2").arg(name, FileError::describe(errno)));
        ::fchmod(fd, 0600); // the umask may have taken bits away
        fd_ = fd;
        return name;
    }
    throw TerminalLogError(tr("Impossible d'ouvrir le fichier %1 : %2").arg(path, FileError::describe(EEXIST)));
}

void TerminalOutputLog::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void TerminalOutputLog::append(std::string_view bytes)
{
    if (fd_ < 0)
        return;
    // A write may take part of the bytes; the loop sends the rest and retries after a signal.
    // Another error drops what remains of this call but leaves the file open, so the next call
    // tries again.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes.remove_prefix(size_t(n));
    }
}

} // namespace kol
