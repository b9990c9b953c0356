/*
 * Proposes full command lines that extend what has been typed. suggest gathers them from the
 * history, from file names completed by pathSuggestions and from a fixed list, keeps the best
 * score for each distinct line, then sorts and cuts the result. Every line it returns begins with
 * the input and differs from it, so a caller can treat the rest as the text to add. Nothing is
 * remembered between calls: the history, the host, the time and the file names come in as
 * arguments, and the static tables are constant.
 */
#include "terminal/autocomplete/SuggestionEngine.h"

#include "model/Text.h"

#include <QHash>
#include <QSet>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

namespace kol::SuggestionEngine {

namespace {

// Commands whose last word may be completed with a file name. "sudo" is listed for its own first
// argument; once more words follow, pathSuggestions looks up the word after it instead.
const QSet<QString>& pathCommands()
{
    static const QSet<QString> commands = {
        QStringLiteral("cd"), QStringLiteral("pushd"), QStringLiteral("ls"), QStringLiteral("ll"),
        QStringLiteral("la"), QStringLiteral("cat"), QStringLiteral("less"), QStringLiteral("more"),
        QStringLiteral("head"), QStringLiteral("tail"), QStringLiteral("vi"), QStringLiteral("vim"),
        QStringLiteral("nano"), QStringLiteral("emacs"), QStringLiteral("code"), QStringLiteral("bat"),
        QStringLiteral("rm"), QStringLiteral("rmdir"), QStringLiteral("cp"), QStringLiteral("mv"),
        QStringLiteral("mkdir"), QStringLiteral("touch"), QStringLiteral("chmod"), QStringLiteral("chown"),
        QStringLiteral("chgrp"), QStringLiteral("stat"), QStringLiteral("file"), QStringLiteral("du"),
        QStringLiteral("tar"), QStringLiteral("unzip"), QStringLiteral("zip"), QStringLiteral("gzip"),
        QStringLiteral("gunzip"), QStringLiteral("source"), QStringLiteral("."), QStringLiteral("sh"),
        QStringLiteral("bash"), QStringLiteral("zsh"), QStringLiteral("python"), QStringLiteral("python3"),
        QStringLiteral("node"), QStringLiteral("diff"), QStringLiteral("wc"), QStringLiteral("sort"),
        QStringLiteral("tree"), QStringLiteral("scp"), QStringLiteral("rsync"), QStringLiteral("ln"),
        QStringLiteral("readlink"), QStringLiteral("realpath"), QStringLiteral("sudo"),
    };
    return commands;
}

// These are also in pathCommands, which is checked first; being here only narrows the candidates
// to directories.
const QSet<QString>& directoryOnly()
{
    static const QSet<QString> commands = {QStringLiteral("cd"), QStringLiteral("pushd"), QStringLiteral("rmdir")};
    return commands;
}

bool isShellSpecial(QChar c)
{
    static const QString special = QStringLiteral(" !\"#$&'()*;<>?[\\]`{|}~");
    return special.contains(c);
}

// "Begins with" compared as whole characters: "é" typed does not match "e" followed by a mark.
bool beginsWith(const QString& text, const QString& prefix)
{
    if (!text.startsWith(prefix))
        return false;
    if (text.size() == prefix.size() || prefix.isEmpty())
        return true;
    // The prefix must end on a character boundary of the text; below U+0300 nothing joins the
    // previous character except a line feed after a carriage return.
    const char16_t next = text.at(prefix.size()).unicode();
    if (next < 0x300 && !(next == u'\n' && prefix.endsWith(QLatin1Char('\r'))))
        return true;
    // Reached for "e" followed by U+0301, or for a prefix that ends between the two halves of a
    // surrogate pair: neither position is a boundary, so the text is refused. Letters above U+0300
    // that stand alone also come here and are accepted.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(prefix.size());
    return finder.isAtBoundary();
}

// Builds whole lines, not just names. Without requireDot, input must end with partial: "cat re"
// and "re" leave the head "cat ", and a file "readme" gives "cat readme". With requireDot the
// partial passed in is replaced by what follows "./", and an input that does not start that way
// gives nothing.
QStringList completions(const QString& input, QString partial, const QList<PathCandidate>& candidates,
                        bool dirsOnly, bool requireDot)
{
    if (requireDot) {
        if (!input.startsWith(QLatin1String("./")))
            return {};
        partial = input.mid(2);
    }
    // An empty partial would match every name, so nothing is offered until one character of the
    // name is typed.
    if (partial.isEmpty())
        return {};
    const QString head = requireDot ? input.left(2) : input.left(input.size() - partial.size());
    QList<const PathCandidate*> kept;
    for (const PathCandidate& candidate : candidates) {
        if (dirsOnly && !candidate.isDirectory)
            continue;
        // Names with control characters are dropped here because escape does not deal with them,
        // and a name already typed in full has nothing left to complete.
        if (!isPlainName(candidate.name) || candidate.name == partial || !beginsWith(candidate.name, partial))
            continue;
        kept.append(&candidate);
    }
    // Sorted before the cut, so the eight kept are the first by name whatever order the candidates
    // came in.
    std::sort(kept.begin(), kept.end(), [](const PathCandidate* a, const PathCandidate* b) { return a->name < b->name; });
    if (kept.size() > 8)
        kept.resize(8);
    QStringList lines;
    for (const PathCandidate* candidate : kept)
        lines.append(head + escape(candidate->name) + (candidate->isDirectory ? QStringLiteral("/") : QString()));
    return lines;
}

} // namespace

// Entries that end in a space or an open quote wait for an argument; that ending is part of the
// line offered and must not be trimmed.
const QStringList& builtins()
{
    static const QStringList lines = {
        QStringLiteral("ls -la"), QStringLiteral("ls -lah"), QStringLiteral("cd .."), QStringLiteral("cd /var/log"),
        QStringLiteral("cd /etc"), QStringLiteral("pwd"), QStringLiteral("df -h"), QStringLiteral("du -sh *"),
        QStringLiteral("free -h"), QStringLiteral("uptime"), QStringLiteral("whoami"), QStringLiteral("top"),
        QStringLiteral("htop"), QStringLiteral("ps aux"), QStringLiteral("ps aux | grep "), QStringLiteral("ss -tlnp"),
        QStringLiteral("ip a"), QStringLiteral("ip route"), QStringLiteral("ping -c 4 "), QStringLiteral("curl -I "),
        QStringLiteral("dig +short "), QStringLiteral("systemctl status "), QStringLiteral("systemctl restart "),
        QStringLiteral("systemctl enable --now "), QStringLiteral("systemctl list-units --failed"),
        QStringLiteral("journalctl -u "), QStringLiteral("journalctl -xe"), QStringLiteral("journalctl -f"),
        QStringLiteral("tail -f /var/log/syslog"), QStringLiteral("tail -f /var/log/nginx/error.log"),
        QStringLiteral("docker ps"), QStringLiteral("docker ps -a"), QStringLiteral("docker images"),
        QStringLiteral("docker logs -f "), QStringLiteral("docker exec -it "), QStringLiteral("docker stats"),
        QStringLiteral("docker system df"), QStringLiteral("docker compose up -d"), QStringLiteral("docker compose down"),
        QStringLiteral("docker compose logs -f"), QStringLiteral("docker compose pull"), QStringLiteral("docker compose ps"),
        QStringLiteral("git status"), QStringLiteral("git pull"), QStringLiteral("git push"),
        QStringLiteral("git log --oneline"), QStringLiteral("git diff"), QStringLiteral("git add -A"),
        QStringLiteral("git commit -m \""), QStringLiteral("git checkout "), QStringLiteral("nginx -t"),
        QStringLiteral("nginx -s reload"), QStringLiteral("apt update"), QStringLiteral("apt update && apt upgrade -y"),
        QStringLiteral("apt install "), QStringLiteral("chmod +x "), QStringLiteral("chown -R "),
        QStringLiteral("grep -rn "), QStringLiteral("find . -name "), QStringLiteral("tar xzf "),
        QStringLiteral("tar czf "), QStringLiteral("rsync -avP "), QStringLiteral("scp "), QStringLiteral("sudo -i"),
        QStringLiteral("sudo systemctl "), QStringLiteral("crontab -e"), QStringLiteral("history | grep "),
        QStringLiteral("lsblk"), QStringLiteral("mount | column -t"), QStringLiteral("dmesg | tail"),
        QStringLiteral("last -n 20"), QStringLiteral("who"), QStringLiteral("env | sort"), QStringLiteral("clear"),
    };
    return lines;
}

// Refuses U+0000 to U+001F and U+007F to U+009F. A line feed in a file name, for example, would
// end the command line in the middle of the name. An empty text passes.
bool isPlainName(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u <= 0x1F || (u >= 0x7F && u <= 0x9F))
            return false;
    }
    return true;
}

