// The recursive transfers of every remote file client, written once on top of its single-file
// operations: upload of local trees, download and delete of remote ones.
#include "files/RemoteFileClient.h"
#include "files/NumberedName.h"
#include "files/SFTPPath.h"
#include "files/TransferQueue.h"
#include "files/TreeRun.h"
#include "files/UploadPlan.h"
#include "platform/Cancelled.h"
#include "platform/Error.h"
#include "platform/Quarantine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <filesystem>
#include <limits>
#include <memory>

namespace kol {

namespace {

// Downloaded as a folder: a directory, or a link whose target is one.
bool isDownloadFolder(const SFTPEntry& entry)
{
    return entry.attributes.isDirectory() || (entry.attributes.isSymlink() && entry.linkTargetIsDirectory);
}

// The files of one listing (everything that is not downloaded as a folder) and their bytes.
void announceFiles(const std::vector<SFTPEntry>& entries, TransferObserver* observer)
{
    if (!observer || entries.empty())
        return;
    int64_t count = 0;
    uint64_t bytes = 0;
    for (const SFTPEntry& entry : entries) {
        if (isDownloadFolder(entry))
            continue;
        ++count;
        const uint64_t size = entry.attributes.size.value_or(0);
        bytes = bytes > std::numeric_limits<uint64_t>::max() - size ? std::numeric_limits<uint64_t>::max() : bytes + size;
    }
    if (count >= 1)
        observer->filesPlanned(count, bytes);
}

void makeLocalFolder(const QString& path)
{
    std::error_code error;
    const std::filesystem::path native(QFile::encodeName(path).toStdString());
    std::filesystem::create_directories(native, error);
    if (error)
        throw FileError(error.value(), path);
    if (!std::filesystem::is_directory(native, error))
        throw FileError(ENOTDIR, path);
}

// The children of a local folder (hidden ones included), in plain code point order of their
// canonically composed names.
QStringList localChildren(const QString& folder)
{
    std::error_code error;
    const std::filesystem::path native(QFile::encodeName(folder).toStdString());
    const std::filesystem::path real = std::filesystem::canonical(native, error);
    if (error)
        throw FileError(error.value(), folder);
    std::vector<std::pair<std::u32string, QString>> children;
    std::filesystem::directory_iterator it(real, error);
    if (error)
        throw FileError(error.value(), folder);
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            throw FileError(error.value(), folder);
        const QString name = QFile::decodeName(QByteArray::fromStdString(it->path().filename().string()));
        children.emplace_back(name.normalized(QString::NormalizationForm_C).toStdU32String(),
                              folder + QLatin1Char('/') + name);
    }
    if (error)
        throw FileError(error.value(), folder);
    std::stable_sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList out;
    for (auto& [key, path] : children)
        out << path;
    return out;
}

// Where the entries of one remote folder go in the local folder `into`: shortened names that
// would meet another entry's or a file already there are numbered; a name taken by a local file
// is put to `onConflict` (folders onto folders merge).
QStringList localPaths(const std::vector<SFTPEntry>& entries, const QString& into,
                       const RemoteFileClient::ConflictResolver& onConflict, std::stop_token stop)
{
    QStringList names;
    for (const SFTPEntry& entry : entries)
        names << entry.name;
    const QStringList listed = QDir(into).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const QSet<QString> there(listed.begin(), listed.end());
    QStringList locals = SFTPPath::localNames(names, there);
    if (onConflict) {
        QSet<QString> taken = there;
        for (const QString& local : locals)
            taken.insert(local);
        for (size_t i = 0; i < entries.size(); ++i) {
            QString& local = locals[qsizetype(i)];
            if (!there.contains(local))
                continue;
            const QFileInfo existing(into + QLatin1Char('/') + local);
            const bool localIsDirectory = existing.isDir();
            const bool remoteIsDirectory = isDownloadFolder(entries[i]);
            if (localIsDirectory && remoteIsDirectory)
                continue;
            const UploadConflictChoice choice =
                onConflict(UploadConflict{local, into, localIsDirectory, remoteIsDirectory, true}, stop);
            Cancelled::check(stop);
            if (choice == UploadConflictChoice::cancel)
                throw Cancelled();
            if (choice == UploadConflictChoice::replace && !localIsDirectory && !remoteIsDirectory)
                continue;
            // Keep both; also a replace where a folder is involved (a folder never replaces a file
            // and is never replaced).
            local = NumberedName::firstFree(local, taken);
            taken.insert(local);
        }
    }
    QStringList paths;
    for (const QString& local : locals)
        paths << into + QLatin1Char('/') + local;
    return paths;
}

} // namespace

