#include "team/KeptTeamStorage.h"

#include "team/TeamCrypto.h"
#include "team/TeamFileCodec.h"
#include "team/TeamJournal.h"
#include "model/AppPaths.h"
#include "platform/Cancelled.h"
#include "relay/RelayTeamStorage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <system_error>

#include <sys/resource.h>
#include <unistd.h>

namespace kol {

const QString KeptTeamStorage::restoringMarker = QStringLiteral(".remise-en-place");
const QString KeptTeamStorage::restoredMarker = QStringLiteral(".restaure");
const QString KeptTeamStorage::heldList = QStringLiteral(".verifie");
const QString KeptTeamStorage::segmentsFolder = QStringLiteral(".journaux");
const QString KeptTeamStorage::writtenFolder = QStringLiteral(".ecrits");

namespace {

const QString teamSuffix = QStringLiteral(".kolteam");

// One lock per mirror folder for the whole process: kept copies of the same box made by
// concurrent operations then never interleave their changes of its files.
std::shared_ptr<std::mutex> folderLock(const QString& directory)
{
    static std::mutex registryLock;
    static QHash<QString, std::weak_ptr<std::mutex>> locks;
    const QString key = QDir::cleanPath(QFileInfo(directory).absoluteFilePath());
    std::lock_guard guard(registryLock);
    if (auto existing = locks.value(key).lock())
        return existing;
    // Forget the folders nobody holds any more, so the table does not grow with every box seen.
    for (auto it = locks.begin(); it != locks.end();)
        it = it->expired() ? locks.erase(it) : std::next(it);
    auto lock = std::make_shared<std::mutex>();
    locks.insert(key, lock);
    return lock;
}

// The copies go to the disk behind the reads and checks a user waits for: the thread writing
// them, and the flushing threads it starts, leave the processor to those first.
void yieldToForeground()
{
    const auto thread = id_t(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, thread, std::min(now + 10, 19));
}

std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return data;
}

} // namespace

KeptTeamStorage::KeptTeamStorage(std::shared_ptr<TeamStorage> inner, QString directory, CopyWriter writer)
    : inner_(std::move(inner)), directory_(std::move(directory)), lock_(folderLock(directory_)),
      writer_(writer ? std::move(writer)
                     : CopyWriter([](const QList<std::pair<QString, QByteArray>>& files) { AppPaths::writeMany(files, 0600); }))
{
}

std::shared_ptr<TeamStorage> KeptTeamStorage::wrap(std::shared_ptr<TeamStorage> storage, const QString& root)
{
    const auto relay = std::dynamic_pointer_cast<RelayTeamStorage>(storage);
    // The box id becomes a folder name: it has to be the 32 digits the relay address gives.
    if (!relay || !TeamFileCodec::isTeamFileName(relay->address().box + teamSuffix))
        return storage;
    return std::make_shared<KeptTeamStorage>(std::move(storage), root + QLatin1Char('/') + relay->address().box);
}

QString KeptTeamStorage::defaultRoot()
{
    return AppPaths::applicationData() + QStringLiteral("/team-copies");
}

