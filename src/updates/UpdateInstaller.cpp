#include "updates/UpdateInstaller.h"

#include "platform/ArchiveLibrary.h"
#include "platform/Continuation.h"

#include "crypto/Sha256.h"
#include "files/SFTPPath.h"
#include "files/NumberedName.h"
#include "platform/AppInfo.h"
#include "platform/Cancelled.h"
#include "platform/Quarantine.h"
#include "updates/FileDownload.h"
#include "updates/UpdateInstallError.h"
#include "updates/VersionNumber.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace kol {
namespace {

// A download, one cancelled or replaced that has yet to see its stop, and the look for an
// earlier copy run side by side; none waits for another.
QThreadPool& pool()
{
    static QThreadPool* threads = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(4);
        return created;
    }();
    return *threads;
}

QString tr(const char* source)
{
    return QCoreApplication::translate("UpdateInstaller", source);
}

// --- The archive's listing -------------------------------------------------------------------------

constexpr qint64 releaseFileLimit = 64 * 1024;

const ArchiveFunctions& archiveFunctions()
{
    const ArchiveFunctions* library = archiveLibrary();
    if (!library)
        throw UpdateInstallError::unpack(tr("la bibliothèque libarchive n'a pas pu être chargée"));
    return *library;
}

struct ArchiveReader {
    const ArchiveFunctions& a = archiveFunctions();
    archive* handle = a.archive_read_new();
    ArchiveReader()
    {
        // Zip and tar only, with the usual compressions done in-process (never an outside program).
        a.archive_read_support_format_zip(handle);
        a.archive_read_support_format_tar(handle);
        a.archive_read_support_format_gnutar(handle);
        a.archive_read_support_filter_gzip(handle);
        a.archive_read_support_filter_bzip2(handle);
        a.archive_read_support_filter_xz(handle);
        a.archive_read_support_filter_zstd(handle);
    }
    ~ArchiveReader() { a.archive_read_free(handle); }
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    [[noreturn]] void fail() const
    {
        const char* text = a.archive_error_string(handle);
        throw UpdateInstallError::unpack(text ? QString::fromUtf8(text).trimmed().left(200) : tr("archive illisible"));
    }
};

QString entryName(const ArchiveFunctions& a, archive_entry* entry)
{
    const char* utf8 = a.archive_entry_pathname_utf8(entry);
    QString name = utf8 ? QString::fromUtf8(utf8) : QString::fromLocal8Bit(a.archive_entry_pathname(entry));
    while (name.startsWith(QLatin1String("./")))
        name.remove(0, 2);
    return name;
}

