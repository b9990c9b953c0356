#pragma once
// The one interface through which the file browser and the editor reach a remote file system
// (SFTP, FTP, S3). Every operation blocks the calling thread, may be called from many threads at
// once, throws SFTPError on failure and Cancelled when `stop` is triggered. Remote paths are
// absolute texts with "/" separators; local paths are plain file-system paths.

#include "files/SFTPError.h"
#include "files/SFTPWire.h"
#include "model/PermissionBits.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace kol {

class TransferObserver;
class TreeRun;
class UploadPlan;
struct UploadConflict;
enum class UploadConflictChoice;

// Called from any thread with the bytes transferred so far and the total when known.
using ProgressHandler = std::function<void(uint64_t done, std::optional<uint64_t> total)>;

// A file about to be replaced whose permission bits the server will not give to the new content
// (many FTP servers refuse SITE CHMOD): the mode it has, and the one the new content has instead
// when the server lists it.
struct ModeChange {
    QString path;
    uint32_t oldMode = 0;
    std::optional<uint32_t> newMode;
};

// A cancel that came once every byte of an upload had gone: the server has the new content
// under its name (and the file it replaced is gone), so the transfer reports what happened.
class SentBeforeCancel : public Error {
public:
    explicit SentBeforeCancel(bool replaced);
};

// The remote temporary files (".kol-….part") a connection made and could not remove because it
// ended: the next connection removes them. Shared by a pane's successive clients; a list kept for
// a server (forServer) is also written down, so that the next connection to that server, from any
// pane and after a restart, finds what an ended one left.
class LeftoverParts {
public:
    LeftoverParts() = default;
    // The list of `server` ("user@host:port"), shared by every pane open on it; its file lives in
    // `folder` (the application data folder's "leftover-parts" when empty).
    static std::shared_ptr<LeftoverParts> forServer(const QString& server, const QString& folder = {});

    void add(const QString& path);
    void remove(const QString& path);
    QStringList paths() const;

private:
    void store() const; // with lock_ held

    mutable std::mutex lock_;
    QStringList paths_;
    QString file_; // empty: kept in memory only
};

class RemoteFileClient {
public:
    using CloseHandler = std::function<void(const SFTPError&)>;

    virtual ~RemoteFileClient() = default;

    // Called at most once, from any thread, with the error that ended a lasting connection.
    virtual void setOnClose(CloseHandler handler) = 0;
    // Ends the client; never fails.
    virtual void close() = 0;

    virtual QString realPath(const QString& path, std::stop_token stop) = 0;
    virtual SFTPAttributes stat(const QString& path, bool followLinks, std::stop_token stop) = 0;
    // Never contains "." or "..".
    virtual std::vector<SFTPEntry> list(const QString& path, std::stop_token stop) = 0;
    virtual void makeDirectory(const QString& path, uint32_t mode, std::stop_token stop) = 0;
    virtual void removeFile(const QString& path, std::stop_token stop) = 0;
    virtual void removeDirectory(const QString& path, std::stop_token stop) = 0;
    // Does not promise to replace an existing target.
    virtual void rename(const QString& from, const QString& to, std::stop_token stop) = 0;
    // Replaces an existing target.
    virtual void renameReplacing(const QString& from, const QString& to, std::stop_token stop) = 0;
    virtual void setPermissions(const QString& path, uint32_t mode, std::stop_token stop) = 0;
    // Creates an empty file; fails when anything exists at the path.
    virtual void createFile(const QString& path, uint32_t mode, std::stop_token stop) = 0;
    virtual void download(const QString& remote, const QString& local, const ProgressHandler& progress,
                          std::stop_token stop) = 0;
    // The same copy, refusing a file larger than `maxBytes` (RemoteFileError::tooLarge). This
    // default downloads the whole file, then removes it when it is too large.
    virtual void download(const QString& remote, const QString& local, const ProgressHandler& progress,
                          std::optional<uint64_t> maxBytes, std::stop_token stop);
    // The same copy of a file whose listing is at hand: a client that would otherwise ask the
    // server for the file's attributes (its size, for the progress) takes them from `listed`.
    virtual void downloadListed(const QString& remote, const QString& local, const ProgressHandler& progress,
                                const SFTPAttributes& listed, std::stop_token stop)
    {
        (void)listed;
        download(remote, local, progress, stop);
    }
    virtual void upload(const QString& local, const QString& remote, const ProgressHandler& progress,
                        std::stop_token stop) = 0;
    // The same copy to a name known to be free (an upload that has just listed the folder): a
    // client that would first ask the server what is there (to keep a replaced file's mode) need not.
    virtual void uploadNew(const QString& local, const QString& remote, const ProgressHandler& progress,
                           std::stop_token stop)
    {
        upload(local, remote, progress, stop);
    }
    // The same copy, dated by the server's clock rather than the local file's: for content saved
    // from here (an editor, an edited copy), whose date on the server is the reference of the
    // next "changed on the server?" check.
    virtual void uploadDatedByServer(const QString& local, const QString& remote, const ProgressHandler& progress,
                                     std::stop_token stop)
    {
        upload(local, remote, progress, stop);
    }
    // How many tree-transfer workers may use this client at once.
    virtual int parallelTransfers() const = 0;

