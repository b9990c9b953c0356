#include "updates/FileDownload.h"

#include "platform/Cancelled.h"
#include "platform/PlatformDirs.h"
#include "updates/UpdateInstallError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kol {
namespace {

QString missingFile()
{
    return QCoreApplication::translate("FileDownload", "fichier introuvable");
}

} // namespace

FileDownload::FileDownload(qint64 maximumSize, std::function<void(double)> progress, QString folder)
    : maximumSize_(maximumSize), progress_(std::move(progress)), folder_(std::move(folder))
{
}

QString FileDownload::defaultFolder()
{
    return PlatformDirs::caches() + QStringLiteral("/updates");
}

FileDownload::Result FileDownload::run(const QUrl& url, const ServiceSession& session, std::stop_token stop)
{
    Cancelled::check(stop);
    const QString folder = folder_.isEmpty() ? defaultFolder() : folder_;
    if (!QDir().mkpath(folder))
        throw UpdateInstallError::download(missingFile());
    // Private: the archive is not for other accounts to read or swap before it is checked.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const QString path = folder + QLatin1Char('/') + QLatin1String(filePrefix)
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw UpdateInstallError::download(FileError::describe(errno));

    FileDownload::Fetch fetch;
    fetch.url = url;
    fetch.fd = fd;
    fetch.maximumSize = maximumSize_;
    fetch.progress = progress_;
    fetch.session = &session.options();
    FileDownload::Fetched transfer;
    try {
        transfer = NetworkModule::require<Network>(moduleEntry).fetch(fetch, stop);
    } catch (const Error& error) {
        transfer.failure = error.message();
    }

    const bool closed = ::close(fd) == 0;
    if (transfer.cancelled || transfer.failure || !closed) {
        ::unlink(encoded.constData());
        if (transfer.cancelled)
            throw Cancelled();
        throw UpdateInstallError::download(transfer.failure.value_or(missingFile()));
    }
    return {path, transfer.status};
}

} // namespace kol