void checkListing(ArchiveReader& reader, const QString& expectedVersion, const QString& expectedIdentifier)
{
    std::set<QString> tops;
    bool topLevelFile = false;
    std::optional<QByteArray> release;
    std::map<QString, mode_t> files;  // regular files under the top folder, by path
    const ArchiveFunctions& a = reader.a;
    archive_entry* entry = nullptr;
    for (;;) {
        const int result = a.archive_read_next_header(reader.handle, &entry);
        if (result == ARCHIVE_EOF)
            break;
        if (result != ARCHIVE_OK && result != ARCHIVE_WARN)
            reader.fail();
        QString name = entryName(a, entry);
        if (name.isEmpty() || name == QLatin1String("."))
            continue;
        const bool directory = a.archive_entry_filetype(entry) == AE_IFDIR || name.endsWith(QLatin1Char('/'));
        while (name.endsWith(QLatin1Char('/')))
            name.chop(1);
        const qsizetype slash = name.indexOf(QLatin1Char('/'));
        const QString top = slash < 0 ? name : name.left(slash);
        // Left by the macOS archiver beside the contents; not part of the release.
        if (top == QLatin1String("__MACOSX"))
            continue;
        tops.insert(top);
        if (slash < 0 && !directory)
            topLevelFile = true;
        if (slash < 0 || a.archive_entry_filetype(entry) != AE_IFREG)
            continue;
        files.emplace(name, a.archive_entry_mode(entry));
        if (name.mid(slash + 1) != QLatin1String(UpdateInstaller::releaseFileName) || release)
            continue;
        QByteArray data;
        char buffer[8192];
        for (;;) {
            const la_ssize_t n = a.archive_read_data(reader.handle, buffer, sizeof buffer);
            if (n < 0)
                reader.fail();
            if (n == 0)
                break;
            data.append(buffer, n);
            if (data.size() > releaseFileLimit)
                throw UpdateInstallError::wrongBundle(tr("kolvenmark-release.json illisible."));
        }
        release = data;
    }

    if (tops.size() != 1 || topLevelFile)
        throw UpdateInstallError::wrongBundle(tr("l'archive doit contenir exactement une application."));
    const QString top = *tops.begin();
    nlohmann::json facts;
    try {
        facts = release ? nlohmann::json::parse(release->cbegin(), release->cend()) : nlohmann::json();
    } catch (const nlohmann::json::exception&) {
    }
    if (!facts.is_object())
        throw UpdateInstallError::wrongBundle(tr("kolvenmark-release.json illisible."));
    auto text = [&facts](const char* key) -> std::optional<QString> {
        const auto it = facts.find(key);
        if (it == facts.end() || !it->is_string())
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    if (text("identifier") != expectedIdentifier)
        throw UpdateInstallError::wrongBundle(tr("ce n'est pas Kolvenmark."));
    // As written: "1.2" is not the "1.2.0" the feed announced.
    if (text("version") != expectedVersion)
        throw UpdateInstallError::wrongBundle(tr("la version de l'archive ne correspond pas à celle annoncée."));
    const auto executable = text("executable");
    const auto file = executable ? files.find(top + QLatin1Char('/') + *executable) : files.end();
    if (!executable || executable->isEmpty() || file == files.end() || (file->second & 0111) == 0)
        throw UpdateInstallError::wrongBundle(tr("exécutable introuvable."));
}

// --- Files -------------------------------------------------------------------------------------------

void removeQuietly(const QString& path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

void removeFolderQuietly(const QString& path)
{
    if (!path.isEmpty())
        QDir(path).removeRecursively();
}

// A copy that never replaces: for a destination on another file system.
void copyExclusive(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw FileError(errno, from);
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        const int code = errno;
        ::close(in);
        throw FileError(code, to);
    }
    std::vector<char> buffer(1 << 20);
    int failure = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failure = errno;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                failure = w < 0 ? errno : ENOSPC;
                break;
            }
            done += w;
        }
        if (failure)
            break;
    }
    if (!failure && ::fsync(out) != 0)
        failure = errno;
    if (::close(out) != 0 && !failure)
        failure = errno;
    ::close(in);
    if (failure) {
        ::unlink(target.constData());
        throw FileError(failure, to);
    }
}

// --- One install, off the GUI thread ----------------------------------------------------------------

struct Plan {
    UpdateRelease release;
    QUrl archiveURL;
    qint64 maximumSize = 0;
    FileDownload::Pace pace;
    QString staging;
    QString destination;
    QString identifier;
    std::shared_ptr<ServiceSession> session;
};

// Index 0: the path in Downloads; 1: the failure; 2: cancelled.
using Outcome = std::variant<QString, QString, std::monostate>;

bool sameArchive(const UpdateRelease& a, const UpdateRelease& b)
{
    return a.version == b.version && a.archiveURL == b.archiveURL
        && a.archiveSHA256.value_or(QString()).compare(b.archiveSHA256.value_or(QString()), Qt::CaseInsensitive) == 0;
}

} // namespace