void RemoteFileClient::uploadItems(const QStringList& items, const QString& into, const ConflictResolver& onConflict,
                                   const ByteIncrements& progress, TransferObserver* observer, std::stop_token stop)
{
    if (items.isEmpty())
        return;
    TreeRun run(parallelTransfers(), stop);
    UploadPlan plan(*this, onConflict);
    std::vector<std::function<void()>> steps;
    for (const QString& item : items)
        steps.push_back([&, item] { uploadStep(run, plan, item, into, 0, progress, observer); });
    run.spawn(std::move(steps));
    try {
        run.wait();
    } catch (const SentBeforeCancel&) {
        // Said of one file only: among several, the others were cancelled as asked.
        if (items.size() == 1 && QFileInfo(items.front()).isFile())
            throw;
        throw Cancelled();
    }
}

void RemoteFileClient::uploadStep(TreeRun& run, UploadPlan& plan, const QString& local, const QString& directory,
                                  int depth, const ByteIncrements& progress, TransferObserver* observer)
{
    const QFileInfo info(local);
    if (!info.exists()) {
        if (info.isSymLink())
            return; // a dangling link: nothing to send
        // Gone before it could be read: the upload did not bring it, and says so.
        throw FileError(ENOENT, local);
    }
    const QString name = info.fileName();
    if (!info.isDir() && !info.isFile()) {
        run.leaveOut(local, QStringLiteral("fichier spécial"));
        return;
    }
    if (const std::optional<QString> refused = nameRefusal(name)) {
        run.leaveOut(local, *refused);
        return;
    }
    if (info.isDir()) {
        if (depth >= maximumDepth) {
            run.leaveOut(local, QStringLiteral("dossier trop profond"));
            return;
        }
        if (depth >= 1 && info.isSymLink())
            return; // links to folders inside an uploaded folder are not followed
        const UploadPlan::Claim claim = plan.claim(directory, name, true, run.stop());
        const QString remotePath = SFTPPath::join(directory, claim.name);
        if (claim.outcome != UploadPlan::Outcome::merge) {
            try {
                makeDirectory(remotePath, run.stop());
                plan.madeEmpty(remotePath);
            } catch (const SFTPError&) {
                // A folder already there is used as it is; anything else is the error.
                bool folderThere = false;
                try {
                    folderThere = stat(remotePath, run.stop()).isDirectory();
                } catch (const SFTPError&) {
                }
                if (!folderThere)
                    throw;
            }
        }
        // Small plain files go in batches, each taking the place of its first file in the order.
        const size_t batchLimit = size_t(std::max(1, uploadBatch()));
        std::vector<std::function<void()>> steps;
        std::shared_ptr<QStringList> batch;
        for (const QString& child : localChildren(local)) {
            if (batchLimit > 1) {
                const QFileInfo childInfo(child);
                if (childInfo.isFile() && uint64_t(childInfo.size()) <= batchedFileBytes
                    && !nameRefusal(childInfo.fileName())) {
                    if (!batch || size_t(batch->size()) >= batchLimit) {
                        batch = std::make_shared<QStringList>();
                        steps.push_back([this, &run, &plan, batch, remotePath, &progress, observer] {
                            uploadBatchStep(run, plan, *batch, remotePath, progress, observer);
                        });
                    }
                    batch->append(child);
                    continue;
                }
            }
            steps.push_back([this, &run, &plan, child, remotePath, depth, &progress, observer] {
                uploadStep(run, plan, child, remotePath, depth + 1, progress, observer);
            });
        }
        run.spawn(std::move(steps));
        return;
    }
    const UploadPlan::Claim claim = plan.claim(directory, name, false, run.stop());
    const QString remotePath = SFTPPath::join(directory, claim.name);
    try {
        run.leaf([&] {
            try {
                if (claim.outcome == UploadPlan::Outcome::create)
                    uploadNew(local, remotePath, ProgressBaseline::adapter(progress), run.stop());
                else
                    upload(local, remotePath, ProgressBaseline::adapter(progress), run.stop());
            } catch (const SentBeforeCancel&) {
                if (observer)
                    observer->fileFinished(); // it did arrive
                throw;
            }
            if (observer)
                observer->fileFinished();
        });
    } catch (const SpecialFileError&) {
        run.leaveOut(local, QStringLiteral("fichier spécial")); // became one since it was looked at
    } catch (const SFTPError& error) {
        // The server could not store this file (its disk full, a quota): it is listed, and the
        // others are still tried, each told apart.
        if (!error.isWriteRefused())
            throw;
        run.failAlone(error);
    }
}

