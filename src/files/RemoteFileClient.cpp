/*
 * Holds the operations that every remote client shares, written on top of the virtual requests
 * such as stat(), list(), rename() and upload(). They hold no connection state: the one field used
 * here is the mode question, kept in a slot with its own lock. Errors pass through to the caller
 * except where a comment tells otherwise, and work done before an error stays in place unless the
 * method puts it back.
 */
#include "files/RemoteFileClient.h"

#include "files/SFTPPath.h"
#include "platform/Cancelled.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <limits>

namespace kol {

SentBeforeCancel::SentBeforeCancel(bool replaced)
    : Error(replaced ? QCoreApplication::translate("RemoteFileClient", "Déjà envoyé : le fichier a été remplacé")
                     : QCoreApplication::translate("RemoteFileClient", "Déjà envoyé : le fichier est sur le serveur"))
{
}

void RemoteFileClient::setModeChangeQuestion(ModeChangeQuestion question)
{
    modeQuestion_.set(std::move(question));
}

// Returning means the replace goes on; every refusal leaves by an exception. The caller's
// `newMode` is kept when the server does not list the temporary file's permissions.
void RemoteFileClient::replaceDespiteMode(ModeChange change, const QString& temporary, std::stop_token stop)
{
    try {
        const SFTPAttributes attributes = stat(temporary, false, stop);
        // Keeps the permission bits and drops the file type, so 0100644 compares as 0644.
        if (attributes.permissions)
            change.newMode = *attributes.permissions & 07777;
    } catch (const SFTPError&) {
        // Not listed (a hidden name on some servers): what it would become is unknown.
    }
    // An unknown new mode never equals the old one, so that case goes on to the question.
    if (change.newMode == change.oldMode)
        return;
    const ModeChangeQuestion question = modeQuestion_.get();
    if (question && question(change, stop))
        return;
    // The question may have been answered no because the transfer was cancelled; that is then
    // reported as a cancel, not as a server error.
    Cancelled::check(stop);
    throw SFTPError::status(4, QStringLiteral("le serveur refuse de donner au nouveau contenu les droits du fichier "
                                              "remplacé ; le fichier n'a pas été remplacé"),
                            change.path);
}

// Catches everything, a cancel included, so false does not prove that the path is free.
bool RemoteFileClient::exists(const QString& path, std::stop_token stop)
{
    try {
        stat(path, true, stop);
        return true;
    } catch (...) {
        return false;
    }
}

void RemoteFileClient::download(const QString& remote, const QString& local, const ProgressHandler& progress,
                                std::optional<uint64_t> maxBytes, std::stop_token stop)
{
    download(remote, local, progress, stop);
    if (!maxBytes)
        return;
    const QFileInfo info(local);
    if (!info.exists())
        return;
    const uint64_t size = uint64_t(info.size());
    // The limit itself is allowed: with 100 as the maximum, 100 bytes pass and 101 are removed.
    if (size > *maxBytes) {
        QFile::remove(local);
        throw RemoteFileError::tooLarge(size, *maxBytes);
    }
}

void RemoteFileClient::downloadListedBatch(const std::vector<ListedDownload>& files, const BatchFinished& finished,
                                           std::stop_token stop)
{
    for (size_t i = 0; i < files.size(); ++i) {
        uint64_t bytes = 0;
        // Progress gives running totals, so the last value kept is the file's size. An exception
        // leaves the loop before `finished` is called for that file.
        downloadListed(files[i].remote, files[i].local, [&bytes](uint64_t done, std::optional<uint64_t>) { bytes = done; },
                       files[i].listed, stop);
        if (finished)
            finished(i, bytes);
    }
}

void RemoteFileClient::uploadBatchFiles(const std::vector<BatchUpload>& files, const BatchFinished& finished,
                                        const BatchSkipped& skipped, std::stop_token stop)
{
    for (size_t i = 0; i < files.size(); ++i)
        sendBatchFile(i, [&](const ProgressHandler& progress) { upload(files[i].local, files[i].remote, progress, stop); },
                      finished, skipped);
}

// Each file ends in one of three ways: finished, skipped, or an exception that ends the batch.
void RemoteFileClient::sendBatchFile(size_t index, const std::function<void(const ProgressHandler&)>& send,
                                     const BatchFinished& finished, const BatchSkipped& skipped)
{
    uint64_t bytes = 0;
    try {
        send([&bytes](uint64_t done, std::optional<uint64_t>) { bytes = done; });
    } catch (const SpecialFileError&) {
        // A special file never ends the batch, even when nobody listens for skipped files.
        if (skipped)
            skipped(index, nullptr);
        return;
    } catch (const SFTPError& error) {
        // A refused write is passed over only when the caller can be told; any other error would
        // probably meet the next files too, so it ends the batch.
        if (!skipped || !error.isWriteRefused())
            throw;
        skipped(index, &error);
        return;
    }
    if (finished)
        finished(index, bytes);
}

void RemoteFileClient::applyPermissions(const SFTPEntry& entry, const QString& directory, uint32_t mode,
                                        PermissionScope scope, std::stop_token stop)
{
    const QString path = SFTPPath::join(directory, entry.name);
    const auto& a = entry.attributes;
    // Without listed permissions the entry's type is unknown, so only the entry itself is changed,
    // whatever the scope.
    if (!a.permissions) {
        setPermissions(path, mode, stop);
        return;
    }
    if (a.isSymlink())
        return;
    if (a.isDirectory() && scope != PermissionScope::none) {
        // Children go first because the new mode may close the folder: after 0600 on it, its
        // entries could no longer be reached.
        for (const auto& child : list(path, stop)) {
            if (child.attributes.isSymlink())
                continue;
            Cancelled::check(stop);
            // The recursive call sets the subfolder's own mode last, so it is not set here as
            // well.
            if (child.attributes.isDirectory())
                applyPermissions(child, path, mode, scope, stop);
            else if (scope == PermissionScope::all)
                setPermissions(SFTPPath::join(path, child.name), mode, stop);
        }
    }
    setPermissions(path, mode, stop);
}

uint64_t RemoteFileClient::totalSize(const SFTPEntry& entry, const QString& directory, int depth, std::stop_token stop)
{
    const auto& a = entry.attributes;
    const bool isLinkToFolder = a.isSymlink() && entry.linkTargetIsDirectory;
    // Anything not known to be a folder counts its own listed size, or 0 when none is listed.
    if (!a.permissions || !(a.isDirectory() || isLinkToFolder))
        return a.size.value_or(0);
    // Folders at depths 0 to 63 are read. A link to a folder below the starting entry counts 0,
    // which also keeps link loops out of the sum.
    if (depth > maximumDepth - 1 || (a.isSymlink() && depth != 0))
        return 0;
    const QString path = SFTPPath::join(directory, entry.name);
    std::vector<SFTPEntry> children;
    try {
        children = list(path, stop);
    } catch (...) {
        return 0;
    }
    uint64_t total = 0;
    for (const auto& child : children) {
        const uint64_t size = totalSize(child, path, depth + 1, stop);
        // Stops at the largest value instead of wrapping round. With a maximum of 255, a total of
        // 250 and a size of 10, 10 is more than the 5 left, so the total becomes 255.
        total = size > std::numeric_limits<uint64_t>::max() - total ? std::numeric_limits<uint64_t>::max() : total + size;
    }
    return total;
}

// Until the source has taken the target's name, the old content stays under the aside name, so a
// failed rename can be undone.
void RemoteFileClient::renameReplacingByMovingAside(const QString& from, const QString& to, std::stop_token stop)
{
    // The old target goes aside under "<target>.old"; a file that already bears that name (a
    // leftover, or the user's own) is kept, and the next free "<target>.old.N" is used instead.
    std::optional<QString> aside;
    // For a.txt the names tried are a.txt.old, a.txt.old.2 and so on up to a.txt.old.20. If all
    // are taken, nothing is moved aside and the plain rename below decides.
    for (int n = 1; n <= 20 && !aside; ++n) {
        const QString candidate = to + QStringLiteral(".old") + (n == 1 ? QString() : QLatin1Char('.') + QString::number(n));
        try {
            stat(candidate, false, stop);
            continue; // taken
        } catch (const SFTPError& error) {
            // Only a "not there" answer makes the name free. Any other error ends the operation
            // while the target is still untouched.
            if (!error.isStatus(2))
                throw;
        }
        try {
            rename(to, candidate, stop);
            aside = candidate;
        } catch (const SFTPError& error) {
            if (error.isStatus(2))
                break; // no old target: a plain rename
            throw;
        }
    }
    try {
        rename(from, to, stop);
    } catch (...) {
        if (aside) {
            try {
                // Uses a fresh stop token, so that the cancel which may have ended the rename does
                // not also prevent putting the old file back.
                rename(*aside, to, std::stop_token());
            } catch (...) {
            }
        }
        // The caller gets the error of the rename itself, even if putting the old file back failed
        // too.
        throw;
    }
    if (aside) {
        try {
            // The new content is already in place, so a failure here is not reported; the aside
            // file then simply stays.
            removeFile(*aside, std::stop_token());
        } catch (...) {
        }
    }
}

} // namespace kol
