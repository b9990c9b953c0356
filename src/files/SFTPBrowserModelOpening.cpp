// Opening a remote file in another program: a local copy whose saves are watched and sent back,
// and the copies holding edits the server never got, kept aside at close and at the next start.
#include "files/SFTPBrowserModel.h"

#include "files/LocalOpen.h"
#include "files/SFTPBrowserModelParts.h"
#include "files/NumberedName.h"
#include "files/SFTPPath.h"
#include "platform/PlatformDirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace kol {

using sftp_browser::makePrivateFolder;

namespace {

std::optional<QDateTime> modificationDate(const QString& local)
{
    QFileInfo info(local);
    if (!info.exists())
        return std::nullopt;
    const QDateTime time = info.lastModified();
    return time.isValid() ? std::optional(time) : std::nullopt;
}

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

// Unsent copies

QString SFTPBrowserModel::unsentFolder()
{
    return PlatformDirs::caches() + QStringLiteral("/copies non envoyées");
}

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
        const QString target = folder + QLatin1Char('/') + (taken.contains(name) ? NumberedName::firstFree(name, taken) : name);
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

QStringList SFTPBrowserModel::unsentCopies() const
{
    QStringList copies;
    for (const auto& [id, watcher] : watchers_)
        if (watcher->sending || watcher->pending || modificationDate(watcher->local) != watcher->sent)
            copies << watcher->local;
    return copies;
}

void SFTPBrowserModel::stopWatchers()
{
    for (auto& [id, watcher] : watchers_) {
        watcher->timer->stop();
        watcher->timer->deleteLater();
    }
    watchers_.clear();
}

bool SFTPBrowserModel::canRunCommands(const QString& fileName)
{
    return FileOpenPolicy::canRunCommands(fileName);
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

} // namespace kol
