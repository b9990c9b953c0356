// The pane's transfer queue and the work that goes through it: the board the transfers view
// shows, conflict questions, uploads, downloads and the remote file operations, and the clipboard
// (copy, cut, paste, the copies prefetched for the file manager and its drags).
#include "files/SFTPBrowserModel.h"

#include "files/SFTPBrowserModelParts.h"
#include "files/SFTPPath.h"
#include "platform/Cancelled.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kol {

using sftp_browser::makePrivateFolder;
using sftp_browser::ScratchFolder;

namespace {

// Drops one trailing slash so that "/srv/" and "/srv" compare equal. The length test keeps the
// root "/" from becoming empty.
QString trimPath(const QString& path)
{
    return path.size() > 1 && path.endsWith(QLatin1Char('/')) ? path.left(path.size() - 1) : path;
}

// Names are trimmed of spaces and tabs only: a line break in a name is kept (and refused by the
// server or the user's eye), as the name field can hold one.
QString trimName(const QString& name)
{
    // Separator_Space covers the Unicode space separators, such as the no-break space, and not
    // just the ASCII one.
    auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0, end = name.size();
    while (begin < end && blank(name[begin]))
        ++begin;
    while (end > begin && blank(name[end - 1]))
        --end;
    // For a name made of blanks alone, begin has reached end and the result is empty, which the
    // callers test for and turn down.
    return name.mid(begin, end - begin);
}

// One entry is shown by its own name, three as "3 éléments". Callers pass entries.front().name as
// the single label, so they must have ruled out an empty list before calling.
QString countLabel(size_t count, const QString& single)
{
    return count == 1 ? single : QStringLiteral("%1 éléments").arg(count);
}

// Sums byte counts without wrapping round. The test subtracts instead of adding, so it cannot
// overflow itself: with a = UINT64_MAX - 1 and b = 5, a is greater than UINT64_MAX - 5 and the
// result stays at UINT64_MAX.
uint64_t saturatingAdd(uint64_t a, uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Whether a name is free in a remote folder: only a "no such file" answer says so. Any other
// failure (permission denied, a lost connection) is not taken as absence.
bool nameIsFree(RemoteFileClient& client, const QString& path, std::stop_token stop)
{
    try {
        // An answer of any kind means the name is taken, so the attributes themselves are not
        // looked at.
        client.stat(path, false, stop);
        return false;
    } catch (const SFTPError& error) {
        if (error.isStatus(uint32_t(SFTPStatusCode::noSuchFile)))
            return true;
        // Passing the error on makes the calling work fail with the real cause, before it renames
        // or creates anything.
        throw;
    }
}

// A turn at the gate of the questions, held until destroyed.
class GateTurn {
public:
    // None when the work is stopped while waiting.
    static std::optional<GateTurn> take(AsyncGate& gate, std::stop_token stop)
    {
        try {
            // If the wait is stopped, acquire throws and no turn was obtained, so no GateTurn may
            // be built: its destructor would release a turn it never had.
            gate.acquire(stop);
        } catch (const Cancelled&) {
            return std::nullopt;
        }
        return std::optional<GateTurn>(std::in_place, gate);
    }
    // Takes charge of a turn that is already acquired; it does not acquire one. Go through take()
    // to get both steps.
    explicit GateTurn(AsyncGate& gate) : gate_(&gate) {}
    // The source is left with a null gate, so that one acquire is matched by exactly one release
    // however often the turn is moved.
    GateTurn(GateTurn&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    GateTurn(const GateTurn&) = delete;
    GateTurn& operator=(const GateTurn&) = delete;
    GateTurn& operator=(GateTurn&&) = delete;
    ~GateTurn()
    {
        if (gate_)
            gate_->release();
    }

private:
    AsyncGate* gate_;
};

// Keeps the order of the entries, so a name and its entry share an index.
QStringList namesOf(const std::vector<SFTPEntry>& entries)
{
    QStringList names;
    for (const SFTPEntry& entry : entries)
        names << entry.name;
    return names;
}

} // namespace

// Thrown by the prefetch when the selection exceeds prefetchLimit. The text states the limit in
// words, so the two have to be changed together.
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

// Compares before storing, so views are told only of real changes and syncTransfers can be called
// freely. Returns whether the list changed.
bool TransferBoard::publish(std::vector<SFTPTransfer> items)
{
    if (items == items_)
        return false;
    items_ = std::move(items);
    Q_EMIT itemsChanged();
    return true;
}

// The board holds a copy of the queue's state, not a live view of it, so each change made to the
// queue from here is followed by a call to this.
void SFTPBrowserModel::syncTransfers()
{
    board_.publish(queue_->snapshot());
}

// The queue

std::shared_ptr<TransferItem> SFTPBrowserModel::track(const QString& title, SFTPTransfer::Kind kind, bool refreshAfter,
                                                      bool immediate, std::optional<uint64_t> total, Work work,
                                                      std::function<void(SFTPBrowserModel&, const SFTPTransfer::State&)> after)
{
    // Without a client nothing is queued and the after callback will never run. A caller that owes
    // somebody an answer must handle the null result itself, as fulfillPromise does.
    if (!client_)
        return nullptr;
    // The work holds its own copy of the client pointer, so it goes on with the client that was
    // current when it was queued, even if client_ is changed meanwhile.
    auto client = client_;
    auto item = std::make_shared<TransferItem>(kind, title, immediate,
                                               [client, work = std::move(work)](TransferItem& it, std::stop_token stop) {
                                                   work(*client, it, stop);
                                               });
    if (total)
        item->announceTotal(*total);
    // Recorded before it is queued, so even an item that ends at once is found by reapFinished.
    // fulfillPromise also counts on the new record being the last one in tracked_.
    tracked_.push_back({item, refreshAfter, std::move(after)});
    queue_->enqueue(item);
    syncTransfers();
    return item;
}

void SFTPBrowserModel::reapFinished()
{
    // Works in two passes. Ended items are first moved out of tracked_, and only then are their
    // callbacks run: a callback gets the model and may track new work, which would invalidate an
    // iterator still walking the vector. It also means that no item is finished twice.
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
        // Read once, so that finish and the after callback act on the same outcome.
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
    // A failed move, deletion or other operation is reported as a message and its row is taken off
    // the queue. Failed uploads, downloads and copies keep their row, which carries the failure.
    if (state.phase == SFTPTransfer::State::Phase::failed
        && (kind == Kind::move || kind == Kind::deletion || kind == Kind::other)) {
        setMessage(state.failure);
        queue_->dismiss(item.id());
    }
    // Comes after the dismissal, so the board drops the row in the same update.
    syncTransfers();
    // Done for failed and cancelled work too, since it may have changed part of the remote folder
    // before it ended.
    if (refreshAfter)
        refresh(true);
}

// Puts a question to the model from a worker and blocks that worker until the reply. The question
// is posted through the anchor and the reply comes back through shared state. Returns nothing if
// the work is stopped or the model goes away first; callers take that as a refusal.
template <class Answer>
std::optional<Answer> SFTPBrowserModel::askFromWorker(const std::shared_ptr<Anchor>& anchor, std::stop_token stop,
                                                      std::function<void(SFTPBrowserModel&, std::function<void(Answer)>)> ask)
{
    struct Given {
        std::mutex lock;
        std::condition_variable set;
        std::optional<Answer> value;
    };
    // Shared with the reply callback, because the worker may give up and return while the question
    // is still open. A late reply then still finds a live mutex to lock.
    auto given = std::make_shared<Given>();
    Anchor::post(anchor, [given, ask = std::move(ask)](SFTPBrowserModel& model) {
        ask(model, [given](Answer answer) {
            std::lock_guard guard(given->lock);
            // The first reply counts; a second call of the callback changes nothing.
            if (!given->value)
                given->value = std::move(answer);
            given->set.notify_all();
        });
    });
    std::unique_lock guard(given->lock);
    // Neither a stop request nor the end of the model signals the condition variable, so the wait
    // wakes every 50 ms to look at both. The value is tested first, so a reply that is already
    // there wins over a stop arriving at the same moment.
    while (!given->value) {
        if (stop.stop_requested() || !anchor->alive())
            return std::nullopt;
        given->set.wait_for(guard, std::chrono::milliseconds(50));
    }
    return given->value;
}

RemoteFileClient::ModeChangeQuestion SFTPBrowserModel::modeChangeQuestion()
{
    // The returned function captures the gate and the anchor rather than this, as it is called
    // from workers and may outlive the model.
    auto gate = conflictGate_;
    auto anchor = anchor_;
    return [gate, anchor](const ModeChange& change, std::stop_token stop) {
        // The turn is held until the answer is in, so one question at a time is open, counting
        // those of the upload conflicts, which share this gate. Stopped while waiting counts as
        // "do not replace".
        std::optional<GateTurn> turn = GateTurn::take(*gate, stop);
        if (!turn)
            return false;
        const std::optional<bool> replace =
            askFromWorker<bool>(anchor, stop, [change](SFTPBrowserModel& model, std::function<void(bool)> reply) {
                if (!model.askModeChange_) {
                    reply(false);
                    return;
                }
                model.askModeChange_(change, reply);
            });
        // No reply, from a stop or a vanished model, is read as no.
        return replace.value_or(false);
    };
}

// Returns a factory that makes a resolver for each item. With no question handler set, the
// resolver is either empty or, when refuseWithoutQuestion is true, one that fails the item with
// TransferConflict. With a handler, the resolvers made by one factory share a memory, so an answer
// given for all covers every item of the same operation.
SFTPBrowserModel::ItemConflictResolver SFTPBrowserModel::conflictResolver(bool manyPossible, bool refuseWithoutQuestion)
{
    using Resolver = RemoteFileClient::ConflictResolver;
    if (!askUploadConflict_) {
        if (!refuseWithoutQuestion)
            return [](TransferItem&) { return Resolver{}; };
        return [](TransferItem&) -> Resolver {
            return [](const UploadConflict& conflict, std::stop_token) -> UploadConflictChoice {
                throw TransferConflict(conflict.name, conflict.remoteDirectory);
            };
        };
    }
    struct Memory {
        std::mutex lock;
        std::optional<UploadConflictChoice> choice;
    };
    // Made once per call of conflictResolver, so separate operations do not inherit each other's
    // answers.
    auto memory = std::make_shared<Memory>();
    auto gate = conflictGate_;
    auto anchor = anchor_;
    return [memory, gate, anchor, manyPossible](TransferItem& item) -> Resolver {
        // The resolver lives inside the item's work, so the item outlives it.
        return [memory, gate, anchor, manyPossible, item = &item](const UploadConflict& conflict, std::stop_token stop) {
            using Choice = UploadConflictChoice;
            // The turn comes before the look at the memory. If two copies of one batch meet
            // conflicts together and the first is answered "keep both" for all, the second gets
            // its turn afterwards, finds that choice and does not ask. The other order would let
            // it ask again.
            std::optional<GateTurn> turn = GateTurn::take(*gate, stop);
            if (!turn)
                return Choice::cancel;
            {
                // Locked only for the reading, not while the question is open.
                std::lock_guard guard(memory->lock);
                if (memory->choice == Choice::keepBoth || memory->choice == Choice::cancel)
                    return *memory->choice;
                // A remembered "replace" covers a file over a file. Once a folder is on either
                // side the user is asked again, even after answering for all.
                if (memory->choice == Choice::replace && !conflict.localIsDirectory && !conflict.remoteIsDirectory)
                    return Choice::replace;
            }
            // Marks the item as waiting for the user while in scope. The destructor clears the
            // mark on every way out, an exception included.
            struct Awaiting {
                TransferItem* item;
                explicit Awaiting(TransferItem* waiting) : item(waiting) { item->setAwaitingAnswer(true); }
                ~Awaiting() { item->setAwaitingAnswer(false); }
            } awaiting(item);
            using Reply = std::pair<Choice, bool>;
            const std::optional<Reply> answer = askFromWorker<Reply>(
                anchor, stop, [conflict, manyPossible](SFTPBrowserModel& model, std::function<void(Reply)> reply) {
                    // The handler is looked up again on the model's side, as it may have been
                    // cleared since the resolver was made.
                    if (!model.askUploadConflict_) {
                        reply({Choice::cancel, false});
                        return;
                    }
                    model.syncTransfers(); // the list tells the transfer waits as the question opens
                    model.askUploadConflict_(conflict, manyPossible,
                                             [reply](Choice choice, bool all) { reply({choice, all}); });
                });
            // Stopped or without a model: cancels this conflict but leaves the memory alone, since
            // the user chose nothing.
            if (!answer)
                return Choice::cancel;
            const auto [choice, all] = *answer;
            // "Annuler" ends the whole operation: its other conflicts, waiting for this turn,
            // must not be asked about any more (the stop reaches them only once this answer has
            // ended the walk). It is remembered before the turn passes on.
            if (all || choice == Choice::cancel) {
                std::lock_guard memoryGuard(memory->lock);
                memory->choice = choice;
            }
            return choice;
        };
    };
}

// True for the S3 protocol at "/", where uploads and new files are refused. makeDirectory does not
// test for it.
bool SFTPBrowserModel::s3Root(const QString& directory) const
{
    return protocolName_ == QLatin1String("S3") && SFTPPath::collapse(trimPath(directory)) == QLatin1String("/");
}

// Operations

namespace {

// Reports increments, not running totals. It holds a reference to the item, so it must not be kept
// beyond that item's work.
RemoteFileClient::ByteIncrements progressOf(TransferItem& item)
{
    return [&item](uint64_t bytes) { item.addDone(bytes); };
}

} // namespace

// The keep argument is not read; the work captures it so that a folder holding the local sources
// is not released while they are being sent. Paste uses this for copies prefetched from another
// server.
void SFTPBrowserModel::upload(const QStringList& localPaths, const std::optional<QString>& directory,
                              std::shared_ptr<KeptFolder> keep)
{
    // Fixed now, so that browsing elsewhere while the upload waits in the queue does not change
    // where it goes.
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
    // Stays known only while every path is an existing file. Files of 10 and 20 bytes give 30; a
    // folder or a missing path among them resets it, and later files no longer add to it. The loop
    // still goes on, since a folder further down must set anyFolder.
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
    // A single folder can meet many conflicts inside it, so it counts as "many possible" just like
    // several files.
    auto resolver = conflictResolver(files.size() > 1 || anyFolder, false);
    QStringList names;
    // Up to three names are shown, then an ellipsis: a, b, c and d give "a, b, c…".
    for (qsizetype i = 0; i < std::min<qsizetype>(3, files.size()); ++i)
        names << QFileInfo(files[i]).fileName();
    QString title = names.join(QStringLiteral(", "));
    if (files.size() > 3)
        title += QChar(0x2026);
    track(title, SFTPTransfer::Kind::upload, true, false, total,
          [files, into, resolver, keep](RemoteFileClient& client, TransferItem& item, std::stop_token stop) {
              // Planned inside the work, so the counts are announced just before the sending
              // starts and the caller is not held up by them.
              const BrowserRules::LocalPlan plan = BrowserRules::localPlan(files);
              item.filesPlanned(plan.files, plan.bytes);
              client.uploadItems(files, into, resolver(item), progressOf(item), &item, stop);
          });
}

void SFTPBrowserModel::download(const std::vector<SFTPEntry>& entries, const QString& localFolder)
{
    if (entries.empty())
        return;
    const QString from = path_;
    // One folder is enough to make the total unknown, as its listed size says nothing of its
    // contents.
    std::optional<uint64_t> total = 0;
    for (const SFTPEntry& entry : entries) {
        if (BrowserRules::isFolder(entry)) {
            total.reset();
            break;
        }
        // An entry whose size the server did not give counts as 0, so the announced total can be
        // less than what is received.
        total = saturatingAdd(*total, entry.attributes.size.value_or(0));
    }
    // Local files of the same name are asked about, as remote ones are by an upload.
    auto resolver = conflictResolver(entries.size() > 1 || !total, false);
    // No refresh afterwards: a download leaves the remote folder as it was.
    track(countLabel(entries.size(), entries.front().name), SFTPTransfer::Kind::download, false, false, total,
          [entries, from, localFolder, resolver](RemoteFileClient& client, TransferItem& item, std::stop_token stop) {
              client.downloadItems(entries, from, localFolder, progressOf(item), &item, stop, resolver(item));
          });
}

void SFTPBrowserModel::remove(const std::vector<SFTPEntry>& entries)
{
    if (entries.empty())
        return;
    // Copied for the work, which runs after the user may have moved to another folder.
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
    // Nothing is queued for an empty or unchanged name, nor for one with a slash, which would
    // point into another folder.
    if (name.isEmpty() || name == entry.name || name.contains(QLatin1Char('/')))
        return;
    const QString directory = path_;
    // The listed names are copied here because the work runs on a worker and must not read
    // entries_.
    QSet<QString> taken;
    for (const SFTPEntry& listed : entries_)
        taken.insert(listed.name);
    // True for "Readme" to "README", for instance.
    const bool caseOnly = name.compare(entry.name, Qt::CaseInsensitive) == 0;
    const QString oldName = entry.name;
    track(QStringLiteral("Renommage de ") + oldName, SFTPTransfer::Kind::other, true, true, std::nullopt,
          [=](RemoteFileClient& client, TransferItem&, std::stop_token stop) {
              const QString target = SFTPPath::join(directory, name);
              // Matches case exactly, and is what protects a change of case: on a server that
              // tells case apart, a listed "README" stops the renaming of "Readme" here, although
              // the stat below is skipped for it.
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

// Shared by new folders and new files: the name is checked against the listing and then against
// the server, and only then is make called with the full path. The caller has already trimmed and
// tested the name.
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
              // A listed name is refused without asking the server; the stat catches what appeared
              // since the listing.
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
    // Tested before queueing, so the user gets the message at once rather than a failed operation.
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
    // One item per entry, so a refusal on one leaves the others to go through. The same holds for
    // move and copy.
    for (const SFTPEntry& entry : entries)
        track(QStringLiteral("Droits de ") + entry.name, SFTPTransfer::Kind::other, true, true, std::nullopt,
              [entry, directory, mode, scope](RemoteFileClient& client, TransferItem&, std::stop_token stop) {
                  client.applyPermissions(entry, directory, mode, scope, stop);
              });
}

void SFTPBrowserModel::move(const std::vector<SFTPEntry>& entries, const std::optional<QString>& from,
                            const QString& toDirectory)
{
    // A paste passes the folder the entries were cut from, which need not be the one now shown.
    const QString source = from.value_or(path_);
    if (entries.empty() || !BrowserRules::canTransfer(namesOf(entries), source, toDirectory))
        return;
    for (const SFTPEntry& entry : entries) {
        const QString name = entry.name;
        track(QStringLiteral("Déplacement de ") + name, SFTPTransfer::Kind::move, true, true, std::nullopt,
              [name, source, toDirectory](RemoteFileClient& client, TransferItem&, std::stop_token stop) {
                  const QString target = SFTPPath::join(toDirectory, name);
                  // Only the server is asked: entries_ lists the folder on show, which may not be
                  // the destination.
                  if (!nameIsFree(client, target, stop))
                      throw TransferConflict(name, trimPath(toDirectory));
                  // The server moves the entry itself, so unlike a copy nothing passes through a
                  // local folder.
                  client.rename(SFTPPath::join(source, name), target, stop);
              });
    }
}

void SFTPBrowserModel::copy(const std::vector<SFTPEntry>& entries, const std::optional<QString>& from,
                            const QString& toDirectory)
{
    const QString source = from.value_or(path_);
    // A trailing slash must not hide that both are one folder. Copying into the same folder is
    // allowed and yields a duplicate, so canTransfer is consulted only when they differ.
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
    ItemConflictResolver resolver = sameFolder
        ? ItemConflictResolver([](TransferItem&) { return RemoteFileClient::ConflictResolver{}; })
        : conflictResolver(entries.size() > 1, true);
    for (const SFTPEntry& entry : entries) {
        QString newName = entry.name;
        if (sameFolder) {
            newName = BrowserRules::copyName(entry.name, taken);
            // The new name is reserved at once, so the next entry of the same batch cannot be
            // given it too.
            taken.insert(newName);
        }
        // Each entry has its own folder, since copies may run side by side and each removes its
        // folder at the end.
        const QString staging = stagingFolder(QStringLiteral("copy-"));
        track(QStringLiteral("Copie de ") + entry.name, SFTPTransfer::Kind::copy, true, false, std::nullopt,
              [entry, newName, source, toDirectory, staging, resolver](RemoteFileClient& client, TransferItem& item,
                                                                       std::stop_token stop) {
                  // Made first, so the downloaded data goes away however the work ends, by an
                  // exception or a stop as well.
                  const ScratchFolder scratch(staging);
                  const uint64_t size = client.totalSize(entry, source, 0, stop);
                  // Counted twice: once coming down, once going up.
                  item.announceTotal(saturatingAdd(size, size));
                  client.downloadItem(entry, source, staging, progressOf(item), nullptr, stop);
                  // The downloaded file bears the local form of the remote name, so the path must
                  // be built through localName.
                  QString staged = staging + QLatin1Char('/') + SFTPPath::localName(entry.name);
                  // The upload names the remote entry after the local file, so a duplicate gets
                  // its new name by a local rename before it is sent.
                  if (newName != entry.name) {
                      const QString renamed = staging + QLatin1Char('/') + SFTPPath::localName(newName);
                      if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(renamed).constData()) != 0)
                          throw FileError(errno, staged);
                      staged = renamed;
                  }
                  client.uploadItems({staged}, toDirectory, resolver(item), progressOf(item), nullptr, stop);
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
    // Read after the write, so it identifies this very clipboard content. If another program
    // writes later the count no longer matches, and the stored entries stop being offered for
    // pasting.
    const int64_t epoch = pasteboard_->changeCount();
    // No local copies exist yet, hence the null; publishFiles stores the content again with them.
    // A cut is not prefetched, as its entries are to be moved on the server.
    SFTPClipboard::shared().store({id_, path_, entries, cut, epoch, nullptr});
    if (!cut)
        prefetchForFileManager(entries, path_, epoch);
}

void SFTPBrowserModel::prefetchForFileManager(const std::vector<SFTPEntry>& entries, const QString& source, int64_t epoch)
{
    const QString staging = stagingFolder(QStringLiteral("clip-"));
    // The folder lives as long as someone shares it: the work, the posted publication, then the
    // clipboard content or an upload made from it. keptFolders_ holds weak references and so does
    // not prolong it.
    auto keep = std::make_shared<KeptFolder>(staging);
    std::erase_if(keptFolders_, [](const std::weak_ptr<KeptFolder>& kept) { return kept.expired(); });
    keptFolders_.push_back(keep);
    const QString title = countLabel(entries.size(), entries.front().name)
                          + QStringLiteral(" (pour coller dans le gestionnaire de fichiers)");
    auto anchor = anchor_;
    track(title, SFTPTransfer::Kind::download, false, false, std::nullopt,
          [entries, source, staging, anchor, epoch, keep](RemoteFileClient& client, TransferItem& item, std::stop_token stop) {
              // Sizes are summed before any byte is fetched, folders included, so an oversized
              // selection costs no download. A sum equal to the limit still passes.
              uint64_t sum = 0;
              for (const SFTPEntry& entry : entries)
                  sum = saturatingAdd(sum, client.totalSize(entry, source, 0, stop));
              if (sum > prefetchLimit)
                  throw SFTPPrefetchSkipped();
              item.announceTotal(sum);
              makePrivateFolder(staging);
              client.downloadItems(entries, source, staging, progressOf(item), &item, stop);
              QStringList files;
              // Built from the whole list at once, in entry order, as these paths must match the
              // ones downloadItems has just written.
              for (const QString& local : SFTPPath::localNames(namesOf(entries)))
                  files << staging + QLatin1Char('/') + local;
              // The pasteboard and the model are touched on the model's side, not from the worker.
              Anchor::post(anchor, [files, entries, source, epoch, keep](SFTPBrowserModel& model) {
                  model.publishFiles(files, entries, source, epoch, keep);
              });
          });
}

void SFTPBrowserModel::publishFiles(const QStringList& files, const std::vector<SFTPEntry>& entries,
                                    const QString& source, int64_t epoch, std::shared_ptr<KeptFolder> keep)
{
    // Something else was copied while the download ran, so the late files must not overwrite it.
    // Dropping keep then lets go of the folder.
    if (pasteboard_->changeCount() != epoch)
        return;
    QList<QUrl> urls;
    for (const QString& file : files)
        urls << QUrl::fromLocalFile(file);
    pasteboard_->writeFiles(urls, pathsText(source, entries));
    // Writing the files has changed the count again, so the fresh value is stored; with the old
    // epoch the content would look out of date at once.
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
    // True even while another server's files are still being fetched; paste then answers with a
    // message instead of a transfer.
    if (SFTPClipboard::shared().current(pasteboard_->changeCount()))
        return true;
    return !pasteboard_->fileUrls().isEmpty();
}

namespace {

// Web and other non-local addresses are left out, so the result may be empty even when the list
// was not.
QStringList localFiles(const QList<QUrl>& urls)
{
    QStringList files;
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            files << url.toLocalFile();
    return files;
}

} // namespace

// Returns true when the paste was dealt with, be it only by a message, and false when there was
// nothing usable. Entries of this same model are moved or copied remotely; those of another model
// go up from their prefetched local copies; anything else is taken as local files.
bool SFTPBrowserModel::paste()
{
    if (state_ != State::ready())
        return false;
    if (auto content = SFTPClipboard::shared().current(pasteboard_->changeCount())) {
        if (content->modelID == id_) {
            if (content->isCut) {
                move(content->items, content->directory, path_);
                // A cut is good for one paste: a second would try to move entries that have
                // already left their folder.
                SFTPClipboard::shared().clear();
            } else {
                copy(content->items, content->directory, path_);
            }
            return true;
        }
        const QStringList files = localFiles(pasteboard_->fileUrls());
        // Passing the copies on keeps their folder in place until the upload is over, even if the
        // clipboard is replaced meanwhile.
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

// Downloads one dragged entry to the exact path the drop asked for. It is fetched into a private
// staging folder and renamed into place once complete, so the destination never shows a partial
// file. The done callback gets null on success and the error otherwise.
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
            // The original exception is preferred; the failure text is wrapped only when the item
            // kept none.
            done(item.exception() ? item.exception() : std::make_exception_ptr(SFTPError::closed(state.failure)));
        }
    };
    auto item = track(entry.name, SFTPTransfer::Kind::download, false, true, std::nullopt,
                      [entry, directory, destination, staging, allowance](RemoteFileClient& client, TransferItem& item,
                                                                          std::stop_token stop) {
                          // The allowance is a byte budget shared between promises. With 100 left
                          // and two entries of 60, the first takes its share and leaves 40, and
                          // the second is refused before any download.
                          if (allowance) {
                              const uint64_t size = client.totalSize(entry, directory, 0, stop);
                              int64_t left = allowance->load();
                              do {
                                  // A negative remainder is raised to 0 before the cast, which
                                  // would otherwise turn it into a huge number. When the exchange
                                  // fails because another worker was quicker, left is reloaded and
                                  // this test runs again on the new value.
                                  if (size > uint64_t(std::max<int64_t>(0, left)))
                                      throw Error(QStringLiteral("Trop volumineux pour un glisser-déposer : "
                                                                 "utilisez « Télécharger… »."));
                              } while (!allowance->compare_exchange_weak(left, left - int64_t(size)));
                          }
                          makePrivateFolder(staging);
                          client.downloadItem(entry, directory, staging, progressOf(item), &item, stop);
                          const QString staged = staging + QLatin1Char('/') + SFTPPath::localName(entry.name);
                          const QFileInfo there(destination);
                          // exists() follows links and says no for a dangling one, hence the
                          // second test. The old item is removed only now, after the download, so
                          // a failed transfer leaves it untouched.
                          if (there.exists() || there.isSymLink()) {
                              // A link to a folder is removed as a link; removing recursively
                              // through it would empty the folder it points to.
                              const bool removed = there.isDir() && !there.isSymLink()
                                                       ? QDir(destination).removeRecursively()
                                                       : QFile::remove(destination);
                              if (!removed)
                                  throw FileError(EACCES, destination);
                          }
                          if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(destination).constData()) != 0)
                              throw FileError(errno, destination);
                      });
    // Nothing was tracked, so ended will never run: the caller is told of the failure here
    // instead.
    if (!item) {
        QDir(staging).removeRecursively();
        if (done)
            done(std::make_exception_ptr(SFTPError::closed(QString())));
        return nullptr;
    }
    // Set after track because the callback needs the item that track returns. The record is still
    // the last in tracked_, as nothing has been tracked since; any new tracking between the two
    // would attach the callback to the wrong item.
    tracked_.back().after = [item, ended](SFTPBrowserModel&, const SFTPTransfer::State& state) { ended(*item, state); };
    return item;
}

} // namespace kol