void RemoteFileClient::uploadBatchStep(TreeRun& run, UploadPlan& plan, const QStringList& locals,
                                       const QString& directory, const ByteIncrements& progress,
                                       TransferObserver* observer)
{
    // Names are claimed (and conflicts asked) before the slot is taken, one file after another.
    std::vector<BatchUpload> files;
    for (const QString& local : locals) {
        const UploadPlan::Claim claim = plan.claim(directory, QFileInfo(local).fileName(), false, run.stop());
        files.push_back({local, SFTPPath::join(directory, claim.name), claim.outcome == UploadPlan::Outcome::create});
    }
    run.leaf([&] {
        uploadBatchFiles(
            files,
            [&](size_t, uint64_t bytes) {
                if (progress)
                    progress(bytes);
                if (observer)
                    observer->fileFinished();
            },
            [&](size_t index, const SFTPError* refused) {
                if (refused)
                    run.failAlone(*refused);
                else
                    run.leaveOut(files[index].local, QStringLiteral("fichier spécial"));
            },
            run.stop());
    });
}

void RemoteFileClient::downloadItems(const std::vector<SFTPEntry>& items, const QString& from, const QString& to,
                                     const ByteIncrements& progress, TransferObserver* observer, std::stop_token stop,
                                     const ConflictResolver& onConflict)
{
    if (items.empty())
        return;
    TreeRun run(parallelTransfers(), stop);
    announceFiles(items, observer);
    const QStringList locals = localPaths(items, to, onConflict, run.stop());
    run.spawn(downloadSteps(run, items, from, locals, progress, 0, observer, onConflict));
    run.wait();
}

std::vector<std::function<void()>> RemoteFileClient::downloadSteps(TreeRun& run, const std::vector<SFTPEntry>& entries,
                                                                   const QString& directory, const QStringList& locals,
                                                                   const ByteIncrements& progress, int depth,
                                                                   TransferObserver* observer,
                                                                   const ConflictResolver& onConflict)
{
    // Small plain files go in batches, each taking the place of its first file in the order.
    const size_t batchLimit = size_t(std::max(1, downloadBatch()));
    std::vector<std::function<void()>> steps;
    std::shared_ptr<std::vector<ListedDownload>> batch;
    for (size_t i = 0; i < entries.size(); ++i) {
        const SFTPEntry& entry = entries[i];
        const SFTPAttributes& a = entry.attributes;
        if (batchLimit > 1 && a.isRegularFile() && a.size && *a.size <= batchedFileBytes) {
            if (!batch || batch->size() >= batchLimit) {
                batch = std::make_shared<std::vector<ListedDownload>>();
                steps.push_back([this, &run, batch, &progress, observer] {
                    run.leaf([&] {
                        downloadListedBatch(
                            *batch,
                            [&](size_t, uint64_t bytes) {
                                if (progress)
                                    progress(bytes);
                                if (observer)
                                    observer->fileFinished();
                            },
                            run.stop());
                    });
                });
            }
            batch->push_back({SFTPPath::join(directory, entry.name), locals[qsizetype(i)], a});
            continue;
        }
        steps.push_back([this, &run, entry, directory, local = locals[qsizetype(i)], &progress, depth, observer,
                         &onConflict] { downloadStep(run, entry, directory, local, progress, depth, observer, onConflict); });
    }
    return steps;
}

