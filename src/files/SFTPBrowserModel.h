#pragma once
// The model of one remote file pane (the side browser of an SSH tab, an FTP or an S3 tab): its
// connection, the folder on display and its history, the pane's transfer queue and the list the
// transfers view shows, and every operation the pane offers. It lives on the GUI thread; remote
// calls run on worker threads and their outcomes come back to the GUI thread as queued calls, so
// a model that is gone by then sees nothing.

#include "files/BrowserRules.h"
#include "files/Pasteboard.h"
#include "files/PresignedLinks.h"
#include "files/RemoteFileClient.h"
#include "files/SFTPClipboard.h"
#include "files/TransferQueue.h"
#include "files/TreeRun.h"
#include "files/UploadPlan.h"
#include "model/FileOpenPolicy.h"
#include "model/PermissionBits.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace kol {

class SettingsStore;

// Too much for the clipboard prefetch: the entries stay on the server.
class SFTPPrefetchSkipped : public Error {
public:
    SFTPPrefetchSkipped();
};

// What the transfers view shows: the queue's snapshots, published only when they change.
class TransferBoard : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const std::vector<SFTPTransfer>& items() const { return items_; }
    bool collapsed() const { return collapsed_; }
    void setCollapsed(bool value);
    // Replaces the items when they differ; true when they did.
    bool publish(std::vector<SFTPTransfer> items);

Q_SIGNALS:
    void itemsChanged();
    void collapsedChanged();

private:
    std::vector<SFTPTransfer> items_;
    bool collapsed_ = false;
};

class SFTPBrowserModel : public QObject {
    Q_OBJECT
public:
    struct State {
        enum class Kind { closed, failed, waiting, connecting, ready };
        Kind kind = Kind::waiting;
        QString text; // closed and failed

        static State closed(const QString& text) { return {Kind::closed, text}; }
        static State failed(const QString& text) { return {Kind::failed, text}; }
        static State waiting() { return {}; }
        static State connecting() { return {Kind::connecting, {}}; }
        static State ready() { return {Kind::ready, {}}; }
        bool operator==(const State&) const = default;
    };

    // Opens the connection; runs on a worker thread, throws on failure, Cancelled when stopped.
    using Connector = std::function<std::shared_ptr<RemoteFileClient>(std::stop_token)>;
    // How the application opens a file entry (editor tab, system program, chosen program).
    using OpenFileHandler = std::function<void(const SFTPEntry&, const QString& remotePath,
                                               const std::optional<FileOpenChoice>&)>;
    // The conflict question of an upload, asked on the GUI thread; `reply` may be called later.
    using ConflictReply = std::function<void(UploadConflictChoice choice, bool applyToAll)>;
    using ConflictQuestion = std::function<void(const UploadConflict&, bool manyPossible, ConflictReply reply)>;
    // Whether the user agrees to open with the system's program a file that may run commands.
    using SystemOpenConfirm = std::function<bool(const QString& fileName)>;
    // Opens a local file with the system's program (or, with a program, with that one).
    using Launcher = std::function<void(const QString& localPath, const std::optional<QString>& program)>;

    struct ReadResult {
        QByteArray data;
        std::optional<QDateTime> modified;
    };
    using ReadDone = std::function<void(std::optional<ReadResult>, std::exception_ptr)>;
    using WriteDone = std::function<void(std::optional<QDateTime>, std::exception_ptr)>;

    static constexpr uint64_t prefetchLimit = 1ull << 30;
    static constexpr int sortInlineLimit = 2000;

    // `pasteboard` and `settings` default to the application's clipboard and preferences.
    SFTPBrowserModel(const QString& title, const QString& protocolName, Connector connector,
                     FilePasteboard* pasteboard = nullptr, SettingsStore* settings = nullptr, QObject* parent = nullptr);
    ~SFTPBrowserModel() override;

    // The folder under which every pane keeps its private copies; removed whole at application
    // start, since copies left by a crash would stay for ever.
    static QString cacheRoot();
    static void removeStaleCaches();

