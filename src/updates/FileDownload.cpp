/*
 * Downloads a URL into a new file of a private folder and sorts the end of the transfer into a
 * Result, a worded error or a cancellation. run() creates the file itself, lends its descriptor to
 * the network module and blocks until the transfer returns. It then closes the file before judging
 * the outcome, and removes it unless everything succeeded. The helpers at the top word sizes and
 * durations for the limit messages.
 */
#include "updates/FileDownload.h"

#include "platform/Cancelled.h"
#include "platform/PlatformDirs.h"
#include "updates/UpdateInstallError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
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

QString tr(const char* source)
{
    return QCoreApplication::translate("FileDownload", source);
}

// "400 Mo", "1,5 Go", "100 Ko", "512 octets": decimal units, as the sizes are announced.
QString sizeText(qint64 bytes)
{
    const QLocale french(QLocale::French, QLocale::France);
    struct Unit {
        qint64 size;
        const char* name;
    };
    // Largest unit first, so the first that fits is used: 64'000 gives "64 Ko", 1'500 gives "1,5
    // Ko", and 999 matches none and is written in octets.
    for (const Unit unit : {Unit{1'000'000'000, "Go"}, Unit{1'000'000, "Mo"}, Unit{1'000, "Ko"}}) {
        if (bytes >= unit.size) {
            const double value = double(bytes) / double(unit.size);
            const bool whole = bytes % unit.size == 0;
            return french.toString(value, 'f', whole ? 0 : 1) + QLatin1Char(' ') + tr(unit.name);
        }
    }
    return QString::number(bytes) + tr(" octets");
}

QString durationText(qint64 ms)
{
    // Minutes are used only when they come out whole: 3'600'000 gives "60 min", 90'000 gives "90
    // s".
    if (ms >= 60'000 && ms % 60'000 == 0)
        return QString::number(ms / 60'000) + tr(" min");
    // Rounded up, so that 1 ms reads "1 s" and not "0 s".
    return QString::number((ms + 999) / 1000) + tr(" s");
}

} // namespace

QString FileDownload::limitReason(Fetched::Limit limit, qint64 maximumSize, const Pace& pace)
{
    switch (limit) {
    case Fetched::Limit::size:
        return tr("le fichier dépasse les ") + sizeText(maximumSize) + tr(" permis");
    case Fetched::Limit::deadline:
        return tr("il n'était pas fini au bout de ") + durationText(pace.deadlineMs);
    case Fetched::Limit::rate:
        return tr("moins de ") + sizeText(pace.minimumBytes) + tr(" reçus en ") + durationText(pace.windowMs)
            + tr(" : la connexion est trop lente");
    case Fetched::Limit::none:
        break;
    }
    return missingFile();
}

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
    // O_EXCL fails if the name exists, even as a symbolic link, so nothing already there is
    // written over. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw UpdateInstallError::download(FileError::describe(errno));

    FileDownload::Fetch fetch;
    fetch.url = url;
    fetch.fd = fd;
    fetch.maximumSize = maximumSize_;
    fetch.progress = progress_;
    // Borrowed, not copied: `session` has to live until fetch() returns, which the blocking call
    // ensures.
    fetch.session = &session.options();
    fetch.pace = pace_;
    FileDownload::Fetched transfer;
    try {
        transfer = NetworkModule::require<Network>(moduleEntry).fetch(fetch, stop);
    } catch (const Error& error) {
        // Recorded instead of rethrown, so that the descriptor is still closed and the file
        // removed below.
        transfer.failure = error.message();
    }

    // close() can report a write error that came late, so its result counts as much as the
    // transfer's own.
    const bool closed = ::close(fd) == 0;
    if (transfer.cancelled || transfer.limit != Fetched::Limit::none || transfer.failure || !closed) {
        ::unlink(encoded.constData());
        // The order picks the reason told: cancellation, then a limit passed, then the failure
        // text. When only close() failed there is no text, and the general one is used.
        if (transfer.cancelled)
            throw Cancelled();
        if (transfer.limit != Fetched::Limit::none)
            throw UpdateInstallError::download(limitReason(transfer.limit, maximumSize_, pace_));
        throw UpdateInstallError::download(transfer.failure.value_or(missingFile()));
    }
    return {path, transfer.status};
}

} // namespace kol
