#pragma once
// Downloads one release of the signed feed, checks it, and installs it in place of the running copy
// when that copy was installed from a release archive into a folder the user can write (the
// README's ~/.local): the archive is fetched into a private staging folder (0700) of the cache, its
// SHA-256 compared with the feed's, its listing checked (one top-level folder holding
// kolvenmark-release.json with the right identifier, version and an executable; no absolute or
// ".." path, no link leaving the folder, no hard link, device or FIFO, nothing over the size
// limits), then unpacked there (once the room for it is known to be there). Once the user asks for
// it, a replace step that outlives the application waits for it to end, puts the new version whole
// in a folder of its own in the installation, runs it once, switches the installation to it with
// one rename, relaunches it and removes the old version and the staging folder; when the new
// version does not start or its folder cannot be written, the old one stays as it was and,
// relaunched, says why. A step cut short is finished or undone by the next start.
//
// A copy that cannot replace itself (a build folder, a system folder, a folder it cannot write)
// gets the verified archive in the user's Downloads folder instead, under a name that never
// replaces a file there, marked with its origin, with the reason and the command that installs it.
//
// Lives on the GUI thread; the download, the digest, the checks and the unpacking run on a pool.
// Progress and failure are published in `phase`; every failure removes what was downloaded. One
// download runs at a time: it can be cancelled, a request for the same release joins it and one for
// another release replaces it.

#include "updates/FileDownload.h"
#include "updates/ServiceSession.h"
#include "updates/UpdateFeed.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stop_token>

namespace kol {

class UpdateInstaller : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maximumArchiveSize = 400'000'000;
    // What an archive may unpack to: each file, and all of them together.
    static constexpr qint64 maximumMemberSize = 400'000'000;
    static constexpr qint64 maximumUnpackedSize = 1'000'000'000;
    static constexpr char releaseFileName[] = "kolvenmark-release.json";
    static constexpr char defaultIdentifier[] = "com.halberwick.kolvenmark";

    struct Phase {
        // staged: unpacked and checked, waiting for the user's "Installer et redémarrer";
        // ready: left in Downloads, this copy cannot replace itself.
        enum class Kind { idle, downloading, verifying, installing, ready, failed, staged };
        Kind kind = Kind::idle;
        double fraction = 0;  // downloading
        QString text;         // failed: the sentence shown; ready: the file's path; staged: the new release's folder
        QString reason = {};  // ready: why this copy does not replace itself; staged: why it is not installing

        static Phase downloading(double fraction) { return {Kind::downloading, fraction, {}, {}}; }
        static Phase failed(const QString& text) { return {Kind::failed, 0, text, {}}; }
        static Phase ready(const QString& path, const QString& reason = {}) { return {Kind::ready, 0, path, reason}; }
        static Phase staged(const QString& folder, const QString& reason = {}) { return {Kind::staged, 0, folder, reason}; }
        // Something is under way: downloading, verifying or installing.
        bool busy() const { return kind == Kind::downloading || kind == Kind::verifying || kind == Kind::installing; }
        bool operator==(const Phase&) const = default;
        // "failed: <text>" and the like, for logs and test output.
        friend std::ostream& operator<<(std::ostream& out, const Phase& phase)
        {
            static const char* const names[] = {"idle", "downloading", "verifying", "installing", "ready", "failed", "staged"};
            return out << names[int(phase.kind)] << ' ' << phase.fraction << ' ' << phase.text.toStdString();
        }
    };

    struct Config {
        std::shared_ptr<ServiceSession> session;     // the download reuses its settings
        QString identifier = QString::fromLatin1(defaultIdentifier);
        QString currentVersion;                      // the running version (AppInfo's when empty)
        QString workFolder;                          // the cache's updates folder when empty
        QString destination;                         // the Downloads folder when empty
        qint64 maximumSize = maximumArchiveSize;     // the cap on the archive
        FileDownload::Pace pace = {};                // how slow the download may be
        QString executable = {};                     // the running program (this process's when empty)
        qint64 pid = 0;                              // the process the replace step waits for (ours when 0)
        QString downloadPage = {};                   // named by the failure alert (the release's page when empty)
    };

    explicit UpdateInstaller(Config config, QObject* parent = nullptr);
    ~UpdateInstaller() override;

    const Phase& phase() const { return phase_; }
    // Announces a phase; the installer's own steps go through here (views' tests draw each one).
    void setPhase(Phase phase);

    // Fetches and checks the release; the future ends with `ready` or `failed` (or `idle` once
    // cancelled). While one runs, the same release (same archive and digest) joins it: its future
    // is returned and nothing new starts; another release cancels it and starts in its place.
    QFuture<void> install(const UpdateRelease& release);
    // True while a download of this very release is under way (install() would join it).
    bool isInstalling(const UpdateRelease& release) const;
    // Stops the download under way, or drops the release unpacked and waiting: the phase is `idle`
    // at once and nothing of it is left once its pool work has seen the stop. Nothing happens when
    // none runs.
    void cancel();
    // In `staged`: writes the replace step into the staging folder, starts it (it outlives us),
    // announces `installing` and calls `quit`. A failure to start it is published as `failed` and
    // removes the staging folder.
    void restart(const std::function<void()>& quit);
    // In `installing`, when the quit did not happen (the user answered "Annuler" to the unsaved
    // files): ends the replace step before it did anything, and the release is `staged` again,
    // with `reason` saying the install was cancelled.
    void quitCancelled();
    // Whether this copy would replace itself (checkReplaceable passes for its program).
    bool replacesItself() const;

    // The file of `release` already in the Downloads folder: a file there of the archive's name,
    // or a numbered copy of it ("name (1).tar.gz"), whose SHA-256 is the announced one (a download
    // that left it there). Nothing when there is none, or the release has no archive to download.
    // The files are read on a pool thread; the future always has one result.
    QFuture<std::optional<QString>> downloadedCopy(const UpdateRelease& release) const;

