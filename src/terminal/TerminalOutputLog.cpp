#include "terminal/TerminalOutputLog.h"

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

bool makeFolder(const QString& path)
{
    QFileInfo info(path);
    if (info.isDir())
        return true;
    if (info.exists())
        return false;
    const QString parent = info.absolutePath();
    if (parent != path && !makeFolder(parent))
        return false;
    const QByteArray native = QFile::encodeName(path);
    return ::mkdir(native.constData(), 0700) == 0 || errno == EEXIST;
}

} // namespace

QString TerminalOutputLog::fileName(const QString& name, const QDateTime& start)
{
    QString clean;
    for (QChar c : name) {
        bool keep = c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.')
            || c == QLatin1Char('@');
        clean += keep ? c : QLatin1Char('_');
    }
    return QStringLiteral("Kolvenmark_") + clean + QLatin1Char('_')
        + start.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss")) + QStringLiteral(".log");
}

void TerminalOutputLog::open(const QString& path)
{
    close();
    const QString folder = QFileInfo(path).absolutePath();
    if (!makeFolder(folder))
        throw TerminalLogError(tr("Impossible de créer le dossier %1 : %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    const QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        throw TerminalLogError(tr("Impossible d'ouvrir le fichier %1 : %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    ::fchmod(fd, 0600);
    fd_ = fd;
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