    const QUuid& id() const { return id_; }
    const QString& title() const { return title_; }
    const QString& protocolName() const { return protocolName_; }
    const State& state() const { return state_; }
    const QString& path() const { return path_; }
    const std::vector<SFTPEntry>& entries() const { return entries_; }
    bool isLoading() const { return isLoading_; }
    // The last listing of the folder shown failed: its entries (none, or those of an earlier
    // listing) are not what the folder holds now.
    bool listingFailed() const { return listingFailed_; }
    const QSet<QString>& selection() const { return selection_; }
    void setSelection(const QSet<QString>& names);
    const std::optional<QString>& message() const { return message_; }
    void setMessage(const std::optional<QString>& text);
    bool terminalFollowUnavailable() const { return terminalFollowUnavailable_; }
    void setTerminalFollowUnavailable(bool value);
    bool followTerminal() const { return followTerminal_; }
    void setFollowTerminal(bool value);
    bool showHidden() const { return showHidden_; }
    void setShowHidden(bool value);
    TransferBoard& board() { return board_; }
    TransferQueue& queue() { return *queue_; }
    const QStringList& back() const { return back_; }
    const QStringList& forward() const { return forward_; }
    const QString& home() const { return home_; }
    int64_t generation() const { return generation_; }
    bool hasClient() const { return client_ != nullptr; }
    // The connected client, none while disconnected.
    std::shared_ptr<RemoteFileClient> client() const { return client_; }
    // The pane's own working folder ("<cache root>/<UUID>"); nothing is created by asking.
    QString cacheDirectory();

    void setOpenFileHandler(OpenFileHandler handler) { openFileHandler_ = std::move(handler); }
    void setAskUploadConflict(ConflictQuestion ask) { askUploadConflict_ = std::move(ask); }
    bool asksUploadConflict() const { return bool(askUploadConflict_); }
    // An edited copy is about to go back over a file that changed on the server since it came
    // down (its date there, `changed`): `reply(true)` overwrites, `reply(false)` keeps the copy
    // unsent. Without this question such a copy is never sent.
    using OverwriteQuestion =
        std::function<void(const QString& name, const QDateTime& changed, std::function<void(bool overwrite)> reply)>;
    void setAskOverwriteChanged(OverwriteQuestion ask) { askOverwriteChanged_ = std::move(ask); }
    bool asksOverwriteChanged() const { return bool(askOverwriteChanged_); }
    // A file about to be replaced (an upload, a save from the editor, an edited copy) cannot keep
    // its mode, the server refusing to set it: `reply(true)` replaces it all the same. Without
    // this question such a file is never replaced.
    using ModeQuestion = std::function<void(const ModeChange& change, std::function<void(bool replace)> reply)>;
    void setAskModeChange(ModeQuestion ask) { askModeChange_ = std::move(ask); }
    bool asksModeChange() const { return bool(askModeChange_); }
    void setConfirmSystemOpen(SystemOpenConfirm confirm) { confirmSystemOpen_ = std::move(confirm); }
    void setLauncher(Launcher launcher) { launcher_ = std::move(launcher); }

    // The server the pane's connections go to ("user@host:port"): the temporary files an upload
    // cut by a drop left there are written down for it, so the next connection to that server
    // (this pane or another, now or after a restart) removes them. Set before start().
    void setServer(const QString& server, const QString& folder = {});

    // Connection.
    void start();
    void reconnect();
    void close();
    // The session the connection rides on ended: the connection (or the attempt) is let go, the
    // transfers under way end, and the browser shows itself closed, so that the session's next run
    // connects it again. A browser that failed stays as it is.
    void sessionEnded();

