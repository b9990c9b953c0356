// The remote pane model itself: its construction and working folder, its state, the connection's
// life (start, drop, reconnect, close), browsing and history, the editor's whole-file reads and
// writes, and following the terminal's shell.
#include "files/SFTPBrowserModel.h"

#include "files/SFTPBrowserModelParts.h"
#include "files/SFTPPath.h"
#include "platform/Cancelled.h"
#include "platform/PlatformDirs.h"
#include "platform/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <algorithm>
#include <mutex>
#include <sys/stat.h>

namespace kol {

using sftp_browser::ScratchFolder;

namespace {

const QString showHiddenKey = QStringLiteral("sftpShowHidden");
const QString followTerminalKey = QStringLiteral("sftpFollowTerminal");

// Reached through a pointer that is never deleted: QThreadPool's destructor waits for its running
// tasks, so a static object would make the application's exit wait for a blocked network call.
// Past 64 running tasks, further ones queue until a thread frees up.
QThreadPool& modelPool()
{
    // Listings, connections and editor reads block on the network: a pool of their own, so they
    // never wait behind other work of the application.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(64);
        return p;
    }();
    return *pool;
}

QString describe(std::exception_ptr error)
{
    return TransferQueue::describeError(error);
}

} // namespace

namespace sftp_browser {

// Creates the missing ancestors first, from the top down, each with mode 0700. With only /a
// present, a call for /a/b/c recurses to /a/b, creates it, then creates /a/b/c. A folder that
// already exists returns at once and keeps the mode it has.
void makePrivateFolder(const QString& path)
{
    QDir dir(path);
    if (dir.exists())
        return;
    const QString parentPath = QFileInfo(path).absolutePath();
    // The root is its own parent, so this test ends the recursion there.
    if (parentPath != path)
        makePrivateFolder(parentPath);
    // EEXIST is accepted because another thread may create the same folder between the check above
    // and this call. Any other errno is thrown with the path it concerns.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        throw FileError(errno, path);
}

} // namespace sftp_browser

SFTPBrowserModel::SFTPBrowserModel(const QString& title, const QString& protocolName, Connector connector,
                                   FilePasteboard* pasteboard, SettingsStore* settings, QObject* parent)
    : QObject(parent),
      id_(QUuid::createUuid()),
      pasteboard_(pasteboard),
      settings_(settings),
      title_(title),
      protocolName_(protocolName),
      queue_(std::make_unique<TransferQueue>(4)),
      connector_(std::move(connector)),
      conflictGate_(std::make_shared<AsyncGate>(1)),
      anchor_(std::make_shared<Anchor>())
{
    // Background work holds the shared anchor instead of a pointer to the model, so the anchor can
    // outlive the model and tell late results that it is gone.
    anchor_->model = this;
    if (!pasteboard_) {
        // One pasteboard serves every model built without its own, and it is never deleted, so no
        // model owns it.
        static QtPasteboard* general = new QtPasteboard;
        pasteboard_ = general;
    }
    if (!settings_) {
        // ownSettings_ holds the store only when the caller gave none; otherwise settings_ points
        // to the caller's store, which must outlive this model.
        ownSettings_ = std::make_unique<SettingsStore>();
        settings_ = ownSettings_.get();
    }
    settings_->registerDefaults({{showHiddenKey, true}, {followTerminalKey, false}});
    showHidden_ = settings_->boolValue(showHiddenKey, true);
    followTerminal_ = settings_->boolValue(followTerminalKey, false);

    // However many changes and ticks the queue reports, one board update is pending at a time,
    // and it reads the latest state.
    struct Pending {
        std::mutex lock;
        bool set = false;
    };
    // Shared between the callback given to the queue and the posted update, since either may be
    // the last to use it.
    auto pending = std::make_shared<Pending>();
    auto notify = [pending, anchor = anchor_] {
        {
            std::lock_guard guard(pending->lock);
            // The exchange reads and sets the flag in one step under the lock: of ten reports in a
            // row, the first finds false and posts, the nine others find true and return.
            if (std::exchange(pending->set, true))
                return;
        }
        Anchor::post(anchor, [pending](SFTPBrowserModel& model) {
            {
                std::lock_guard guard(pending->lock);
                // Cleared before the transfers are read, not after: a change reported during the
                // update then posts a new one. Cleared afterwards, that change could be missed
                // until the next report.
                pending->set = false;
            }
            ++model.syncCount_;
            model.reapFinished();
            model.syncTransfers();
        });
    };
    queue_->setOnChange(notify);
    queue_->setOnTick(notify);
}

