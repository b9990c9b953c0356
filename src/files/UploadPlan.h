#pragma once
// The names of one recursive upload: which remote name each local item gets, asking the caller
// when a name is taken.

#include "files/RemoteFileClient.h"

#include <QSet>
#include <QString>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <stop_token>

namespace kol {

// A name already taken in a remote folder, as the user is asked about it.
struct UploadConflict {
    QString name;
    QString remoteDirectory;    // normalised: no trailing "/" except for "/"; the local folder when incoming
    bool localIsDirectory = false;
    bool remoteIsDirectory = false;
    // A download meeting a local file (the same question, the other way).
    bool incoming = false;
    bool operator==(const UploadConflict&) const = default;
};

enum class UploadConflictChoice { replace, keepBoth, cancel };

// Asked once per clash, from a worker thread; several may be asked at once.
using UploadConflictResolver = std::function<UploadConflictChoice(const UploadConflict&, std::stop_token)>;


class UploadPlan {
public:
    enum class Outcome {
        create,    // the name is free: make the folder or upload the file under it
        overwrite, // upload the file over the remote file of that name
        merge,     // the local folder goes into the remote folder of that name
    };
    struct Claim {
        QString name;
        Outcome outcome;
    };

    UploadPlan(RemoteFileClient& client, UploadConflictResolver resolver);

    // The remote name for a local item in `directory`; throws Cancelled on the answer "cancel".
    Claim claim(const QString& directory, const QString& name, bool localIsDirectory, std::stop_token stop);
    // A folder this upload has just made: known to be empty, never listed.
    void madeEmpty(const QString& directory);

    static QString normalised(const QString& directory);

private:
    struct Folder {
        std::map<QString, bool> names; // true for a folder
        bool listed = true;            // false when the listing failed: names are asked one by one
    };
    // The folder's names, listed once per upload whoever asks first.
    Folder& load(const QString& directory, std::unique_lock<std::mutex>& guard);
    // When the folder could not be listed: whether `name` is there (and a folder), by stat.
    // A name the listings may hide is free only on a "no such file" answer: any other answer is
    // returned (the name is then unknown, neither free nor known to be taken).
    std::exception_ptr probe(const QString& directory, const QString& name, std::unique_lock<std::mutex>& guard);

    RemoteFileClient& client_;
    UploadConflictResolver resolver_;
    std::mutex lock_;
    std::map<QString, Folder> folders_;
    std::map<QString, std::shared_future<Folder>> reading_;
};

} // namespace kol
