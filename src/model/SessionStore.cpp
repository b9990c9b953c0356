#include "model/SessionStore.h"

#include "model/SessionSafety.h"

#include "model/AppPaths.h"
#include "model/Errors.h"
#include "model/Json.h"
#include "model/SessionTree.h"
#include "model/Text.h"
#include "platform/Clock.h"
#include "platform/Error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kol {

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

bool exists(const QString& path)
{
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0;
}

// The whole file, or the errno that stopped the read.
struct ReadResult {
    std::optional<QByteArray> bytes;
    int error = 0;
};

ReadResult readFile(const QString& path)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {std::nullopt, errno};
    QByteArray out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            return {std::nullopt, error};
        }
        if (n == 0)
            break;
        out.append(buffer, n);
    }
    ::close(fd);
    return {out, 0};
}

[[noreturn]] void undecodable(const char* key)
{
    throw DecodeError(QCoreApplication::translate("SessionStore", "Donnée illisible : la clé « %1 » est absente.")
                          .arg(QString::fromLatin1(key)));
}

const json::Json& required(const json::Json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        undecodable(key);
    return *it;
}

// Plain code point order after canonical composition: case-sensitive, not locale-aware. UTF-8
// bytes compare in code point order.
QStringList sortedPlain(const QSet<QString>& set)
{
    QList<std::pair<QByteArray, QString>> keyed;
    for (const QString& s : set)
        keyed.append({s.normalized(QString::NormalizationForm_C).toUtf8(), s});
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList out;
    for (const auto& k : keyed)
        out << k.second;
    return out;
}

// A path moved from below `from` to below `to`, or std::nullopt when it is not at or below `from`.
std::optional<QString> rebased(const QString& path, const QString& from, const QString& to)
{
    if (path == from)
        return to;
    if (path.startsWith(from + QLatin1Char('/')))
        return to + path.mid(from.size());
    return std::nullopt;
}

// After deleting `deleted`, whose parent is `parent`: where a path below it goes.
QString liftedOut(const QString& rest, const QString& parent)
{
    if (parent.isEmpty())
        return rest;
    if (rest.isEmpty())
        return parent;
    return parent + QLatin1Char('/') + rest;
}

} // namespace

SessionStore::SessionStore(const QString& directory, QObject* parent) : QObject(parent)
{
    const QString folder = directory.isEmpty() ? AppPaths::applicationData() : directory;
    filePath_ = QDir(folder).filePath(QStringLiteral("sessions.json"));
    // The store is opened at start: what a writer killed in an earlier run left is cleared now.
    AppPaths::removeStaleTemporaries(folder);
    load();
}

// ---- reading and writing the file

SessionStore::StoreFile SessionStore::decode(const QByteArray& bytes)
{
    const json::Json root = json::Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (root.is_discarded())
        throw DecodeError(tr("Les données ne sont pas au format JSON correct."));
    if (!root.is_object())
        throw DecodeError(tr("Les données ne sont pas au bon format."));
    // Any version is read like version 1, but it must be there and be a whole number.
    if (!json::exactInt64(required(root, "version")))
        json::failMember("version");
    const json::Json& folders = required(root, "folders");
    const json::Json& sessions = required(root, "sessions");
    if (!folders.is_array())
        json::failMember("folders");
    if (!sessions.is_array())
        json::failMember("sessions");
    StoreFile file;
    // A folder beyond the limits (a hand edit, an old import) would make every start build a
    // tree as deep as the text: it is left out, and a session in it keeps the levels that fit.
    for (const json::Json& f : folders) {
        if (!f.is_string())
            json::failMember("folders");
        const QString folder = acceptedFolder(json::toQString(f.get<std::string>()));
        if (!folder.isEmpty())
            file.folders.insert(folder);
    }
    for (const json::Json& s : sessions) {
        Session session = Session::fromJson(s);
        if (!SessionSafety::isAcceptedFolder(session.folder))
            session.folder = folderWithinLimits(session.folder);
        file.sessions.append(std::move(session));
    }
    return file;
}