    // One file of a listed folder to download.
    struct ListedDownload {
        QString remote;
        QString local;
        SFTPAttributes listed;
    };
    // Called once file `index` of a batch has fully arrived, with its size.
    using BatchFinished = std::function<void(size_t index, uint64_t bytes)>;
    // How many small files of one folder a tree download hands over at once (1: one at a time),
    // and up to which listed size a file counts as small.
    virtual int downloadBatch() const { return 1; }
    static constexpr uint64_t batchedFileBytes = 1 << 20;
    // Downloads `files` in order. A failure ends the batch with that file's error: the files
    // before it stay, those after it are not fetched. This default fetches them one by one.
    virtual void downloadListedBatch(const std::vector<ListedDownload>& files, const BatchFinished& finished,
                                     std::stop_token stop);

    // One local file of a folder to upload, under the remote path its folder's plan gave it.
    struct BatchUpload {
        QString local;
        QString remote;
        // The walk knows that nothing was at `remote` (its folder's listing, or a folder it made).
        bool free = false;
    };
    // Called for file `index` of a batch that is left out while the batch goes on: no longer a
    // regular file (`refused` null), or a file the server could not write (its error).
    using BatchSkipped = std::function<void(size_t index, const SFTPError* refused)>;
    // How many small files of one local folder a tree upload hands over at once (1: one at a
    // time); small is up to `batchedFileBytes`.
    virtual int uploadBatch() const { return 1; }
    // Uploads `files` as upload() would, in order. A failure ends the batch with that file's
    // error (except the ones told to `skipped`): the files that arrived stay, the others are not
    // sent. This default sends them one by one.
    virtual void uploadBatchFiles(const std::vector<BatchUpload>& files, const BatchFinished& finished,
                                  const BatchSkipped& skipped, std::stop_token stop);

    // Asked on the transfer's thread, at most once per replaced file, whether the file may be
    // replaced although its mode cannot be kept; true replaces it. Without a question such a
    // file is never replaced.
    using ModeChangeQuestion = std::function<bool(const ModeChange&, std::stop_token)>;
    void setModeChangeQuestion(ModeChangeQuestion question);
    // Whether a listing shows `name` when it is there. Where it may not (hidden names on a server
    // that lists without them), absence from a listing says nothing: the name must be checked.
    virtual bool listingShows(const QString& name) const { return !name.isEmpty(); }
    // Why the protocol cannot carry `name` (FTP's commands end at a line break), none when it can.
    // A tree upload leaves such an entry out, says so, and sends the rest.
    virtual std::optional<QString> nameRefusal(const QString&) const { return std::nullopt; }
    // Where the client records the temporary files it could not remove; the ones recorded by
    // earlier connections are removed at once (asked before any later request). Clients that
    // remove their temporary files otherwise ignore it.
    virtual void keepLeftovers(std::shared_ptr<LeftoverParts>) {}

    // Default operations, written once on top of the requirements above.

    // The depth limit of recursive walks of a remote tree.
    static constexpr int maximumDepth = 64;

    // True when the path can be stat'ed (links followed); false on any error.
    bool exists(const QString& path, std::stop_token stop);
    SFTPAttributes stat(const QString& path, std::stop_token stop) { return stat(path, true, stop); }
    void makeDirectory(const QString& path, std::stop_token stop) { makeDirectory(path, 0755, stop); }
    void createFile(const QString& path, std::stop_token stop) { createFile(path, 0644, stop); }
    void upload(const QString& local, const QString& remote, std::stop_token stop) { upload(local, remote, {}, stop); }
    // Sets `mode` on the entry of `directory`; with a scope, on the folders (directories) or
    // everything (all) below it too, children before their folder. Links are never followed nor
    // changed. Stops at the first error; changes made stay.
    void applyPermissions(const SFTPEntry& entry, const QString& directory, uint32_t mode, PermissionScope scope,
                          std::stop_token stop);
    // The bytes under an entry of `directory`; never fails (an unreadable folder counts 0). A
    // link to a folder is followed only at depth 0. Callers pass depth 0.
    uint64_t totalSize(const SFTPEntry& entry, const QString& directory, int depth, std::stop_token stop);
    // A replacing rename for servers without an atomic one: the target is moved aside to
    // "<target>.old", the source renamed, then the aside file removed (or put back on failure).
    void renameReplacingByMovingAside(const QString& from, const QString& to, std::stop_token stop);

