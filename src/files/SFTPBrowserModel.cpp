#include "files/SFTPBrowserModel.h"

#include "files/LocalOpen.h"
#include "files/SFTPPath.h"
#include "platform/Cancelled.h"
#include "platform/PlatformDirs.h"
#include "platform/SettingsStore.h"

#include <QDir>
#include <QPointer>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QThreadPool>
#include <algorithm>
#include <mutex>
#include <sys/stat.h>

namespace kol {

namespace {

const QString showHiddenKey = QStringLiteral("sftpShowHidden");
const QString followTerminalKey = QStringLiteral("sftpFollowTerminal");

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

bool isCancellation(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

QString trimPath(const QString& path)
{
    return path.size() > 1 && path.endsWith(QLatin1Char('/')) ? path.left(path.size() - 1) : path;
}

// Names are trimmed of spaces and tabs only: a line break in a name is kept (and refused by the
// server or the user's eye), as the name field can hold one.
QString trimName(const QString& name)
{
    auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0, end = name.size();
    while (begin < end && blank(name[begin]))
        ++begin;
    while (end > begin && blank(name[end - 1]))
        --end;
    return name.mid(begin, end - begin);
}

QString countLabel(size_t count, const QString& single)
{
    return count == 1 ? single : QStringLiteral("%1 éléments").arg(count);
}

uint64_t saturatingAdd(uint64_t a, uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Makes a private folder (and its missing parents, private too).
void makePrivateFolder(const QString& path)
{
    QDir dir(path);
    if (dir.exists())
        return;
    const QString parentPath = QFileInfo(path).absolutePath();
    if (parentPath != path)
        makePrivateFolder(parentPath);
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        throw FileError(errno, path);
}

// A working folder made private for one piece of work and removed with everything in it at its
// end, however it ends.
struct ScratchFolder {
    explicit ScratchFolder(QString folder) : path(std::move(folder)) { makePrivateFolder(path); }
    ~ScratchFolder() { QDir(path).removeRecursively(); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    QString path;
};

// Whether a name is free in a remote folder: only a "no such file" answer says so. Any other
// failure (permission denied, a lost connection) is not taken as absence.
bool nameIsFree(RemoteFileClient& client, const QString& path, std::stop_token stop)
{
    try {
        client.stat(path, false, stop);
        return false;
    } catch (const SFTPError& error) {
        if (error.isStatus(uint32_t(SFTPStatusCode::noSuchFile)))
            return true;
        throw;
    }
}

QStringList namesOf(const std::vector<SFTPEntry>& entries)
{
    QStringList names;
    for (const SFTPEntry& entry : entries)
        names << entry.name;
    return names;
}

std::optional<QDateTime> modificationDate(const QString& local)
{
    QFileInfo info(local);
    if (!info.exists())
        return std::nullopt;
    const QDateTime time = info.lastModified();
    return time.isValid() ? std::optional(time) : std::nullopt;
}

} // namespace

bool SFTPBrowserModel::canRunCommands(const QString& fileName)
{
    return FileOpenPolicy::canRunCommands(fileName);
}

SFTPPrefetchSkipped::SFTPPrefetchSkipped()
    : Error(QStringLiteral("Trop volumineux pour le presse-papiers (plus de 1 Go) : collez-le dans le SFTP, ou "
                           "glissez-le vers le Bureau pour le télécharger."))
{
}

void TransferBoard::setCollapsed(bool value)
{
    if (collapsed_ == value)
        return;
    collapsed_ = value;
    Q_EMIT collapsedChanged();
}

bool TransferBoard::publish(std::vector<SFTPTransfer> items)
{
    if (items == items_)
        return false;
    items_ = std::move(items);
    Q_EMIT itemsChanged();
    return true;
}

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

// One local copy of a remote file opened in another program, and its sending back.
struct SFTPBrowserModel::Watcher {
    QString local;
    QString remote;
    QString title;
    std::optional<QDateTime> last;
    // The file's date on the server (its own clock) when it came down or was last sent: any other
    // date there means somebody else wrote it.
    std::optional<QDateTime> serverDate;
    // The copy's local date when it came down or when its last sent version was read: any other
    // date means edits the server has not got.
    std::optional<QDateTime> sent;
    std::optional<QDateTime> sending_version;
    QTimer* timer = nullptr;
    bool sending = false;  // an upload of this copy is queued or running
    bool pending = false;  // the copy changed again meanwhile: send it once that upload ends
};

namespace {

// The copy was not sent: the file changed on the server since the reference date.
struct ChangedOnServer : Error {
    ChangedOnServer(const QString& name, QDateTime date)
        : Error(QStringLiteral("« %1 » a changé sur le serveur : la copie modifiée n'a pas été envoyée.").arg(name)),
          changed(std::move(date))
    {
    }
    QDateTime changed;
};

std::optional<QDateTime> serverDateOf(RemoteFileClient& client, const QString& remote, std::stop_token stop)
{
    const SFTPAttributes attributes = client.stat(remote, stop);
    if (!attributes.mtime)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(*attributes.mtime, Qt::UTC);
}

} // namespace

struct SFTPBrowserModel::Tracked {
    std::shared_ptr<TransferItem> item;
    bool refreshAfter = false;
    std::function<void(SFTPBrowserModel&, const SFTPTransfer::State&)> after;
};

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
    anchor_->model = this;
    if (!pasteboard_) {
        static QtPasteboard* general = new QtPasteboard;
        pasteboard_ = general;
    }
    if (!settings_) {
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
    auto pending = std::make_shared<Pending>();
    auto notify = [pending, anchor = anchor_] {
        {
            std::lock_guard guard(pending->lock);
            if (std::exchange(pending->set, true))
                return;
        }
        Anchor::post(anchor, [pending](SFTPBrowserModel& model) {
            {
                std::lock_guard guard(pending->lock);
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

namespace {

// Beside each opened copy's folder, the local date of the copy's content the server last got:
// a run that ends without closing its panes leaves it, so the next start can tell unsent edits.
QString sentRecord(const QString& copy)
{
    return QFileInfo(copy).path() + QStringLiteral(".sent");
}

void recordSent(const QString& copy, const std::optional<QDateTime>& date)
{
    QFile record(sentRecord(copy));
    if (date && record.open(QIODevice::WriteOnly | QIODevice::Truncate))
        record.write(QByteArray::number(date->toMSecsSinceEpoch()) + '\n' + QFile::encodeName(copy));
}

} // namespace

QStringList SFTPBrowserModel::moveToUnsentFolder(const QStringList& copies)
{
    QStringList kept;
    if (copies.isEmpty())
        return kept;
    // Outside the panes' working folders, which go at close and at the next start.
    const QString folder = unsentFolder() + QLatin1Char('/')
                           + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    makePrivateFolder(folder);
    for (const QString& copy : copies) {
        const QString name = QFileInfo(copy).fileName();
        const QStringList listed = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const QSet<QString> taken(listed.begin(), listed.end());
        const QString target = folder + QLatin1Char('/') + (taken.contains(name) ? UploadNaming::numberedName(name, taken) : name);
        if (::rename(QFile::encodeName(copy).constData(), QFile::encodeName(target).constData()) == 0
            || QFile::copy(copy, target))
            kept << target;
    }
    return kept;
}

void SFTPBrowserModel::removeStaleCaches()
{
    // Copies an earlier run had not sent are kept (with the closed panes' ones), the rest goes.
    const QDir root(cacheRoot());
    QStringList unsent;
    for (const QFileInfo& pane : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QFileInfo& record : QDir(pane.filePath()).entryInfoList({QStringLiteral("*.sent")}, QDir::Files)) {
            QFile file(record.filePath());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> lines = file.readAll().split('\n');
            if (lines.size() < 2)
                continue;
            const QString copy = QFile::decodeName(lines[1]);
            const std::optional<QDateTime> now = modificationDate(copy);
            if (now && now->toMSecsSinceEpoch() != lines[0].toLongLong() && copy.startsWith(pane.filePath() + QLatin1Char('/')))
                unsent << copy;
        }
    moveToUnsentFolder(unsent);
    QDir(cacheRoot()).removeRecursively();
}

QString SFTPBrowserModel::cacheDirectory()
{
    if (cacheDirectory_.isEmpty())
        cacheDirectory_ = cacheRoot() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return cacheDirectory_;
}

QString SFTPBrowserModel::stagingFolder(const QString& prefix)
{
    return cacheDirectory() + QLatin1Char('/') + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void SFTPBrowserModel::setState(State state)
{
    if (state_ == state)
        return;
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
    if (connectTask_)
        connectTask_->request_stop();
    setState(State::waiting());
    setMessage(std::nullopt);
    auto task = std::make_shared<std::stop_source>();
    connectTask_ = task;
    auto anchor = anchor_;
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
    if (task != connectTask_ || task->stop_requested()) {
        if (client)
            client->close();
        return;
    }
    if (error || !client) {
        if (!error || !isCancellation(error))
            setState(State::failed(error ? describe(error) : RemoteFileError::notConnected().message()));
        return;
    }
    int64_t serial;
    {
        std::lock_guard guard(anchor_->lock);
        serial = ++anchor_->clientSerial;
    }
    auto anchor = anchor_;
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
    queue_->setMaxConcurrent(std::clamp(client->parallelTransfers(), 1, 4));
    setState(State::connecting());
    const std::stop_token stop = task->get_token();
    background<QString>([client, stop] { return client->realPath(QStringLiteral("."), stop); },
                        [task](SFTPBrowserModel& model, QString home, std::exception_ptr failure) {
                            // A connect task that was replaced or cancelled meanwhile says nothing,
                            // whatever error its closed client gave.
                            if (task != model.connectTask_ || task->stop_requested())
                                return;
                            if (failure) {
                                if (!isCancellation(failure))
                                    model.setState(State::failed(describe(failure)));
                                return;
                            }
                            model.home_ = home;
                            model.setState(State::ready());
                            model.load(home, false, false, false);
                            model.resendUnsent();
                        });
}

void SFTPBrowserModel::reconnect()
{
    if (client_) {
        {
            std::lock_guard guard(anchor_->lock);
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

void SFTPBrowserModel::stopWatchers()
{
    for (auto& [id, watcher] : watchers_) {
        watcher->timer->stop();
        watcher->timer->deleteLater();
    }
    watchers_.clear();
}

QStringList SFTPBrowserModel::unsentCopies() const
{
    QStringList copies;
    for (const auto& [id, watcher] : watchers_)
        if (watcher->sending || watcher->pending || modificationDate(watcher->local) != watcher->sent)
            copies << watcher->local;
    return copies;
}

QString SFTPBrowserModel::unsentFolder()
{
    return PlatformDirs::caches() + QStringLiteral("/copies non envoyées");
}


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
    for (const QFileInfo& child : cache.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (kept.contains(child.fileName()))
            continue;
        if (child.isDir() && !child.isSymLink())
            QDir(child.filePath()).removeRecursively();
        else
            QFile::remove(child.filePath());
    }
}

void SFTPBrowserModel::connectionDropped(const SFTPError& error)
{
    if (!client_)
        return;
    client_.reset();
    // The transfers end; the watchers go on, and what is edited meanwhile goes once reconnected.
    cancelActive();
    setState(State::closed(error.errorDescription()));
}

template <typename Result>
void SFTPBrowserModel::background(std::function<Result()> work,
                                  std::function<void(SFTPBrowserModel&, Result, std::exception_ptr)> then)
{
    auto anchor = anchor_;
    modelPool().start([anchor, work = std::move(work), then = std::move(then)] {
        Result result{};
        std::exception_ptr error;
        try {
            result = work();
        } catch (...) {
            error = std::current_exception();
        }
        Anchor::post(anchor, [then, result = std::move(result), error](SFTPBrowserModel& model) {
            then(model, result, error);
        });
    });
}

// Browsing

struct SFTPBrowserModel::Listing {
    QString resolved;
    std::vector<SFTPEntry> entries;
    bool sorted = false;
    std::optional<QString> notAFolder; // the name of a path that is no folder
    std::exception_ptr error;
};

void SFTPBrowserModel::load(const QString& requested, bool recordHistory, bool keepSelection, bool quiet)
{
    if (!client_)
        return;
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
                listing.error = std::current_exception();
                // A path that is there but is no folder deserves its own words.
                if (!quiet && error.isStatus(uint32_t(SFTPStatusCode::noSuchFile))) {
                    try {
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
            if (listing.entries.size() > size_t(sortInlineLimit)) {
                BrowserRules::sortEntries(listing.entries);
                listing.sorted = true;
            }
            return listing;
        },
        [number, recordHistory, keepSelection, quiet](SFTPBrowserModel& model, Listing listing, std::exception_ptr error) {
            if (model.generation_ != number)
                return;
            model.setLoading(false);
            if (error)
                listing.error = error;
            if (listing.error) {
                if (quiet)
                    return;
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
    if (recordHistory && !path_.isEmpty() && path_ != resolved) {
        back_.append(path_);
        forward_.clear();
    }
    if (keepSelection && quiet && path_ == resolved && entries_ == listing)
        return;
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
    if (!quiet)
        setMessage(std::nullopt);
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

void SFTPBrowserModel::refresh(bool keepingMessage)
{
    if (path_.isEmpty())
        return;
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
    std::vector<SFTPEntry> found;
    for (const SFTPEntry& entry : entries_)
        if (names.contains(entry.name))
            found.push_back(entry);
    return found;
}

std::optional<QUrl> SFTPBrowserModel::presignedURL(const SFTPEntry& entry, int expiresSeconds)
{
    auto* links = dynamic_cast<PresignedLinks*>(client_.get());
    if (!links || BrowserRules::isFolder(entry))
        return std::nullopt;
    try {
        return links->presignedURL(SFTPPath::join(path_, entry.name), expiresSeconds);
    } catch (...) {
        return std::nullopt;
    }
}

void SFTPBrowserModel::syncTransfers()
{
    board_.publish(queue_->snapshot());
}

// The queue

std::shared_ptr<TransferItem> SFTPBrowserModel::track(const QString& title, SFTPTransfer::Kind kind, bool refreshAfter,
                                                      bool immediate, std::optional<uint64_t> total, Work work,
                                                      std::function<void(SFTPBrowserModel&, const SFTPTransfer::State&)> after)
{
    if (!client_)
        return nullptr;
    auto client = client_;
    auto item = std::make_shared<TransferItem>(kind, title, immediate,
                                               [client, work = std::move(work)](TransferItem& it, std::stop_token stop) {
                                                   work(*client, it, stop);
                                               });
    if (total)
        item->announceTotal(*total);
    tracked_.push_back({item, refreshAfter, std::move(after)});
    queue_->enqueue(item);
    syncTransfers();
    return item;
}

void SFTPBrowserModel::reapFinished()
{
    std::vector<Tracked> ended;
    for (auto it = tracked_.begin(); it != tracked_.end();) {
        if (it->item->state().isFinal()) {
            ended.push_back(std::move(*it));
            it = tracked_.erase(it);
        } else {
            ++it;
        }
    }
    for (Tracked& done : ended) {
        const SFTPTransfer::State state = done.item->state();
        finish(*done.item, state, done.refreshAfter);
        if (done.after)
            done.after(*this, state);
    }
}

void SFTPBrowserModel::finish(TransferItem& item, const SFTPTransfer::State& state, bool refreshAfter)
{
    using Kind = SFTPTransfer::Kind;
    const Kind kind = item.kind();
    if (state.phase == SFTPTransfer::State::Phase::failed
        && (kind == Kind::move || kind == Kind::deletion || kind == Kind::other)) {
        setMessage(state.failure);
        queue_->dismiss(item.id());
    }
    syncTransfers();
    if (refreshAfter)
        refresh(true);
}

RemoteFileClient::ConflictResolver SFTPBrowserModel::conflictResolver(bool manyPossible, bool refuseWithoutQuestion)
{
    if (!askUploadConflict_) {
        if (!refuseWithoutQuestion)
            return {};
        return [](const UploadConflict& conflict, std::stop_token) -> UploadConflictChoice {
            throw TransferConflict(conflict.name, conflict.remoteDirectory);
        };
    }
    struct Memory {
        std::mutex lock;
        std::optional<UploadConflictChoice> choice;
    };
    auto memory = std::make_shared<Memory>();
    auto gate = conflictGate_;
    auto anchor = anchor_;
    return [memory, gate, anchor, manyPossible](const UploadConflict& conflict, std::stop_token stop) {
        using Choice = UploadConflictChoice;
        try {
            gate->acquire(stop);
        } catch (const Cancelled&) {
            return Choice::cancel;
        }
        struct Release {
            AsyncGate& gate;
            ~Release() { gate.release(); }
        } release{*gate};
        {
            std::lock_guard guard(memory->lock);
            if (memory->choice == Choice::keepBoth || memory->choice == Choice::cancel)
                return *memory->choice;
            if (memory->choice == Choice::replace && !conflict.localIsDirectory && !conflict.remoteIsDirectory)
                return Choice::replace;
        }
        struct Answer {
            std::mutex lock;
            std::condition_variable given;
            std::optional<std::pair<Choice, bool>> value;
            void set(Choice choice, bool all)
            {
                std::lock_guard guard(lock);
                if (!value)
                    value = {choice, all};
                given.notify_all();
            }
        };
        auto answer = std::make_shared<Answer>();
        Anchor::post(anchor, [answer, conflict, manyPossible](SFTPBrowserModel& model) {
            if (!model.askUploadConflict_) {
                answer->set(Choice::cancel, false);
                return;
            }
            model.askUploadConflict_(conflict, manyPossible,
                                     [answer](Choice choice, bool all) { answer->set(choice, all); });
        });
        std::unique_lock guard(answer->lock);
        while (!answer->value) {
            if (stop.stop_requested() || !anchor->alive())
                return Choice::cancel;
            answer->given.wait_for(guard, std::chrono::milliseconds(50));
        }
        const auto [choice, all] = *answer->value;
        if (all && choice != Choice::cancel) {
            std::lock_guard memoryGuard(memory->lock);
            memory->choice = choice;
        }
        return choice;
    };
}

bool SFTPBrowserModel::s3Root(const QString& directory) const
{
    return protocolName_ == QLatin1String("S3") && SFTPPath::collapse(trimPath(directory)) == QLatin1String("/");
}

// Operations

namespace {

RemoteFileClient::ByteIncrements progressOf(TransferItem& item)
{
    return [&item](uint64_t bytes) { item.addDone(bytes); };
}

} // namespace

void SFTPBrowserModel::upload(const QStringList& localPaths, const std::optional<QString>& directory,
                              std::shared_ptr<KeptFolder> keep)
{
    const QString into = directory.value_or(path_);
    QStringList files;
    for (const QString& local : localPaths)
        if (!local.isEmpty())
            files << local;
    if (state_ != State::ready() || into.isEmpty() || files.isEmpty())
        return;
    if (s3Root(into)) {
        setMessage(QStringLiteral("Ouvrez d'abord un bucket : la racine ne contient que des buckets, on ne peut pas "
                                  "y envoyer de fichiers."));
        return;
    }
    bool anyFolder = false;
    std::optional<uint64_t> total = 0;
    for (const QString& local : files) {
        const QFileInfo info(local);
        if (info.isDir()) {
            anyFolder = true;
            total.reset();
        } else if (total) {
            if (!info.exists())
                total.reset();
            else
                total = saturatingAdd(*total, uint64_t(std::max<qint64>(0, info.size())));
        }
    }
    auto resolver = conflictResolver(files.size() > 1 || anyFolder, false);
    QStringList names;
    for (qsizetype i = 0; i < std::min<qsizetype>(3, files.size()); ++i)
        names << QFileInfo(files[i]).fileName();
    QString title = names.join(QStringLiteral(", "));
    if (files.size() > 3)
        title += QChar(0x2026);
    track(title, SFTPTransfer::Kind::upload, true, false, total,
          [files, into, resolver, keep](RemoteFileClient& client, TransferItem& item, std::stop_token stop) {
              const BrowserRules::LocalPlan plan = BrowserRules::localPlan(files);
              item.filesPlanned(plan.files, plan.bytes);
              client.uploadItems(files, into, resolver, progressOf(item), &item, stop);
          });
}

void SFTPBrowserModel::download(const std::vector<SFTPEntry>& entries, const QString& localFolder)
{
    if (entries.empty())
        return;
    const QString from = path_;
    std::optional<uint64_t> total = 0;
    for (const SFTPEntry& entry : entries) {
        if (BrowserRules::isFolder(entry)) {
            total.reset();
            break;
        }
        total = saturatingAdd(*total, entry.attributes.size.value_or(0));
    }
    // Local files of the same name are asked about, as remote ones are by an upload.
    auto resolver = conflictResolver(entries.size() > 1 || !total, false);
    track(countLabel(entries.size(), entries.front().name), SFTPTransfer::Kind::download, false, false, total,
          [entries, from, localFolder, resolver](RemoteFileClient& client, TransferItem& item, std::stop_token stop) {
              client.downloadItems(entries, from, localFolder, progressOf(item), &item, stop, resolver);
          });
}

void SFTPBrowserModel::remove(const std::vector<SFTPEntry>& entries)
{
    if (entries.empty())
        return;
    const QString in = path_;
    track(QStringLiteral("Suppression de ") + countLabel(entries.size(), entries.front().name),
          SFTPTransfer::Kind::deletion, true, true, std::nullopt,
          [entries, in](RemoteFileClient& client, TransferItem&, std::stop_token stop) {
              client.deleteItems(entries, in, stop);
          });
}

void SFTPBrowserModel::rename(const SFTPEntry& entry, const QString& newName)
{
    const QString name = trimName(newName);
    if (name.isEmpty() || name == entry.name || name.contains(QLatin1Char('/')))
        return;
    const QString directory = path_;
    QSet<QString> taken;
    for (const SFTPEntry& listed : entries_)
        taken.insert(listed.name);
    const bool caseOnly = name.compare(entry.name, Qt::CaseInsensitive) == 0;
    const QString oldName = entry.name;
    track(QStringLiteral("Renommage de ") + oldName, SFTPTransfer::Kind::other, true, true, std::nullopt,
          [=](RemoteFileClient& client, TransferItem&, std::stop_token stop) {
              const QString target = SFTPPath::join(directory, name);
              if (taken.contains(name))
                  throw TransferConflict(name, directory);
              // A change of case only: the server would find the entry itself under the new name
              // on a case-blind file system.
              if (!caseOnly && !nameIsFree(client, target, stop))
                  throw TransferConflict(name, directory);
              client.rename(SFTPPath::join(directory, oldName), target, stop);
          });
}

void SFTPBrowserModel::makeDirectory(const QString& rawName)
{
    const QString name = trimName(rawName);
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return;
    createNamed(QStringLiteral("Nouveau dossier ") + name, name,
                [](RemoteFileClient& client, const QString& target, std::stop_token stop) {
                    client.makeDirectory(target, stop);
                });
}

void SFTPBrowserModel::createNamed(const QString& title, const QString& name,
                                   std::function<void(RemoteFileClient&, const QString&, std::stop_token)> make)
{
    const QString directory = path_;
    QSet<QString> taken;
    for (const SFTPEntry& listed : entries_)
        taken.insert(listed.name);
    track(title, SFTPTransfer::Kind::other, true, true, std::nullopt,
          [=](RemoteFileClient& client, TransferItem&, std::stop_token stop) {
              const QString target = SFTPPath::join(directory, name);
              if (taken.contains(name) || !nameIsFree(client, target, stop))
                  throw TransferConflict(name, directory);
              make(client, target, stop);
          });
}

void SFTPBrowserModel::makeFile(const QString& rawName)
{
    const QString name = trimName(rawName);
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return;
    if (s3Root(path_)) {
        setMessage(QStringLiteral("Ouvrez d'abord un bucket : la racine ne contient que des buckets, on ne peut pas "
                                  "y créer de fichier."));
        return;
    }
    createNamed(QStringLiteral("Nouveau fichier ") + name, name,
                [](RemoteFileClient& client, const QString& target, std::stop_token stop) {
                    client.createFile(target, stop);
                });
}

void SFTPBrowserModel::setPermissions(const std::vector<SFTPEntry>& entries, uint32_t mode, PermissionScope scope)
{
    const QString directory = path_;
    for (const SFTPEntry& entry : entries)
        track(QStringLiteral("Droits de ") + entry.name, SFTPTransfer::Kind::other, true, true, std::nullopt,
              [entry, directory, mode, scope](RemoteFileClient& client, TransferItem&, std::stop_token stop) {
                  client.applyPermissions(entry, directory, mode, scope, stop);
              });
}

void SFTPBrowserModel::move(const std::vector<SFTPEntry>& entries, const std::optional<QString>& from,
                            const QString& toDirectory)
{
    const QString source = from.value_or(path_);
    if (entries.empty() || !BrowserRules::canTransfer(namesOf(entries), source, toDirectory))
        return;
    for (const SFTPEntry& entry : entries) {
        const QString name = entry.name;
        track(QStringLiteral("Déplacement de ") + name, SFTPTransfer::Kind::move, true, true, std::nullopt,
              [name, source, toDirectory](RemoteFileClient& client, TransferItem&, std::stop_token stop) {
                  const QString target = SFTPPath::join(toDirectory, name);
                  if (!nameIsFree(client, target, stop))
                      throw TransferConflict(name, trimPath(toDirectory));
                  client.rename(SFTPPath::join(source, name), target, stop);
              });
    }
}

void SFTPBrowserModel::copy(const std::vector<SFTPEntry>& entries, const std::optional<QString>& from,
                            const QString& toDirectory)
{
    const QString source = from.value_or(path_);
    const bool sameFolder = trimPath(source) == trimPath(toDirectory);
    if (entries.empty())
        return;
    if (!sameFolder && !BrowserRules::canTransfer(namesOf(entries), source, toDirectory))
        return;
    QSet<QString> taken;
    for (const SFTPEntry& listed : entries_)
        taken.insert(listed.name);
    // Into another folder, a name already there is put to the user like an upload's; copies in
    // the same folder take fresh names and never meet one.
    auto resolver = sameFolder ? RemoteFileClient::ConflictResolver{} : conflictResolver(entries.size() > 1, true);
    for (const SFTPEntry& entry : entries) {
        QString newName = entry.name;
        if (sameFolder) {
            newName = BrowserRules::copyName(entry.name, taken);
            taken.insert(newName);
        }
        const QString staging = stagingFolder(QStringLiteral("copy-"));
        track(QStringLiteral("Copie de ") + entry.name, SFTPTransfer::Kind::copy, true, false, std::nullopt,
              [entry, newName, source, toDirectory, staging, resolver](RemoteFileClient& client, TransferItem& item,
                                                                       std::stop_token stop) {
                  const ScratchFolder scratch(staging);
                  const uint64_t size = client.totalSize(entry, source, 0, stop);
                  // Counted twice: once coming down, once going up.
                  item.announceTotal(saturatingAdd(size, size));
                  client.downloadItem(entry, source, staging, progressOf(item), nullptr, stop);
                  QString staged = staging + QLatin1Char('/') + SFTPPath::localName(entry.name);
                  if (newName != entry.name) {
                      const QString renamed = staging + QLatin1Char('/') + SFTPPath::localName(newName);
                      if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(renamed).constData()) != 0)
                          throw FileError(errno, staged);
                      staged = renamed;
                  }
                  client.uploadItems({staged}, toDirectory, resolver, progressOf(item), nullptr, stop);
              });
    }
}

// Clipboard

namespace {

QString pathsText(const QString& directory, const std::vector<SFTPEntry>& entries)
{
    QStringList paths;
    for (const SFTPEntry& entry : entries)
        paths << SFTPPath::join(directory, entry.name);
    return paths.join(QLatin1Char('\n'));
}

} // namespace

void SFTPBrowserModel::copyToClipboard(const std::vector<SFTPEntry>& entries, bool cut)
{
    if (entries.empty())
        return;
    pasteboard_->writeText(pathsText(path_, entries));
    const int64_t epoch = pasteboard_->changeCount();
    SFTPClipboard::shared().store({id_, path_, entries, cut, epoch, nullptr});
    if (!cut)
        prefetchForFileManager(entries, path_, epoch);
}

void SFTPBrowserModel::prefetchForFileManager(const std::vector<SFTPEntry>& entries, const QString& source, int64_t epoch)
{
    const QString staging = stagingFolder(QStringLiteral("clip-"));
    auto keep = std::make_shared<KeptFolder>(staging);
    std::erase_if(keptFolders_, [](const std::weak_ptr<KeptFolder>& kept) { return kept.expired(); });
    keptFolders_.push_back(keep);
    const QString title = countLabel(entries.size(), entries.front().name)
                          + QStringLiteral(" (pour coller dans le gestionnaire de fichiers)");
    auto anchor = anchor_;
    track(title, SFTPTransfer::Kind::download, false, false, std::nullopt,
          [entries, source, staging, anchor, epoch, keep](RemoteFileClient& client, TransferItem& item, std::stop_token stop) {
              uint64_t sum = 0;
              for (const SFTPEntry& entry : entries)
                  sum = saturatingAdd(sum, client.totalSize(entry, source, 0, stop));
              if (sum > prefetchLimit)
                  throw SFTPPrefetchSkipped();
              item.announceTotal(sum);
              makePrivateFolder(staging);
              client.downloadItems(entries, source, staging, progressOf(item), &item, stop);
              QStringList files;
              for (const QString& local : SFTPPath::localNames(namesOf(entries)))
                  files << staging + QLatin1Char('/') + local;
              Anchor::post(anchor, [files, entries, source, epoch, keep](SFTPBrowserModel& model) {
                  model.publishFiles(files, entries, source, epoch, keep);
              });
          });
}

void SFTPBrowserModel::publishFiles(const QStringList& files, const std::vector<SFTPEntry>& entries,
                                    const QString& source, int64_t epoch, std::shared_ptr<KeptFolder> keep)
{
    if (pasteboard_->changeCount() != epoch)
        return;
    QList<QUrl> urls;
    for (const QString& file : files)
        urls << QUrl::fromLocalFile(file);
    pasteboard_->writeFiles(urls, pathsText(source, entries));
    SFTPClipboard::shared().store({id_, source, entries, false, pasteboard_->changeCount(), std::move(keep)});
}

void SFTPBrowserModel::copyText(const QString& text)
{
    pasteboard_->writeText(text);
}

bool SFTPBrowserModel::canPaste() const
{
    if (state_ != State::ready())
        return false;
    if (SFTPClipboard::shared().current(pasteboard_->changeCount()))
        return true;
    return !pasteboard_->fileUrls().isEmpty();
}

namespace {

QStringList localFiles(const QList<QUrl>& urls)
{
    QStringList files;
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            files << url.toLocalFile();
    return files;
}

} // namespace

bool SFTPBrowserModel::paste()
{
    if (state_ != State::ready())
        return false;
    if (auto content = SFTPClipboard::shared().current(pasteboard_->changeCount())) {
        if (content->modelID == id_) {
            if (content->isCut) {
                move(content->items, content->directory, path_);
                SFTPClipboard::shared().clear();
            } else {
                copy(content->items, content->directory, path_);
            }
            return true;
        }
        const QStringList files = localFiles(pasteboard_->fileUrls());
        if (!files.isEmpty())
            upload(files, path_, content->copies);
        else
            setMessage(QStringLiteral("Les fichiers de l'autre serveur ne sont pas encore prêts (téléchargement en cours) "
                                      "ou sont trop gros pour le presse-papiers."));
        return true;
    }
    const QStringList files = localFiles(pasteboard_->fileUrls());
    if (files.isEmpty())
        return false;
    upload(files, path_);
    return true;
}

std::shared_ptr<TransferItem> SFTPBrowserModel::fulfillPromise(const SFTPEntry& entry, const QString& directory, const QString& destination,
                                      std::function<void(std::exception_ptr)> done,
                                      std::shared_ptr<std::atomic<int64_t>> allowance)
{
    const QString staging = stagingFolder(QStringLiteral("promise-"));
    // The outcome, with the item's own error; the staging folder goes whatever happened.
    auto ended = [staging, done](TransferItem& item, const SFTPTransfer::State& state) {
        QDir(staging).removeRecursively();
        if (!done)
            return;
        switch (state.phase) {
        case SFTPTransfer::State::Phase::done:
            done(nullptr);
            break;
        case SFTPTransfer::State::Phase::cancelled:
            done(std::make_exception_ptr(Cancelled()));
            break;
        default:
            done(item.exception() ? item.exception() : std::make_exception_ptr(SFTPError::closed(state.failure)));
        }
    };
    auto item = track(entry.name, SFTPTransfer::Kind::download, false, true, std::nullopt,
                      [entry, directory, destination, staging, allowance](RemoteFileClient& client, TransferItem& item,
                                                                          std::stop_token stop) {
                          if (allowance) {
                              const uint64_t size = client.totalSize(entry, directory, 0, stop);
                              int64_t left = allowance->load();
                              do {
                                  if (size > uint64_t(std::max<int64_t>(0, left)))
                                      throw Error(QStringLiteral("Trop volumineux pour un glisser-déposer : "
                                                                 "utilisez « Télécharger… »."));
                              } while (!allowance->compare_exchange_weak(left, left - int64_t(size)));
                          }
                          makePrivateFolder(staging);
                          client.downloadItem(entry, directory, staging, progressOf(item), &item, stop);
                          const QString staged = staging + QLatin1Char('/') + SFTPPath::localName(entry.name);
                          const QFileInfo there(destination);
                          if (there.exists() || there.isSymLink()) {
                              const bool removed = there.isDir() && !there.isSymLink()
                                                       ? QDir(destination).removeRecursively()
                                                       : QFile::remove(destination);
                              if (!removed)
                                  throw FileError(EACCES, destination);
                          }
                          if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(destination).constData()) != 0)
                              throw FileError(errno, destination);
                      });
    if (!item) {
        QDir(staging).removeRecursively();
        if (done)
            done(std::make_exception_ptr(SFTPError::closed(QString())));
        return nullptr;
    }
    tracked_.back().after = [item, ended](SFTPBrowserModel&, const SFTPTransfer::State& state) { ended(*item, state); };
    return item;
}

// Following the terminal

void SFTPBrowserModel::terminalDirectoryChanged(const QString& directory)
{
    // No normalisation here: the shell's own text is the folder to show.
    if (followTerminal_ && state_ == State::ready() && directory != path_)
        load(directory, true, false, true);
}

bool SFTPBrowserModel::promptRefreshWanted(const std::optional<QString>& directory) const
{
    if (!followTerminal_ || state_ != State::ready() || path_.isEmpty())
        return false;
    if (!directory)
        return true;
    // "/tmp/" and "/private/tmp" name the folder "/tmp" shows.
    auto normalised = [](QString text) {
        if (text.size() > 1 && text.endsWith(QLatin1Char('/')))
            text.chop(1);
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
        promptTimer_->deleteLater();
        promptTimer_ = nullptr;
        if (promptRefreshWanted(std::nullopt))
            refreshForPrompt();
    });
    promptTimer_->start(int(window - elapsed));
}

void SFTPBrowserModel::refreshForPrompt()
{
    lastPromptRefresh_ = clock_->monotonicMs();
    load(path_, false, true, true);
}

// Opening files

void SFTPBrowserModel::open(const SFTPEntry& entry, const std::optional<FileOpenChoice>& choice)
{
    if (BrowserRules::isFolder(entry)) {
        navigate(SFTPPath::join(path_, entry.name));
        return;
    }
    if (openFileHandler_) {
        openFileHandler_(entry, SFTPPath::join(path_, entry.name), choice);
        return;
    }
    openExternally(entry, std::nullopt);
}

void SFTPBrowserModel::openExternally(const SFTPEntry& entry, const std::optional<QString>& program,
                                      const std::optional<QString>& remotePath)
{
    if (!client_)
        return;
    // Named before the question below: the pane may change folders while it is open.
    const QString remote = remotePath.value_or(SFTPPath::join(path_, entry.name));
    // A program of the system's choice may run what the file says: ask first, and without a
    // way to ask, do not open.
    if (!program && canRunCommands(entry.name) && !(confirmSystemOpen_ && confirmSystemOpen_(entry.name)))
        return;
    if (!client_)
        return;
    const QString folder = stagingFolder(QString());
    const QString local = folder + QLatin1Char('/') + SFTPPath::localName(entry.name);
    const uint64_t size = entry.attributes.size.value_or(0);
    const QString title = entry.name;
    auto anchor = anchor_;
    track(title, SFTPTransfer::Kind::download, false, true, std::nullopt,
          [=](RemoteFileClient& client, TransferItem& item, std::stop_token stop) {
              makePrivateFolder(folder);
              item.filesPlanned(1, size);
              client.download(remote, local, ProgressBaseline::adapter([&item](uint64_t bytes) { item.addDone(bytes); }),
                              stop);
              item.fileFinished();
              std::optional<QDateTime> serverDate;
              try {
                  serverDate = serverDateOf(client, remote, stop);
              } catch (const SFTPError&) {
              }
              Anchor::post(anchor, [=](SFTPBrowserModel& model) { model.opened(local, remote, title, program, serverDate); });
          });
}

void SFTPBrowserModel::opened(const QString& local, const QString& remote, const QString& title,
                              const std::optional<QString>& program, std::optional<QDateTime> serverDate)
{
    if (launcher_)
        launcher_(local, program);
    else
        LocalOpen::open(local, program);
    auto watcher = std::make_shared<Watcher>();
    watcher->local = local;
    watcher->remote = remote;
    watcher->title = title;
    watcher->last = modificationDate(local);
    watcher->sent = watcher->last;
    recordSent(local, watcher->sent);
    watcher->serverDate = serverDate;
    watcher->timer = new QTimer(this);
    watcher->timer->setInterval(watchInterval_);
    const QUuid key = QUuid::createUuid();
    connect(watcher->timer, &QTimer::timeout, this, [this, watcher] {
        const std::optional<QDateTime> now = modificationDate(watcher->local);
        if (!now || now == watcher->last)
            return;
        watcher->last = now;
        resend(watcher);
    });
    watchers_[key] = watcher;
    watcher->timer->start();
}

void SFTPBrowserModel::resendUnsent()
{
    for (const auto& [id, watcher] : watchers_)
        if (!watcher->sending && (watcher->pending || modificationDate(watcher->local) != watcher->sent)) {
            watcher->pending = false;
            resend(watcher);
        }
}

void SFTPBrowserModel::resend(const std::shared_ptr<Watcher>& watcher, bool overwrite)
{
    if (!client_) {
        watcher->pending = true; // sent once reconnected
        return;
    }
    // One upload of a copy at a time: two in flight could land in either order and leave the
    // older content on the server. A save made meanwhile is sent when this one ends.
    if (watcher->sending) {
        watcher->pending = true;
        return;
    }
    const QString local = watcher->local;
    const QString remote = watcher->remote;
    const QString title = watcher->title;
    const std::optional<QDateTime> reference = overwrite ? std::nullopt : watcher->serverDate;
    watcher->sending_version = modificationDate(local);
    // The server's date after the write, handed from the work to its end.
    auto written = std::make_shared<std::optional<QDateTime>>();
    auto item = track(watcher->title + QStringLiteral(" (modifié)"), SFTPTransfer::Kind::upload, false, false,
                      std::nullopt,
                      [local, remote, title, reference, written](RemoteFileClient& client, TransferItem& item,
                                                                 std::stop_token stop) {
                          // Somebody else wrote the file since it came down (or was last sent):
                          // asked, never overwritten unseen.
                          if (reference) {
                              const std::optional<QDateTime> now = serverDateOf(client, remote, stop);
                              if (now && *now != *reference)
                                  throw ChangedOnServer(title, *now);
                          }
                          const BrowserRules::LocalPlan plan = BrowserRules::localPlan({local});
                          item.filesPlanned(plan.files, plan.bytes);
                          // Straight to the opened path: a local name that had to differ from the
                          // remote one must not land beside it. Dated by the server, whose clock
                          // the next check reads.
                          client.uploadDatedByServer(
                              local, remote, ProgressBaseline::adapter([&item](uint64_t bytes) { item.addDone(bytes); }),
                              stop);
                          item.fileFinished();
                          try {
                              *written = serverDateOf(client, remote, stop);
                          } catch (const SFTPError&) {
                          }
                      },
                      [watcher, written](SFTPBrowserModel& model, const SFTPTransfer::State& state) {
                          watcher->sending = false;
                          if (state.phase == SFTPTransfer::State::Phase::done) {
                              watcher->serverDate = *written;
                              watcher->sent = watcher->sending_version;
                              recordSent(watcher->local, watcher->sent);
                          }
                          if (std::exchange(watcher->pending, false))
                              model.resend(watcher);
                      });
    if (!item)
        return;
    watcher->sending = true;
    // A copy refused because the server's file changed: the user decides.
    tracked_.back().after = [watcher, item, previous = std::move(tracked_.back().after)](
                                SFTPBrowserModel& model, const SFTPTransfer::State& state) {
        std::optional<QDateTime> changed;
        try {
            if (const std::exception_ptr error = item->exception())
                std::rethrow_exception(error);
        } catch (const ChangedOnServer& e) {
            changed = e.changed;
        } catch (...) {
        }
        if (!changed) {
            previous(model, state);
            return;
        }
        watcher->sending = false;
        watcher->pending = false;
        if (!model.askOverwriteChanged_)
            return; // the failed item says why; the copy stays as it is
        QPointer<SFTPBrowserModel> guard(&model);
        model.askOverwriteChanged_(watcher->title, *changed, [guard, watcher](bool overwrite) {
            if (guard && overwrite)
                guard->resend(watcher, true);
        });
    };
}

void SFTPBrowserModel::readFile(const QString& remote, std::optional<uint64_t> limit, ReadDone done)
{
    if (!client_) {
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
                if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.flush())
                    throw FileError(file.error() == QFileDevice::ResourceError ? ENOSPC : EIO, local);
                file.close();
                // Dated by the server: its date after the write is the editor's next reference.
                client->uploadDatedByServer(local, remote, {}, {});
            }
            try {
                const SFTPAttributes attributes = client->stat(remote, {});
                if (attributes.mtime)
                    return QDateTime::fromSecsSinceEpoch(*attributes.mtime);
            } catch (...) {
            }
            return std::nullopt;
        },
        [done](SFTPBrowserModel&, std::optional<QDateTime> modified, std::exception_ptr error) {
            done(error ? std::nullopt : modified, error);
        });
}

} // namespace kol