SFTPBrowserModel::~SFTPBrowserModel()
{
    {
        // Detaching comes before the rest of the teardown and under the anchor's lock, so work
        // still running in the pool finds no model instead of a destroyed one.
        std::lock_guard guard(anchor_->lock);
        anchor_->model = nullptr;
    }
    if (connectTask_)
        connectTask_->request_stop();
    queue_->dispose();
}

QString SFTPBrowserModel::cacheRoot()
{
    return PlatformDirs::caches() + QStringLiteral("/sftp");
}

QString SFTPBrowserModel::cacheDirectory()
{
    // The name is chosen at the first call and kept for the model's life; nothing is created on
    // disk here. close() takes a name that is still empty to mean that there is nothing to delete.
    if (cacheDirectory_.isEmpty())
        cacheDirectory_ = cacheRoot() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return cacheDirectory_;
}

QString SFTPBrowserModel::stagingFolder(const QString& prefix)
{
    // A new identifier at each call gives every read or write its own folder, so two edits of the
    // same remote file never share a local copy. Only the path is built; the caller has the folder
    // created.
    return cacheDirectory() + QLatin1Char('/') + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void SFTPBrowserModel::setState(State state)
{
    if (state_ == state)
        return;
    // Assigned before the signal, as in the setters below, so that a slot reading the model sees
    // the new value. An equal value returns earlier and emits nothing.
    state_ = std::move(state);
    Q_EMIT stateChanged();
}

void SFTPBrowserModel::setMessage(const std::optional<QString>& text)
{
    if (message_ == text)
        return;
    message_ = text;
    Q_EMIT messageChanged();
}

void SFTPBrowserModel::setSelection(const QSet<QString>& names)
{
    if (selection_ == names)
        return;
    selection_ = names;
    Q_EMIT selectionChanged();
}

void SFTPBrowserModel::setTerminalFollowUnavailable(bool value)
{
    if (terminalFollowUnavailable_ == value)
        return;
    terminalFollowUnavailable_ = value;
    Q_EMIT terminalFollowUnavailableChanged();
}

void SFTPBrowserModel::setFollowTerminal(bool value)
{
    if (followTerminal_ != value) {
        followTerminal_ = value;
        Q_EMIT followTerminalChanged();
    }
    // Written even when the member did not change: the model reads the store only at construction,
    // so the stored value may differ from the member by now. setShowHidden does the same.
    settings_->setValue(followTerminalKey, value);
}

void SFTPBrowserModel::setShowHidden(bool value)
{
    if (showHidden_ != value) {
        showHidden_ = value;
        Q_EMIT showHiddenChanged();
    }
    settings_->setValue(showHiddenKey, value);
}

void SFTPBrowserModel::setLoading(bool value)
{
    if (isLoading_ == value)
        return;
    isLoading_ = value;
    Q_EMIT loadingChanged();
}

// Connection

void SFTPBrowserModel::start()
{
    // A new start replaces the attempt under way. The earlier connector may still return a client;
    // the stop request makes its task close that client instead of handing it over.
    if (connectTask_)
        connectTask_->request_stop();
    setState(State::waiting());
    setMessage(std::nullopt);
    // The stop source does two jobs: it cancels the attempt, and its address identifies it. Later
    // steps compare their own pointer with connectTask_ to learn whether they still belong to the
    // latest attempt.
    auto task = std::make_shared<std::stop_source>();
    connectTask_ = task;
    auto anchor = anchor_;
    // Copied so that the pool thread never reads a member of the model.
    Connector connector = connector_;
    modelPool().start([task, anchor, connector] {
        std::shared_ptr<RemoteFileClient> client;
        std::exception_ptr error;
        try {
            client = connector(task->get_token());
        } catch (...) {
            error = std::current_exception();
        }
        if (task->stop_requested() || !anchor->alive()) {
            // Nobody will install it: it must not stay connected.
            if (client)
                client->close();
            return;
        }
        Anchor::post(anchor, [task, client, error](SFTPBrowserModel& model) {
            model.connected(task, client, error);
        });
    });
}

void SFTPBrowserModel::connected(const std::shared_ptr<std::stop_source>& task, std::shared_ptr<RemoteFileClient> client,
                                 std::exception_ptr error)
{
    // Checked again although the pool thread has just done so: start() or close() may have run
    // between the post and its delivery. A refused client is closed here because nothing else
    // holds it as the current one.
    if (task != connectTask_ || task->stop_requested()) {
        if (client)
            client->close();
        return;
    }
    if (error || !client) {
        // A cancelled attempt leaves the state to whoever cancelled it. A connector that returns
        // neither a client nor an error is shown as not connected.
        if (!Cancelled::caused(error))
            setState(State::failed(error ? describe(error) : RemoteFileError::notConnected().message()));
        return;
    }
    int64_t serial;
    {
        std::lock_guard guard(anchor_->lock);
        // Each installed client gets its own serial. Raising the number elsewhere is enough to
        // make the close report of an older client void, even one already posted.
        serial = ++anchor_->clientSerial;
    }
    auto anchor = anchor_;
    // The handler captures the serial instead of the client, and the comparison happens on
    // delivery. If client 1 drops while reconnect() raises the serial to 2, the report of client 1
    // arrives, finds 2 and is ignored, so it cannot end the new connection.
    client->setOnClose([anchor, serial](const SFTPError& dropped) {
        Anchor::post(anchor, [anchor, serial, dropped](SFTPBrowserModel& model) {
            bool current;
            {
                std::lock_guard guard(anchor->lock);
                current = anchor->clientSerial == serial;
            }
            if (current)
                model.connectionDropped(dropped);
        });
    });
    client_ = client;
    client->setModeChangeQuestion(modeChangeQuestion());
    // What uploads cut by an earlier connection left on the server goes now, before the listing.
    client->keepLeftovers(leftovers_);
    // Bounded by the four slots the queue was built with and by one, so that transfers can still
    // run: a client announcing 10 gets 4, one announcing 0 gets 1.
    queue_->setMaxConcurrent(std::clamp(client->parallelTransfers(), 1, 4));
    setState(State::connecting());
    const std::stop_token stop = task->get_token();
    // The server resolves "." to the session's start folder, which becomes home_. This also is the
    // first exchange that must succeed before the state turns ready.
    background<QString>([client, stop] { return client->realPath(QStringLiteral("."), stop); },
                        [task](SFTPBrowserModel& model, QString home, std::exception_ptr failure) {
                            // A connect task that was replaced or cancelled meanwhile says nothing,
                            // whatever error its closed client gave.
                            if (task != model.connectTask_ || task->stop_requested())
                                return;
                            if (failure) {
                                if (!Cancelled::caused(failure))
                                    model.setState(State::failed(describe(failure)));
                                return;
                            }
                            // home_ and the ready state are set before the listing starts and
                            // before unsent edits go out again. The first listing records no
                            // history, since the user did not navigate.
                            model.home_ = home;
                            model.setState(State::ready());
                            model.load(home, false, false, false);
                            model.resendUnsent();
                        });
}

void SFTPBrowserModel::setServer(const QString& server, const QString& folder)
{
    std::shared_ptr<LeftoverParts> stored = LeftoverParts::forServer(server, folder);
    // Paths noted before the server was known are carried into its own store, or they would be
    // lost when the pointer is replaced. connected() passes leftovers_ to the client, so this
    // belongs before the connection.
    for (const QString& path : leftovers_->paths())
        stored->add(path);
    leftovers_ = std::move(stored);
}

void SFTPBrowserModel::reconnect()
{
    if (client_) {
        {
            std::lock_guard guard(anchor_->lock);
            // Raised before the close just below, so that the report this close may cause already
            // carries an outdated serial.
            ++anchor_->clientSerial; // the old client's end is no news any more
        }
        client_->close();
    }
    client_.reset();
    if (!entries_.empty()) {
        entries_.clear();
        Q_EMIT entriesChanged();
    }
    start();
}

void SFTPBrowserModel::cancelActive()
{
    for (const SFTPTransfer& transfer : queue_->snapshot())
        if (transfer.state.isActive())
            queue_->cancel(transfer.id);
}

// The order matters: unsent copies are moved out first because the end of this method deletes the
// cache folder, and the close handler is removed before the client closes, so that a wanted close
// is not told as a dropped connection.
void SFTPBrowserModel::close()
{
    if (connectTask_)
        connectTask_->request_stop();
    // Edits not on the server yet (a drop, a save just before closing) are kept, not deleted.
    keptCopies_ = moveToUnsentFolder(unsentCopies());
    cancelActive();
    stopWatchers();
    {
        std::lock_guard guard(anchor_->lock);
        ++anchor_->clientSerial;
    }
    if (client_) {
        client_->setOnClose({});
        client_->close();
        client_.reset();
    }
    setState(State::closed(QString()));
    if (cacheDirectory_.isEmpty())
        return;
    // Copies still named by the clipboard or read by a paste elsewhere stay until released.
    QSet<QString> kept;
    // The weak pointers show which folders something else still holds. Those are abandoned, which
    // hands their end to the remaining holders, and their names are left out of the deletion
    // below.
    for (const std::weak_ptr<KeptFolder>& weak : keptFolders_)
        if (const std::shared_ptr<KeptFolder> folder = weak.lock()) {
            folder->abandon();
            kept.insert(QFileInfo(folder->path()).fileName());
        }
    keptFolders_.clear();
    if (kept.isEmpty()) {
        QDir(cacheDirectory_).removeRecursively();
        return;
    }
    const QDir cache(cacheDirectory_);
    // Hidden and System are asked for so that dot files and broken links are listed too; without
    // them they would remain in the cache.
    for (const QFileInfo& child : cache.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (kept.contains(child.fileName()))
            continue;
        // A link to a folder is removed as a file: only the link goes, and the content it points
        // to is left alone.
        if (child.isDir() && !child.isSymLink())
            QDir(child.filePath()).removeRecursively();
        else
            QFile::remove(child.filePath());
    }
}

void SFTPBrowserModel::sessionEnded()
{
    // A failure or a drop told earlier keeps its own explanation. After connectionDropped() the
    // state is closed with the error's text and client_ is null, so this returns instead of
    // replacing that text with an empty one.
    if (state_.kind == State::Kind::failed || (state_.kind == State::Kind::closed && !client_))
        return;
    if (connectTask_)
        connectTask_->request_stop();
    {
        std::lock_guard guard(anchor_->lock);
        ++anchor_->clientSerial; // the client's own end is told here, not by its close handler
    }
    if (client_) {
        client_->setOnClose({});
        client_->close();
        client_.reset();
    }
    // Cut by the end of the session, not by the user: they stay listed as failed, with why.
    queue_->failActive(tr("Transfert interrompu : la session s'est terminée."));
    setState(State::closed(QString()));
}

void SFTPBrowserModel::connectionDropped(const SFTPError& error)
{
    if (!client_)
        return;
    // Released before the transfers fail and the state changes, so that slots reacting to either
    // already find the model without a client.
    client_.reset();
    // The transfers fail with the reason and stay listed; the watchers go on, and what is edited
    // meanwhile goes once reconnected. What an upload left on the server goes at the reconnection.
    queue_->failActive(tr("Transfert interrompu par la perte de la connexion : ") + error.errorDescription());
    setState(State::closed(error.errorDescription()));
}

template <typename Result>
void SFTPBrowserModel::background(std::function<Result()> work,
                                  std::function<void(SFTPBrowserModel&, Result, std::exception_ptr)> then)
{
    // Runs work in the pool, then hands its result to then through the anchor. work must capture
    // what it needs and not touch the model; then receives the model as a parameter. Result must
    // be default constructible and copyable.
    auto anchor = anchor_;
    modelPool().start([anchor, work = std::move(work), then = std::move(then)] {
        Result result{};
        std::exception_ptr error;
        try {
            result = work();
        } catch (...) {
            // An exception must not leave the pool's thread, where it would end the process. It
            // travels beside a default-built Result, so then has to look at the error before
            // trusting the value.
            error = std::current_exception();
        }
        Anchor::post(anchor, [then, result = std::move(result), error](SFTPBrowserModel& model) {
            then(model, result, error);
        });
    });
}

// Browsing

struct SFTPBrowserModel::Listing {
    // Stays empty when resolving the path itself failed; the requested target then stands in for
    // it.
    QString resolved;
    std::vector<SFTPEntry> entries;
    bool sorted = false;
    std::optional<QString> notAFolder; // the name of a path that is no folder
    std::exception_ptr error;
};

// recordHistory puts the folder left behind on the back list, keepSelection keeps the selected
// names that still exist, and quiet leaves the message alone and hides failures. Nothing changes
// on screen but the loading mark until the result returns.
void SFTPBrowserModel::load(const QString& requested, bool recordHistory, bool keepSelection, bool quiet)
{
    if (!client_)
        return;
    // Numbers each request so that only the latest one is shown. If /a is asked for as 5 and /b as
    // 6, a late answer for /a finds 6 and is dropped, and the loading mark stays on until /b
    // answers.
    const int64_t number = ++generation_;
    setLoading(true);
    const QString target = requested.isEmpty()                        ? QStringLiteral(".")
                           : requested.startsWith(QLatin1Char('/')) ? SFTPPath::collapse(requested)
                                                                     : requested;
    auto client = client_;
    const bool s3 = protocolName_ == QLatin1String("S3");
    background<Listing>(
        [client, target, quiet, s3] {
            Listing listing;
            try {
                listing.resolved = client->realPath(target, {});
                listing.entries = client->list(listing.resolved, {});
            } catch (const SFTPError& error) {
                // Kept in the listing instead of thrown on, so that the resolved path and the
                // notAFolder finding reach the model with it. Other exception types pass through
                // background() and arrive as its separate error.
                listing.error = std::current_exception();
                // A path that is there but is no folder deserves its own words.
                if (!quiet && error.isStatus(uint32_t(SFTPStatusCode::noSuchFile))) {
                    try {
                        // If this second request fails too, the inner catch drops its error and
                        // the first one is reported.
                        if (!client->stat(target, {}).isDirectory())
                            listing.notAFolder = SFTPPath::name(target);
                    } catch (...) {
                    }
                }
                return listing;
            }
            // An S3 "folder" that lists empty may be an object.
            if (!quiet && s3 && listing.entries.empty() && listing.resolved != QLatin1String("/")) {
                try {
                    if (!client->stat(listing.resolved, {}).isDirectory())
                        listing.notAFolder = SFTPPath::name(listing.resolved);
                } catch (...) {
                }
            }
            // Long listings are sorted here, off the model's side, and short ones just before
            // publishing. Both must be sorted by then, because publishListing() compares the
            // entries in order to detect a change.
            if (listing.entries.size() > size_t(sortInlineLimit)) {
                BrowserRules::sortEntries(listing.entries);
                listing.sorted = true;
            }
            return listing;
        },
        [number, recordHistory, keepSelection, quiet, target](SFTPBrowserModel& model, Listing listing,
                                                              std::exception_ptr error) {
            if (model.generation_ != number)
                return;
            model.setLoading(false);
            if (error)
                listing.error = error;
            if (listing.error) {
                if (quiet)
                    return;
                // The folder shown (or the first one, never listed) could not be read: the pane
                // says so rather than showing it empty, and keeps its path for the next try.
                const QString failed = listing.resolved.isEmpty() ? target : listing.resolved;
                // Only a failure of the folder on display, or of the very first one, marks the
                // listing as failed. With /a shown, a failed move to /b gives a message and leaves
                // /a and its entries in place.
                if (model.path_.isEmpty() || failed == model.path_) {
                    if (model.path_.isEmpty() && failed.startsWith(QLatin1Char('/'))) {
                        model.path_ = failed;
                        Q_EMIT model.pathChanged();
                    }
                    model.setListingFailed(true);
                }
                model.setMessage(listing.notAFolder
                                     ? QStringLiteral("« %1 » n'est pas un dossier.").arg(*listing.notAFolder)
                                     : describe(listing.error));
                return;
            }
            if (listing.notAFolder) {
                model.setMessage(QStringLiteral("« %1 » n'est pas un dossier.").arg(*listing.notAFolder));
                return;
            }
            if (!listing.sorted)
                BrowserRules::sortEntries(listing.entries);
            model.publishListing(listing.resolved, std::move(listing.entries), recordHistory, keepSelection, quiet);
        });
}

void SFTPBrowserModel::publishListing(const QString& resolved, std::vector<SFTPEntry> listing, bool recordHistory,
                                      bool keepSelection, bool quiet)
{
    // History is recorded here, once the new folder has been read, so a failed move leaves it
    // untouched. Going from /a to /b adds /a to the back list and empties the forward list;
    // reloading the same folder adds nothing.
    if (recordHistory && !path_.isEmpty() && path_ != resolved) {
        back_.append(path_);
        forward_.clear();
    }
    if (keepSelection && quiet && path_ == resolved && entries_ == listing)
        return;
    // Selected names missing from the new listing drop out. Without keepSelection the set stays
    // empty, which clears the selection.
    QSet<QString> keep;
    if (keepSelection)
        for (const SFTPEntry& entry : listing)
            if (selection_.contains(entry.name))
                keep.insert(entry.name);
    if (path_ != resolved) {
        path_ = resolved;
        Q_EMIT pathChanged();
    }
    if (entries_ != listing) {
        entries_ = std::move(listing);
        Q_EMIT entriesChanged();
    }
    setSelection(keep);
    setListingFailed(false);
    if (!quiet)
        setMessage(std::nullopt);
}

void SFTPBrowserModel::setListingFailed(bool value)
{
    if (listingFailed_ == value)
        return;
    listingFailed_ = value;
    Q_EMIT listingFailedChanged();
}

void SFTPBrowserModel::navigate(const QString& target)
{
    load(target, true, false, false);
}

void SFTPBrowserModel::goUp()
{
    navigate(path_.isEmpty() ? QStringLiteral(".") : SFTPPath::parent(path_));
}

void SFTPBrowserModel::goHome()
{
    if (!client_)
        return;
    auto client = client_;
    background<QString>([client] { return client->realPath(QStringLiteral("."), {}); },
                        [](SFTPBrowserModel& model, QString home, std::exception_ptr error) {
                            if (!error)
                                model.load(home, true, false, false);
                        });
}

void SFTPBrowserModel::goBack()
{
    if (back_.isEmpty())
        return;
    // The two lists are handled here and the load records nothing, since recording would empty the
    // forward list. With /a and /b behind and /c shown, this loads /b, leaves /a behind and puts
    // /c ahead. goForward() mirrors it.
    const QString target = back_.takeLast();
    forward_.append(path_);
    load(target, false, false, false);
}

void SFTPBrowserModel::goForward()
{
    if (forward_.isEmpty())
        return;
    const QString target = forward_.takeLast();
    back_.append(path_);
    load(target, false, false, false);
}

// keepingMessage is passed on as the quiet flag, so such a refresh also hides its own failure.
void SFTPBrowserModel::refresh(bool keepingMessage)
{
    if (path_.isEmpty()) {
        // Nothing was ever listed (the first listing failed before its folder was known): the
        // start folder is tried again.
        if (client_)
            load(home_.isEmpty() ? QStringLiteral(".") : home_, false, false, keepingMessage);
        return;
    }
    load(path_, false, true, keepingMessage);
}

QString SFTPBrowserModel::resolveTyped(const QString& typed) const
{
    const QString text = typed.trimmed();
    const QString base = home_.isEmpty() ? path_ : home_;
    if (text.isEmpty() || text == QLatin1String("~"))
        return base;
    QString result;
    if (protocolName_ == QLatin1String("S3") && text.toLower().startsWith(QLatin1String("s3://")))
        result = text.mid(4);
    else if (text.startsWith(QLatin1String("~/")))
        result = SFTPPath::join(base, text.mid(2));
    else if (!text.startsWith(QLatin1Char('/')))
        result = SFTPPath::join(path_.isEmpty() ? base : path_, text);
    else
        result = text;
    return SFTPPath::collapse(result);
}

std::vector<SFTPEntry> SFTPBrowserModel::visibleEntries() const
{
    if (showHidden_)
        return entries_;
    std::vector<SFTPEntry> visible;
    for (const SFTPEntry& entry : entries_)
        if (!entry.name.startsWith(QLatin1Char('.')))
            visible.push_back(entry);
    return visible;
}

std::vector<SFTPEntry> SFTPBrowserModel::entriesNamed(const QSet<QString>& names) const
{
    // Searches the full listing, hidden entries included, and returns matches in listing order.
    // Names that are no longer listed are skipped.
    std::vector<SFTPEntry> found;
    for (const SFTPEntry& entry : entries_)
        if (names.contains(entry.name))
            found.push_back(entry);
    return found;
}

std::optional<QUrl> SFTPBrowserModel::presignedURL(const SFTPEntry& entry, int expiresSeconds)
{
    // The cast gives null both without a client and with one that offers no such links, so one
    // test covers the two cases.
    auto* links = dynamic_cast<PresignedLinks*>(client_.get());
    if (!links || BrowserRules::isFolder(entry))
        return std::nullopt;
    try {
        return links->presignedURL(SFTPPath::join(path_, entry.name), expiresSeconds);
    } catch (...) {
        return std::nullopt;
    }
}

// The editor's whole-file access

void SFTPBrowserModel::readFile(const QString& remote, std::optional<uint64_t> limit, ReadDone done)
{
    if (!client_) {
        // Without a client, done runs before this method returns; otherwise it runs later, once
        // the background work has ended. Callers must cope with both. writeFile() does the same.
        done(std::nullopt, std::make_exception_ptr(RemoteFileError::notConnected()));
        return;
    }
    auto client = client_;
    const QString folder = stagingFolder(QStringLiteral("edit-"));
    background<std::optional<ReadResult>>(
        [client, remote, limit, folder]() -> std::optional<ReadResult> {
            const SFTPAttributes attributes = client->stat(remote, {});
            if (attributes.isDirectory())
                throw RemoteFileError::notAFile();
            // Refuses early when the server gives a size. The limit also goes to the download, for
            // a size that is not given or a file that grows in between.
            if (limit && attributes.size && *attributes.size > *limit)
                throw RemoteFileError::tooLarge(*attributes.size, *limit);
            const ScratchFolder scratch(folder);
            const QString local = folder + QStringLiteral("/contenu");
            client->download(remote, local, {}, limit, {});
            QFile file(local);
            if (!file.open(QIODevice::ReadOnly))
                throw FileError(EIO, local);
            ReadResult result;
            result.data = file.readAll();
            if (attributes.mtime)
                result.modified = QDateTime::fromSecsSinceEpoch(*attributes.mtime);
            return result;
        },
        [done](SFTPBrowserModel&, std::optional<ReadResult> result, std::exception_ptr error) { done(result, error); });
}

void SFTPBrowserModel::writeFile(const QByteArray& data, const QString& remote, WriteDone done)
{
    if (!client_) {
        done(std::nullopt, std::make_exception_ptr(RemoteFileError::notConnected()));
        return;
    }
    auto client = client_;
    const QString folder = stagingFolder(QStringLiteral("edit-"));
    background<std::optional<QDateTime>>(
        [client, remote, data, folder]() -> std::optional<QDateTime> {
            {
                const ScratchFolder scratch(folder);
                const QString local = folder + QStringLiteral("/contenu");
                QFile file(local);
                // QFile buffers its writes, so a full disk may show only at the flush. Checking
                // the byte count and the flush here keeps a truncated copy from being uploaded
                // over the remote file.
                if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.flush())
                    throw FileError(file.error() == QFileDevice::ResourceError ? ENOSPC : EIO, local);
                file.close();
                // Dated by the server: its date after the write is the editor's next reference.
                client->uploadDatedByServer(local, remote, {}, {});
            }
            // The upload has succeeded by now, so a failure to read the date back is not reported
            // as a failed save: done gets no date and no error.
            try {
                const SFTPAttributes attributes = client->stat(remote, {});
                if (attributes.mtime)
                    return QDateTime::fromSecsSinceEpoch(*attributes.mtime);
            } catch (...) {
            }
            return std::nullopt;
        },
        [done, remote](SFTPBrowserModel& model, std::optional<QDateTime> modified, std::exception_ptr error) {
            // The folder shown holds the saved file: its size and date follow the save.
            if (!error && model.client_ && !model.path_.isEmpty() && SFTPPath::parent(remote) == model.path_)
                model.load(model.path_, false, true, true);
            done(error ? std::nullopt : modified, error);
        });
}