UpdateInstaller::UpdateInstaller(Config config, QObject* parent) : QObject(parent), config_(std::move(config))
{
    if (!config_.session)
        config_.session = std::make_shared<ServiceSession>();
    if (config_.currentVersion.isEmpty())
        config_.currentVersion = AppInfo::version();
    if (config_.workFolder.isEmpty())
        config_.workFolder = FileDownload::defaultFolder();
    if (config_.destination.isEmpty())
        config_.destination = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

UpdateInstaller::~UpdateInstaller()
{
    // A download still under way ends at once; its files are removed by the pool thread.
    stop_.request_stop();
}

void UpdateInstaller::setPhase(Phase phase)
{
    if (phase_ == phase)
        return;
    phase_ = std::move(phase);
    Q_EMIT changed();
}

bool UpdateInstaller::isInstalling(const UpdateRelease& release) const
{
    return phase_.busy() && running_ && sameArchive(*running_, release);
}

void UpdateInstaller::cancel()
{
    if (!phase_.busy())
        return;
    stop_.request_stop();
    ++generation_;
    running_.reset();
    setPhase(Phase{});
}

QFuture<void> UpdateInstaller::install(const UpdateRelease& release)
{
    if (isInstalling(release))
        return runningFuture_;
    // Another release takes the place of the one under way.
    cancel();
    if (!release.isInstallable() || !release.archiveURL || !release.archiveSHA256) {
        setPhase(Phase::failed(UpdateInstallError::notInstallable(tr("cette version n'a pas d'archive de mise à jour.")).message()));
        return QtFuture::makeReadyFuture();
    }
    const auto offered = VersionNumber::parse(release.version);
    const auto running = VersionNumber::parse(config_.currentVersion);
    if (!offered || !running || !(*running < *offered)) {
        setPhase(Phase::failed(UpdateInstallError::notNewer().message()));
        return QtFuture::makeReadyFuture();
    }
    Plan plan;
    plan.release = release;
    plan.archiveURL = QUrl(*release.archiveURL, QUrl::StrictMode);
    plan.destination = config_.destination;
    plan.maximumSize = config_.maximumSize;
    plan.identifier = config_.identifier;
    plan.session = config_.session;
    plan.pace = config_.pace;
    try {
        QDir().mkpath(config_.workFolder);
        QFile::setPermissions(config_.workFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        plan.staging = makeStagingDirectory(config_.workFolder);
    } catch (const Error& error) {
        setPhase(Phase::failed(error.message()));
        return QtFuture::makeReadyFuture();
    }
    stop_ = std::stop_source();
    const quint64 generation = ++generation_;
    running_ = release;
    setPhase(Phase::downloading(0));

    // Progress comes from the network thread for every chunk; the GUI gets the latest fraction
    // once per turn of its loop, not one event per chunk.
    QPointer<UpdateInstaller> self(this);
    auto latest = std::make_shared<std::atomic<double>>(0.0);
    auto posted = std::make_shared<std::atomic<bool>>(false);
    auto progress = [self, latest, posted, generation](double fraction) {
        latest->store(fraction);
        if (posted->exchange(true))
            return;
        QMetaObject::invokeMethod(self, [self, latest, posted, generation] {
            posted->store(false);
            if (!self || self->generation_ != generation || self->phase_.kind != Phase::Kind::downloading)
                return;
            // A bar shows no finer step than a thousandth.
            const double fraction = latest->load();
            if (int(fraction * 1000) != int(self->phase_.fraction * 1000))
                self->setPhase(Phase::downloading(fraction));
        }, Qt::QueuedConnection);
    };
    auto announce = [self, generation](Phase phase) {
        QMetaObject::invokeMethod(self, [self, phase, generation] {
            if (self && self->generation_ == generation)
                self->setPhase(phase);
        }, Qt::QueuedConnection);
    };

    const std::stop_token stop = stop_.get_token();
    QFuture<Outcome> work = QtConcurrent::run(&pool(), [plan, progress, announce, stop]() -> Outcome {
               QString downloaded;
               try {
                   if (plan.archiveURL.scheme() != QLatin1String("https") || !isHttpsText(*plan.release.archiveURL))
                       throw UpdateInstallError::download(tr("adresse non sécurisée"));
                   FileDownload download(plan.maximumSize, progress, plan.staging);
                   download.setPace(plan.pace);
                   const FileDownload::Result result = download.run(plan.archiveURL, *plan.session, stop);
                   downloaded = result.path;
                   struct ::stat info {};
                   const bool sized = ::stat(QFile::encodeName(downloaded).constData(), &info) == 0;
                   const bool sizeValid = sized && info.st_size >= 1 && info.st_size <= plan.maximumSize;
                   if (result.status != 200 || !sizeValid)
                       throw UpdateInstallError::download(result.status == 200 ? tr("taille inattendue")
                                                                               : tr("réponse inattendue"));
                   announce(Phase{Phase::Kind::verifying, 0, {}});
                   if (sha256(downloaded).compare(*plan.release.archiveSHA256, Qt::CaseInsensitive) != 0)
                       throw UpdateInstallError::checksum();
                   Cancelled::check(stop);
                   checkArchive(downloaded, plan.release.version, plan.identifier);
                   Cancelled::check(stop);
                   announce(Phase{Phase::Kind::installing, 0, {}});
                   const QString placed = moveInto(downloaded, plan.destination, fileName(plan.archiveURL));
                   Quarantine::mark(placed, plan.archiveURL);
                   removeFolderQuietly(plan.staging);
                   return Outcome(std::in_place_index<0>, placed);
               } catch (const Cancelled&) {
                   removeQuietly(downloaded);
                   removeFolderQuietly(plan.staging);
                   return Outcome(std::in_place_index<2>);
               } catch (const Error& error) {
                   // Whatever failed, nothing of this download stays behind.
                   removeQuietly(downloaded);
                   removeFolderQuietly(plan.staging);
                   return Outcome(std::in_place_index<1>, error.message());
               } catch (const std::exception& error) {
                   removeQuietly(downloaded);
                   removeFolderQuietly(plan.staging);
                   return Outcome(std::in_place_index<1>, QString::fromUtf8(error.what()));
               }
           });
    runningFuture_ = continueOn(this, work, [this, generation](const Outcome& outcome) {
        // A download cancelled or replaced meanwhile has nothing more to say.
        if (generation != generation_)
            return;
        running_.reset();
        if (outcome.index() == 0)
            setPhase(Phase::ready(std::get<0>(outcome)));
        else if (outcome.index() == 1)
            setPhase(Phase::failed(std::get<1>(outcome)));
        else
            setPhase(Phase{});
    });
    return runningFuture_;
}

QFuture<std::optional<QString>> UpdateInstaller::downloadedCopy(const UpdateRelease& release) const
{
    if (!release.isInstallable())
        return QtFuture::makeReadyFuture(std::optional<QString>());
    const QString folder = config_.destination;
    const QString name = fileName(QUrl(*release.archiveURL, QUrl::StrictMode));
    const QString digest = *release.archiveSHA256;
    // Up to 400 MB read for each candidate: never on the GUI thread.
    return QtConcurrent::run(&pool(), [folder, name, digest]() -> std::optional<QString> {
        QStringList candidates;
        for (const QString& entry : QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot))
            if (isCopyName(entry, name))
                candidates << entry;
        // The plain name first, then the copies by their number.
        std::sort(candidates.begin(), candidates.end(), [&name](const QString& a, const QString& b) {
            if ((a == name) != (b == name))
                return a == name;
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        for (const QString& entry : candidates) {
            const QString path = folder + QLatin1Char('/') + entry;
            try {
                if (sha256(path).compare(digest, Qt::CaseInsensitive) == 0)
                    return path;
            } catch (const Error&) {
                // Unreadable: not a copy anyone could install.
            }
        }
        return std::nullopt;
    });
}

QString UpdateInstaller::makeStagingDirectory(const QString& parent)
{
    const QString path = parent + QStringLiteral("/kolvenmark-update-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray encoded = QFile::encodeName(path);
    if (::mkdir(encoded.constData(), 0700) != 0)
        throw FileError(errno, path);
    return path;
}

QString UpdateInstaller::sha256(const QString& path)
{
    Sha256 digest;
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileError(errno, path);
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            throw FileError(code, path);
        }
        if (n == 0)
            break;
        digest.add(QByteArrayView(buffer.data(), qsizetype(n)));
    }
    ::close(fd);
    return digest.hex();
}

void UpdateInstaller::checkArchive(const QString& path, const QString& expectedVersion, const QString& expectedIdentifier)
{
    ArchiveReader reader;
    if (reader.a.archive_read_open_filename(reader.handle, QFile::encodeName(path).constData(), 1 << 16) != ARCHIVE_OK)
        reader.fail();
    checkListing(reader, expectedVersion, expectedIdentifier);
}

void UpdateInstaller::checkArchive(const QByteArray& data, const QString& expectedVersion, const QString& expectedIdentifier)
{
    ArchiveReader reader;
    if (reader.a.archive_read_open_memory(reader.handle, data.constData(), size_t(data.size())) != ARCHIVE_OK)
        reader.fail();
    checkListing(reader, expectedVersion, expectedIdentifier);
}

QString UpdateInstaller::fileName(const QUrl& url)
{
    QString name = SFTPPath::localName(url.fileName(QUrl::FullyDecoded));
    // A name beginning with a dot would hide the file in the Downloads folder.
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    if (name.isEmpty() || name == QLatin1String("_"))
        name = QStringLiteral("kolvenmark-mise-a-jour");
    return name;
}

QString UpdateInstaller::moveInto(const QString& file, const QString& folder, const QString& name)
{
    if (!QDir().mkpath(folder))
        throw FileError(EACCES, folder);
    QSet<QString> taken;
    const QStringList present = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : present)
        taken.insert(entry);
    const QByteArray source = QFile::encodeName(file);
    for (int attempt = 0; attempt < 10'000; ++attempt) {
        const QString candidate = taken.contains(name) ? NumberedName::firstFree(name, taken) : name;
        const QString target = folder + QLatin1Char('/') + candidate;
        const QByteArray encoded = QFile::encodeName(target);
        // A hard link fails rather than replace; the source goes once the new name holds the file.
        if (::link(source.constData(), encoded.constData()) == 0) {
            ::unlink(source.constData());
            return target;
        }
        const int code = errno;
        if (code == EEXIST) {
            taken.insert(candidate);
            continue;
        }
        if (code != EXDEV && code != EPERM && code != EOPNOTSUPP && code != EMLINK)
            throw FileError(code, target);
        try {
            copyExclusive(file, target);
        } catch (const FileError& error) {
            if (error.code() == EEXIST) {
                taken.insert(candidate);
                continue;
            }
            throw;
        }
        ::unlink(source.constData());
        return target;
    }
    throw FileError(EEXIST, folder + QLatin1Char('/') + name);
}

bool UpdateInstaller::isCopyName(const QString& entry, const QString& name)
{
    if (entry == name)
        return true;
    static const QRegularExpression number(QStringLiteral(" \\([0-9]+\\)"));
    for (auto match = number.globalMatch(entry); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        if (QString(entry).remove(found.capturedStart(), found.capturedLength()) == name)
            return true;
    }
    return false;
}

QFuture<void> UpdateInstaller::removeStaleDownloads(const QDateTime& before, const QString& folder)
{
    const QString root = folder.isEmpty() ? FileDownload::defaultFolder() : folder;
    return QtConcurrent::run(&pool(), [root, before] {
        const QFileInfoList entries = QDir(root).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            const QString name = entry.fileName();
            const bool staging = name.startsWith(QLatin1String("kolvenmark-update-")) && entry.isDir() && !entry.isSymLink();
            const bool download = name.startsWith(QLatin1String(FileDownload::filePrefix)) && !entry.isDir();
            if ((!staging && !download) || entry.lastModified() >= before)
                continue;
            if (staging)
                QDir(entry.filePath()).removeRecursively();
            else
                QFile::remove(entry.filePath());
        }
    });
}

} // namespace kol