QString escape(const QString& name)
{
    QString escaped;
    escaped.reserve(name.size() + 8);
    for (const QChar c : name) {
        if (isShellSpecial(c))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return escaped;
}

// Adds up frequency, recency, host and preceding command. A command run 3 times in all, just now,
// and 3 times on this host scores 2 + 2 + 3.5 = 7.5; having followed the previous command once
// adds 2.5. The logarithms keep heavy use from drowning the other terms, and the + 1 inside them
// makes a count of zero give 0.
double historyScore(const HistoryEntry& entry, const SuggestionContext& context)
{
    double score = std::log2(double(entry.count) + 1);
    const double days = double(entry.lastUsed.msecsTo(context.now)) / 1000.0 / 86400.0;
    // The bonus decays from 2 to about 0.74 after 14 days. A last use later than now, as after a
    // clock change, gets the full 2 instead of growing without limit.
    score += days >= 0 ? 2 * std::exp(-days / 14) : 2;
    if (auto it = entry.hosts.constFind(context.host); it != entry.hosts.constEnd())
        score += 2.5 + 0.5 * std::log2(double(it.value()) + 1);
    if (context.previousCommand) {
        if (auto it = entry.after.constFind(*context.previousCommand); it != entry.after.constEnd())
            score += 1.5 + std::log2(double(it.value()) + 1);
    }
    return score;
}

QStringList pathSuggestions(const QString& input, const QList<PathCandidate>& candidates)
{
    if (candidates.isEmpty())
        return {};
    // A lone word is the command itself, so names are offered only when it starts with "./".
    if (!input.contains(QLatin1Char(' ')))
        return completions(input, input, candidates, false, true);
    const QString word = input.mid(input.lastIndexOf(QLatin1Char(' ')) + 1);
    // Options, quoted words and paths through other directories are left alone; apart from a
    // leading "./", the word is compared with bare names.
    if (word.startsWith(QLatin1Char('-')) || word.contains(QLatin1Char('"')) || word.contains(QLatin1Char('\''))
        || (word.contains(QLatin1Char('/')) && !word.startsWith(QLatin1String("./"))))
        return {};
    // Input made only of spaces has no pieces, and first() on an empty list is not allowed.
    // suggest has already returned in that case, but this function can also be called directly.
    const QStringList pieces = input.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return {};
    QString command = pieces.first();
    // "sudo cat re" has three pieces and is judged as "cat". "sudo re" has two, so "re" is still
    // the word being completed and the command stays "sudo".
    if (command == QLatin1String("sudo") && pieces.size() > 2)
        command = pieces.at(1);
    // A word starting with "./" is plainly a path, so it is completed after any command, even one
    // not in pathCommands.
    const bool dotted = word.startsWith(QLatin1String("./"));
    if (!pathCommands().contains(command) && !dotted)
        return {};
    const QString partial = dotted ? word.mid(2) : word;
    return completions(input, partial, candidates, directoryOnly().contains(command), false);
}

QList<Suggestion> suggest(const QString& input, const QList<HistoryEntry>& history, const SuggestionContext& context,
                          int limit)
{
    // Spaces alone say nothing about the command wanted, and an empty input would be a prefix of
    // every line.
    if (input.isEmpty() || std::all_of(input.begin(), input.end(), [](QChar c) { return c == QLatin1Char(' '); }))
        return {};
    // Keyed by line, so a line found in several sources appears once, with the source that gave
    // its highest score. On equal scores the first offer stays, which makes the order of the three
    // loops below count.
    QHash<QString, Suggestion> offered;
    auto offer = [&](const QString& line, Suggestion::Source source, double score) {
        auto it = offered.find(line);
        if (it == offered.end())
            offered.insert(line, Suggestion{line, source, score});
        else if (it->score < score)
            *it = Suggestion{line, source, score};
    };
    for (const HistoryEntry& entry : history)
        if (entry.command != input && beginsWith(entry.command, input))
            offer(entry.command, Suggestion::Source::history, historyScore(entry, context));
    // The prefix is checked again because escaping can alter the part already typed: for "cat $x"
    // a file "$xy" gives "cat \$xy", which no longer extends the input. The fixed 4 ranks above a
    // command run once elsewhere today, at most 3, and below one run once today on this host,
    // about 6.
    for (const QString& line : pathSuggestions(input, context.pathCandidates))
        if (line != input && beginsWith(line, input))
            offer(line, Suggestion::Source::path, 4);
    // A score of 0.5 stays below any history entry used at least once, since its frequency term
    // alone is 1 or more.
    for (const QString& line : builtins())
        if (line != input && beginsWith(line, input))
            offer(line, Suggestion::Source::builtin, 0.5);

    // Holds the length beside the suggestion so that characters are counted once per line, not in
    // each comparison of the sort.
    struct Ranked {
        Suggestion suggestion;
        qsizetype length;
    };
    QList<Ranked> ranked;
    ranked.reserve(offered.size());
    for (const Suggestion& suggestion : std::as_const(offered))
        ranked.append(Ranked{suggestion, Text::characterCount(suggestion.line)});
    // Best score first, then the shorter line, then text order. Lines are unique here, so the last
    // test settles every tie and the arbitrary order of QHash never shows in the result.
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.suggestion.score != b.suggestion.score)
            return a.suggestion.score > b.suggestion.score;
        if (a.length != b.length)
            return a.length < b.length;
        return a.suggestion.line < b.suggestion.line;
    });
    QList<Suggestion> ordered;
    // A limit of zero or less gives an empty list.
    for (qsizetype i = 0; i < ranked.size() && i < limit; ++i)
        ordered.append(ranked.at(i).suggestion);
    return ordered;
}

} // namespace kol::SuggestionEngine