QByteArray SessionStore::encode() const
{
    json::Json sessions = json::Json::array();
    for (const Session& s : sessions_)
        sessions.push_back(s.toJson());
    json::Json root = json::Json::object();
    root["version"] = 1;
    json::Json folders = json::Json::array();
    for (const QString& f : sortedPlain(folders_))
        folders.push_back(f.toStdString());
    root["folders"] = std::move(folders);
    root["sessions"] = std::move(sessions);
    return QByteArray::fromStdString(root.dump(2));
}

void SessionStore::load()
{
    const ReadResult read = readFile(filePath_);
    if (!read.bytes) {
        // Only a missing file leaves the list complete; one that is there but cannot be read
        // still holds the user's sessions.
        readFailed_ = exists(filePath_);
        restorableBackup_ = readBackup();
        Q_EMIT changed();
        return;
    }
    try {
        StoreFile file = decode(*read.bytes);
        sessions_ = std::move(file.sessions);
        folders_ = std::move(file.folders);
        restorableBackup_.reset();
        readFailed_ = false;
    } catch (const Error& e) {
        readFailed_ = true;
        lastError_ = tr("Lecture de %1 impossible : %2").arg(filePath_, e.message());
        restorableBackup_ = readBackup();
    }
    Q_EMIT changed();
}

std::optional<SessionStore::RestorableBackup> SessionStore::readBackup() const
{
    const ReadResult read = readFile(backupPath());
    if (!read.bytes)
        return std::nullopt;
    StoreFile file;
    try {
        file = decode(*read.bytes);
    } catch (const Error&) {
        return std::nullopt;
    }
    if (file.sessions.isEmpty())
        return std::nullopt;
    QDateTime date = QFileInfo(backupPath()).lastModified();
    if (!date.isValid())
        date = Clock::shared().now();
    return RestorableBackup{int(file.sessions.size()), date.toUTC()};
}

std::optional<QString> SessionStore::setAside(const QString& path, const QString& suffix, QString* movedTo)
{
    try {
        // The backup too is set aside under the name of the file it backs up.
        const QString moved = AppPaths::setAside(path, suffix, QFileInfo(filePath_).fileName());
        if (movedTo)
            *movedTo = moved;
    } catch (const Error& e) {
        return e.message();
    }
    return std::nullopt;
}

bool SessionStore::declineBackup(const QString& failurePrefix)
{
    if (!restorableBackup_)
        return true;
    // The unreadable file goes first: if the backup then cannot move, it is still where the offer
    // points, and restoring it needs nothing more than before.
    if (std::optional<QString> failure = setAside(filePath_, QStringLiteral("illisible"), &setAsidePath_)) {
        setLastError(failurePrefix + *failure);
        return false;
    }
    if (std::optional<QString> failure = setAside(backupPath(), QStringLiteral("ancien"))) {
        setLastError(failurePrefix + *failure);
        return false;
    }
    restorableBackup_.reset();
    return true;
}

bool SessionStore::save()
{
    const QString savePrefix = tr("Enregistrement des sessions impossible : ");
    try {
        AppPaths::makeFolder(QFileInfo(filePath_).path());
    } catch (const Error& e) {
        setLastError(savePrefix + e.message());
        return false;
    }
    // Any change declines a pending backup offer. A file that cannot be moved aside stops the
    // save: writing would destroy it.
    if (!declineBackup(savePrefix))
        return false;
    const ReadResult current = readFile(filePath_);
    bool readable = false;
    if (current.bytes) {
        try {
            decode(*current.bytes);
            readable = true;
        } catch (const Error&) {
        }
    }
    // Something that is there but cannot be read or decoded is moved aside, never written over.
    if (current.bytes || exists(filePath_)) {
        if (readable) {
            // One save back; the copy keeps the date of the file it copies.
            try {
                AppPaths::write(*current.bytes, backupPath());
                struct stat st {};
                if (::stat(native(filePath_).constData(), &st) == 0) {
                    const struct timespec times[2] = {st.st_atim, st.st_mtim};
                    ::utimensat(AT_FDCWD, native(backupPath()).constData(), times, 0);
                }
            } catch (const Error&) {
                // The backup is a convenience; the save goes on.
            }
        } else if (std::optional<QString> failure = setAside(filePath_, QStringLiteral("illisible"), &setAsidePath_)) {
            setLastError(savePrefix + *failure);
            return false;
        }
    }
    try {
        AppPaths::write(encode(), filePath_);
    } catch (const Error& e) {
        setLastError(savePrefix + e.message());
        return false;
    }
    return true;
}