// Following the terminal

void SFTPBrowserModel::terminalDirectoryChanged(const QString& directory)
{
    // No normalisation here: the shell's own text is the folder to show.
    if (followTerminal_ && state_ == State::ready() && directory != path_)
        load(directory, true, false, true);
}

// Tells whether a prompt should reload the folder shown. No directory means that the timer is
// asking again: the folder was compared when the prompt came, and only following, state and path
// are rechecked.
bool SFTPBrowserModel::promptRefreshWanted(const std::optional<QString>& directory) const
{
    if (!followTerminal_ || state_ != State::ready() || path_.isEmpty())
        return false;
    if (!directory)
        return true;
    // "/tmp/" and "/private/tmp" name the folder "/tmp" shows.
    auto normalised = [](QString text) {
        // The length test keeps "/" from becoming empty.
        if (text.size() > 1 && text.endsWith(QLatin1Char('/')))
            text.chop(1);
        // The trailing slash in the test leaves "/private" itself alone, while removing eight
        // characters keeps the next slash: "/private/tmp/" becomes "/tmp".
        if (text.startsWith(QLatin1String("/private/")))
            text.remove(0, 8);
        return text;
    };
    return normalised(*directory) == normalised(path_);
}

void SFTPBrowserModel::terminalPromptShown(const QString& directory)
{
    if (!promptRefreshWanted(directory))
        return;
    // At most one refresh starts per 2000 ms, and a prompt inside the window is delayed, not lost.
    // With a refresh at 10000, a prompt at 10500 arms the timer for 1500 ms, and further prompts
    // before 12000 add nothing. The first prompt ever counts as a full window and refreshes at
    // once.
    constexpr int64_t window = 2000;
    const int64_t elapsed = lastPromptRefresh_ ? clock_->monotonicMs() - *lastPromptRefresh_ : window;
    if (elapsed >= window) {
        refreshForPrompt();
        return;
    }
    if (promptTimer_)
        return;
    promptTimer_ = new QTimer(this);
    promptTimer_->setSingleShot(true);
    connect(promptTimer_, &QTimer::timeout, this, [this] {
        // The timer is still emitting its signal, so it is deleted later, not here. Clearing the
        // pointer lets the next early prompt arm a new one.
        promptTimer_->deleteLater();
        promptTimer_ = nullptr;
        if (promptRefreshWanted(std::nullopt))
            refreshForPrompt();
    });
    promptTimer_->start(int(window - elapsed));
}

void SFTPBrowserModel::refreshForPrompt()
{
    // Noted when the refresh starts, not when its listing arrives, so the window does not depend
    // on the server's speed.
    lastPromptRefresh_ = clock_->monotonicMs();
    load(path_, false, true, true);
}

} // namespace kol
