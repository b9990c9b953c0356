#pragma once
// The kept copy of a shared folder's box: every genuine team file that passes through it is
// mirrored, byte for byte, into a private folder of this computer (team-copies/<box id> in the
// application data). When the relay lists the box as empty (it erases a file a year after its last
// write), the mirrored files are uploaded again and a restored mark is left for the controller,
// which then holds the folder read-only until an administrator updates it.
//
// The mirror is best effort: a local file-system failure never fails a team operation, and a relay
// failure is passed on with the mirror left as it was. Only names that pass the relay-name rule
// (TeamFileCodec::isTeamFileName) ever reach the file system, and a file read from the relay is
// kept only when its content matches its name, so the relay cannot plant a file that a later
// restoration would upload.

#include "relay/TeamStorage.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <memory>
#include <future>
#include <mutex>
#include <vector>
#include <optional>

namespace kol {

class KeptTeamStorage final : public TeamStorage {
public:
    // Empty files in the mirror folder: a restoration is under way (it survives a failed upload and
    // the next listing resumes), and the box was restored since the controller last looked.
    static const QString restoringMarker;  // ".remise-en-place"
    static const QString restoredMarker;   // ".restaure"

    // A kept copy of `inner` in `directory`; nothing is created on disk until a file is kept.
    KeptTeamStorage(std::shared_ptr<TeamStorage> inner, QString directory);
    // Waits for copies still being written.
    ~KeptTeamStorage() override;

    // The relay client of a team box wrapped in a kept copy under root/<box id>; any other storage
    // (an UnavailableTeamStorage, say) is returned as it is, and has no mirror.
    static std::shared_ptr<TeamStorage> wrap(std::shared_ptr<TeamStorage> storage, const QString& root);
    // "team-copies" in the application data folder.
    static QString defaultRoot();
    // The mirror folder of the box of a folder relay secret; absent for an empty secret or when the
    // box id cannot be derived.
    static std::optional<QString> mirrorFolder(const QString& root, QByteArrayView secret);
    // Whether that box was restored from this computer's copy since the last call: the mark is
    // removed when found. An empty secret answers false without touching the disk.
    static bool takeRestoredMark(const QString& root, QByteArrayView secret);
    // Whether `data` is a team file whose name is `name`: a container whose header checks pass, named
    // by its content hash, or for a journal segment by its folder, author and segment number.
    static bool isGenuine(const QByteArray& data, const QString& name);

    // Lists the box, restoring it from the mirror when it is empty or a restoration was left
    // unfinished, else dropping the copies of files the box no longer lists.
    QList<SyncRemoteFile> listFiles(std::stop_token stop = {}) override;
    // Keeps a genuine file; returns the bytes read in every case, for the caller to judge.
    QByteArray read(const QString& name, std::stop_token stop = {}) override;
    void write(const QByteArray& data, const QString& name, std::stop_token stop = {}) override;
    void remove(const QString& name, std::stop_token stop = {}) override;
    void maintain(std::stop_token stop = {}) override;
    int readsAtOnce() const override { return inner_->readsAtOnce(); }
    // The copies of the files read in between are written in chunks on threads of their own while
    // the reads go on, each chunk flushed to disk side by side rather than one file after another;
    // every later call but those reads waits for them.
    void beginReads() override;
    void endReads() override;

    const std::shared_ptr<TeamStorage>& inner() const { return inner_; }
    const QString& directory() const { return directory_; }
    // The mirrored team files, in ascending order; none for a missing or unreadable folder.
    QStringList keptNames() const;

private:
    // Writes the copies of `files` on a thread of their own (under `lock_`); settle() waits for it.
    void keepInBackground(QList<std::pair<QString, QByteArray>> files);
    // Waits for the copies still being written.
    void settle();
    void keep(const QByteArray& data, const QString& name);
    void drop(const QString& name);
    void writeMarker(const QString& marker) const;
    void removeMarker(const QString& marker) const;
    bool hasMarker(const QString& marker) const;

    std::shared_ptr<TeamStorage> inner_;
    QString directory_;
    // Shared by every kept copy of the same mirror folder in this process, so that keeping,
    // removing and the removal of an emptied folder never interleave.
    std::shared_ptr<std::mutex> lock_;
    // Files a batch of reads keeps together.
    static constexpr qsizetype keptAtOnce = 128;
    // Under `heldLock_`: reads in progress between beginReads() and endReads(), and the genuine
    // files they read that are not being kept yet.
    std::mutex heldLock_;
    int batching_ = 0;
    QList<std::pair<QString, QByteArray>> held_;
    std::mutex keepingLock_;  // guards `keeping_`
    std::vector<std::future<void>> keeping_;
};

} // namespace kol