    // Browsing.
    void navigate(const QString& path);
    void goUp();
    void goHome();
    void goBack();
    void goForward();
    void refresh(bool keepingMessage = false);
    QString resolveTyped(const QString& text) const;
    std::vector<SFTPEntry> visibleEntries() const;
    std::vector<SFTPEntry> entriesNamed(const QSet<QString>& names) const;
    std::optional<QUrl> presignedURL(const SFTPEntry& entry, int expiresSeconds);
    // Lists `path`; every navigation ends here (the shell-folder follower too).
    void load(const QString& path, bool recordHistory, bool keepSelection, bool quiet);
    // Publishes the queue's snapshot when it differs from what the board shows.
    void syncTransfers();

    // Operations through the transfer queue.
    // `keep` holds the local folder the files come from (another pane's copies) while they go up.
    void upload(const QStringList& localPaths, const std::optional<QString>& directory = std::nullopt,
                std::shared_ptr<KeptFolder> keep = nullptr);
    void download(const std::vector<SFTPEntry>& entries, const QString& localFolder);
    void remove(const std::vector<SFTPEntry>& entries);
    void rename(const SFTPEntry& entry, const QString& newName);
    void makeDirectory(const QString& name);
    void makeFile(const QString& name);
    void setPermissions(const std::vector<SFTPEntry>& entries, uint32_t mode, PermissionScope scope);
    void move(const std::vector<SFTPEntry>& entries, const std::optional<QString>& from, const QString& toDirectory);
    void copy(const std::vector<SFTPEntry>& entries, const std::optional<QString>& from, const QString& toDirectory);

    // Clipboard.
    void copyToClipboard(const std::vector<SFTPEntry>& entries, bool cut);
    bool canPaste() const;
    bool paste();
    // Puts text on the clipboard the pane's copies go to (paths, links), so a paste afterwards no
    // longer takes the entries copied before.
    void copyText(const QString& text);
    // Brings an entry to `destination` for a drag to the file manager; `done` gets the error or
    // nothing once the file is in place. With an allowance (bytes, shared by the entries of one
    // drag), an entry whose tree would take more than what is left fails as too large. The item
    // is done only once the file is in place, so a reader may wait on it from any thread; null
    // when there is no connection (`done` has then been told).
    std::shared_ptr<TransferItem> fulfillPromise(const SFTPEntry& entry, const QString& directory, const QString& destination,
                        std::function<void(std::exception_ptr)> done,
                        std::shared_ptr<std::atomic<int64_t>> allowance = nullptr);

    // Opening files.
    void open(const SFTPEntry& entry, const std::optional<FileOpenChoice>& choice = std::nullopt);
    // `remotePath` names the file when it is not the entry of the folder shown (an editor tab's file,
    // or a folder left while a question was open).
    void openExternally(const SFTPEntry& entry, const std::optional<QString>& program = std::nullopt,
                        const std::optional<QString>& remotePath = std::nullopt);
    // Whole-file access of the editor; `done` runs on the GUI thread.
    void readFile(const QString& path, std::optional<uint64_t> limit, ReadDone done);
    void writeFile(const QByteArray& data, const QString& path, WriteDone done);

    // Following the terminal's shell (both act only when following is on and the pane is ready,
    // and load quietly). The shell is now in another folder:
    void terminalDirectoryChanged(const QString& directory);
    // The shell printed a prompt again in the same folder: the folder on display is refreshed, at
    // most once every 2 s (sooner prompts make one refresh at the end of the window).
    void terminalPromptShown(const QString& directory);
    // Whether a prompt in `directory` (any, when none is given) calls for a refresh.
    bool promptRefreshWanted(const std::optional<QString>& directory) const;
    bool promptRefreshQueued() const { return promptTimer_ != nullptr; }
    // The monotonic time (ms) of the last prompt refresh, none yet.
    std::optional<int64_t> lastPromptRefresh() const { return lastPromptRefresh_; }
    // The clock of the prompt limit (the shared clock by default).
    void setClock(const Clock* clock) { clock_ = clock; }