void SessionStore::setLastError(const QString& text) { lastError_ = text; }

QString SessionStore::unreadableNotice() const
{
    // While the backup is offered, its question says it all.
    if (!readFailed_ || restorableBackup_)
        return QString();
    const QString read = lastError_.startsWith(tr("Lecture de ")) ? lastError_ : tr("Lecture de %1 impossible.").arg(filePath_);
    QString text = tr("Vos sessions enregistrées n'ont pas pu être lues : la liste est vide pour l'instant, mais "
                      "elles ne sont pas perdues.")
        + QLatin1Char('\n') + read + QLatin1Char('\n');
    if (!setAsidePath_.isEmpty())
        text += tr("Le fichier illisible a été mis de côté, intact, sous %1. Pour retrouver ces sessions, "
                   "réparez-le puis, Kolvenmark fermé, remettez-le à la place de sessions.json.")
                    .arg(setAsidePath_);
    else
        text += tr("Le fichier est laissé tel quel. À la première modification de la liste, il sera mis de "
                   "côté, intact, sous le nom sessions.json.illisible-<date> dans le même dossier. Pour "
                   "retrouver ces sessions, réparez-le (ou remettez-en une copie), puis relancez Kolvenmark.");
    return text;
}

// ---- the backup offer

void SessionStore::restoreBackup()
{
    if (!restorableBackup_)
        return;
    const QString prefix = tr("La copie n'a pas pu être restaurée : ");
    if (exists(filePath_)) {
        if (std::optional<QString> failure = setAside(filePath_, QStringLiteral("illisible"))) {
            setLastError(prefix + *failure);
            Q_EMIT changed();
            return;
        }
    }
    const ReadResult backup = readFile(backupPath());
    try {
        if (!backup.bytes)
            throw FileError(backup.error, backupPath());
        AppPaths::write(*backup.bytes, filePath_);
    } catch (const Error& e) {
        setLastError(prefix + e.message());
        Q_EMIT changed();
        return;
    }
    lastError_.clear();
    load();
    if (complete())
        restoredCopy_ = RestoredCopy{sessions_, folders_};
}

void SessionStore::dismissBackup()
{
    declineBackup(tr("Mise de côté impossible : "));
    Q_EMIT changed();
}

// ---- sessions

std::optional<Session> SessionStore::session(const QUuid& id) const
{
    for (const Session& s : sessions_)
        if (s.id == id)
            return s;
    return std::nullopt;
}

void SessionStore::markUsed(const QUuid& id)
{
    for (Session& s : sessions_) {
        if (s.id != id)
            continue;
        s.lastUsed = QDateTime::fromSecsSinceEpoch(Clock::shared().now().toSecsSinceEpoch(), Qt::UTC);
        save();
        Q_EMIT changed();
        return;
    }
}

int SessionStore::add(const QList<Session>& sessions, const QStringList& folders)
{
    int leftOut = 0;
    sessions_.append(sessions);
    for (const QString& f : folders) {
        const QString folder = acceptedFolder(f);
        if (!folder.isEmpty())
            folders_.insert(folder);
        else if (!normalize(f).isEmpty())
            ++leftOut;
    }
    for (const Session& s : sessions)
        if (!s.folder.isEmpty())
            folders_.insert(s.folder);
    save();
    Q_EMIT changed();
    return leftOut;
}

bool SessionStore::upsert(const Session& session)
{
    auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const Session& s) { return s.id == session.id; });
    if (it != sessions_.end())
        *it = session;
    else
        sessions_.append(session);
    if (!session.folder.isEmpty())
        folders_.insert(session.folder);
    const bool saved = save();
    Q_EMIT changed();
    return saved;
}

std::optional<Session> SessionStore::duplicate(const QUuid& id)
{
    std::optional<Session> original = session(id);
    if (!original)
        return std::nullopt;
    Session copy = *original;
    copy.id = QUuid::createUuid();
    copy.name = original->displayName() + tr(" (copie)");
    copy.lastUsed.reset();
    upsert(copy);
    return copy;
}