void RemoteFileClient::downloadStep(TreeRun& run, const SFTPEntry& entry, const QString& directory,
                                    const QString& localPath, const ByteIncrements& progress, int depth,
                                    TransferObserver* observer, const ConflictResolver& onConflict)
{
    const QString remotePath = SFTPPath::join(directory, entry.name);
    if (isDownloadFolder(entry)) {
        if (depth >= maximumDepth) {
            run.leaveOut(remotePath, QStringLiteral("dossier trop profond"));
            return;
        }
        if (entry.attributes.isSymlink() && depth >= 1)
            return; // links to folders are followed only when handed in (no cycles)
        makeLocalFolder(localPath);
        Quarantine::mark(localPath);
        const std::vector<SFTPEntry> children = list(remotePath, run.stop());
        announceFiles(children, observer);
        const QStringList locals = localPaths(children, localPath, onConflict, run.stop());
        run.spawn(downloadSteps(run, children, remotePath, locals, progress, depth + 1, observer, onConflict));
        return;
    }
    // The listing's type first: a pipe is never opened (it would block the server).
    if (entry.attributes.permissions && !entry.attributes.isRegularFile() && !entry.attributes.isSymlink()) {
        run.leaveOut(remotePath, QStringLiteral("fichier spécial"));
        return;
    }
    try {
        run.leaf([&] {
            downloadListed(remotePath, localPath, ProgressBaseline::adapter(progress), entry.attributes, run.stop());
            if (observer)
                observer->fileFinished();
        });
    } catch (const SpecialFileError&) {
        run.leaveOut(remotePath, QStringLiteral("fichier spécial"));
    } catch (const SFTPError& error) {
        // A dangling link met inside a folder is passed over; one handed in fails.
        if (error.isStatus(2) && entry.attributes.isSymlink() && depth >= 1)
            return;
        throw;
    }
}

void RemoteFileClient::deleteItems(const std::vector<SFTPEntry>& items, const QString& in, std::stop_token stop)
{
    if (items.empty())
        return;
    TreeRun run(parallelTransfers(), stop);
    std::vector<std::function<void()>> steps;
    for (const SFTPEntry& item : items)
        steps.push_back([&, item] { deleteStep(run, item, in, 0, {}); });
    run.spawn(std::move(steps));
    run.wait();
}

void RemoteFileClient::deleteStep(TreeRun& run, const SFTPEntry& entry, const QString& directory, int depth,
                                  const std::function<void()>& gone)
{
    const QString path = SFTPPath::join(directory, entry.name);
    if (!entry.attributes.isDirectory()) {
        run.leaf([&] { removeFile(path, run.stop()); });
    } else if (auto* whole = dynamic_cast<TreeDeleting*>(this)) {
        whole->deleteTree(path, run.stop());
    } else {
        if (depth >= maximumDepth)
            throw SFTPError::status(4, QStringLiteral("arborescence trop profonde"), path);
        const std::vector<SFTPEntry> children = list(path, run.stop());
        // The folder goes once everything in it has gone; then its own parent hears of it.
        auto removeFolder = [this, &run, path, gone] {
            run.leaf([&] { removeDirectory(path, run.stop()); });
            if (gone)
                gone();
        };
        if (children.empty()) {
            removeFolder();
            return;
        }
        auto left = std::make_shared<std::atomic<size_t>>(children.size());
        std::function<void()> childGone = [left, &run, removeFolder] {
            if (--*left == 0)
                run.spawn(removeFolder);
        };
        std::vector<std::function<void()>> steps;
        for (const SFTPEntry& child : children)
            steps.push_back([this, &run, child, path, depth, childGone] { deleteStep(run, child, path, depth + 1, childGone); });
        run.spawn(std::move(steps));
        return;
    }
    if (gone)
        gone();
}

} // namespace kol
