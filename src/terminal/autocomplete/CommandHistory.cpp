/*
 * Keeps a table of command lines in memory and mirrors it to a JSON file. The constructor loads
 * the file; record filters a line, updates its counters, trims the table and starts a timer, and
 * saveNow writes the whole table when that timer fires. Nothing is saved on destruction, so a
 * caller that ends while savePending is true must call saveNow or lose what was recorded since the
 * last write. Failures in reading, saving and clearing end up in lastError_ rather than as
 * exceptions, and unreadable_ carries a bad read over to the next save.
 */
#include "terminal/autocomplete/CommandHistory.h"

#include "model/AppPaths.h"
#include "model/Errors.h"
#include "model/Json.h"
#include "model/Text.h"
#include "platform/SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>

namespace kol {

namespace {

QString readingFailure(const QString& detail)
{
    return QCoreApplication::translate("CommandHistory", "Lecture de l'historique des commandes impossible : ") + detail;
}

QString savingFailure(const QString& detail)
{
    return QCoreApplication::translate("CommandHistory", "Enregistrement de l'historique des commandes impossible : ")
           + detail;
}

QString clearingFailure(const QString& detail)
{
    return QCoreApplication::translate("CommandHistory",
                                       "Le fichier de l'historique des commandes n'a pas pu être supprimé, les commandes "
                                       "restent sur le disque : ")
           + detail;
}

// Turns an absent key into an error that names it, so that callers can tell a missing member from
// one of the wrong type, which they report through json::failMember.
const nlohmann::json& required(const nlohmann::json& object, const char* key)
{
    const nlohmann::json* value = json::member(object, key);
    if (!value)
        throw DecodeError(QCoreApplication::translate("CommandHistory", "Donnée illisible : la clé « %1 » est absente.")
                              .arg(QString::fromLatin1(key)));
    return *value;
}

// One value that is not an exact 64-bit integer fails the whole map, and with it the entry being
// decoded; no partial map is returned.
QMap<QString, qint64> readCounts(const nlohmann::json& object, const char* key)
{
    const nlohmann::json& value = required(object, key);
    if (!value.is_object())
        json::failMember(key);
    QMap<QString, qint64> counts;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::optional<qint64> n = json::exactInt64(it.value());
        if (!n)
            json::failMember(key);
        counts.insert(json::toQString(it.key()), *n);
    }
    return counts;
}

// Starting from an explicit object matters for an empty map: it is written as {}, whereas a
// default json value would be null, which readCounts refuses.
nlohmann::json writeCounts(const QMap<QString, qint64>& counts)
{
    nlohmann::json object = nlohmann::json::object();
    for (auto it = counts.begin(); it != counts.end(); ++it)
        object[it.key().toStdString()] = it.value();
    return object;
}

// Lines that look as if they carry a password, a token or a key. Unicode-aware: \w, \s and \b
// follow the Unicode classes, as for any other text the user types.
const QList<QRegularExpression>& secretPatterns()
{
    // Compiled on the first call and then shared, since recordable runs the whole list against
    // each line that passes its length and newline checks.
    static const QList<QRegularExpression> patterns = [] {
        // One match is enough to refuse a line. The first pattern has no word boundary in front,
        // so "DB_PASSWORD=x" matches, but it needs a character after the sign. The third refuses
        // "mysql -u root -pabc" and lets "mysql -u root -p" through, because there the option
        // carries no value. The sixth catches "://user:word@" inside a URL.
        const char* sources[] = {
            R"((?i)(pass(word|wd|phrase)?|secret|token|api[_-]?key|access[_-]?key|credential|bearer)\w*\s*[=:]\s*\S)",
            R"((?i)--(password|passwd|token|secret|api-key)\b)",
            R"((?i)\b(mysql|mysqldump|mariadb|psql|mongo|mongosh|redis-cli|sshpass)\b.*\s-(p|P)\S)",
            R"((?i)\bsshpass\b)",
            R"((?i)authorization\s*:)",
            R"(://[^/\s:@]+:[^@\s]+@)",
            R"((?i)\bexport\s+\w*(key|token|secret|pass)\w*=)",
        };
        QList<QRegularExpression> compiled;
        for (const char* source : sources) {
            QRegularExpression re(QString::fromLatin1(source), QRegularExpression::UseUnicodePropertiesOption);
            re.optimize();
            compiled.append(re);
        }
        return compiled;
    }();
    return patterns;
}

} // namespace

