/*
 * Keeps a map from "host:port" to algorithm names in memory and mirrors it to a JSON file. The
 * lookups and remember() build the key, take the one lock and call load(), which reads the disk on
 * its first call only; load(), add(), trim() and save() rely on that lock being held and take none
 * themselves. remember() merges the names of a refusal into an entry, and options() turns the
 * entry into ssh arguments and renews its last use, by which trim() picks what to drop. A current
 * file that does not decode is only flagged while loading; the next save moves it aside.
 */
#include "launch/SSHLegacyStore.h"

#include "launch/LaunchText.h"
#include "launch/SSHLegacySharedFile.h"
#include "files/SSHControl.h"
#include "model/AppPaths.h"
#include "platform/Clock.h"
#include "platform/Continuation.h"
#include "platform/Error.h"
#include "platform/SystemLog.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QtConcurrent/QtConcurrentRun>

namespace kol {

namespace {

// Whole seconds since the Unix epoch, the unit of `updated` and `since`, so differences compare
// directly with refreshSeconds.
int64_t nowSeconds()
{
    return Clock::shared().now().toSecsSinceEpoch();
}

// mid() clamps to the list's end, so a list shorter than `count` comes back whole.
QStringList cut(const QStringList& names, int count)
{
    return names.mid(0, count);
}

} // namespace

// Touches no disk: the file is read by the first call that needs the entries, on that caller's
// thread.
SSHLegacyStore::SSHLegacyStore(std::optional<QString> fileURL, std::optional<QString> previousFileURL,
                               SSHLegacyAlgorithms::Supported supported)
    : fileURL_(std::move(fileURL)), previousFileURL_(std::move(previousFileURL)), supported_(std::move(supported))
{
}

SSHLegacyStore& SSHLegacyStore::shared()
{
    // Built on first use, which C++ makes thread-safe for a local static. The lambda returns a
    // temporary that is constructed in place, which is what lets a type with a mutex and no copy
    // be returned here.
    static SSHLegacyStore store = [] {
        const QString folder = AppPaths::applicationData();
        return SSHLegacyStore(folder + QLatin1Char('/') + fileName(), folder + QLatin1Char('/') + previousFileName(),
                              SSHLegacyAlgorithms::Supported::system());
    }();
    return store;
}

void SSHLegacyStore::installForSharedConnections()
{
    // The lambda captures nothing and reaches the store only when it is called. A port below 1 is
    // turned into 22, so it finds the same entry as an explicit 22.
    SSHControl::setSharedLegacyOptions(
        [](const QString& host, int port) { return shared().options(host, port < 1 ? 22 : port); });
}

QString SSHLegacyStore::setAsidePath() const
{
    // save() may set the path from another thread, hence the lock and the returned copy.
    std::lock_guard guard(lock_);
    return setAsidePath_;
}

std::optional<SSHLegacyEntry> SSHLegacyStore::entry(const QString& host, int port)
{
    // An address that yields no key has no entry; this is settled before the lock and before any
    // file is read.
    const std::optional<QString> key = SSHLegacyAlgorithms::key(host, port);
    if (!key)
        return std::nullopt;
    std::lock_guard guard(lock_);
    load();
    const auto found = entries_.find(*key);
    if (found == entries_.end())
        return std::nullopt;
    // A copy, usable after the lock is released. Unlike options(), this lookup does not renew the
    // last use.
    return found->second;
}

QStringList SSHLegacyStore::options(const QString& host, int port)
{
    const std::optional<QString> key = SSHLegacyAlgorithms::key(host, port);
    if (!key)
        return {};
    std::lock_guard guard(lock_);
    load();
    const auto found = entries_.find(*key);
    if (found == entries_.end())
        return {};
    const int64_t now = nowSeconds();
    // Limits disk writes: an entry updated at 1000 is left alone at 1059, then renewed and saved
    // at 1060. Without the renewal, trim() would drop servers still in use as if they were old.
    if (now - found->second.updated >= refreshSeconds) {
        found->second.updated = now;
        save();
    }
    return found->second.options();
}

// Returns `added` only when the stored list really changed. A caller can thus start ssh again on
// `added` and give up on the other outcomes, since the same options would meet the same refusal.
SSHLegacyAlgorithms::Outcome SSHLegacyStore::remember(const SSHLegacyRefusal& refusal, const QString& host, int port)
{
    using Outcome = SSHLegacyAlgorithms::Outcome;
    const std::optional<QString> key = SSHLegacyAlgorithms::key(host, port);
    if (!key)
        return Outcome::nothingNew();

    // Only an absent offer falls back to the default names. An offer that is present but empty
    // leaves no candidates and ends as nothingNew.
    const QStringList candidates = refusal.offered ? *refusal.offered : SSHLegacyAlgorithms::defaultNames(refusal.kind);
    // Asked before the store lock: the query has its own lock, and the two are never nested.
    const SSHLegacyAlgorithms::Names known = supported_.query ? supported_.query(refusal.kind) : std::nullopt;
    QStringList kept;
    for (const QString& name : candidates) {
        // When there is no query, or it gives no answer, `known` is empty and isAcceptableName()
        // alone decides.
        if (SSHLegacyAlgorithms::isAcceptableName(name) && (!known || known->contains(name)))
            kept.append(name);
    }

    std::lock_guard guard(lock_);
    load();
    if (kept.isEmpty()) {
        // Only names the server itself offered are reported as unsupported. Default names that
        // were all filtered out say nothing about the server, so they give nothingNew.
        if (refusal.offered && !refusal.offered->isEmpty()) {
            Outcome outcome;
            outcome.type = Outcome::Type::unsupported;
            outcome.kind = refusal.kind;
            outcome.names = cut(*refusal.offered, maxNamesPerKind);
            return outcome;
        }
        return Outcome::nothingNew();
    }

    // A copy is edited, so entries_ stays as it was if nothing new comes out.
    SSHLegacyEntry stored;
    if (const auto found = entries_.find(*key); found != entries_.end())
        stored = found->second;
    const QStringList current = stored.list(refusal.kind);
    // Stored names come first, so the cut drops newcomers: with 7 stored and 3 new names, the
    // first new one is kept and the other two are lost. With 8 already stored, the result equals
    // `current` and nothing is written.
    const QStringList merged = cut(uniqued(current + kept), maxNamesPerKind);
    if (merged == current)
        return Outcome::nothingNew();

    const int64_t now = nowSeconds();
    stored.names[refusal.kind] = merged;
    stored.updated = now;
    // 0 means never set: the first time is kept through later merges, while `updated` moves on.
    stored.since = stored.since != 0 ? stored.since : now;
    entries_[*key] = stored;
    // Trimmed before saving, so the file holds no more than maxServers entries.
    trim();
    save();

    Outcome outcome;
    outcome.type = Outcome::Type::added;
    outcome.entry = stored;
    // Lists only the names this call added, after the cut, not the whole entry.
    for (const QString& name : merged) {
        if (!current.contains(name))
            outcome.names.append(name);
    }
    return outcome;
}

void SSHLegacyStore::rememberInBackground(const SSHLegacyRefusal& refusal, const QString& host, int port,
                                          QObject* receiver, std::function<void(SSHLegacyAlgorithms::Outcome)> done)
{
    // The refusal and host are copied into the task, but the store is held by plain pointer: it
    // must outlive the worker.
    continueOn(receiver, QtConcurrent::run([this, refusal, host, port] { return remember(refusal, host, port); }),
               [done = std::move(done)](const SSHLegacyAlgorithms::Outcome& outcome) { done(outcome); });
}

void SSHLegacyStore::trim()
{
    // A loop, since a loaded file can exceed the limit by more than one. The strict comparison
    // means that, among equal times, the first in key order goes.
    while (entries_.size() > size_t(maxServers)) {
        auto oldest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->second.updated < oldest->second.updated)
                oldest = it;
        }
        entries_.erase(oldest);
    }
}

