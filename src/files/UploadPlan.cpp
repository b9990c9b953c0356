#include "files/UploadPlan.h"

#include "files/NumberedName.h"
#include "files/SFTPPath.h"
#include "platform/Cancelled.h"

namespace kol {


namespace {

// A listed entry counts as a folder when it is one or a link to one.
bool countsAsFolder(const SFTPEntry& entry)
{
    return entry.attributes.isDirectory() || (entry.attributes.isSymlink() && entry.linkTargetIsDirectory);
}

} // namespace

UploadPlan::UploadPlan(RemoteFileClient& client, UploadConflictResolver resolver)
    : client_(client), resolver_(std::move(resolver))
{
}

QString UploadPlan::normalised(const QString& directory)
{
    if (directory.size() > 1 && directory.endsWith(QLatin1Char('/')))
        return directory.left(directory.size() - 1);
    return directory;
}

void UploadPlan::madeEmpty(const QString& directory)
{
    std::lock_guard guard(lock_);
    folders_[normalised(directory)] = Folder{};
}

UploadPlan::Folder& UploadPlan::load(const QString& directory, std::unique_lock<std::mutex>& guard)
{
    for (;;) {
        if (auto it = folders_.find(directory); it != folders_.end())
            return it->second;
        std::shared_future<Folder> reading;
        std::optional<std::promise<Folder>> mine;
        if (auto it = reading_.find(directory); it != reading_.end()) {
            reading = it->second;
        } else {
            mine.emplace();
            reading = mine->get_future().share();
            reading_[directory] = reading;
        }
        guard.unlock();
        if (mine) {
            // Listed once for every worker, and not cut short by one worker's cancellation.
            Folder folder;
            try {
                for (const SFTPEntry& entry : client_.list(directory, {}))
                    folder.names[entry.name] = countsAsFolder(entry);
            } catch (const std::exception&) {
                folder.listed = false;
            }
            mine->set_value(std::move(folder));
        }
        Folder result = reading.get();
        guard.lock();
        // A worker that stored it first may have recorded claims since: keep that one.
        folders_.emplace(directory, std::move(result));
    }
}

std::exception_ptr UploadPlan::probe(const QString& directory, const QString& name, std::unique_lock<std::mutex>& guard)
{
    guard.unlock();
    std::optional<bool> isFolder;
    std::exception_ptr unknown;
    try {
        isFolder = client_.stat(SFTPPath::join(directory, name), true, {}).isDirectory();
    } catch (const SFTPError& error) {
        // No such file, or no answer: the name counts as free, as in a folder that lists empty;
        // but not a name the listings may hide.
        if (!client_.listingShows(name) && !error.isStatus(uint32_t(SFTPStatusCode::noSuchFile)))
            unknown = std::current_exception();
    } catch (const std::exception&) {
    }
    guard.lock();
    Folder& folder = folders_[directory];
    if (isFolder && !folder.names.contains(name))
        folder.names[name] = *isFolder;
    return unknown;
}

UploadPlan::Claim UploadPlan::claim(const QString& directory, const QString& name, bool localIsDirectory,
                                    std::stop_token stop)
{
    if (!resolver_)
        return {name, localIsDirectory ? Outcome::create : Outcome::overwrite};
    const QString folderPath = normalised(directory);
    std::unique_lock guard(lock_);
    Folder* folder = &load(folderPath, guard);
    bool unknown = false;
    if ((!folder->listed || !client_.listingShows(name)) && !folder->names.contains(name)) {
        unknown = bool(probe(folderPath, name, guard));
        folder = &folders_[folderPath];
    }
    auto there = folder->names.find(name);
    if (there == folder->names.end() && !unknown) {
        folder->names[name] = localIsDirectory;
        return {name, Outcome::create};
    }
    // A name that may be there is asked about as a file there.
    const bool remoteIsDirectory = there != folder->names.end() && there->second;
    if (remoteIsDirectory && localIsDirectory)
        return {name, Outcome::merge};
    guard.unlock();
    const UploadConflictChoice choice = resolver_(UploadConflict{name, folderPath, localIsDirectory, remoteIsDirectory, false}, stop);
    Cancelled::check(stop);
    if (choice == UploadConflictChoice::cancel)
        throw Cancelled();
    if (choice == UploadConflictChoice::replace && !localIsDirectory && !remoteIsDirectory)
        return {name, Outcome::overwrite};
    // Keep both; also a replace where a folder is involved (a folder never replaces a file and is
    // never replaced).
    guard.lock();
    for (;;) {
        QSet<QString> taken;
        for (const auto& [n, isFolder] : folders_[folderPath].names)
            taken.insert(n);
        const QString numbered = NumberedName::firstFree(name, taken);
        if (!folders_[folderPath].listed || !client_.listingShows(numbered)) {
            // Unlisted folder (or hidden name): the numbered name may be taken on the server too.
            if (const std::exception_ptr unknownNumbered = probe(folderPath, numbered, guard))
                std::rethrow_exception(unknownNumbered);
            if (folders_[folderPath].names.contains(numbered))
                continue;
        }
        folders_[folderPath].names[numbered] = localIsDirectory;
        return {numbered, Outcome::create};
    }
}

} // namespace kol