void SessionStore::deleteSessions(const QSet<QUuid>& ids)
{
    if (ids.isEmpty())
        return;
    sessions_.removeIf([&](const Session& s) { return ids.contains(s.id); });
    save();
    Q_EMIT changed();
}

bool SessionStore::moveSessions(const QStringList& ids, const QString& folder)
{
    const QString target = normalize(folder);
    bool moved = false;
    for (const QString& text : ids) {
        const std::optional<QUuid> id = json::parseUuid(text);
        if (!id)
            continue;
        std::optional<Session> s = session(*id);
        if (!s || s->folder == target)
            continue;
        s->folder = target;
        upsert(*s);
        moved = true;
    }
    return moved;
}

void SessionStore::applySynced(const QList<Session>& upserts, const QSet<QUuid>& deletedIDs,
                               const QStringList& addedFolders, const QSet<QString>& removedFolders)
{
    if (upserts.isEmpty() && deletedIDs.isEmpty() && addedFolders.isEmpty() && removedFolders.isEmpty())
        return;
    sessions_.removeIf([&](const Session& s) { return deletedIDs.contains(s.id); });
    for (const Session& incoming : upserts) {
        auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const Session& s) { return s.id == incoming.id; });
        if (it != sessions_.end())
            *it = incoming;
        else
            sessions_.append(incoming);
    }
    for (const QString& f : removedFolders)
        folders_.remove(f);
    for (const QString& f : addedFolders)
        if (!f.isEmpty())
            folders_.insert(f);
    for (const Session& s : upserts)
        if (!s.folder.isEmpty())
            folders_.insert(s.folder);
    save();
    Q_EMIT changed();
}

// ---- folders

void SessionStore::addFolder(const QString& path)
{
    const QString normalized = normalize(path);
    if (normalized.isEmpty())
        return;
    folders_.insert(normalized);
    save();
    Q_EMIT changed();
}

void SessionStore::renameFolder(const QString& path, const QString& newName)
{
    QString name = newName;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name = Text::trimmedWhitespace(name);
    if (name.isEmpty())
        return;
    const QString newPath = join(parentPath(path), name);
    QSet<QString> renamed;
    for (const QString& f : std::as_const(folders_))
        renamed.insert(rebased(f, path, newPath).value_or(f));
    folders_ = renamed;
    for (Session& s : sessions_)
        s.folder = rebased(s.folder, path, newPath).value_or(s.folder);
    save();
    Q_EMIT changed();
}

void SessionStore::deleteFolder(const QString& path)
{
    const QString parent = parentPath(path);
    const QString below = path + QLatin1Char('/');
    QSet<QString> kept;
    for (const QString& f : std::as_const(folders_)) {
        if (f == path)
            continue;
        kept.insert(f.startsWith(below) ? liftedOut(f.mid(below.size()), parent) : f);
    }
    folders_ = kept;
    for (Session& s : sessions_) {
        if (s.folder == path)
            s.folder = parent;
        else if (s.folder.startsWith(below))
            s.folder = liftedOut(s.folder.mid(below.size()), parent);
    }
    save();
    Q_EMIT changed();
}

QString SessionStore::normalize(const QString& path) { return SessionTree::normalize(path); }

QString SessionStore::acceptedFolder(const QString& path)
{
    if (!SessionSafety::isAcceptedFolder(path))
        return {};
    return normalize(path);
}

QString SessionStore::folderWithinLimits(const QString& path)
{
    QStringList levels = normalize(path).split(u'/', Qt::SkipEmptyParts);
    if (levels.size() > SessionSafety::maxFolderDepth)
        levels.resize(SessionSafety::maxFolderDepth);
    QString folder = levels.join(u'/');
    while (!levels.isEmpty() && !SessionSafety::isAcceptedFolder(folder)) {
        levels.removeLast();
        folder = levels.join(u'/');
    }
    return folder;
}

QString SessionStore::join(const QString& parent, const QString& child) { return SessionTree::join(parent, child); }

QString SessionStore::parentPath(const QString& path) { return SessionTree::parent(path); }

} // namespace kol
