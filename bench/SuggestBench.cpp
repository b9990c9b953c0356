// Time of one suggestion refresh over a full history of 5,000 entries, against the floor of any
// design that scans the history: a bare prefix filter of the same lines, sorted, with no scoring.
// Suggestions are refreshed at most once per 40 ms window of typing: the goal is that the slowest
// of the typed lines below costs at most that window.
#include "Goal.h"
#include "terminal/autocomplete/SuggestionEngine.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

using namespace kol;

namespace {

QList<HistoryEntry> makeHistory(int size)
{
    const char* words[] = {"git", "docker", "systemctl", "journalctl", "kubectl", "ls", "cd", "tail", "grep", "ssh",
                           "apt", "vim", "cat", "rsync", "curl", "find", "tar", "du", "df", "ps"};
    const char* args[] = {"status", "logs -f", "restart nginx", "-la /var/log", "-u sshd", "pull", "push origin main",
                          "compose up -d", "get pods -A", "-avP ./ backup:", "-h", "aux", "-rn TODO src", "-I https://"};
    std::mt19937 random(42);
    QList<HistoryEntry> history;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < size; ++i) {
        HistoryEntry e;
        e.command = QStringLiteral("%1 %2 %3").arg(QLatin1String(words[random() % 20]), QLatin1String(args[random() % 14])).arg(i);
        e.count = qint64(random() % 40 + 1);
        e.lastUsed = now.addSecs(-qint64(random() % (86400 * 90)));
        e.hosts.insert(QStringLiteral("web%1").arg(random() % 30), e.count);
        e.after.insert(QStringLiteral("cd /srv"), 1);
        history.append(e);
    }
    return history;
}

template <typename F>
double bestMicroseconds(F body, int rounds = 15, int repeat = 50)
{
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < repeat; ++i)
            body();
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / repeat;
        best = std::min(best, us);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QList<HistoryEntry> history = makeHistory(5000);
    const SuggestionContext context{QStringLiteral("web7"), QStringLiteral("cd /srv"), QDateTime::currentDateTimeUtc(), {}};
    double slowest = 0, slowestFloor = 0; // milliseconds: the slowest typed line and the bare scan of it
    for (const char* input : {"g", "git s", "docker compose", "zz"}) {
        const QString typed = QString::fromLatin1(input);
        volatile qsizetype sink = 0;
        const double ours = bestMicroseconds([&] { sink = sink + SuggestionEngine::suggest(typed, history, context, 6).size(); });
        const double floor = bestMicroseconds([&] {
            QStringList matches;
            for (const HistoryEntry& e : history)
                if (e.command.startsWith(typed) && e.command != typed)
                    matches.append(e.command);
            std::sort(matches.begin(), matches.end());
            sink = sink + matches.size();
        });
        std::printf("suggest(\"%s\") over 5000 entries: %.1f us; bare prefix scan %.1f us; ratio %.2f\n", input, ours,
                    floor, ours / floor);
        if (ours / 1000 > slowest) {
            slowest = ours / 1000;
            slowestFloor = floor / 1000;
        }
    }
    kol::bench::reportLoad("at end");
    kol::bench::reportGoal({"suggest_5000", slowest, slowestFloor, "ms", slowest / slowestFloor, "<=", 40, true});
    return 0;
}