    // How many external copies are being watched.
    int watcherCount() const { return int(watchers_.size()); }
    // The watched copies holding edits the server has not got (a save not sent yet, or made while
    // the connection was down).
    QStringList unsentCopies() const;
    // Where close() put those copies instead of deleting them (empty when there were none).
    const QStringList& keptCopies() const { return keptCopies_; }
    // The folder that receives them: outside the working folders, which go at close and at start.
    static QString unsentFolder();
    // How often the external copies are checked for saves (1 s).
    void setWatchInterval(int ms) { watchInterval_ = ms; }
    // How many board updates ran (each one answers any number of queue notices).
    int syncCount() const { return syncCount_; }

    // True when the system's program for this file may run commands from it (no extension, or
    // one outside the list of plain documents, images, media and archives).
    static bool canRunCommands(const QString& fileName);

Q_SIGNALS:
    void stateChanged();
    void pathChanged();
    void entriesChanged();
    void loadingChanged();
    void listingFailedChanged();
    void selectionChanged();
    void messageChanged();
    void showHiddenChanged();
    void followTerminalChanged();
    void terminalFollowUnavailableChanged();

private:
    // Creates `name` in the shown folder through `make`, after checking that nothing listed or on
    // the server already holds it.
    void createNamed(const QString& title, const QString& name,
                     std::function<void(RemoteFileClient&, const QString&, std::stop_token)> make);
    struct Watcher;
    struct Anchor;

    // Runs `work` on a worker thread; `then` receives its outcome on the GUI thread unless the
    // model is gone.
    template <typename Result>
    void background(std::function<Result()> work, std::function<void(SFTPBrowserModel&, Result, std::exception_ptr)> then);
    // Runs `step` on the GUI thread, unless the model is gone by then. Callable from any thread.
    void post(std::function<void(SFTPBrowserModel&)> step) const;

    using Work = std::function<void(RemoteFileClient& client, TransferItem& item, std::stop_token stop)>;
    std::shared_ptr<TransferItem> track(const QString& title, SFTPTransfer::Kind kind, bool refreshAfter, bool immediate,
                                        std::optional<uint64_t> total, Work work,
                                        std::function<void(SFTPBrowserModel&, const SFTPTransfer::State&)> after = {});
    void finish(TransferItem& item, const SFTPTransfer::State& state, bool refresh);
    // The conflict resolver of one operation, made for each of its items: while the question is
    // open the item shows that it waits for the answer. An operation's items share their answers.
    using ItemConflictResolver = std::function<RemoteFileClient::ConflictResolver(TransferItem&)>;
    ItemConflictResolver conflictResolver(bool manyPossible, bool refuseWithoutQuestion);
    // The client's question about a mode it cannot keep, put to askModeChange_.
    RemoteFileClient::ModeChangeQuestion modeChangeQuestion();
    // Puts a question to the user from a worker thread and waits for the reply: none when the
    // work is stopped or the model goes first. Callers take conflictGate_ around it, so that
    // questions come one at a time.
    template <class Answer>
    static std::optional<Answer> askFromWorker(const std::shared_ptr<Anchor>& anchor, std::stop_token stop,
                                               std::function<void(SFTPBrowserModel&, std::function<void(Answer)>)> ask);
    void setState(State state);
    void connectionDropped(const SFTPError& error);
    void cancelActive();
    struct Listing;
    struct Tracked;
    void connected(const std::shared_ptr<std::stop_source>& task, std::shared_ptr<RemoteFileClient> client,
                   std::exception_ptr error);
    void setLoading(bool value);
    void setListingFailed(bool value);
    void reapFinished();
    void publishListing(const QString& resolved, std::vector<SFTPEntry> listing, bool recordHistory,
                        bool keepSelection, bool quiet);
    void prefetchForFileManager(const std::vector<SFTPEntry>& entries, const QString& source, int64_t epoch);
    void publishFiles(const QStringList& files, const std::vector<SFTPEntry>& entries, const QString& source,
                      int64_t epoch, std::shared_ptr<KeptFolder> keep);
    void opened(const QString& local, const QString& remote, const QString& title, const std::optional<QString>& program,
                std::optional<QDateTime> serverDate);
    // Sends the copy back; `overwrite`: the user agreed to replace a file changed on the server.
    void resend(const std::shared_ptr<Watcher>& watcher, bool overwrite = false);
    // Sends every copy edited since its last sending (after a reconnection).
    void resendUnsent();
    void stopWatchers();
    // Moves copies with unsent edits into a fresh folder of the unsent folder; their new paths.
    static QStringList moveToUnsentFolder(const QStringList& copies);
    // A fresh subfolder of the cache folder ("<prefix><UUID>"), not yet created.
    QString stagingFolder(const QString& prefix);
    bool s3Root(const QString& directory) const;
    void refreshForPrompt();

