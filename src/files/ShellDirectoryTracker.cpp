/*
 * Answers a read by checking the shell remembered from an earlier read, searching again when there
 * is none or it no longer matches, and then resolving a cwd link. The search goes from the
 * server's own stat line to candidate parents and their children, and picks one by start order.
 * The remembered shell and the not-Linux verdict are shared between reads under lock_, which is
 * released before the reader is called. Errors of the reader pass through as exceptions; other
 * outcomes become results.
 */
#include "files/ShellDirectoryTracker.h"

#include <QRegularExpression>
#include <algorithm>
#include <exception>
#include <future>
#include <vector>

namespace kol {

namespace {

// Null for empty text, for anything but a decimal integer and for a value beyond 64 bits. A sign
// is accepted, since a stat line writes -1 for a missing foreground group.
std::optional<int64_t> number(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    return ok ? std::optional<int64_t>(value) : std::nullopt;
}

ShellDirectoryResult unknown(const QString& detail)
{
    return {ShellDirectoryStatus::unknown, std::nullopt, false, detail};
}

QString statPath(int64_t pid)
{
    return QStringLiteral("/proc/%1/stat").arg(pid);
}

// Reads and parses the stat files of `pids` at once; unreadable ones are left out. A reader
// error stops the others and is thrown once they have all ended.
std::vector<ProcStat> readStats(ProcReader& reader, const std::vector<int64_t>& pids, std::stop_token stop)
{
    // A stop source of its own lets one failed read stop its siblings without touching the
    // caller's token; the callback below forwards the caller's stop into it.
    std::stop_source group;
    std::stop_callback follow(stop, [&group] { group.request_stop(); });
    // Must stay declared after `group`: futures from std::async block in their destructor, so the
    // tasks, which hold references to `group`, have ended before it is destroyed.
    std::vector<std::future<std::optional<ProcStat>>> reads;
    reads.reserve(pids.size());
    for (int64_t pid : pids)
        reads.push_back(std::async(std::launch::async, [&reader, &group, pid] {
            try {
                return ProcStat::parse(reader.procText(statPath(pid), group.get_token()));
            } catch (...) {
                group.request_stop();
                throw;
            }
        }));
    std::vector<ProcStat> stats;
    std::exception_ptr error;
    // Every future is drained before anything is thrown; get() rethrows what its task threw, and
    // the first error in list order is kept.
    for (auto& read : reads) {
        try {
            if (std::optional<ProcStat> stat = read.get())
                stats.push_back(*stat);
        } catch (...) {
            if (!error)
                error = std::current_exception();
        }
    }
    if (error)
        std::rethrow_exception(error);
    return stats;
}

// Session leaders with a controlling terminal under `parent`: the shells sshd started on
// pseudo-terminals (their command is not looked at).
std::vector<ProcStat> shellsOf(ProcReader& reader, int64_t parent, std::stop_token stop)
{
    auto isShell = [parent](const ProcStat& s) { return s.parentPid == parent && s.tty != 0 && s.session == s.pid; };
    std::vector<ProcStat> shells;
    // An empty children file means no shells and ends the search here; only an absent answer leads
    // to the full listing below.
    if (std::optional<QString> children = reader.procText(QStringLiteral("/proc/%1/task/%1/children").arg(parent), stop)) {
        std::vector<int64_t> pids;
        static const QRegularExpression blanks(QStringLiteral("[ \\t\\n]+"));
        for (const QString& piece : children->split(blanks, Qt::SkipEmptyParts)) {
            const std::optional<int64_t> pid = number(piece);
            // number() accepts a leading plus, which is no way to write a pid, so it is refused
            // separately.
            if (!pid || *pid < 1 || piece.startsWith(QLatin1Char('+')))
                continue;
            pids.push_back(*pid);
            // The cap also bounds the threads, because readStats starts one for each pid it is
            // given.
            if (int(pids.size()) == ShellDirectoryTracker::maxChildren)
                break;
        }
        for (const ProcStat& stat : readStats(reader, pids, stop))
            if (isShell(stat))
                shells.push_back(stat);
        return shells;
    }
    // Kernels without the children file: every process, by batches.
    std::vector<int64_t> pids;
    for (const QString& name : reader.procNames(QStringLiteral("/proc"), stop).value_or(QStringList())) {
        // Drops entries such as "self" or "net", and signed numbers with them.
        const bool digits = !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        const std::optional<int64_t> pid = digits ? number(name) : std::nullopt;
        if (!pid || *pid < 1)
            continue;
        pids.push_back(*pid);
        if (int(pids.size()) == ShellDirectoryTracker::maxListed)
            break;
    }
    // One batch ends before the next starts: 70 pids are read as 32, 32 and 6, so at most 32 reads
    // run at once for this listing.
    for (size_t start = 0; start < pids.size(); start += ShellDirectoryTracker::batch) {
        const std::vector<int64_t> part(pids.begin() + long(start),
                                        pids.begin() + long(std::min(pids.size(), start + ShellDirectoryTracker::batch)));
        for (const ProcStat& stat : readStats(reader, part, stop))
            if (isShell(stat))
                shells.push_back(stat);
    }
    return shells;
}

} // namespace

// The command may itself hold spaces and parentheses, so splitting the whole line would shift the
// fields: "12 (a) b) S 1 ..." gives the command "a) b". Any missing or malformed part makes the
// whole result null.
std::optional<ProcStat> ProcStat::parse(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const qsizetype open = text->indexOf(QLatin1String(" ("));
    if (open <= 0)
        return std::nullopt;
    const qsizetype close = text->lastIndexOf(QLatin1Char(')'));
    // An empty name passes: in "7 ()" the bracket closes at 3, which is open + 2.
    if (close < open + 2)
        return std::nullopt;
    ProcStat stat;
    const std::optional<int64_t> pid = number(text->left(open));
    if (!pid)
        return std::nullopt;
    stat.pid = *pid;
    stat.command = text->mid(open + 2, close - open - 2);
    static const QRegularExpression blanks(QStringLiteral("[ \\t\\n]+"));
    const QStringList pieces = text->mid(close + 1).split(blanks, Qt::SkipEmptyParts);
    if (pieces.size() < 20)
        return std::nullopt;
    // The order is that of the stat line. pieces[0] is the state letter, so these five come from
    // pieces[1] to pieces[5], and the start time from pieces[19].
    int64_t* fields[] = {&stat.parentPid, &stat.processGroup, &stat.session, &stat.tty, &stat.foregroundGroup};
    for (int i = 0; i < 5; ++i) {
        const std::optional<int64_t> value = number(pieces[i + 1]);
        if (!value)
            return std::nullopt;
        *fields[i] = *value;
    }
    const std::optional<int64_t> start = number(pieces[19]);
    if (!start)
        return std::nullopt;
    stat.startTime = *start;
    return stat;
}

// The limit counts UTF-8 bytes, not characters: an "é" takes two of the 4096.
std::optional<QString> ShellDirectoryTracker::clean(const std::optional<QString>& target)
{
    // A line break or another control character is a legal part of a folder name, which SFTP
    // carries and the pane shows as it shows such names in a listing: the folder is followed.
    if (!target || target->toUtf8().size() > 4096 || !target->startsWith(QLatin1Char('/'))
        || target->endsWith(QLatin1String(" (deleted)")))
        return std::nullopt;
    return target;
}

// Fills exactly one side of Search: the shell, or the result that read() returns as it stands.
ShellDirectoryTracker::Search ShellDirectoryTracker::find(ProcReader& reader, const PositionSource& position,
                                                          std::stop_token stop)
{
    const std::optional<ProcStat> server = ProcStat::parse(reader.procText(QStringLiteral("/proc/self/stat"), stop));
    if (!server) {
        std::lock_guard guard(lock_);
        // Nothing clears this flag, so later reads of this tracker return at once without using
        // the reader.
        notLinux_ = true;
        return {std::nullopt, ShellDirectoryResult{ShellDirectoryStatus::notLinux, std::nullopt, false,
                                                   QStringLiteral("/proc/self/stat illisible")}};
    }
    const std::optional<ShellPosition> place = position ? position() : std::nullopt;
    if (!place || place->count < 1 || place->rank < 0 || place->rank >= place->count)
        return {std::nullopt, unknown(QStringLiteral("place du shell sur la connexion inconnue"))};
    // The sshd serving this connection: the SFTP server's parent, or the server itself when sftp
    // is built into sshd.
    std::vector<int64_t> candidates{server->parentPid};
    if (server->command.startsWith(QLatin1String("sshd")) && server->pid != server->parentPid)
        candidates.push_back(server->pid);
    QString detail = QStringLiteral("aucun shell");
    for (int64_t candidate : candidates) {
        // Pid 1 adopts orphans, so its children say nothing about this connection; 0 is no
        // process.
        if (candidate <= 1)
            continue;
        std::vector<ProcStat> shells = shellsOf(reader, candidate, stop);
        if (shells.empty())
            continue;
        // Ranks only mean something when both sides count the same shells. With 3 on the server
        // and 2 opened by the application, rank 1 could be either of two, so no guess is made.
        if (int(shells.size()) != place->count) {
            detail = QStringLiteral("%1 shells sur le serveur, %2 ouverts par l'app").arg(shells.size()).arg(place->count);
            continue;
        }
        std::sort(shells.begin(), shells.end(), [](const ProcStat& a, const ProcStat& b) {
            return std::pair(a.startTime, a.pid) < std::pair(b.startTime, b.pid);
        });
        const size_t rank = size_t(place->rank);
        // Sorting puts equal start times side by side, so checking the neighbours is enough. With
        // starts 500, 500 and 730, ranks 0 and 1 are refused and rank 2 is accepted.
        if ((rank > 0 && shells[rank - 1].startTime == shells[rank].startTime)
            || (rank + 1 < shells.size() && shells[rank + 1].startTime == shells[rank].startTime)) {
            detail = QStringLiteral("shells lancés dans le même tic d'horloge, impossibles à ordonner");
            continue;
        }
        return {shells[rank], std::nullopt};
    }
    return {std::nullopt, unknown(detail)};
}

ShellDirectoryResult ShellDirectoryTracker::read(ProcReader& reader, const PositionSource& position, std::stop_token stop)
{
    std::optional<ProcStat> shell;
    {
        std::lock_guard guard(lock_);
        if (notLinux_)
            return {ShellDirectoryStatus::notLinux, std::nullopt, false, QStringLiteral("pas de /proc")};
        shell = shell_;
    }
    if (shell) {
        // Still the same process? Its pid may name another one now.
        const std::optional<ProcStat> fresh = ProcStat::parse(reader.procText(statPath(shell->pid), stop));
        // Start time and parent tell a reused pid from the same shell. The fresh line replaces the
        // old one because its foreground group changes as programs start and end.
        const bool same = fresh && fresh->startTime == shell->startTime && fresh->parentPid == shell->parentPid;
        shell = same ? fresh : std::nullopt;
        std::lock_guard guard(lock_);
        // Storing null here forgets a lost shell even when the search that follows throws or finds
        // nothing.
        shell_ = shell;
    }
    if (!shell) {
        Search search = find(reader, position, stop);
        if (search.result)
            return *search.result;
        shell = search.shell;
        std::lock_guard guard(lock_);
        shell_ = shell;
    }
    // A process group bears its leader's pid: with the shell in group 901 and 950 in front,
    // /proc/950/cwd is read. If that link is unusable, the shell's own folder is used and atPrompt
    // stays false.
    const bool foregroundElsewhere = shell->foregroundGroup >= 1 && shell->foregroundGroup != shell->processGroup;
    if (foregroundElsewhere)
        if (std::optional<QString> directory = clean(reader.procLink(QStringLiteral("/proc/%1/cwd").arg(shell->foregroundGroup), stop)))
            return {ShellDirectoryStatus::found, directory, false, std::nullopt};
    if (std::optional<QString> directory = clean(reader.procLink(QStringLiteral("/proc/%1/cwd").arg(shell->pid), stop)))
        return {ShellDirectoryStatus::found, directory, shell->foregroundGroup == shell->processGroup, std::nullopt};
    return unknown(QStringLiteral("dossier du shell illisible"));
}

} // namespace kol