std::optional<QString> KeptTeamStorage::mirrorFolder(const QString& root, QByteArrayView secret)
{
    try {
        // The folder is named like the box itself, so a kept copy is found again from the secret.
        const std::optional<TeamCrypto::RelayAddress> address = TeamCrypto::relayAddress(secret);
        if (!address)
            return std::nullopt;
        return root + QLatin1Char('/') + address->box;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool KeptTeamStorage::takeRestoredMark(const QString& root, QByteArrayView secret)
{
    const std::optional<QString> folder = mirrorFolder(root, secret);
    if (!folder)
        return false;
    const QString mark = *folder + QLatin1Char('/') + restoredMarker;
    if (!QFileInfo::exists(mark))
        return false;
    QFile::remove(mark);
    return true;
}

bool KeptTeamStorage::isGenuine(const QByteArray& data, const QString& name)
{
    if (!TeamFileCodec::isTeamFileName(name))
        return false;
    TeamParsedFile file;
    try {
        file = TeamFileCodec::parse(data);
    } catch (const TeamFileError&) {
        return false;
    }
    if (file.kind != quint8(TeamFileKind::journal))
        return name == TeamFileCodec::contentName(data);
    // A journal segment keeps its name across rewrites: folder, author and segment number name it.
    const std::optional<TeamJournal::SegmentHeader> segment = TeamJournal::parseSegmentExtension(file.ext);
    return segment && name == TeamFileCodec::journalName(file.folderID, file.author, segment->segment);
}

QStringList KeptTeamStorage::keptNames() const
{
    QStringList names = QDir(directory_).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.removeIf([](const QString& name) { return !TeamFileCodec::isTeamFileName(name); });
    std::sort(names.begin(), names.end());
    return names;
}

QList<SyncRemoteFile> KeptTeamStorage::listFiles(std::stop_token stop)
{
    settle();
    const QList<SyncRemoteFile> remote = inner_->listFiles(stop);
    const QStringList kept = keptNames();
    const bool resuming = hasMarker(restoringMarker);
    if (remote.isEmpty() || resuming) {
        if (!kept.isEmpty()) {
            writeMarker(restoringMarker);
            writeMarker(restoredMarker);
            upload(kept, remote, stop);  // a failure leaves the restoring mark for the next listing
            removeMarker(restoringMarker);
            return inner_->listFiles(stop);
        }
        // Nothing is left to put back: an unfinished restoration is over, so that a later listing
        // does not take files other members deleted since for files to restore.
        if (resuming)
            removeMarker(restoringMarker);
        if (remote.isEmpty())
            return remote;
    }
    QSet<QString> listed;
    for (const SyncRemoteFile& file : remote)
        listed.insert(file.name);
    const QStringList held = heldNames();
    for (const QString& name : kept) {
        if (listed.contains(name) || held.contains(name))
            continue;
        std::lock_guard guard(*lock_);
        drop(name);
    }
    return remote;
}

QStringList KeptTeamStorage::putBack(std::stop_token stop)
{
    // Copies of the last reads may still be on their way to the disk.
    settle();
    QStringList sent = upload(keptNames(), inner_->listFiles(stop), stop);
    for (const QString& name : shortened()) {
        const std::optional<QByteArray> verified = verifiedSegment(name);
        if (!verified || sent.contains(name))
            continue;
        Cancelled::check(stop);
        inner_->write(*verified, name, stop);
        sent.append(name);
        std::lock_guard guard(*lock_);
        keep(*verified, name);
    }
    {
        std::lock_guard guard(shortenedLock_);
        shortened_.clear();
    }
    std::sort(sent.begin(), sent.end());
    return sent;
}

QStringList KeptTeamStorage::shortened() const
{
    std::lock_guard guard(shortenedLock_);
    QStringList names = shortened_;
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::optional<quint32> KeptTeamStorage::entryCount(const QByteArray& data)
{
    // The kind is the seventh byte of the header (after the magic, the format version and the
    // suite): other kinds are not parsed a second time.
    if (data.size() < 7 || quint8(data[6]) != quint8(TeamFileKind::journal))
        return std::nullopt;
    try {
        const TeamParsedFile file = TeamFileCodec::parse(data);
        if (file.kind != quint8(TeamFileKind::journal))
            return std::nullopt;
        if (const std::optional<TeamJournal::SegmentHeader> header = TeamJournal::parseSegmentExtension(file.ext))
            return header->count;
    } catch (const TeamFileError&) {
    }
    return std::nullopt;
}

std::optional<QByteArray> KeptTeamStorage::verifiedSegment(const QString& name) const
{
    if (!TeamFileCodec::isTeamFileName(name))
        return std::nullopt;
    return readFile(directory_ + QLatin1Char('/') + segmentsFolder + QLatin1Char('/') + name);
}

void KeptTeamStorage::holdSegments(const QList<std::pair<QString, QByteArray>>& segments)
{
    afterCopies([this, segments] {
        std::lock_guard guard(*lock_);
        for (const auto& [name, data] : segments)
            if (entryCount(data) && isGenuine(data, name))
                keepSegment(name, data);
    });
}

// Called with the lock held; the name has passed the relay-name rule.
void KeptTeamStorage::keepSegment(const QString& name, const QByteArray& data)
{
    const std::optional<quint32> count = entryCount(data);
    if (!count)
        return;
    const std::optional<QByteArray> verified = verifiedSegment(name);
    if (verified && (*verified == data || entryCount(*verified).value_or(0) > *count))
        return;
    const QString folder = directory_ + QLatin1Char('/') + segmentsFolder;
    try {
        if (!QFileInfo::exists(folder))
            AppPaths::makeFolder(folder);
        AppPaths::write(data, folder + QLatin1Char('/') + name, 0600);
    } catch (const Error&) {
    }
}

QStringList KeptTeamStorage::upload(const QStringList& kept, const QList<SyncRemoteFile>& present, std::stop_token stop)
{
    QSet<QString> listed;
    for (const SyncRemoteFile& file : present)
        listed.insert(file.name);
    QStringList sent;
    for (const QString& name : kept) {
        if (listed.contains(name))
            continue;
        std::optional<QByteArray> data = readFile(directory_ + QLatin1Char('/') + name);
        if (!data)
            continue;
        // A segment goes back as the longest verified here, whatever the copy beside it holds.
        if (const std::optional<QByteArray> verified = verifiedSegment(name);
            verified && entryCount(*verified).value_or(0) >= entryCount(*data).value_or(0))
            data = verified;
        Cancelled::check(stop);
        inner_->write(*data, name, stop);
        sent.append(name);
    }
    return sent;
}

void KeptTeamStorage::hold(const QStringList& names)
{
    QStringList held;
    for (const QString& name : names)
        if (TeamFileCodec::isTeamFileName(name))
            held.append(name);
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    afterCopies([this, held] {
        std::lock_guard guard(*lock_);
        if (storedHeldNames() == held)
            return;
        if (!QFileInfo::exists(directory_)) {
            try {
                AppPaths::makeFolder(directory_);
            } catch (const Error&) {
            }
        }
        try {
            AppPaths::write(held.join(QLatin1Char('\n')).toLatin1(), directory_ + QLatin1Char('/') + heldList, 0600);
            // The files written since are in the list now, or no longer in the box.
            QDir(directory_ + QLatin1Char('/') + writtenFolder).removeRecursively();
        } catch (const Error&) {
        }
    });
}

QStringList KeptTeamStorage::heldNames() const
{
    settle();
    return storedHeldNames();
}

QStringList KeptTeamStorage::storedHeldNames() const
{
    const std::optional<QByteArray> data = readFile(directory_ + QLatin1Char('/') + heldList);
    QStringList names = data ? QString::fromLatin1(*data).split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
    names += QDir(directory_ + QLatin1Char('/') + writtenFolder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.removeIf([](const QString& name) { return !TeamFileCodec::isTeamFileName(name); });
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

QList<std::pair<QString, QByteArray>> KeptTeamStorage::heldFiles()
{
    settle();
    QList<std::pair<QString, QByteArray>> files;
    for (const QString& name : heldNames()) {
        // The copy of a segment may be a longer one read since, which nobody verified.
        std::optional<QByteArray> data = verifiedSegment(name);
        if (!data)
            data = readFile(directory_ + QLatin1Char('/') + name);
        if (data && isGenuine(*data, name))
            files.append({name, *data});
    }
    return files;
}

QByteArray KeptTeamStorage::read(const QString& name, std::stop_token stop)
{
    QByteArray data = inner_->read(name, stop);
    if (!isGenuine(data, name))
        return data;
    // An older state of a segment put back under its own name would erase the entries after it for
    // every member: the verified one is answered instead, and put back.
    if (const std::optional<quint32> count = entryCount(data)) {
        // Segments held a moment ago may still be on their way to the disk; within a batch of
        // reads, nothing is held.
        bool batching = false;
        {
            std::lock_guard held(heldLock_);
            batching = batching_ > 0;
        }
        if (!batching)
            settle();
        if (std::optional<QByteArray> verified = verifiedSegment(name);
            verified && entryCount(*verified).value_or(0) > *count) {
            std::lock_guard guard(shortenedLock_);
            shortened_.append(name);
            return *verified;
        }
    }
    {
        std::lock_guard held(heldLock_);
        if (batching_ > 0) {
            // Kept once the reads end: writing copies while they go on would take processor time
            // from the reads and checks the user waits for.
            held_.append({name, data});
            return data;
        }
    }
    settle();
    std::lock_guard guard(*lock_);
    keep(data, name);
    return data;
}

void KeptTeamStorage::beginReads()
{
    std::lock_guard held(heldLock_);
    if (batching_++ == 0)
        settle();
}

void KeptTeamStorage::endReads()
{
    QList<std::pair<QString, QByteArray>> batch;
    {
        std::lock_guard held(heldLock_);
        if (--batching_ > 0)
            return;
        batch.swap(held_);
    }
    if (!batch.isEmpty())
        keepInBackground(std::move(batch));
}

void KeptTeamStorage::keepInBackground(QList<std::pair<QString, QByteArray>> files)
{
    // The copies are written while the caller goes on (verifying what it read); every later call on
    // this object that is not one of those reads waits for them first, so its changes of the mirror
    // keep their order.
    auto keepAll = [this, files = std::move(files)]() mutable {
        std::lock_guard guard(*lock_);
        if (!QFileInfo::exists(directory_)) {
            try {
                AppPaths::makeFolder(directory_);
            } catch (const Error&) {
            }
        }
        QList<std::pair<QString, QByteArray>> changed;
        for (auto& [name, data] : files) {
            const QString path = directory_ + QLatin1Char('/') + name;
            if (QFileInfo(path).size() != data.size() || readFile(path) != data)
                changed.append({path, std::move(data)});
        }
        writer_(changed);
    };
    std::lock_guard guard(keepingLock_);
    try {
        keeping_.push_back(std::async(std::launch::async, [keepAll]() mutable {
            yieldToForeground();
            keepAll();
        }));
    } catch (const std::system_error&) {
        keepAll();
    }
}

void KeptTeamStorage::settle() const
{
    std::lock_guard guard(keepingLock_);
    for (std::future<void>& keeping : keeping_)
        keeping.get();
    keeping_.clear();
}

void KeptTeamStorage::afterCopies(std::function<void()> work)
{
    std::lock_guard guard(keepingLock_);
    auto earlier = std::make_shared<std::vector<std::future<void>>>(std::move(keeping_));
    keeping_.clear();
    const auto task = [earlier, work = std::move(work)] {
        for (std::future<void>& keeping : *earlier)
            keeping.get();
        work();
    };
    try {
        keeping_.push_back(std::async(std::launch::async, task));
    } catch (const std::system_error&) {
        task();
    }
}

KeptTeamStorage::~KeptTeamStorage() { settle(); }

void KeptTeamStorage::write(const QByteArray& data, const QString& name, std::stop_token stop)
{
    settle();
    inner_->write(data, name, stop);
    if (TeamFileCodec::isTeamFileName(name)) {
        std::lock_guard guard(*lock_);
        keep(data, name);
        // What this computer wrote and the relay took is as verified as anything read here: held
        // at once, so that a member deleting it before the next read cannot take it back. An empty
        // file of its name marks it until the next verified read writes the held list anew.
        const QString written = directory_ + QLatin1Char('/') + writtenFolder;
        if (QFileInfo::exists(written) || QDir().mkdir(written, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                     | QFileDevice::ExeOwner)) {
            QFile mark(written + QLatin1Char('/') + name);
            if (mark.open(QIODevice::WriteOnly))
                mark.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
    }
}

void KeptTeamStorage::remove(const QString& name, std::stop_token stop)
{
    settle();
    inner_->remove(name, stop);
    if (TeamFileCodec::isTeamFileName(name)) {
        std::lock_guard guard(*lock_);
        const QString written = directory_ + QLatin1Char('/') + writtenFolder;
        QFile::remove(written + QLatin1Char('/') + name);
        QDir().rmdir(written);
        drop(name);
    }
}

void KeptTeamStorage::maintain(std::stop_token stop)
{
    // The renewals go to the relay alone and change nothing of the mirror: the copies still on
    // their way to the disk are not waited for.
    inner_->maintain(stop);
}

// Called with the lock held; the name has passed the relay-name rule.
void KeptTeamStorage::keep(const QByteArray& data, const QString& name)
{
    if (!QFileInfo::exists(directory_)) {
        try {
            AppPaths::makeFolder(directory_);
        } catch (const Error&) {
        }
    }
    const QString path = directory_ + QLatin1Char('/') + name;
    if (QFileInfo(path).size() == data.size() && readFile(path) == data)
        return;
    try {
        AppPaths::write(data, path, 0600);
    } catch (const Error&) {
    }
}

// Called with the lock held; the name has passed the relay-name rule.
void KeptTeamStorage::drop(const QString& name)
{
    QFile::remove(directory_ + QLatin1Char('/') + name);
    // Only an empty folder goes: a marker, or anything else, keeps it.
    QDir().rmdir(directory_);
}

void KeptTeamStorage::writeMarker(const QString& marker) const
{
    try {
        AppPaths::write(QByteArray(), directory_ + QLatin1Char('/') + marker);
    } catch (const Error&) {
    }
}

void KeptTeamStorage::removeMarker(const QString& marker) const
{
    QFile::remove(directory_ + QLatin1Char('/') + marker);
}

bool KeptTeamStorage::hasMarker(const QString& marker) const
{
    return QFileInfo::exists(directory_ + QLatin1Char('/') + marker);
}

} // namespace kol