// An empty file gives an empty array, not an absent value, so load() goes on to parse it and finds
// it undecodable.
std::optional<QByteArray> SSHLegacyStore::read(const QString& path) const
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() || info.size() > maxFileSize)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The size may have changed since it was read: never take more than the cap.
    QByteArray data = file.read(maxFileSize + 1);
    // The extra byte requested tells a file of exactly maxFileSize, which passes, from one that
    // has grown past it.
    if (data.size() > maxFileSize || file.error() != QFileDevice::NoError)
        return std::nullopt;
    return data;
}

// Entries from both the current and the previous file pass through here. Whatever fails a check is
// dropped silently, without refusing the rest of the file.
void SSHLegacyStore::add(const QString& key, SSHLegacyEntry entry)
{
    // The last colon separates the port, so a host that contains colons stays whole: "a:b:22"
    // gives "a:b" and 22.
    const qsizetype colon = key.lastIndexOf(QLatin1Char(':'));
    if (colon < 0 || colon == key.size() - 1)
        return;
    bool ok = false;
    const QString portText = key.mid(colon + 1);
    const int port = portText.toInt(&ok, 10);
    // toInt() would accept a sign, as in "+22", and isDigit() alone accepts digits of other
    // scripts; only ASCII digits pass both.
    if (!ok || !std::all_of(portText.begin(), portText.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; }))
        return;
    // The key must be the very one a lookup would build, or the entry could never be found.
    // "host:022" parses as port 22, and the rebuilt key no longer matches.
    const std::optional<QString> rebuilt = SSHLegacyAlgorithms::key(key.left(colon), port);
    if (!rebuilt || *rebuilt != key)
        return;

    SSHLegacyEntry admitted;
    admitted.updated = entry.updated;
    admitted.since = entry.since;
    for (SSHLegacyKind kind : allSSHLegacyKinds) {
        QStringList names;
        for (const QString& name : entry.list(kind)) {
            if (SSHLegacyAlgorithms::isAcceptableName(name))
                names.append(name);
        }
        names = cut(uniqued(names), maxNamesPerKind);
        if (!names.isEmpty())
            admitted.names[kind] = names;
    }
    if (admitted.isEmpty())
        return;
    entries_[key] = admitted;
}

