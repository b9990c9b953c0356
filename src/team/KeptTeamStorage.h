#pragma once
// The kept copy of a shared folder's box: every genuine team file that passes through it is
// mirrored, byte for byte, into a private folder of this computer (team-copies/<box id> in the
// application data). When the relay lists the box as empty (it erases a file a year after its last
// write), the mirrored files are uploaded again and a restored mark is left for the controller,
// which then holds the folder read-only until an administrator updates it.
//
// What this computer verified is held: the controller names, after a read that lost nothing it had
// verified, the files of the box it read (after one that did, those beside the ones held before),
// and every file this computer wrote is held as soon as the relay took it. A held copy is not
// dropped when the relay stops listing the file (another member may have deleted it to roll the
// folder back); the controller puts it back when its next read finds something missing. Copies of
// files nobody holds are pruned as the box stops listing them.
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
#include <functional>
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
    // The names held, one a line.
    static const QString heldList;  // ".verifie"
    // The folder of the journal segments verified here, each the longest verified under its name.
    static const QString segmentsFolder;  // ".journaux"
    // The folder of the names this computer wrote since the held list was last written, each an
    // empty file; they are held too.
    static const QString writtenFolder;  // ".ecrits"

    // How a batch of copies reaches the disk: AppPaths::writeMany by default (tests hold it back).
    using CopyWriter = std::function<void(const QList<std::pair<QString, QByteArray>>& files)>;

    // A kept copy of `inner` in `directory`; nothing is created on disk until a file is kept.
    KeptTeamStorage(std::shared_ptr<TeamStorage> inner, QString directory, CopyWriter writer = {});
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
    // unfinished, else dropping the copies of files the box no longer lists, held ones excepted.
    QList<SyncRemoteFile> listFiles(std::stop_token stop = {}) override;
    // Uploads the kept files the box no longer lists, and the verified segments the box holds
    // shorter; the names put back, in ascending order.
    QStringList putBack(std::stop_token stop = {});
    // Journal segments (name, bytes) the reader verified: each is kept as the verified one of its
    // name unless one with more entries is kept already. Written segments are not taken for
    // verified, as a key change copies other members' segments as they are. A segment the
    // relay then gives with fewer entries is refused: read() answers the verified one, leaves the
    // copy as it is, and names the segment among the shortened ones for putBack().
    // Like hold(), it does not wait for the copies still on their way to the disk.
    void holdSegments(const QList<std::pair<QString, QByteArray>>& segments);
    // Segments read shorter than verified since this object was made, in ascending order.
    QStringList shortened() const;
    // Those files' copies are held from now on, in place of those held before. The list is written
    // behind the copies still on their way to the disk, without waiting for them: a read of the box
    // is shown while the disk catches up. heldNames() and every later call that reads or changes
    // the mirror wait for it.
    void hold(const QStringList& names);
    QStringList heldNames() const;
    // The held files as this computer kept them (a journal segment as the longest verified, not a
    // longer copy read since), in ascending order of name, whatever the box lists now; a held name
    // without a genuine copy is left out.
    QList<std::pair<QString, QByteArray>> heldFiles();
    // Keeps a genuine file; returns the bytes read in every case, for the caller to judge.
    QByteArray read(const QString& name, std::stop_token stop = {}) override;
    void write(const QByteArray& data, const QString& name, std::stop_token stop = {}) override;
    void remove(const QString& name, std::stop_token stop = {}) override;
    void maintain(std::stop_token stop = {}) override;
    int readsAtOnce() const override { return inner_->readsAtOnce(); }
    RetirableBox* retirable() override { return inner_->retirable(); }
    // The copies of the files read in between are written once the last of those reads ends, on a
    // thread of their own while the caller goes on, and flushed to disk side by side rather than
    // one file after another; every later call but those reads waits for them.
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
    void settle() const;
    // Runs `work` on a thread of its own once the copies and work queued so far are done.
    void afterCopies(std::function<void()> work);
    QStringList storedHeldNames() const;
    void keep(const QByteArray& data, const QString& name);
    void drop(const QString& name);
    void writeMarker(const QString& marker) const;
    void removeMarker(const QString& marker) const;
    bool hasMarker(const QString& marker) const;
    // Uploads the kept names that `present` lacks, in order; the first failing upload throws.
    QStringList upload(const QStringList& kept, const QList<SyncRemoteFile>& present, std::stop_token stop);
    // The verified segment of a name, if any; its entry count.
    std::optional<QByteArray> verifiedSegment(const QString& name) const;
    static std::optional<quint32> entryCount(const QByteArray& data);
    // Keeps a segment as verified when it holds at least as many entries as the one kept (under `lock_`).
    void keepSegment(const QString& name, const QByteArray& data);

    std::shared_ptr<TeamStorage> inner_;
    QString directory_;
    // Shared by every kept copy of the same mirror folder in this process, so that keeping,
    // removing and the removal of an emptied folder never interleave.
    std::shared_ptr<std::mutex> lock_;
    // Under `heldLock_`: reads in progress between beginReads() and endReads(), and the genuine
    // files they read that are not being kept yet.
    std::mutex heldLock_;
    int batching_ = 0;
    QList<std::pair<QString, QByteArray>> held_;
    mutable std::mutex shortenedLock_;  // guards `shortened_`
    QStringList shortened_;
    CopyWriter writer_;
    mutable std::mutex keepingLock_;  // guards `keeping_`
    mutable std::vector<std::future<void>> keeping_;
};

} // namespace kol