    // Recursive transfers (RemoteTree.cpp), at most parallelTransfers() files at once. Progress
    // is given as byte increments, from any thread; the observer learns of files planned and
    // finished. They stop at the first error (rethrown once every started step has ended);
    // what was done before stays.
    using ByteIncrements = std::function<void(uint64_t bytes)>;

    using ConflictResolver = std::function<UploadConflictChoice(const UploadConflict&, std::stop_token)>;

    // Copies the entries of the remote folder `from` (folders recursively) into the local folder
    // `to`. Folders 64 levels down are left out (and reported); links to folders are followed only
    // when given. A name already taken by a local file is put to `onConflict` as an incoming
    // conflict (replace, keep both under a numbered name, or cancel); folders onto folders merge
    // without a question. Without a resolver files replace and folders merge.
    void downloadItems(const std::vector<SFTPEntry>& items, const QString& from, const QString& to,
                       const ByteIncrements& progress, TransferObserver* observer, std::stop_token stop,
                       const ConflictResolver& onConflict = {});
    void downloadItem(const SFTPEntry& item, const QString& from, const QString& to, const ByteIncrements& progress,
                      TransferObserver* observer, std::stop_token stop)
    {
        downloadItems({item}, from, to, progress, observer, stop);
    }
    // Sends local files and folders (recursively) into the remote folder `into`. A name already
    // taken there is put to `onConflict` (replace, keep both under a numbered name, or cancel);
    // folders onto folders merge without a question. Without a resolver files replace and folders
    // merge. Folders 64 levels down are skipped; links to folders are followed only when given.
    void uploadItems(const QStringList& items, const QString& into, const ConflictResolver& onConflict,
                     const ByteIncrements& progress, TransferObserver* observer, std::stop_token stop);
    void uploadItem(const QString& item, const QString& into, const ByteIncrements& progress,
                    TransferObserver* observer, std::stop_token stop)
    {
        uploadItems({item}, into, {}, progress, observer, stop);
    }
    // Removes the entries of the remote folder `in`, folders with everything in them (children
    // before their folder). A link is removed, never what it points to.
    void deleteItems(const std::vector<SFTPEntry>& items, const QString& in, std::stop_token stop);

protected:
    // The new content at `temporary` could not be given `change.oldMode`: whether the replace
    // goes on. It does when the listed mode of the new content already is the old one, or when
    // the question says yes; otherwise the error to throw (the old file stays) is thrown here.
    void replaceDespiteMode(ModeChange change, const QString& temporary, std::stop_token stop);
    // File `index` of an upload batch, copied by `send` with the progress it is given: a special
    // file is told as skipped, and so is a write the server refused when the caller takes those;
    // a copied file is told as finished with its bytes.
    static void sendBatchFile(size_t index, const std::function<void(const ProgressHandler&)>& send,
                              const BatchFinished& finished, const BatchSkipped& skipped);

private:
    // The question, set and read from any thread. A copy of a client asks the same question.
    class QuestionSlot {
    public:
        QuestionSlot() = default;
        QuestionSlot(const QuestionSlot& other) : question_(other.get()) {}
        QuestionSlot& operator=(const QuestionSlot& other)
        {
            set(other.get());
            return *this;
        }
        void set(ModeChangeQuestion question)
        {
            std::lock_guard guard(lock_);
            question_ = std::move(question);
        }
        ModeChangeQuestion get() const
        {
            std::lock_guard guard(lock_);
            return question_;
        }

    private:
        mutable std::mutex lock_;
        ModeChangeQuestion question_;
    };
    QuestionSlot modeQuestion_;

    // `localPath`: where the entry goes (its local name chosen with those of its folder).
    void downloadStep(TreeRun& run, const SFTPEntry& entry, const QString& directory, const QString& localPath,
                      const ByteIncrements& progress, int depth, TransferObserver* observer,
                      const ConflictResolver& onConflict);
    // The steps that download `entries` of `directory` to `locals`, at `depth`.
    std::vector<std::function<void()>> downloadSteps(TreeRun& run, const std::vector<SFTPEntry>& entries,
                                                     const QString& directory, const QStringList& locals,
                                                     const ByteIncrements& progress, int depth,
                                                     TransferObserver* observer, const ConflictResolver& onConflict);
    void uploadStep(TreeRun& run, UploadPlan& plan, const QString& local, const QString& directory, int depth,
                    const ByteIncrements& progress, TransferObserver* observer);
    // Small files of one local folder, uploaded into `directory` as one batch.
    void uploadBatchStep(TreeRun& run, UploadPlan& plan, const QStringList& locals, const QString& directory,
                         const ByteIncrements& progress, TransferObserver* observer);
    // `gone` runs once the entry is entirely removed.
    void deleteStep(TreeRun& run, const SFTPEntry& entry, const QString& directory, int depth,
                    const std::function<void()>& gone);
};

} // namespace kol