    const QUuid id_;
    FilePasteboard* pasteboard_;
    SettingsStore* settings_;
    const QString title_;
    const QString protocolName_;
    State state_;
    QString path_;
    std::vector<SFTPEntry> entries_;
    bool isLoading_ = false;
    bool listingFailed_ = false;
    TransferBoard board_;
    std::unique_ptr<TransferQueue> queue_;
    std::shared_ptr<LeftoverParts> leftovers_ = std::make_shared<LeftoverParts>(); // shared by its successive clients
    QSet<QString> selection_;
    std::optional<QString> message_;
    bool terminalFollowUnavailable_ = false;
    bool followTerminal_ = false;
    bool showHidden_ = true;
    Connector connector_;
    std::shared_ptr<RemoteFileClient> client_;
    std::shared_ptr<std::stop_source> connectTask_;
    std::shared_ptr<AsyncGate> conflictGate_;
    std::map<QUuid, std::shared_ptr<Watcher>> watchers_;
    QStringList back_, forward_;
    int64_t generation_ = 0;
    QString home_;
    QString cacheDirectory_;
    // Copies made for the clipboard, which may outlive the pane.
    std::vector<std::weak_ptr<KeptFolder>> keptFolders_;
    QStringList keptCopies_;
    OpenFileHandler openFileHandler_;
    ConflictQuestion askUploadConflict_;
    OverwriteQuestion askOverwriteChanged_;
    ModeQuestion askModeChange_;
    SystemOpenConfirm confirmSystemOpen_;
    Launcher launcher_;
    std::unique_ptr<SettingsStore> ownSettings_;
    std::vector<Tracked> tracked_;
    int watchInterval_ = 1000;
    const Clock* clock_ = &Clock::shared();
    std::optional<int64_t> lastPromptRefresh_;
    QTimer* promptTimer_ = nullptr; // the deferred prompt refresh, while one is pending
    int syncCount_ = 0;
    std::shared_ptr<Anchor> anchor_;
};

// The model's own plumbing, spelt out here because each of its source files uses it; not for
// other callers.

// The model as seen from worker threads: cleared under its lock when the model goes, so a call
// posted afterwards is never made.
struct SFTPBrowserModel::Anchor {
    std::mutex lock;
    SFTPBrowserModel* model = nullptr;
    int64_t clientSerial = 0; // which installed client may report its end

    static void post(const std::shared_ptr<Anchor>& anchor, std::function<void(SFTPBrowserModel&)> step)
    {
        std::lock_guard guard(anchor->lock);
        if (!anchor->model)
            return;
        QMetaObject::invokeMethod(
            anchor->model,
            [anchor, step = std::move(step)] {
                SFTPBrowserModel* model;
                {
                    std::lock_guard guard(anchor->lock);
                    model = anchor->model;
                }
                if (model)
                    step(*model);
            },
            Qt::QueuedConnection);
    }
    bool alive()
    {
        std::lock_guard guard(lock);
        return model != nullptr;
    }
};

struct SFTPBrowserModel::Tracked {
    std::shared_ptr<TransferItem> item;
    bool refreshAfter = false;
    std::function<void(SFTPBrowserModel&, const SFTPTransfer::State&)> after;
};

} // namespace kol