// All five members must be present and well typed. Each scalar is checked in two steps, required
// for presence and then the typed reader, and json::failMember must not return, because the
// optional is dereferenced right after it.
HistoryEntry HistoryEntry::fromJson(const nlohmann::json& value)
{
    json::requireObject(value, "entry");
    HistoryEntry entry;
    required(value, "command");
    const std::optional<QString> command = json::readString(value, "command");
    if (!command)
        json::failMember("command");
    entry.command = *command;
    required(value, "count");
    const std::optional<qint64> count = json::readInt64(value, "count");
    if (!count)
        json::failMember("count");
    entry.count = *count;
    required(value, "lastUsed");
    const std::optional<QDateTime> lastUsed = json::readDate(value, "lastUsed");
    if (!lastUsed)
        json::failMember("lastUsed");
    entry.lastUsed = *lastUsed;
    entry.hosts = readCounts(value, "hosts");
    entry.after = readCounts(value, "after");
    return entry;
}

// Writes the five keys even when a map is empty, since fromJson rejects an entry that lacks one of
// them.
nlohmann::json HistoryEntry::toJson() const
{
    return nlohmann::json{{"after", writeCounts(after)},
                          {"command", json::text(command)},
                          {"count", count},
                          {"hosts", writeCounts(hosts)},
                          {"lastUsed", json::date(lastUsed)}};
}

CommandHistory::CommandHistory(const QString& directory, QObject* parent)
    : QObject(parent)
    , filePath_(QDir(directory.isEmpty() ? AppPaths::applicationData() : directory)
                    .filePath(QStringLiteral("command-history.json")))
{
    // Each start() on a running timer begins the delay again: commands recorded at 0, 3 and 6
    // seconds give a single write at about 11 seconds.
    saveTimer_.setSingleShot(true);
    saveTimer_.setInterval(saveDelayMs);
    connect(&saveTimer_, &QTimer::timeout, this, &CommandHistory::saveNow);
    load();
}

std::optional<QString> CommandHistory::recordable(const QString& line)
{
    // Tested on the raw line, because the trimming below would remove the leading space that keeps
    // a command out of the history.
    if (line.startsWith(QLatin1Char(' ')))
        return std::nullopt;
    const QString trimmed = Text::trimmedWhitespaceAndNewlines(line);
    const qsizetype length = Text::characterCount(trimmed);
    if (length < 2 || length > 500)
        return std::nullopt;
    // Comes after trimming, so a final newline is harmless and only a line break inside the text,
    // as in a pasted block, refuses the line.
    if (trimmed.contains(QLatin1Char('\n')))
        return std::nullopt;
    for (const QRegularExpression& pattern : secretPatterns())
        if (pattern.match(trimmed).hasMatch())
            return std::nullopt;
    return trimmed;
}

// Runs once, from the constructor. No one can be connected to the signals yet, so an owner learns
// of a problem by reading lastError() afterwards.
void CommandHistory::load()
{
    QFile file(filePath_);
    // With no file to open, as before the first save, the history starts empty and no error is
    // set.
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    try {
        const nlohmann::json root = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd());
        if (!root.is_array())
            throw DecodeError(QCoreApplication::translate("CommandHistory", "le fichier ne contient pas une liste."));
        // Entries are gathered in a local table and moved into entries_ after the loop, so an
        // exception on the way leaves entries_ untouched.
        QHash<QString, HistoryEntry> decoded;
        decoded.reserve(qsizetype(root.size()));
        // One damaged entry costs that entry only: the others are kept, the user is told, and the
        // file as it was is set aside at the next save.
        qsizetype bad = 0;
        QString firstProblem;
        for (const nlohmann::json& item : root) {
            try {
                HistoryEntry entry = HistoryEntry::fromJson(item);
                if (!decoded.contains(entry.command)) // the first of several wins
                    decoded.insert(entry.command, std::move(entry));
            } catch (const Error& error) {
                // The old value of bad is tested, so only the first damaged entry supplies the
                // detail shown, while all of them are counted.
                if (bad++ == 0)
                    firstProblem = error.message();
            }
        }
        entries_ = std::move(decoded);
        if (bad > 0) {
            unreadable_ = true;
            if (entries_.isEmpty())
                setError(readingFailure(firstProblem));
            else
                setError(QCoreApplication::translate("CommandHistory",
                                                     "Historique des commandes lu en partie : %1 entrée(s) sur %2 "
                                                     "illisible(s) écartée(s), les autres sont gardées ; le fichier "
                                                     "d'origine est conservé à part. ")
                             .arg(bad)
                             .arg(qsizetype(root.size()))
                         + firstProblem);
        }
    } catch (const nlohmann::json::exception&) {
        unreadable_ = true;
        setError(readingFailure(QCoreApplication::translate("CommandHistory", "le fichier n'est pas du JSON valide.")));
    } catch (const Error& error) {
        unreadable_ = true;
        setError(readingFailure(error.message()));
    }
}