    // Removes what downloads cut short by a crash or a kill left in `folder` (the cache's updates
    // folder when empty): staging folders and downloaded files last changed before `before`, the
    // start of this run, so never one of a download under way. On a pool thread.
    static QFuture<void> removeStaleDownloads(const QDateTime& before, const QString& folder = {});

    // --- The steps, usable alone ------------------------------------------------------------------
    // A new folder "kolvenmark-update-<UUID>" (0700) in `parent`. Throws FileError.
    static QString makeStagingDirectory(const QString& parent);
    // The file's SHA-256 in 64 lower-case hexadecimal digits, read by 1 MiB. Throws FileError.
    static QString sha256(const QString& path);
    // Reads the archive's listing (zip or tar, compressed or not) and refuses it, with
    // UpdateInstallError, unless it holds one top-level folder ("__MACOSX" aside) whose
    // kolvenmark-release.json names `expectedIdentifier`, exactly `expectedVersion` and an
    // executable file of that folder. Nothing is written.
    static void checkArchive(const QString& path, const QString& expectedVersion, const QString& expectedIdentifier);
    static void checkArchive(const QByteArray& data, const QString& expectedVersion, const QString& expectedIdentifier);
    // checkArchive, then unpacks the archive into `staging`/new with libarchive's secure flags (no
    // link followed, no "..", no absolute path, no owner, no set-id bit), every file and the whole
    // counted against the limits as written. Returns the release's folder inside. Throws
    // UpdateInstallError or FileError; what was written stays in `staging` for the caller to remove.
    static QString unpack(const QString& archive, const QString& staging, const QString& expectedVersion,
                          const QString& expectedIdentifier);
    // The installation folder of the program at `executable` (the README's ~/.local) and, in
    // `versionFolder`, the folder of the version it runs from: its bin/ folder's parent, which is
    // the installation itself in the flat layout the README's tar command makes, or
    // <installation>/lib/kolvenmark/versions/<version> once it updated itself. Empty when the
    // program is in no bin/ folder. Nothing else is checked.
    static QString installationRoot(const QString& executable, QString* versionFolder = nullptr);
    // The installation folder of the program at `executable` when it was installed there from a
    // release archive and can be replaced in place; else throws
    // UpdateInstallError::notInstallable saying why (a build folder, a folder outside the user's
    // home, one the user cannot write, files the archive puts there missing, a version the
    // installation no longer starts).
    static QString checkReplaceable(const QString& executable);
    // The replace step, a POSIX shell script of constant text: its arguments are the process to
    // wait for, the new release's folder, the installation folder, the staging folder, the program
    // (relative to the installation folder), the download page and the new version. With
    // "--recover <installation>" it finishes or undoes a step that was cut short.
    static QByteArray replacementScript();
    // The variable through which the old version, relaunched after a failed replacement, learns it
    // must say so; its value is the download page, and failureReasonVariable's what failed.
    static constexpr char failureVariable[] = "KOLVENMARK_UPDATE_FAILED";
    static constexpr char failureReasonVariable[] = "KOLVENMARK_UPDATE_REASON";
    // Set for the new version when the user's own desktop entry was kept: its path.
    static constexpr char keptEntryVariable[] = "KOLVENMARK_UPDATE_KEPT";
    static QString failureTitle();
    // The alert's text; `reason` is what the replace step gave ("start:127:<its errors>", …).
    static QString failureMessage(const QString& downloadPage, const QString& reason = {});
    // What the alert says of the reason the replace step gave, in one French sentence.
    static QString failureReason(const QString& reason);
    // The sentence telling that the user's own desktop entry at `path` was kept, and where the
    // new version's is.
    static QString keptEntryMessage(const QString& path);
    // At a start: when the replace step of the installation of `executable` was cut short (a
    // kill, a power cut), finishes it when its switch was made or undoes it when not, and returns
    // what the user is told ("La mise à jour précédente a été interrompue…"). Nothing when no step
    // was cut short or one is still at work. Runs the step's script, waiting for it.
    static std::optional<QString> recoverInterrupted(const QString& executable);
    static QString interruptedTitle();
    // Throws UpdateInstallError::noRoom when the file system of `folder` has less than `needed`
    // bytes free for the user.
    static void checkRoom(const QString& folder, qint64 needed);
    // Other processes running a program of the installation `root` than `self`: their ids with
    // the display each uses, for the sentence that asks to quit them.
    static QString otherCopies(const QString& root, qint64 self);
    // The file name a download gets: the address's last segment, made a safe visible local name.
    static QString fileName(const QUrl& url);
    // Moves `file` into `folder` as `name`, or "name (1).ext", "name (2).ext"… when taken; never
    // replaces a file. Returns the new path. Throws FileError (the file then stays where it was).
    static QString moveInto(const QString& file, const QString& folder, const QString& name);
    // Whether `entry` is `name` or a numbered copy of it ("name (1).ext", "name (12)"): `name`
    // once one " (digits)" group is taken out of it.
    static bool isCopyName(const QString& entry, const QString& name);

Q_SIGNALS:
    void changed();

private:
    Config config_;
    Phase phase_;
    // The download under way: its stop, its release, its future, and its number; the outcome of
    // an earlier one (cancelled or replaced) no longer sets the phase.
    std::stop_source stop_;
    QString staging_;  // staged: the folder the replace step gets
    int step_ = -1;         // installing: the replace step, ended again when the quit is cancelled
    QString stagedFolder_;  // installing: the new release's folder, staged again then
    std::optional<UpdateRelease> running_;
    QFuture<void> runningFuture_;
    quint64 generation_ = 0;
};

} // namespace kol