void SSHLegacyStore::load()
{
    if (loaded_)
        return;
    loaded_ = true; // a load that fails is not tried again
    if (!fileURL_)
        return;

    if (const std::optional<QByteArray> data = read(*fileURL_)) {
        // Syntax errors, members missing for at() and the type errors thrown below share one base
        // class, so a single handler flags the file.
        try {
            const nlohmann::json json = nlohmann::json::parse(data->constData(), data->constData() + data->size());
            if (!json.is_object())
                throw nlohmann::json::type_error::create(302, "file is not an object", &json);
            const nlohmann::json& version = json.at("version");
            if (!version.is_number_integer())
                throw nlohmann::json::type_error::create(302, "version is not an integer", &json);
            const nlohmann::json& hosts = json.at("hosts");
            if (!hosts.is_object())
                throw nlohmann::json::type_error::create(302, "hosts is not an object", &json);
            // Another version counts as unreadable: the store starts empty and the next save moves
            // that file aside instead of replacing it.
            if (version.get<int64_t>() != SSHLegacySharedFile::version) {
                unreadable_ = true;
                return;
            }
            // Every host is decoded before the first is added, so one malformed host refuses the
            // file as a whole.
            std::vector<std::pair<QString, SSHLegacyEntry>> decoded;
            for (const auto& [key, host] : hosts.items())
                decoded.emplace_back(QString::fromStdString(key), SSHLegacySharedFile::Host::fromJson(host).entry());
            for (auto& [key, entry] : decoded)
                add(key, std::move(entry));
            trim();
        } catch (const nlohmann::json::exception&) {
            entries_.clear();
            unreadable_ = true;
        }
        // A current file that could be read settles the matter, decoded or not; the previous file
        // is then not consulted.
        return;
    }

    // No current file yet: take over the earlier version's file once.
    std::optional<QByteArray> previous = previousFileURL_ ? read(*previousFileURL_) : std::nullopt;
    if (!previous) {
        trim();
        return;
    }
    std::vector<std::pair<QString, SSHLegacyEntry>> decoded;
    try {
        const nlohmann::json json = nlohmann::json::parse(previous->constData(), previous->constData() + previous->size());
        if (!json.is_object())
            throw nlohmann::json::type_error::create(302, "file is not an object", &json);
        for (const auto& [key, entry] : json.items())
            decoded.emplace_back(QString::fromStdString(key), SSHLegacyEntry::fromJson(entry));
    } catch (const nlohmann::json::exception&) {
        // save() writes only to fileURL_, so a previous file that fails to decode needs no
        // unreadable_ flag.
        trim();
        return;
    }
    for (auto& [key, entry] : decoded)
        add(key, std::move(entry));
    trim();
    // Written at once so that the next start finds a current file and skips the takeover. If the
    // write fails, the previous file is still there to be taken over again.
    save();
    trim();
}

// True means the path is free for a new file, also when nothing was there to move. The caller must
// have checked that fileURL_ is set.
bool SSHLegacyStore::setAsideUnreadable()
{
    const QString path = *fileURL_;
    if (!QFileInfo::exists(path))
        return true;
    QString aside;
    try {
        aside = AppPaths::setAside(path, QStringLiteral("illisible"));
    } catch (const Error&) {
    }
    if (aside.isEmpty()) {
        SystemLog::write(SystemLog::Level::Warning,
                         QStringLiteral("Fichier illisible non mis de côté, il n'est pas remplacé : ") + path);
        return false;
    }
    SystemLog::write(SystemLog::Level::Warning, QStringLiteral("Fichier illisible mis de côté : ") + aside);
    setAsidePath_ = aside;
    return true;
}

void SSHLegacyStore::save()
{
    if (!fileURL_)
        return;
    // An unreadable file is kept for the user: moved aside first, never written over.
    if (unreadable_) {
        if (!setAsideUnreadable())
            return;
        // Cleared only once the move has succeeded: a failed move is tried again at the next save,
        // and a good file written later is not moved aside.
        unreadable_ = false;
    }
    nlohmann::json hosts = nlohmann::json::object();
    for (const auto& [key, entry] : entries_) {
        // An entry that has no file form is left out of the file but stays in memory.
        if (const auto host = SSHLegacySharedFile::Host::from(entry))
            hosts[key.toStdString()] = host->toJson();
    }
    nlohmann::json file = nlohmann::json::object();
    file["hosts"] = hosts;
    file["version"] = SSHLegacySharedFile::version;
    const std::string text = file.dump();
    try {
        AppPaths::write(QByteArray::fromStdString(text), *fileURL_);
    } catch (const std::exception&) {
        // The entries stay in memory; the next save tries again.
    }
}

} // namespace kol