// Removes one key at most, which is enough for record, as it adds at most one key before each
// call: 21 hosts become 20. Among equal counts the first key in map order goes.
void CommandHistory::keepMost(QMap<QString, qint64>& counts, int maximum)
{
    if (counts.size() <= maximum)
        return;
    auto smallest = std::min_element(counts.begin(), counts.end());
    counts.erase(smallest);
}

void CommandHistory::record(const QString& line, const QString& host, const std::optional<QString>& previous,
                            const QDateTime& now)
{
    const std::optional<QString> command = recordable(line);
    if (!command)
        return;
    auto it = entries_.find(*command);
    // A new entry starts with a count of 0 and falls through to the shared update below, which
    // makes it 1.
    if (it == entries_.end()) {
        HistoryEntry fresh;
        fresh.command = *command;
        fresh.lastUsed = now;
        it = entries_.insert(*command, fresh);
    }
    HistoryEntry& entry = it.value();
    entry.count += 1;
    entry.lastUsed = now;
    entry.hosts[host] += 1;
    keepMost(entry.hosts, maximumHosts);
    // Running the same command twice in a row does not make it its own predecessor.
    if (previous && *previous != *command) {
        entry.after[*previous] += 1;
        keepMost(entry.after, maximumPrevious);
    }
    // Must stay after the last use of entry: trimming can remove elements from entries_ and leave
    // that reference dangling.
    trim();
    saveTimer_.start(); // a burst of commands is written once, after the last of them
    Q_EMIT changed();
}

// Cuts in bulk so that the sort is not repeated for each new command: at 5001 entries 501 are
// dropped, leaving 4500, and the next cut waits for another 501 new commands. The least used go
// first, and among equal counts the least recently used.
void CommandHistory::trim()
{
    if (entries_.size() <= maximumEntries)
        return;
    QList<const HistoryEntry*> order;
    order.reserve(entries_.size());
    for (const HistoryEntry& entry : std::as_const(entries_))
        order.append(&entry);
    std::sort(order.begin(), order.end(), [](const HistoryEntry* a, const HistoryEntry* b) {
        if (a->count != b->count)
            return a->count < b->count;
        return a->lastUsed < b->lastUsed;
    });
    const qsizetype drop = entries_.size() - entriesAfterCut;
    // The commands are copied out before anything is removed, because order points into entries_
    // and a removal may move or destroy what it points to.
    QStringList gone;
    gone.reserve(drop);
    for (qsizetype i = 0; i < drop; ++i)
        gone.append(order.at(i)->command);
    for (const QString& command : gone)
        entries_.remove(command);
}

void CommandHistory::saveNow()
{
    // A direct call also cancels the pending timer, which would otherwise write the same content
    // again.
    saveTimer_.stop();
    try {
        // An undecodable file may hold years of history: it is kept under another name, never
        // written over by what was recorded since.
        if (unreadable_) {
            const QString aside = AppPaths::setAside(filePath_, QStringLiteral("illisible"));
            unreadable_ = false;
            if (!aside.isEmpty())
                SystemLog::write(SystemLog::Level::Warning,
                                 QStringLiteral("Historique des commandes illisible mis de côté : ") + aside);
        }
        // QHash has no stable order; sorting by command keeps the file's order the same from one
        // save to the next.
        QList<const HistoryEntry*> sorted;
        sorted.reserve(entries_.size());
        for (const HistoryEntry& entry : std::as_const(entries_))
            sorted.append(&entry);
        std::sort(sorted.begin(), sorted.end(),
                  [](const HistoryEntry* a, const HistoryEntry* b) { return a->command < b->command; });
        nlohmann::json root = nlohmann::json::array();
        for (const HistoryEntry* entry : sorted)
            root.push_back(entry->toJson());
        AppPaths::write(QByteArray::fromStdString(root.dump(2)), filePath_);
    } catch (const Error& error) {
        // After a failure the entries stay in memory, and the next recorded command starts the
        // timer for another attempt.
        setError(savingFailure(error.message()));
    } catch (const nlohmann::json::exception&) {
        setError(savingFailure(QCoreApplication::translate("CommandHistory", "texte impossible à encoder.")));
    }
}

void CommandHistory::clear()
{
    entries_.clear();
    // A save still pending would create the file again just after its removal.
    saveTimer_.stop();
    unreadable_ = false;
    // A file left on disk would bring every command back at the next start: the user is told.
    QFile file(filePath_);
    // A file that does not exist counts as success. The second branch clears an older error and
    // emits its signal only if there was one.
    if (file.exists() && !file.remove())
        setError(clearingFailure(file.errorString()));
    else if (!lastError_.isEmpty())
        setError(QString());
    Q_EMIT changed();
}

void CommandHistory::setError(const QString& error)
{
    lastError_ = error;
    Q_EMIT lastErrorChanged();
}

} // namespace kol
